// The e-mail pass end to end, at the user's timing (a tick every 2000 ms), over the simulator's website
// farm on 127.0.0.1: one third of the sites show addresses, one third hide them behind a contact link,
// one third have none. Prints websites per minute. Needs a display (Xvfb).
//
//   harvest_rate [websites]      (default 30)
#include "app/Corvid.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/mainWindow.h"
#include "mapsimData.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <thread>

int main(int argc, char* argv[])
{
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Boxes::setNonInteractive(true);
    // A non-numeric or zero argument makes atoi give 0, which max raises to 1; with no argument
    // the run uses 30 websites.
    const int websites = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    httplib::Server server;
    // Binding first gives the port, so the base address is known before the routes that build
    // pages from it are added.
    const int port = server.bind_to_any_port("127.0.0.1");
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The whole path must match, so "/site/7" and "/site/7/" both serve site 7 with false as the
    // last argument, while "/site/7/contact" falls to the next route, which passes true.
    server.Get(R"(/site/(\d+)/?)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(mapsim::sitePage(std::stoi(req.matches[1]), base, false).toStdString(), "text/html; charset=utf-8");
    });
    server.Get(R"(/site/(\d+)/contact)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(mapsim::sitePage(std::stoi(req.matches[1]), base, true).toStdString(), "text/html; charset=utf-8");
    });
    // listen_after_bind blocks, so it runs on its own thread while the main thread runs the Qt
    // event loop.
    std::thread listener([&] { server.listen_after_bind(); });

    QTemporaryDir programDir, workingDir;
    QDir(workingDir.path()).mkpath(QStringLiteral("libs"));
    // The page library goes into the working folder's libs/jqlite, the first place
    // Paths::pageLibrary looks.
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"), workingDir.filePath(QStringLiteral("libs/jqlite")));
    int rc = 0;
    {
        // The block ends Corvid's life, and with it its browsers, before the server stops.
        Corvid corvid(Paths{programDir.path(), workingDir.path()});
        TForm2* form2 = corvid.Form2();
        form2->show();
        for (int k = 0; k < websites; ++k)
            form2->addRowToTable(QStringLiteral("Company %1").arg(k), QStringLiteral("555"),
                                 QStringLiteral("%1/site/%2").arg(base).arg(k), QStringLiteral("%1 Main St").arg(k),
                                 QStringLiteral("Shop"));
        auto* status = form2->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QElapsedTimer clock;
        QTimer poll;
        // Every 100 ms once started, the poll compares the status label with the finishing text
        // and ends the event loop on a match.
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (status->text() == QStringLiteral("采集完成"))
                app.quit();
        });
        QTimer::singleShot(3000, &app, [&] { // let both browsers settle on about:blank first
            // The clock starts just before the click, so the time covers the pass and at most 100
            // ms of polling delay.
            clock.start();
            form2->findChild<QPushButton*>(QStringLiteral("Button6"))->click();
            poll.start(100);
        });
        // After 30 minutes the run stops anyway and rc = 1 marks it as timed out in the printed
        // line.
        QTimer::singleShot(30 * 60 * 1000, &app, [&] {
            rc = 1;
            app.quit();
        });
        app.exec();
        // For example, 30 websites in 90 s give 1.5 minutes and 20 websites per minute.
        const double minutes = clock.elapsed() / 60000.0;
        std::printf("%d websites in %.1f s: %.1f websites per minute%s\n", websites, clock.elapsed() / 1000.0,
                    websites / minutes, rc ? " (timed out)" : "");
    }
    server.stop();
    listener.join();
    return rc;
}
