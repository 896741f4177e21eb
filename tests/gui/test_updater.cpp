/*
 * GUI tests of the updater. They cover the background CheckUpdateThread, which fetches a signed
 * manifest and asks whether to update; the TFrmMain window, whose run downloads the listed files;
 * and the application object's start-up check. The UpdaterGui fixture serves the manifest and
 * files from a local HTTP TestServer, with switches that hold the manifest reply or slow each file
 * request. Message boxes take their answers from Boxes' presets and are recorded for checking, and
 * the error log is read back line by line.
 */
#include "app/Corvid.h"
#include "core/base/Paths.h"
#include "core/updater/checkUpdate.h"
#include "core/updater/downloads.h"
#include "core/updater/updateRunner.h"
#include "gui/widgets/Boxes.h"
#include "gui/widgets/urlOpener.h"
#include "gui/updater/updaterWindow.h"

#include "support/FtpServer.h"
#include "support/qtPrinters.h"
#include "support/TestServer.h"
#include "support/updateFixtures.h"
#include "support/waitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>

using namespace updateFixtures;

namespace {

// The question the check asks when it finds a newer signed version; several tests look for it
// among the recorded boxes.
const QString kAsk = QStringLiteral("服务器有新版软件,是否更新？");

// Texts of every recorded message box, in the order the boxes were recorded.
QStringList boxTexts()
{
    QStringList out;
    for (const Boxes::Record& r : Boxes::records())
        out << r.text;
    return out;
}

// A missing log gives an empty list, so "no log" and "empty log" look the same to the checks.
// Lines are split on CRLF, and empty pieces are dropped.
QStringList logLines(const Paths& paths)
{
    QFile f(paths.errorLog());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

class UpdaterGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        trustTestKey();
        // Otherwise records left over from an earlier test would count in this test's box checks.
        Boxes::clearRecords();
        // Program and working folder are the same temporary folder, so the error log and the
        // downloaded files are both found under m_dir.
        m_paths = Paths{m_dir.path(), m_dir.path()};
        m_server.server().Get("/UpdateInfo.xml", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the hold, so a test can see that the request arrived while the reply
            // is still held back.
            ++m_manifestFetches;
            // Waits in 50 ms steps while m_holdManifest is set, at most 200 steps (10 s), so a
            // hold that is never cleared cannot stall the server for good.
            for (int i = 0; i < 200 && m_holdManifest; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Taken after the hold, so a held reply never blocks setManifest on the test thread.
            std::lock_guard<std::mutex> lock(m_mutex);
            // An empty manifest stands for a missing file: the check then asks nothing, and the
            // run reports "404 Not Found".
            if (m_manifest.isEmpty()) {
                res.status = 404;
                return;
            }
            res.set_content(m_manifest.toStdString(), "text/xml");
        });
        m_server.server().Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // Each file request waits 60 ms, so a 400 KiB download lasts long enough for a test to
            // close the window in the middle of it.
            if (m_slowRanges)
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            std::lock_guard<std::mutex> lock(m_mutex);
            // matches[1] is the part of the path after /files/, used as the key into m_files.
            const auto it = m_files.find(req.matches[1].str());
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        m_server.start();
    }
    void TearDown() override { Boxes::clearRecords(); }

    void setManifest(const QByteArray& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manifest = bytes;
    }
    QString manifestUrl() const { return m_server.url(QStringLiteral("/UpdateInfo.xml")); }

    QTemporaryDir m_dir;
    Paths m_paths;
    TestServer m_server;
    std::mutex m_mutex;
    QByteArray m_manifest;
    std::map<std::string, std::string> m_files;
    std::atomic<int> m_manifestFetches{0};
    std::atomic<bool> m_holdManifest{false}; // the manifest reply waits until this is cleared
    std::atomic<bool> m_slowRanges{false};
};

