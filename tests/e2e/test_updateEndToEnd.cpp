#include "core/base/Paths.h"
#include "core/updater/updateRunner.h"
#include "gui/widgets/Boxes.h"
#include "gui/updater/updaterWindow.h"
#include "platform/processes.h"
#include "support/testFiles.h"

#include "support/FtpServer.h"
#include "support/qtPrinters.h"
#include "support/TestServer.h"
#include "support/updateFixtures.h"
#include "support/waitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace updateFixtures;

namespace {

QByteArray zipOf(const QStringList& namesAndTexts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    const QString script =
        QStringLiteral("import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                       "for i in range(2, len(sys.argv), 2): z.writestr(sys.argv[i], sys.argv[i + 1])\n"
                       "z.close()\n");
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral("-c"), script, path} + namesAndTexts);
    return readAll(path);
}

QStringList boxTexts()
{
    QStringList out;
    for (const Boxes::Record& r : Boxes::records())
        out << r.text;
    return out;
}

// A whole update of a stand-in program: a signed manifest names a file over HTTP, one over FTP with a login,
// a zip and the program's own file. The run downloads and verifies them, ends a listed process, installs,
// starts the start-up list and closes; the replacement script's runner then waits for the stand-in program
// to exit, puts the new file in its place, starts it and removes the staged copy and itself.
//
// CORVID_E2E_WATCH=1 shows the boxes and slows the transfers down, to watch the run on a display.
TEST(UpdateEndToEnd, WholeUpdateOfAStandInProgram)
{
    const bool watch = qEnvironmentVariableIsSet("CORVID_E2E_WATCH");
    Boxes::clearRecords();
    Boxes::setNonInteractive(!watch);
    trustTestKey();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString app = tmp.filePath(QStringLiteral("app"));
    QDir().mkpath(app);
    const Paths paths{app, app};
    const auto at = [&](const char* relative) -> QString {
        return app + QLatin1Char('/') + QString::fromLatin1(relative);
    };

    QByteArray tool;
    for (int i = 0; i < 4000; ++i)
        tool += QByteArray::number(i * 7919) + ',';
    const QByteArray readme = QByteArray("读我 — delivered over FTP\n").repeated(500);
    const QByteArray plugins =
        zipOf({QStringLiteral("plugin/a.txt"), QStringLiteral("A"), QStringLiteral("b.txt"), QStringLiteral("B")});
    const QByteArray newProgram = "#!/bin/sh\necho restarted > '" + QFile::encodeName(at("restarted.marker")) + "'\n";

    TestServer http;
    std::map<std::string, std::string> files = {{"tool.dat", tool.toStdString()},
                                                {"plugins.zip", plugins.toStdString()},
                                                {"corvid-standin", newProgram.toStdString()}};
    QByteArray manifestBytes;
    http.server().Get("/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        if (watch)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (req.matches[1] == "UpdateInfo.xml") {
            res.set_content(manifestBytes.toStdString(), "text/xml");
            return;
        }
        const auto it = files.find(req.matches[1].str());
        if (it == files.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/octet-stream");
    });
    http.start();
    FtpServer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.errorText().toStdString();
    ftp.addFile(QStringLiteral("docs/readme.txt"), readme);

    const QString ftpUrl = QStringLiteral("ftp://corvid:s3cret-pass@127.0.0.1:") + QString::number(ftp.port()) +
                           QStringLiteral("/docs/readme.txt");
    manifestBytes = signedWith(manifest(QStringLiteral("1.2.0.0"),
                                        {{"tool.dat", http.url("/tool.dat"), "data", md5(tool)},
                                         {"readme.txt", ftpUrl, "docs", md5(readme)},
                                         {"plugins", http.url("/plugins.zip"), "plugins", md5(plugins)},
                                         {"corvid-standin", http.url("/corvid-standin"), "", md5(newProgram)}},
                                        {QStringLiteral("started.sh")}, {QStringLiteral("standin-helper")}));

    // The program folder: the stand-in program (running), a helper process the manifest ends, a start-up script.
    const QString program = at("corvid-standin");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), at("standin-helper")));
    writeFile(at("started.sh"), "#!/bin/sh\necho started > '" + QFile::encodeName(at("started.marker")) + "'\n", true);
    QProcess helper;
    helper.start(at("standin-helper"), {QStringLiteral("60")});
    ASSERT_TRUE(helper.waitForStarted());
    QProcess running;
    running.start(program, {watch ? QStringLiteral("15") : QStringLiteral("6")});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(isProcessRunning(QStringLiteral("standin-helper")));

    UpdateRunner runner(paths);
    runner.setProgramPath(program);
    runner.setScriptRunner(QStringLiteral(CORVID_CMD));
    bool terminated = false;
    QByteArray programWhenTerminated;
    runner.setTerminate([&] {
        terminated = true;
        programWhenTerminated = readAll(program);
    });
    TFrmMain frm(paths, runner);
    frm.setUpdateInfoUrl(http.url("/UpdateInfo.xml"));
    frm.show();

    ASSERT_TRUE(waitFor([&] { return terminated; }, std::chrono::seconds(watch ? 120 : 40)))
        << boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(frm.isVisible());
    EXPECT_EQ(frm.findChild<QLabel*>(QStringLiteral("lblUpdateHint"))->text(), QStringLiteral("更新本地文件完毕"));
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("恭喜您，程序已经升级到最新版本！")});
    EXPECT_FALSE(QFile::exists(paths.errorLog()));

    // Installed files, the ended helper, the start-up list.
    EXPECT_EQ(readAll(at("data/tool.dat")), tool);
    EXPECT_EQ(readAll(at("docs/readme.txt")), readme);
    EXPECT_EQ(readAll(at("plugins/plugin/a.txt")), QByteArray("A"));
    EXPECT_EQ(readAll(at("plugins/b.txt")), QByteArray("B"));
    EXPECT_FALSE(QFile::exists(at("Temp/tool.dat")));
    EXPECT_FALSE(QFile::exists(at("Temp/plugins.zip")));
    EXPECT_TRUE(helper.state() == QProcess::NotRunning || helper.waitForFinished(5000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit); // ended by a signal, not by itself
    EXPECT_FALSE(isProcessRunning(QStringLiteral("standin-helper")));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(at("started.marker")); }, std::chrono::seconds(10)));

    // The program's own file waits for the program to end.
    EXPECT_EQ(programWhenTerminated, readAll(QStringLiteral("/bin/sleep")));
    EXPECT_TRUE(QFile::exists(at("corvid-standin.bat")));
    EXPECT_TRUE(running.state() == QProcess::NotRunning || running.waitForFinished(30000));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(at("restarted.marker")); }, std::chrono::seconds(20)));
    EXPECT_EQ(readAll(program), newProgram);
    EXPECT_TRUE(
        waitFor([&] { return !QFile::exists(at("Temp/corvid-standin")) && !QFile::exists(at("corvid-standin.bat")); },
                std::chrono::seconds(20)));
    Boxes::setNonInteractive(true);
}

} // namespace
