#include "core/base/Paths.h"
#include "core/updater/downloads.h"
#include "core/updater/selfReplace.h"
#include "core/updater/updateRunner.h"
#include "platform/processes.h"
#include "support/testFiles.h"

#include "support/qtPrinters.h"
#include "support/TestServer.h"
#include "support/updateFixtures.h"
#include "support/waitFor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace updateFixtures;

namespace {

QStringList logLines(const Paths& paths)
{
    QFile f(paths.errorLog());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QByteArray zipOf(const QString& entry, const QByteArray& content)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    const QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                          "z.writestr(sys.argv[2], bytes.fromhex(sys.argv[3]))\nz.close()\n");
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), script, path, entry, QString::fromLatin1(content.toHex())});
    return readAll(path);
}

// Everything the run said and asked, as a window would have seen it.
struct Watched
{
    QStringList hints, infos, errors, questions, opened;
    QList<bool> answers; // next answers to the error questions; No when none is left
    QList<bool> running;
    qint64 lastProgress = -1;
    int newRuns = 0, closes = 0;
    bool runningAtClose = false;
    std::function<void(qint64)> onProgress;

    void attach(UpdateRunner& runner)
    {
        UpdateRunDialogs d;
        d.showInformation = [this](const QString& t) { infos << t; };
        d.showError = [this](const QString& t) { errors << t; };
        d.askToContinue = [this](const QString& t) {
            questions << t;
            return answers.isEmpty() ? false : answers.takeFirst();
        };
        runner.setDialogs(d);
        runner.setFileOpener([this](const QString& path) { opened << path; });
        QObject::connect(&runner, &UpdateRunner::hintChanged, [this](const QString& t) { hints << t; });
        QObject::connect(&runner, &UpdateRunner::progressValueChanged, [this](qint64 pos) {
            lastProgress = pos;
            if (onProgress)
                onProgress(pos);
        });
        QObject::connect(&runner, &UpdateRunner::runningChanged, [this](bool on) { running << on; });
        QObject::connect(&runner, &UpdateRunner::newRunRequested, [this] { ++newRuns; });
        QObject::connect(&runner, &UpdateRunner::closeRequested, [this, &runner] {
            ++closes;
            runningAtClose = runner.isRunning();
        });
    }
};

class UpdateRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        trustTestKey();
        m_server.server().Get("/UpdateInfo.xml", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_manifest.isEmpty()) {
                res.status = 404;
                return;
            }
            res.set_content(m_manifest.toStdString(), "text/xml");
        });
        // HEAD requests are answered by the same handler without a body.
        m_server.server().Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::string name = req.matches[1].str();
            if (req.method == "GET")
                ++m_gets[name];
            const auto it = m_files.find(name);
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        m_server.start();
    }

    // A fresh program folder for every run.
    Paths freshFolder()
    {
        m_dirs.push_back(std::make_unique<QTemporaryDir>());
        EXPECT_TRUE(m_dirs.back()->isValid());
        return Paths{m_dirs.back()->path(), m_dirs.back()->path()};
    }
    void serve(const QByteArray& manifestBytes, const std::map<std::string, QByteArray>& files)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manifest = manifestBytes;
        m_files.clear();
        m_gets.clear();
        for (const auto& [name, bytes] : files)
            m_files[name] = bytes.toStdString();
    }
    int gets(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gets[name];
    }
    QString fileUrl(const char* name) const { return m_server.url(QStringLiteral("/files/") + QLatin1String(name)); }
    QString manifestUrl() const { return m_server.url(QStringLiteral("/UpdateInfo.xml")); }

    TestServer m_server;
    std::mutex m_mutex;
    QByteArray m_manifest;
    std::map<std::string, std::string> m_files;
    std::map<std::string, int> m_gets;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
};

// A process of a copied program under a name of this test's own, ended by the run's kill list.
struct Helper
{
    QProcess process;
    QString name = QStringLiteral("runner-helper-%1").arg(QCoreApplication::applicationPid());
    bool start(const QString& folder)
    {
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
            return false;
        process.start(path, {QStringLiteral("60")});
        return process.waitForStarted() && waitFor([&] { return isProcessRunning(name); });
    }
};