// Runs one background check to its end; answers whether it asked.
bool runCheck(TFrmMain& frm, const QString& url, const QString& version = QStringLiteral("1.1.0.3"),
              const QString& caFile = {})
{
    bool asked = false;
    // The QPointer turns null once the thread object is deleted at its end, and that is how the
    // wait below knows the check is over.
    QPointer<CheckUpdateThread> check = new CheckUpdateThread(url, version);
    // With frm as the context, the lambda runs on frm's thread, so it can show the question and
    // the window.
    QObject::connect(check, &CheckUpdateThread::updateAvailable, &frm, [&](const QString& u, const QString&) {
        asked = true;
        askToUpdate(frm, u);
    });
    check->setCaFile(caFile);
    check->start();
    // 30 s covers the start delay, the fetch, and a connection attempt to an unreachable address.
    EXPECT_TRUE(waitFor([&] { return check.isNull(); }, std::chrono::seconds(30)));
    return asked;
}

TEST_F(UpdaterGui, CheckAsksOnlyForANewerSignedVersion)
{
    struct Case
    {
        const char* what;
        QByteArray manifest; // empty: the server answers 404
        QString url;         // empty: the test server's manifest
        bool asks;
    } cases[] = {
        {"newer version", signedWith(manifest("1.1.0.4")), {}, true},
        {"same version", signedWith(manifest("1.1.0.3")), {}, false},
        {"older version", signedWith(manifest("1.0.9.9")), {}, false},
        {"1.1.0.10 sorts before 1.1.0.3", signedWith(manifest("1.1.0.10")), {}, false},
        {"no AppVersion", signedWith(QByteArray("<UpdateInfo><UpdateMsg>x</UpdateMsg></UpdateInfo>")), {}, false},
        {"unsigned", manifest("1.1.0.4"), {}, false},
        {"signed with another key", signedWith(manifest("1.1.0.4"), "TEST-ONLY-other-key.pem"), {}, false},
        {"over the manifest cap",
         signedWith(manifest("1.1.0.4").replace("新版本", QByteArray(kMaxManifestBytes, 'x'))),
         {},
         false},
        {"not found", {}, {}, false},
        {"unreachable", {}, QStringLiteral("http://127.0.0.1:1/UpdateInfo.xml"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so boxTexts holds only this case's question.
        Boxes::clearRecords();
        setManifest(c.manifest);
        // A fresh runner and window for each case, so a window shown in one case cannot carry over
        // into the next.
        UpdateRunner runner(m_paths);
        TFrmMain frm(m_paths, runner);
        // With Yes preset, a case that asks also opens the window, and the visibility check then
        // follows the question.
        Boxes::presetAnswer(QMessageBox::Yes);
        EXPECT_EQ(runCheck(frm, c.url.isEmpty() ? manifestUrl() : c.url), c.asks);
        EXPECT_EQ(boxTexts().contains(kAsk), c.asks);
        EXPECT_EQ(frm.isVisible(), c.asks);
        if (c.asks) {
            // After Yes, the window keeps the checked manifest address for its coming run.
            EXPECT_EQ(frm.updateInfoUrl(), manifestUrl());
            EXPECT_EQ(Boxes::records().first().caption, QStringLiteral("系统提示"));
        }
        frm.close();
        EXPECT_TRUE(logLines(m_paths).isEmpty()); // the check never logs
    }
}

// Over HTTPS the server's certificate must be trusted, and a redirect to plain http is not followed.
TEST_F(UpdaterGui, CheckOverHttpsIsVerified)
{
    const std::string body = signedWith(manifest("1.2.0.0")).toStdString();
    TestServer secure(TestServer::Scheme::Https);
    secure.server().Get("/UpdateInfo.xml",
                        [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/xml"); });
    secure.server().Get("/down.xml", [&](const httplib::Request&, httplib::Response& res) {
        // Sends the HTTPS request on to the plain-http server. That server serves the same signed
        // body, so only the change of scheme can keep this case from asking.
        res.set_redirect(manifestUrl().toStdString());
    });
    secure.start();
    setManifest(QByteArray::fromStdString(body));
    struct Case
    {
        const char* what;
        QString url;
        bool trust;
        bool asks;
    } cases[] = {
        {"trusted", secure.url(QStringLiteral("/UpdateInfo.xml")), true, true},
        {"untrusted certificate", secure.url(QStringLiteral("/UpdateInfo.xml")), false, false},
        {"redirect to http", secure.url(QStringLiteral("/down.xml")), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRunner runner(m_paths);
        TFrmMain frm(m_paths, runner);
        // No keeps the window hidden; only whether the question came matters here.
        Boxes::presetAnswer(QMessageBox::No);
        // An empty CA file leaves the test server's certificate untrusted.
        EXPECT_EQ(runCheck(frm, c.url, QStringLiteral("1.1.0.3"), c.trust ? secure.certificateFile() : QString()),
                  c.asks);
        Boxes::clearRecords();
    }
}

TEST_F(UpdaterGui, AnswerNoLeavesTheWindowHidden)
{
    setManifest(signedWith(manifest("1.2.0.0")));
    UpdateRunner runner(m_paths);
    TFrmMain frm(m_paths, runner);
    Boxes::presetAnswer(QMessageBox::No);
    EXPECT_TRUE(runCheck(frm, manifestUrl()));
    EXPECT_FALSE(frm.isVisible());
    // Answering No leaves updateInfoUrl unset.
    EXPECT_TRUE(frm.updateInfoUrl().isEmpty());
}

// The check ends with its result, which reaches the main thread queued, after the start delay and one fetch; the
// thread waits for no answer. A check stopped in its delay ends at once and never tells.
TEST_F(UpdaterGui, TheResultComesQueuedToTheMainThreadAndStopEndsTheCheck)
{
    setManifest(signedWith(manifest("1.2.0.0")));
    struct Result
    {
        QString url, version;
        bool onMainThread = false;
    };
    std::vector<Result> results;
    QElapsedTimer clock;
    clock.start();
    QPointer<CheckUpdateThread> check = new CheckUpdateThread(manifestUrl(), QStringLiteral("1.1.0.3"));
    // A plain object living on the main thread, so the result crosses threads queued.
    QObject receiver;
    QObject::connect(check, &CheckUpdateThread::updateAvailable, &receiver, [&](const QString& u, const QString& v) {
        results.push_back({u, v, QThread::currentThread() == qApp->thread()});
    });
    check->start();
    // The main thread takes nothing in while it waits here: the check ends all the same.
    ASSERT_TRUE(check->wait(15000));
    // No fetch or result comes before kStartDelayMs has passed since start.
    EXPECT_GE(clock.elapsed(), CheckUpdateThread::kStartDelayMs);
    // Nothing has been delivered while the main thread was blocked in wait, which shows the result
    // goes through the queue and not by a direct call.
    EXPECT_TRUE(results.empty());
    // Waiting here turns the event loop, which delivers the queued result and the thread object's
    // deletion.
    ASSERT_TRUE(waitFor([&] { return check.isNull(); }));
    EXPECT_EQ(m_manifestFetches, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].url, manifestUrl());
    EXPECT_EQ(results[0].version, QStringLiteral("1.2.0.0"));
    EXPECT_TRUE(results[0].onMainThread);

    QPointer<CheckUpdateThread> stopped = new CheckUpdateThread(manifestUrl(), QStringLiteral("1.1.0.3"));
    QObject::connect(stopped, &CheckUpdateThread::updateAvailable, &receiver,
                     [&](const QString& u, const QString& v) { results.push_back({u, v}); });
    stopped->start();
    // 200 ms lands inside the start delay, before any fetch.
    QThread::msleep(200);
    stopped->stop();
    EXPECT_TRUE(stopped->wait(1000)); // the 1200 ms wait ends at once
    EXPECT_TRUE(waitFor([&] { return stopped.isNull(); }));
    // Leaves 1.5 s for any fetch or result from the stopped check to show up, beyond the 1200 ms
    // delay it cut short.
    QTest::qWait(1500);
    // Still one fetch and one result, both from the first check.
    EXPECT_EQ(m_manifestFetches, 1);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(UpdaterGui, NothingToUpdateSaysSoAndCloses)
{
    const QByteArray content("already installed");
    {
        QFile f(m_dir.filePath(QStringLiteral("tool.dat")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The manifest's checksum matches the file already in the program folder, so the run finds
    // nothing to download.
    setManifest(signedWith(manifest("1.2.0.0", {{"tool.dat", m_server.url("/files/tool.dat"), "", md5(content)}})));
    UpdateRunner runner(m_paths);
    TFrmMain frm(m_paths, runner);
    // Set directly, as a Yes to the check's question would set it, so no check is needed.
    frm.setUpdateInfoUrl(manifestUrl());
    frm.show();
    // The run starts by itself about a second after the window is shown.
    EXPECT_TRUE(waitFor([&] { return !frm.isVisible(); }, std::chrono::seconds(10)));
    EXPECT_EQ(frm.findChild<QLabel*>(QStringLiteral("lblUpdateHint"))->text(),
              QStringLiteral("当前系统及文件都是最新的，无需更新"));
    // The box text ends in a full-width exclamation mark that the status line lacks.
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("当前系统及文件都是最新的，无需更新！")});
    EXPECT_FALSE(frm.isRunning());
}

// A failed manifest stage: status line, one log line per failure, the question; Yes runs again a second later.
TEST_F(UpdaterGui, ManifestFailuresAskAndYesRunsAgain)
{
    struct Case
    {
        const char* what;
        QByteArray manifest;
        QString message;
    } cases[] = {
        {"not found", {}, "HTTP/1.1 404 Not Found"},
        {"unsigned", manifest("1.2.0.0"), "更新信息文件没有签名，已拒绝"},
        {"altered", signedWith(manifest("1.2.0.0")).replace("1.2.0.0", "1.2.0.1"), "更新信息文件签名无效，已拒绝"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes::clearRecords();
        QFile::remove(m_paths.errorLog());
        setManifest(c.manifest);
        UpdateRunner runner(m_paths);
        TFrmMain frm(m_paths, runner);
        frm.setUpdateInfoUrl(manifestUrl());
        // Presets are used in order: Yes answers the first failure and the run starts again, and
        // No answers the second failure and ends the runs.
        Boxes::presetAnswer(QMessageBox::Yes);
        Boxes::presetAnswer(QMessageBox::No);
        frm.show();
        // Two boxes and no run in progress mean both runs have ended.
        EXPECT_TRUE(
            waitFor([&] { return Boxes::records().size() == 2 && !frm.isRunning(); }, std::chrono::seconds(10)));
        const QString hint = QStringLiteral("升级过程中出现如下错误：") + c.message;
        EXPECT_EQ(frm.findChild<QLabel*>(QStringLiteral("lblUpdateHint"))->text(), hint);
        // The box joins its parts with bare CR characters, unlike the status line.
        const QString question =
            QStringLiteral("升级过程中出现如下错误：\r\r") + c.message + QStringLiteral("\r\r是否继续下载？");
        EXPECT_EQ(boxTexts(), (QStringList{question, question}));
        EXPECT_EQ(Boxes::records().first().icon, QMessageBox::Critical);
        const QStringList lines = logLines(m_paths);
        // One log line for each failed run.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines.first().endsWith(QStringLiteral(": ") + hint)) << lines.first().toStdString();
        // After No the window stays open and nothing more happens.
        QTest::qWait(1500);
        EXPECT_EQ(Boxes::records().size(), 2);
        EXPECT_TRUE(frm.isVisible());
        frm.close();
    }
}

// Closing while files come in asks whether to stop; Yes stops the downloads and the window closes after the run.
TEST_F(UpdaterGui, CloseDuringARunAsksAndAbortStopsTheDownloads)
{
    // 400 KiB of data with 60 ms per request gives enough time to close during the download.
    m_files["big.bin"] = std::string(400 * 1024, 'x');
    m_files["second.bin"] = "second";
    m_slowRanges = true;
    setManifest(signedWith(manifest("1.2.0.0", {{"big.bin", m_server.url("/files/big.bin"), "", ""},
                                                {"second.bin", m_server.url("/files/second.bin"), "", ""}})));
    UpdateRunner runner(m_paths);
    TFrmMain frm(m_paths, runner);
    frm.setUpdateInfoUrl(manifestUrl());
    auto* bar = frm.findChild<QProgressBar*>(QStringLiteral("pbTotal"));
    // The run keeps the event loop turning from inside; the close request comes from there, as a click would.
    bool closed = false, visibleAfterClose = false;
    QTimer poke;
    poke.setInterval(20);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        // Acts only once: when the run is still going and the total bar has reached 20480.
        if (closed || !frm.isRunning() || bar->value() < 20480)
            return;
        closed = true;
        Boxes::presetAnswer(QMessageBox::Yes);
        frm.close();
        visibleAfterClose = frm.isVisible();
    });
    poke.start();
    frm.show();
    EXPECT_TRUE(waitFor([&] { return closed; }, std::chrono::seconds(15)));
    EXPECT_TRUE(visibleAfterClose); // never closed under a running run
    // The abort cuts the range in flight, which is reported like any broken transfer; the answer No keeps the abort.
    EXPECT_EQ(boxTexts(), (QStringList{QStringLiteral("文件还没有下载完毕，确认要中断吗？"),
                                       QStringLiteral("升级过程中出现如下错误：\r\r传输已被中断\r\r是否继续下载？")}));
    EXPECT_TRUE(waitFor([&] { return !frm.isVisible(); }, std::chrono::seconds(10)));
    EXPECT_EQ(frm.findChild<QLabel*>(QStringLiteral("lblUpdateHint"))->text(), QStringLiteral("下载已被用户中断"));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("big.bin"))));
    // The partial file stays under Temp. Its size is a whole number of 10240-byte pieces, more
    // than none and fewer than the 40 that make up 409600 bytes.
    const qint64 staged = QFileInfo(m_dir.filePath(QStringLiteral("Temp/big.bin"))).size();
    EXPECT_GT(staged, 0);
    EXPECT_LT(staged, 400 * 1024);
    EXPECT_EQ(staged % 10240, 0);
}

// New start-up programs arrive runnable and start; one that cannot start is logged and named in the report.
TEST_F(UpdaterGui, StartUpProgramsThatCannotStartAreLoggedAndReported)
{
    // The script writes a marker file when it runs, and that is how the test sees it started.
    const QByteArray runs = "#!/bin/sh\necho started > '" + QFile::encodeName(m_dir.filePath("started.marker")) + "'\n";
    // An interpreter path that does not exist makes this program fail to start.
    const QByteArray broken = "#!/nonexistent/interpreter\n";
    const QByteArray notes = "read me";
    m_files = {{"run.sh", runs.toStdString()}, {"broken.sh", broken.toStdString()}, {"notes.txt", notes.toStdString()}};
    setManifest(
        signedWith(manifest("1.2.0.0",
                            {{"run.sh", m_server.url("/files/run.sh"), "", md5(runs)},
                             {"broken.sh", m_server.url("/files/broken.sh"), "", md5(broken)},
                             {"notes.txt", m_server.url("/files/notes.txt"), "", md5(notes)}},
                            {QStringLiteral("run.sh"), QStringLiteral("broken.sh"), QStringLiteral("notes.txt")})));
    QList<QUrl> opened;
    // Records opened URLs instead of opening them; notes.txt, which cannot be run, is expected to
    // be opened this way.
    urlOpener::setOpenerForTests([&](const QUrl& url) { opened << url; });
    UpdateRunner runner(m_paths);
    TFrmMain frm(m_paths, runner);
    frm.setUpdateInfoUrl(manifestUrl());
    frm.show();
    // The final report is the only box, and the window has closed.
    EXPECT_TRUE(waitFor([&] { return Boxes::records().size() == 1 && !frm.isVisible(); }, std::chrono::seconds(15)));
    // Puts the default opener back before the checks, so later tests open URLs normally.
    urlOpener::setOpenerForTests({});

    EXPECT_TRUE(waitFor([&] { return QFile::exists(m_dir.filePath("started.marker")); }, std::chrono::seconds(10)));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(m_dir.filePath("notes.txt"))});
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral(
                              "恭喜您，程序已经升级到最新版本！\r\r以下程序无法启动：\rbroken.sh（无法运行）")});
    const QStringList lines = logLines(m_paths);
    // Only the failed start is logged; the started script and the opened file leave no line.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(": 启动程序失败：broken.sh（无法运行）")))
        << lines.first().toStdString();
}

