#include "gui/widgets/urlOpener.h"

#include <QDesktopServices>

namespace urlOpener {

namespace {
std::function<void(const QUrl&)>& testOpener()
{
    static std::function<void(const QUrl&)> opener;
    return opener;
}
} // namespace

void open(const QUrl& url)
{
    if (testOpener()) {
        testOpener()(url);
        return;
    }
    QDesktopServices::openUrl(url); // the desktop's answer is not the user's concern here
}

void setOpenerForTests(std::function<void(const QUrl&)> opener)
{
    testOpener() = std::move(opener);
}

} // namespace urlOpener
