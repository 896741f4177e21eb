#pragma once

#include <QUrl>

#include <functional>

// Hands web addresses to the desktop's default browser. Tests replace the opener to see what would open.
namespace urlOpener {

void open(const QUrl& url);
void setOpenerForTests(std::function<void(const QUrl&)> opener);

} // namespace urlOpener