TEST_F(UpdaterGui, SettingsButtonStoresTheTrimmedAddress)
{
    UpdateRunner runner(m_paths);
    TFrmMain frm(m_paths, runner);
    auto* button = frm.findChild<QToolButton*>(QStringLiteral("btnConfig"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), QStringLiteral("配置"));
    // Spaces and a tab are typed around the address; only the trimmed address may be stored.
    Boxes::presetAnswer(QStringLiteral("  http://example.test/UpdateInfo.xml \t"));
    button->click();
    EXPECT_EQ(readUpdateInfoUrl(m_paths.updateSettings()), QStringLiteral("http://example.test/UpdateInfo.xml"));
    ASSERT_FALSE(Boxes::records().isEmpty());
    EXPECT_EQ(Boxes::records().last().caption, QStringLiteral("请输入UpdateInfo.xml的下载路径"));
}

// The program's start-up: the application object starts the check once its windows exist and asks the check's
// question when the result comes.
TEST_F(UpdaterGui, StartupStartsTheCheckAndExitDoesNotWaitForIt)
{
    const QByteArray savedUrl = qgetenv("CORVID_UPDATE_URL");
    setManifest(signedWith(manifest("1.2.0.0")));
    // The start-up check takes its address from this variable; the old value is put back at the
    // end.
    qputenv("CORVID_UPDATE_URL", manifestUrl().toUtf8());
    QTemporaryDir workingDir;
    {
        // Preset before Corvid is built, because the question comes as soon as the check's result
        // arrives.
        Boxes::presetAnswer(QMessageBox::Yes);
        Corvid corvid(Paths{m_dir.path(), workingDir.path()});
        // The check thread already exists once construction ends.
        EXPECT_NE(corvid.checkUpdateThread(), nullptr);
        EXPECT_TRUE(waitFor([&] { return corvid.FrmMain()->isVisible(); }, std::chrono::seconds(20)));
        EXPECT_EQ(corvid.FrmMain()->updateInfoUrl(), manifestUrl());
        EXPECT_EQ(boxTexts().value(0), kAsk);
        // The run a second later finds a manifest without files.
        EXPECT_TRUE(waitFor([&] { return !corvid.FrmMain()->isVisible(); }, std::chrono::seconds(20)));
        EXPECT_EQ(boxTexts().value(1), QStringLiteral("当前系统及文件都是最新的，无需更新！"));
    }
    {
        // Ending the program while the check waits for the server takes no longer than a moment.
        m_holdManifest = true;
        // The fetch count so far, so the wait below sees this start's own request arrive while its
        // reply is held.
        const int fetched = m_manifestFetches;
        QElapsedTimer clock;
        {
            Corvid corvid(Paths{m_dir.path(), workingDir.path()});
            ASSERT_NE(corvid.checkUpdateThread(), nullptr);
            EXPECT_TRUE(waitFor([&] { return m_manifestFetches > fetched; }));
            // Timing starts once the server is holding the reply; the end of the block then
            // destroys the Corvid.
            clock.start();
        }
        // The held reply could last up to 10 s, and destroying the Corvid must not wait for it.
        EXPECT_LT(clock.elapsed(), 3000);
        m_holdManifest = false;
    }
    qputenv("CORVID_UPDATE_URL", savedUrl);
}

