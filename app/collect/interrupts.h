#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Ctrl-C, SIGTERM and SIGHUP, delivered to the event loop through a self-pipe: the first runs the handler (the run
// stops at once, its searches resumable), a second ends the process at once with `exitCode`.
class Interrupts : public QObject
{
public:
    explicit Interrupts(int exitCode);
    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    bool interrupted() const { return m_interrupted; }

private:
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_handler;
    bool m_interrupted = false;
};