// One run from the manifest to the start-up list, with the program's own file handed to the replacement
// script when the window closes.
TEST_F(UpdateRunnerTest, FullRunInstallsStartsUpAndHandsOverTheOwnFile)
{
    const Paths paths = freshFolder();
    const auto at = [&](const char* relative) -> QString { return paths.programDir + QLatin1Char('/') + relative; };
    const QByteArray tool = QByteArray("tool data ").repeated(3000); // several ranges
    const QByteArray plugins = zipOf(QStringLiteral("plugin/a.txt"), "A");
    const QByteArray starter = "#!/bin/sh\necho started > '" + QFile::encodeName(at("started.marker")) + "'\n";
    const QByteArray notes = "read me";
    const QByteArray newProgram = "#!/bin/sh\necho new\n";
    const QByteArray oldProgram = "#!/bin/sh\necho old\n";
    writeFile(at("corvid-standin"), oldProgram, true);
    Helper helper;
    ASSERT_TRUE(helper.start(paths.programDir));

    serve(signedWith(manifest(QStringLiteral("1.2.0.0"),
                              {{"tool.dat", fileUrl("tool.dat"), "data", md5(tool)},
                               {"plugins", fileUrl("plugins.zip"), "plugins", md5(plugins)},
                               {"run.sh", fileUrl("run.sh"), "", md5(starter)},
                               {"notes.txt", fileUrl("notes.txt"), "", md5(notes)},
                               {"corvid-standin", fileUrl("corvid-standin"), "", md5(newProgram)}},
                              {QStringLiteral("run.sh"), QStringLiteral("notes.txt")}, {helper.name})),
          {{"tool.dat", tool},
           {"plugins.zip", plugins},
           {"run.sh", starter},
           {"notes.txt", notes},
           {"corvid-standin", newProgram}});

    UpdateRunner runner(paths);
    runner.setProgramPath(at("corvid-standin"));
    runner.setScriptRunner(QStringLiteral("/bin/true"));
    int terminated = 0;
    runner.setTerminate([&] { ++terminated; });
    Watched seen;
    seen.attach(runner);
    runner.setUpdateInfoUrl(manifestUrl());
    runner.runUpdate(false);

    EXPECT_EQ(
        seen.hints,
        (QStringList{QStringLiteral("正在升级中，请勿使用软件。。。"), QStringLiteral("正在更新本地文件，请稍候。。。"),
                     QStringLiteral("正在更新tool.dat文件，请稍候。。。"),
                     QStringLiteral("正在更新plugins文件，请稍候。。。"),
                     QStringLiteral("正在更新run.sh文件，请稍候。。。"),
                     QStringLiteral("正在更新notes.txt文件，请稍候。。。"), QStringLiteral("更新本地文件完毕")}));
    EXPECT_EQ(seen.infos, QStringList{QStringLiteral("恭喜您，程序已经升级到最新版本！")});
    EXPECT_TRUE(seen.errors.isEmpty() && seen.questions.isEmpty()) << seen.errors.join('|').toStdString();
    EXPECT_EQ(seen.running, (QList<bool>{true, false}));
    EXPECT_EQ(seen.lastProgress, 0);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_FALSE(seen.runningAtClose); // the window is only asked to close once the run has ended
    EXPECT_EQ(seen.newRuns, 0);
    EXPECT_FALSE(QFile::exists(paths.errorLog()));

    EXPECT_EQ(readAll(at("data/tool.dat")), tool);
    EXPECT_EQ(readAll(at("plugins/plugin/a.txt")), QByteArray("A"));
    EXPECT_FALSE(QFile::exists(at("Temp/tool.dat")));
    EXPECT_TRUE(helper.process.state() == QProcess::NotRunning || helper.process.waitForFinished(5000));
    EXPECT_FALSE(isProcessRunning(helper.name));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(at("started.marker")); }, std::chrono::seconds(10)));
    EXPECT_EQ(seen.opened, QStringList{at("notes.txt")});
    EXPECT_EQ(runner.startUpList(), (QStringList{QStringLiteral("run.sh"), QStringLiteral("notes.txt")}));

    // The running program's file stays; the new one waits in the staging folder for the script.
    EXPECT_TRUE(runner.updateMySelf());
    EXPECT_EQ(readAll(at("corvid-standin")), oldProgram);
    EXPECT_EQ(readAll(at("Temp/corvid-standin")), newProgram);
    EXPECT_EQ(terminated, 0);
    runner.handOverSelfReplacement();
    EXPECT_EQ(terminated, 1);
    const QByteArray script = readAll(at("corvid-standin.bat"));
    const QByteArray firstLine = "if not exist \"" + QFile::encodeName(at("Temp/corvid-standin")) + "\" goto Exit";
    EXPECT_TRUE(script.startsWith(firstLine)) << script.toStdString();
    runner.clearLists();
    EXPECT_TRUE(runner.updateInfo().isEmpty() && runner.startUpList().isEmpty() && runner.killTaskList().isEmpty());
}