// An installed program's files belong to the package manager: the check still tells of the new version, but sends
// the user there instead of opening the updater window, which would replace them.
TEST_F(UpdaterGui, InstalledProgramSendsTheUserToThePackageManager)
{
    const QByteArray savedUrl = qgetenv("CORVID_UPDATE_URL");
    setManifest(signedWith(manifest("1.2.0.0")));
    qputenv("CORVID_UPDATE_URL", manifestUrl().toUtf8());
    QTemporaryDir workingDir;
    Paths installed{m_dir.path(), workingDir.path()};
    // Marks the program as installed, which turns the Yes of a question into the package-manager
    // message shown below.
    installed.installed = true;
    {
        Boxes::presetAnswer(QMessageBox::Yes); // were it asked, the updater window would open
        Corvid corvid(installed);
        // The check thread has ended once the pointer becomes null.
        EXPECT_TRUE(waitFor([&] { return corvid.checkUpdateThread() == nullptr; }, std::chrono::seconds(20)));
        ASSERT_EQ(Boxes::records().size(), 1);
        EXPECT_EQ(boxTexts().first(), QStringLiteral("发现新版本 1.2.0.0，请通过系统的软件包管理器更新。"));
        EXPECT_EQ(Boxes::records().first().caption, QStringLiteral("系统提示"));
        EXPECT_EQ(Boxes::records().first().icon, QMessageBox::Information);
        // Lets any queued show of the updater window run before visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(corvid.FrmMain()->isVisible());
    }
    EXPECT_FALSE(QFileInfo::exists(installed.stagingDir())) << "no update run started";
    qputenv("CORVID_UPDATE_URL", savedUrl);
}

