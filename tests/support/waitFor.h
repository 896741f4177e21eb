#pragma once

#include <QTest>

#include <chrono>

// Lets the event loop run until the condition holds or the time is up; answers the condition.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}
