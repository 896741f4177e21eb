#include "app/Corvid.h"
#include "app/language.h"
#include "core/base/version.h"
#include "gui/mainwin/mainWindow.h"

#include <QApplication>

#include <cstdio>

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
    // The program speaks Chinese unless --lang or the settings choose English; Qt's own dialogs and buttons
    // (save dialog, Yes/No) speak the same language.
    QString badArgument;
    const std::optional<QString> fromArgs = language::fromArguments(QCoreApplication::arguments(), &badArgument);
    if (!badArgument.isEmpty()) {
        std::fprintf(stderr, "corvid: %s\n", qUtf8Printable(badArgument));
        return 2;
    }
    const Paths paths = Paths::fromEnvironment();
    const QString chosen = language::forStart(fromArgs, paths);
    language::Translations translations;
    if (!translations.install(chosen, language::translationFolders(paths)))
        std::fprintf(stderr, "corvid: the %s translation (corvid_%s.qm) is missing; the interface stays Chinese\n",
                     qUtf8Printable(chosen), qUtf8Printable(chosen));
    // Only closing the main window ends the program; the other windows merely hide.
    app.setQuitOnLastWindowClosed(false);

    Corvid corvid(paths);
    corvid.Form2()->show();
    return app.exec();
}