// A program that can believe no manifest (no key built in, none configured) says why in Error.Log, once over
// any number of starts, and never asks the server.
TEST_F(UpdaterGui, WithoutAKeyTheStartSaysOnceWhyUpdatesAreOff)
{
    const QByteArray savedUrl = qgetenv("CORVID_UPDATE_URL");
    setManifest(signedWith(manifest("1.2.0.0")));
    qputenv("CORVID_UPDATE_URL", manifestUrl().toUtf8());
    // With no key built in and none set here, the check can believe no manifest.
    qunsetenv("CORVID_UPDATE_PUBKEY");
    QTemporaryDir workingDir;
    // Two starts share one working folder; the reason must still appear only once in the log.
    for (int start = 0; start < 2; ++start) {
        Corvid corvid(Paths{m_dir.path(), workingDir.path()});
        EXPECT_TRUE(waitFor([&] { return corvid.checkUpdateThread() == nullptr; }, std::chrono::seconds(10)));
    }
    EXPECT_EQ(m_manifestFetches, 0);
    EXPECT_TRUE(boxTexts().isEmpty());
    const QStringList lines = logLines(m_paths);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("没有内置更新公钥"))) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("自动更新已关闭"))) << lines.first().toStdString();
    qputenv("CORVID_UPDATE_URL", savedUrl);
}

