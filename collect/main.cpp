#include "collect/Startup.h"
#include "mainwin/Unit2.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // QtWebEngine starts its render processes from its own helper executable, so this process
    // is always the browser process.
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Corvid"));
    app.setApplicationVersion(QStringLiteral(CORVID_VERSION));
    // Only closing the main window ends the program; the other windows merely hide.
    app.setQuitOnLastWindowClosed(false);

    Corvid corvid(Paths::fromEnvironment());
    corvid.Form2()->show();
    return app.exec();
}
