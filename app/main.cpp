#include "app/Corvid.h"
#include "core/base/version.h"
#include "gui/mainwin/mainWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[])
{
    // QtWebEngine starts its render processes from its own helper executable, so this process
    // is always the browser process.
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Corvid"));
    app.setApplicationVersion(QStringLiteral(CORVID_VERSION));
    // The desktop's menu entry and icon belong to the windows of this process.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.corvid.Corvid"));
    // The program speaks Chinese; so do Qt's own dialogs and buttons (save dialog, Yes/No).
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    // Only closing the main window ends the program; the other windows merely hide.
    app.setQuitOnLastWindowClosed(false);

    Corvid corvid(Paths::fromEnvironment());
    corvid.Form2()->show();
    return app.exec();
}