// An FTP address with a user but no password asks for it; the typed password appears nowhere.
TEST_F(UpdaterGui, FtpPasswordIsAskedAndNeverShown)
{
    FtpServer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.errorText().toStdString();
    const QByteArray content("over ftp with a typed password");
    ftp.addFile(QStringLiteral("pub/f.txt"), content);
    // A user name but no password in the address, which makes the run ask for the password.
    const QString url =
        QStringLiteral("ftp://corvid@127.0.0.1:") + QString::number(ftp.port()) + QStringLiteral("/pub/f.txt");
    setManifest(signedWith(manifest("1.2.0.0", {{"f.txt", url, "ftp", md5(content)}})));
    UpdateRunner runner(m_paths);
    TFrmMain frm(m_paths, runner);
    frm.setUpdateInfoUrl(manifestUrl());
    // The typed answer to the password prompt.
    Boxes::presetAnswer(QStringLiteral("s3cret-pass"));
    frm.show();
    EXPECT_TRUE(waitFor([&] { return !frm.isVisible(); }, std::chrono::seconds(15)));
    // An entry whose third field is "ftp" lands under the ftp subfolder of the program folder.
    EXPECT_EQ(updateFixtures::readAll(m_dir.filePath(QStringLiteral("ftp/f.txt"))), content);
    ASSERT_EQ(Boxes::records().size(), 2);
    EXPECT_EQ(Boxes::records().at(0).caption, QStringLiteral("输入框"));
    EXPECT_EQ(Boxes::records().at(0).text, QStringLiteral("请输入登陆ftp密码"));
    EXPECT_EQ(Boxes::records().at(1).text, QStringLiteral("恭喜您，程序已经升级到最新版本！"));
    // The typed password shows in no box text and, below, not in the status line either.
    for (const Boxes::Record& r : Boxes::records())
        EXPECT_FALSE(r.text.contains(QLatin1String("s3cret")));
    EXPECT_FALSE(frm.findChild<QLabel*>(QStringLiteral("lblUpdateHint"))->text().contains(QLatin1String("s3cret")));
}

} // namespace