// Files that are up to date are left alone, and the window closes after saying so, unless the run is forced;
// the kill list is applied either way.
TEST_F(UpdateRunnerTest, UpToDateFilesAreLeftUnlessForced)
{
    const QByteArray tool("already installed");
    const struct Case
    {
        const char* what;
        bool force;
        QStringList hints;
        QString info;
        int downloads;
    } cases[] = {
        {"normal run",
         false,
         {QStringLiteral("正在升级中，请勿使用软件。。。"), QStringLiteral("当前系统及文件都是最新的，无需更新")},
         QStringLiteral("当前系统及文件都是最新的，无需更新！"),
         0},
        {"forced run",
         true,
         {QStringLiteral("正在升级中，请勿使用软件。。。"), QStringLiteral("正在更新本地文件，请稍候。。。"),
          QStringLiteral("正在更新tool.dat文件，请稍候。。。"), QStringLiteral("更新本地文件完毕")},
         QStringLiteral("恭喜您，程序已经升级到最新版本！"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Paths paths = freshFolder();
        writeFile(paths.programDir + QStringLiteral("/tool.dat"), tool);
        Helper helper;
        ASSERT_TRUE(helper.start(paths.programDir));
        serve(signedWith(manifest(QStringLiteral("1.2.0.0"), {{"tool.dat", fileUrl("tool.dat"), "", md5(tool)}}, {},
                                  {helper.name})),
              {{"tool.dat", tool}});
        UpdateRunner runner(paths);
        Watched seen;
        seen.attach(runner);
        runner.setUpdateInfoUrl(manifestUrl());
        runner.runUpdate(c.force);

        EXPECT_EQ(seen.hints, c.hints);
        EXPECT_EQ(seen.infos, QStringList{c.info});
        EXPECT_EQ(gets("tool.dat"), c.downloads);
        EXPECT_EQ(seen.closes, 1);
        EXPECT_EQ(seen.running, (QList<bool>{true, false}));
        EXPECT_TRUE(helper.process.state() == QProcess::NotRunning || helper.process.waitForFinished(5000));
        EXPECT_EQ(readAll(paths.programDir + QStringLiteral("/tool.dat")), tool);
    }
}

// Every way a run can fail or be stopped: what the window is told and asked, what the log keeps, whether a new
// run is asked for, whether the window closes, and what was left installed.
TEST_F(UpdateRunnerTest, FailuresAndStopsTellAskAndLog)
{
    const QByteArray good("second file");
    const QByteArray big = QByteArray("0123456789abcdef").repeated(8 * 1024); // 128 KiB, 13 ranges
    const auto twoFiles = [&](const char* first, const QString& firstCode) {
        return signedWith(manifest(QStringLiteral("1.2.0.0"), {{"first.bin", fileUrl(first), "", firstCode},
                                                               {"second.bin", fileUrl("second.bin"), "", md5(good)}}));
    };
    const QString prefix = QStringLiteral("升级过程中出现如下错误：");
    const struct Case
    {
        const char* what;
        QByteArray manifest; // empty: 404
        QList<bool> answers; // to the error questions
        bool stopInTransfer; // abort() once the first range has arrived, as the window's close box does
        QString failure;     // the message of the one reported failure; empty: none
        QString lastHint;    // empty: the failure's
        QStringList errors;  // error boxes, "%1" for the program folder
        int newRuns;
        int closes;
        bool abortAfter;
        bool secondInstalled;
    } cases[] = {
        {"manifest not found, No", {}, {false}, false, "HTTP/1.1 404 Not Found", {}, {}, 0, 0, true, false},
        {"unsigned manifest, Yes",
         manifest("1.2.0.0"),
         {true},
         false,
         "更新信息文件没有签名，已拒绝",
         {},
         {},
         1,
         0,
         false,
         false},
        {"download not found, No",
         twoFiles("missing.bin", {}),
         {false},
         false,
         "HTTP/1.1 404 Not Found",
         QStringLiteral("下载已被用户中断"),
         {},
         0,
         1,
         true,
         false},
        {"download not found, Yes",
         twoFiles("missing.bin", {}),
         {true},
         false,
         "HTTP/1.1 404 Not Found",
         {},
         {},
         1,
         0,
         false,
         false},
        {"verification fails",
         twoFiles("big.bin", md5("something else")),
         {},
         false,
         {},
         QStringLiteral("正在更新second.bin文件，请稍候。。。"),
         {QStringLiteral("校验 %1/Temp/first.bin 文件失败")},
         0,
         0,
         false,
         true},
        {"stopped during a download",
         twoFiles("big.bin", md5(big)),
         {},
         true,
         {},
         QStringLiteral("下载已被用户中断"),
         {},
         0,
         1,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Paths paths = freshFolder();
        serve(c.manifest, {{"big.bin", big}, {"second.bin", good}});
        UpdateRunner runner(paths);
        Watched seen;
        seen.answers = c.answers;
        if (c.stopInTransfer)
            seen.onProgress = [&](qint64 pos) {
                if (pos >= UpdateDownloader::kRangeSize)
                    runner.abort();
            };
        seen.attach(runner);
        runner.setUpdateInfoUrl(manifestUrl());
        runner.runUpdate(false);

        const QString hint = prefix + c.failure;
        ASSERT_FALSE(seen.hints.isEmpty());
        EXPECT_EQ(seen.hints.last(), c.lastHint.isEmpty() ? hint : c.lastHint);
        const QStringList lines = logLines(paths);
        if (c.failure.isEmpty()) {
            EXPECT_TRUE(seen.questions.isEmpty());
            EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
        } else {
            EXPECT_TRUE(seen.hints.contains(hint));
            EXPECT_EQ(seen.questions, QStringList{prefix + "\r\r" + c.failure + "\r\r是否继续下载？"});
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().endsWith(QStringLiteral(": ") + hint)) << lines.first().toStdString();
        }
        QStringList errors;
        for (const QString& e : c.errors)
            errors << e.arg(paths.programDir);
        EXPECT_EQ(seen.errors, errors);
        EXPECT_TRUE(seen.infos.isEmpty()); // no run here installs everything
        EXPECT_EQ(seen.newRuns, c.newRuns);
        EXPECT_EQ(seen.closes, c.closes);
        EXPECT_EQ(runner.downloader().abortRequested(), c.abortAfter);
        EXPECT_EQ(seen.running, (QList<bool>{true, false}));
        EXPECT_EQ(seen.lastProgress, 0);
        EXPECT_FALSE(QFile::exists(paths.programDir + QStringLiteral("/first.bin")));
        EXPECT_EQ(QFile::exists(paths.programDir + QStringLiteral("/second.bin")), c.secondInstalled);
        if (!c.errors.isEmpty()) { // a file that failed its check is not kept
            EXPECT_FALSE(QFile::exists(paths.stagingDir() + QStringLiteral("/first.bin")));
        }
        if (c.stopInTransfer) {
            const qint64 staged = QFileInfo(paths.stagingDir() + QStringLiteral("/first.bin")).size();
            EXPECT_GT(staged, 0);
            EXPECT_LT(staged, big.size());
            EXPECT_EQ(gets("second.bin"), 0);
        }
    }
}

} // namespace
