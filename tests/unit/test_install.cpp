/*
 * Tests the install stage of the updater: verifyDownload, installDownloads, downloadAndInstall,
 * start-up program handling and killing listed processes. The Install fixture builds a temporary
 * application folder with a Temp staging folder inside it, and copies /bin/true there as the
 * program itself. record() builds TUpdateInfo entries with the derive functions and optionally
 * writes their staged bytes; makeZip calls python3 to produce zip archives. Seen plugs lambdas
 * into UpdateRunUi that record hints, infos, errors, logs and window closes. Tests compare those
 * lists and the files left on disk.
 */
#include "core/updater/archive.h"
#include "core/updater/install.h"
#include "platform/processes.h"
#include "support/testFiles.h"

#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty QByteArray.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the stages told the window.
struct Seen
{
    QStringList hints, infos, errors, logs;
    int closes = 0;
    // The lambdas capture this, so the Seen must outlive every UpdateRunUi it hands out.
    // processEvents does nothing.
    UpdateRunUi ui()
    {
        UpdateRunUi u;
        u.setHint = [this](const QString& t) { hints << t; };
        u.showInfo = [this](const QString& t) { infos << t; };
        u.showError = [this](const QString& t) { errors << t; };
        u.processEvents = [] {};
        u.closeWindow = [this] { ++closes; };
        u.writeLog = [this](const QString& t) { logs << t; };
        return u;
    }
};

class Install : public ::testing::Test
{
protected:
    // Each test gets app/ with Temp/ inside it, and app/corvid, a copy of /bin/true, as the path
    // of the running program.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        app = dir.filePath(QStringLiteral("app"));
        program = app + QStringLiteral("/corvid");
        QDir().mkpath(app + QStringLiteral("/Temp"));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), program));
    }
    // A record as the manifest stage builds it, with its staging file written when `content` is given.
    TUpdateInfo record(const QString& fileName, const QString& installPath, const QString& url,
                       const QByteArray* content, bool done = true)
    {
        TUpdateInfo r;
        r.FileName = fileName;
        r.InstallPath = installPath;
        r.DownLoadUrl = url;
        // FullName is derived from the app folder, install path and file name. TempFullName is
        // derived from the Temp folder, file name and URL.
        r.FullName = deriveFullName(app, installPath, fileName);
        r.TempFullName = deriveTempFullName(app + QStringLiteral("/Temp"), fileName, url);
        r.IsDone = done;
        // A null content leaves the staging file absent, either for an archive that makeZip writes
        // later or for a download that vanished.
        if (content)
            writeFile(r.TempFullName, *content);
        return r;
    }
    bool makeZip(const QString& path, const QString& entry, const QByteArray& content)
    {
        // The entry bytes travel through argv as hex and are restored by bytes.fromhex, so any
        // byte value survives the command line. Success means python3 exited with 0.
        const QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                              "z.writestr(sys.argv[2], bytes.fromhex(sys.argv[3]))\nz.close()\n");
        return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path, entry,
                                                                      QString::fromLatin1(content.toHex())}) == 0;
    }
    QTemporaryDir dir;
    QString app, program;
};

TEST_F(Install, InstallsCopiesArchivesAndStagesTheOwnProgram)
{
    const QByteArray dll = "new dll", own = "#!/bin/sh\n";
    // Four kinds of record: a plain file replacing a longer old one, a zip unpacked into the
    // backslash path .\\plugins, the program itself, and a record whose staging file is missing.
    QVector<TUpdateInfo> records{
        record("a.dll", "lib", "http://h.example/a.dll", &dll),
        record("data.txt", ".\\plugins", "http://h.example/data.zip", nullptr),
        record("corvid", "", "http://h.example/corvid", &own),
        record("gone.txt", "", "http://h.example/gone.txt", nullptr), // staging file vanished
    };
    ASSERT_TRUE(makeZip(records[1].TempFullName, QStringLiteral("data.txt"), "zipped"));
    writeFile(app + QStringLiteral("/lib/a.dll"), "old dll, longer");

    Seen seen;
    bool updateMySelf = false;
    // With every record done and an empty error text, the run ends with the success info.
    EXPECT_TRUE(installDownloads(records, QString(), program, updateMySelf, seen.ui()));
    EXPECT_TRUE(updateMySelf);
    EXPECT_EQ(readFile(app + QStringLiteral("/lib/a.dll")), dll);
    EXPECT_EQ(readFile(app + QStringLiteral("/plugins/data.txt")), QByteArray("zipped"));
    EXPECT_FALSE(QFile::exists(records[0].TempFullName));
    EXPECT_FALSE(QFile::exists(records[1].TempFullName));
    EXPECT_EQ(readFile(records[2].TempFullName), own); // left for the replacement script
    EXPECT_TRUE(QFileInfo(records[2].TempFullName).isExecutable());
    // The running program itself is not overwritten. Only updateMySelf and the staged copy carry
    // the new version.
    EXPECT_EQ(readFile(program), readFile(QStringLiteral("/bin/true")));
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("/gone.txt")));
    // One hint per record except the own program, in record order, between a start hint and an end
    // hint. gone.txt gets its hint even though nothing is installed for it.
    EXPECT_EQ(seen.hints, (QStringList{"正在更新本地文件，请稍候。。。", "正在更新a.dll文件，请稍候。。。",
                                       "正在更新data.txt文件，请稍候。。。", "正在更新gone.txt文件，请稍候。。。",
                                       "更新本地文件完毕"}));
    EXPECT_EQ(seen.infos, QStringList{"恭喜您，程序已经升级到最新版本！"});
    EXPECT_TRUE(seen.errors.isEmpty());
}

// A download carries no permissions: a new file that the system can run (ELF or "#!") gets the right to run
// wherever it may be read; other new files and replaced ones keep theirs.
TEST_F(Install, NewProgramsAreInstalledRunnable)
{
    const QByteArray script = "#!/bin/sh\nexit 0\n", elf = readFile(QStringLiteral("/bin/true")), text = "notes";
    QVector<TUpdateInfo> records{record("run.sh", "tools", "http://h.example/run.sh", &script),
                                 record("tool", "bin", "http://h.example/tool", &elf),
                                 record("notes.txt", "", "http://h.example/notes.txt", &text),
                                 record("kept.sh", "", "http://h.example/kept.sh", &script)};
    writeFile(app + QStringLiteral("/kept.sh"), "old, not to be run");
    Seen seen;
    bool self = false;
    EXPECT_TRUE(installDownloads(records, QString(), program, self, seen.ui()));
    const QFileInfo runSh(app + QStringLiteral("/tools/run.sh")), tool(app + QStringLiteral("/bin/tool"));
    EXPECT_TRUE(runSh.isExecutable());
    EXPECT_TRUE(tool.isExecutable());
    // Others may run the tool exactly when they may read it.
    EXPECT_TRUE(tool.permissions().testFlag(QFileDevice::ExeOther) ==
                tool.permissions().testFlag(QFileDevice::ReadOther));
    EXPECT_FALSE(QFileInfo(app + QStringLiteral("/notes.txt")).isExecutable());
    // kept.sh replaces an existing file, so it keeps the old non-runnable mode despite its "#!"
    // content.
    EXPECT_FALSE(QFileInfo(app + QStringLiteral("/kept.sh")).isExecutable());
    EXPECT_EQ(QProcess::execute(runSh.filePath(), {}), 0);
}

// Start-up programs: runnable files start, other files go to the desktop's opener, and a program that cannot
// start is logged and named in the install stage's report.
TEST_F(Install, StartUpProgramsStartOrAreReported)
{
    const QString marker = app + QStringLiteral("/started.marker");
    writeFile(app + QStringLiteral("/run.sh"), "#!/bin/sh\necho started > '" + QFile::encodeName(marker) + "'\n", true);
    writeFile(app + QStringLiteral("/broken.sh"), "#!/nonexistent/interpreter\n", true);
    writeFile(app + QStringLiteral("/tools/stale"), readFile(QStringLiteral("/bin/true"))); // no right to run
    writeFile(app + QStringLiteral("/notes.txt"), "notes");
    // Names may use backslashes and are reported with '/', e.g. tools\\stale appears as
    // tools/stale. "missing" does not exist.
    const QStringList list{"run.sh", "broken.sh", "tools\\stale", "notes.txt", "missing"};

    const QByteArray content = "new";
    QVector<TUpdateInfo> records{record("data.txt", "", "http://h.example/data.txt", &content)};
    // A matching CheckCode keeps the unverified-install line out of seen.logs, so only start-up
    // failures remain there.
    records[0].CheckCode = getFileMd5(records[0].TempFullName);
    QStringList opened;
    Seen seen;
    UpdateRunUi ui = seen.ui();
    // startStartUpPrograms gets an opener that records paths instead of handing them to the
    // desktop.
    ui.startUpPrograms = [&] { return startStartUpPrograms(list, app, [&](const QString& path) { opened << path; }); };
    bool self = false;
    EXPECT_TRUE(installDownloads(records, QString(), program, self, ui));
    // run.sh runs on its own, so the test waits up to 10 s for the marker it writes.
    EXPECT_TRUE(waitFor([&] { return QFile::exists(marker); }, std::chrono::seconds(10)));
    EXPECT_EQ(opened, QStringList{app + QStringLiteral("/notes.txt")});
    // "missing" produces no log line. broken.sh and tools/stale are logged in list order, each
    // with its reason.
    EXPECT_EQ(seen.logs,
              (QStringList{"启动程序失败：broken.sh（无法运行）", "启动程序失败：tools/stale（没有运行权限）"}));
    // Start-up failures are appended to the success text after \r\r and a heading, one failure per
    // \r-separated line.
    EXPECT_EQ(seen.infos, QStringList{"恭喜您，程序已经升级到最新版本！\r\r以下程序无法启动：\rbroken.sh（无法运行）"
                                      "\rtools/stale（没有运行权限）"});
}

// Entries without a CheckCode are still installed, but each such install leaves a line in the log.
TEST_F(Install, EveryUnverifiedInstallIsLogged)
{
    const QByteArray content = "abc", own = "#!/bin/sh\n";
    QVector<TUpdateInfo> records{record("checked.dll", "", "http://h.example/checked.dll", &content),
                                 record("free.dll", "lib", "http://h.example/free.dll", &content),
                                 record("data.txt", "plugins", "http://h.example/data.zip", nullptr),
                                 record("corvid", "", "http://h.example/corvid", &own),
                                 record("gone.txt", "", "http://h.example/gone.txt", nullptr)}; // nothing installed
    // The test expects this CheckCode to match the staged "abc", so only checked.dll escapes the
    // log.
    records[0].CheckCode = QStringLiteral("900150983CD24FB0D6963F7D28E17F72");
    ASSERT_TRUE(makeZip(records[2].TempFullName, QStringLiteral("data.txt"), "zipped"));
    Seen seen;
    bool self = false;
    EXPECT_TRUE(installDownloads(records, QString(), program, self, seen.ui()));
    EXPECT_EQ(readFile(app + QStringLiteral("/lib/free.dll")), content);
    const QString line = QStringLiteral("未经校验安装 %1（更新信息文件中没有 CheckCode）");
    // Log lines name install targets: free.dll, the unpacked plugins/data.txt, and the program
    // path for the own program. gone.txt installs nothing and logs nothing.
    EXPECT_EQ(seen.logs,
              (QStringList{line.arg(app + "/lib/free.dll"), line.arg(app + "/plugins/data.txt"), line.arg(program)}));
}

TEST_F(Install, OwnProgramInAnArchiveIsUnpackedIntoTheStagingFolder)
{
    QVector<TUpdateInfo> records{record("corvid", "", "http://h.example/corvid.zip", nullptr)};
    ASSERT_TRUE(makeZip(records[0].TempFullName, QStringLiteral("corvid"), "new program"));
    Seen seen;
    bool updateMySelf = false;
    EXPECT_TRUE(installDownloads(records, QString(), program, updateMySelf, seen.ui()));
    EXPECT_TRUE(updateMySelf);
    EXPECT_FALSE(QFile::exists(records[0].TempFullName));
    // The own program is unpacked into Temp under its entry name, and the archive is deleted.
    EXPECT_EQ(readFile(app + QStringLiteral("/Temp/corvid")), QByteArray("new program"));
}

TEST_F(Install, CopyFailuresAndReportsFollowTheDoneCount)
{
    // A target held by a running program cannot be replaced, as on Windows.
    const QString busy = app + QStringLiteral("/busy");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), busy));
    QProcess running;
    // sleep 60 keeps the file busy for the whole test and is killed at the end.
    running.start(busy, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    const QByteArray content = "new";

    { // every record done, one copy failed: the success box, not the failure
        QVector<TUpdateInfo> records{record("busy", "", "http://h.example/busy", &content)};
        Seen seen;
        bool self = false;
        EXPECT_TRUE(installDownloads(records, QString(), program, self, seen.ui()));
        EXPECT_EQ(seen.infos.size(), 1);
        EXPECT_TRUE(seen.errors.isEmpty());
        EXPECT_FALSE(QFile::exists(records[0].TempFullName)); // deleted either way
        // The copy failed, so busy still holds the old bytes.
        EXPECT_EQ(readFile(busy), readFile(QStringLiteral("/bin/sleep")));
    }
    { // one record not done: the collected errors, verification failures first
        QVector<TUpdateInfo> records{record("busy", "", "http://h.example/busy", &content),
                                     record("x.dll", "", "http://h.example/x.dll", nullptr, false)};
        Seen seen;
        bool self = false;
        // The verification text passed in comes first, and the copy error is appended right after
        // it with no separator.
        EXPECT_FALSE(installDownloads(records, QStringLiteral("校验 /t/x.dll 文件失败"), program, self, seen.ui()));
        EXPECT_TRUE(seen.infos.isEmpty());
        EXPECT_EQ(seen.errors,
                  QStringList{QStringLiteral("校验 /t/x.dll 文件失败复制 %1 文件失败").arg(records[0].TempFullName)});
        EXPECT_FALSE(self);
    }
    { // nothing done and no error text: no box at all
        QVector<TUpdateInfo> records{record("x.dll", "", "http://h.example/x.dll", nullptr, false)};
        Seen seen;
        bool self = false;
        // A failure with nothing to report shows neither an info nor an error.
        EXPECT_FALSE(installDownloads(records, QString(), program, self, seen.ui()));
        EXPECT_TRUE(seen.infos.isEmpty());
        EXPECT_TRUE(seen.errors.isEmpty());
    }
    running.kill();
    running.waitForFinished();
}

TEST_F(Install, UnreadableArchiveEndsTheRunAndStays)
{
    const QByteArray rar = "Rar!\x1a\x07\x00";
    // A .rar URL whose bytes the archive stage cannot extract.
    QVector<TUpdateInfo> records{record("tool.exe", "", "http://h.example/tool.rar", &rar)};
    Seen seen;
    bool self = false;
    // installDownloads throws ArchiveError instead of reporting, and the staging file is kept.
    EXPECT_THROW(installDownloads(records, QString(), program, self, seen.ui()), ArchiveError);
    EXPECT_TRUE(QFile::exists(records[0].TempFullName));
}

TEST_F(Install, VerificationSetsDoneOrDeletesAndCollects)
{
    const QByteArray abc = "abc";
    // All four start as not done; verifyDownload decides IsDone for each.
    TUpdateInfo good = record("a", "", "http://h.example/a", &abc, false);
    good.CheckCode = QStringLiteral("900150983CD24FB0D6963F7D28E17F72");
    TUpdateInfo noCode = record("b", "", "http://h.example/b", &abc, false);
    TUpdateInfo lower = record("c", "", "http://h.example/c", &abc, false);
    // The lowercase form of the same code fails, so the comparison is case-sensitive.
    lower.CheckCode = good.CheckCode.toLower();
    TUpdateInfo wrong = record("d", "", "http://h.example/d", &abc, false);
    wrong.CheckCode = QStringLiteral("00000000000000000000000000000000");

    QString errors;
    // errors accumulates across calls, and each failure appends its message with no separator.
    for (TUpdateInfo* r : {&good, &noCode, &lower, &wrong})
        verifyDownload(*r, errors);
    EXPECT_TRUE(good.IsDone);
    EXPECT_TRUE(noCode.IsDone);
    EXPECT_FALSE(lower.IsDone);
    EXPECT_FALSE(wrong.IsDone);
    EXPECT_TRUE(QFile::exists(good.TempFullName));
    // A failed check deletes the staging file, while a record without a CheckCode keeps it and
    // counts as done.
    EXPECT_FALSE(QFile::exists(lower.TempFullName));
    EXPECT_FALSE(QFile::exists(wrong.TempFullName));
    EXPECT_EQ(errors, QStringLiteral("校验 %1 文件失败校验 %2 文件失败").arg(lower.TempFullName, wrong.TempFullName));
    TUpdateInfo missing = record("e", "", "http://h.example/e", nullptr, false);
    missing.CheckCode = good.CheckCode;
    // A CheckCode with no staging file throws instead of adding to errors.
    EXPECT_THROW(verifyDownload(missing, errors), std::runtime_error);
}

// The stage order of downloadAndInstall, with a download function that takes files from a local folder.
TEST_F(Install, DownloadStageStopsOnAbortOrScheduledRetry)
{
    const QString served = dir.filePath(QStringLiteral("served"));
    writeFile(served + QStringLiteral("/a.dll"), "abc");
    writeFile(served + QStringLiteral("/b.dll"), "abc");
    QStringList asked;
    bool failWithRetry = false;
    // Copies the file named by the URL's last segment from the served folder. When failWithRetry
    // is set, it sets retry and fails without copying.
    DownloadFile fromFolder = [&](const QString& url, const QString& path, bool& retry) {
        asked << url;
        if (failWithRetry) {
            retry = true;
            return false;
        }
        return QFile::copy(served + QLatin1Char('/') + QFileInfo(url).fileName(), path);
    };
    auto records = [&] {
        QVector<TUpdateInfo> r{record("a.dll", "", "http://h.example/a.dll", nullptr, false),
                               record("b.dll", "", "http://h.example/b.dll", nullptr, false)};
        r[1].CheckCode = QStringLiteral("900150983CD24FB0D6963F7D28E17F72");
        return r;
    };

    {
        QVector<TUpdateInfo> r = records();
        Seen seen;
        bool self = false;
        // The abort check always returns false, so both records are downloaded, verified and
        // installed.
        EXPECT_TRUE(downloadAndInstall(
            r, {}, program, self, fromFolder, [] { return false; }, seen.ui()));
        EXPECT_EQ(readFile(app + QStringLiteral("/b.dll")), QByteArray("abc"));
        EXPECT_EQ(asked.size(), 2);
    }
    {
        asked.clear();
        QVector<TUpdateInfo> r = records();
        Seen seen;
        bool self = false;
        int checks = 0;
        EXPECT_FALSE(downloadAndInstall(
            r, {}, program, self, fromFolder, [&] { return ++checks > 1; }, seen.ui()));
        EXPECT_EQ(asked, QStringList{"http://h.example/a.dll"});
        EXPECT_EQ(seen.hints, QStringList{"下载已被用户中断"});
        EXPECT_EQ(seen.closes, 1);
    }
    {
        asked.clear();
        failWithRetry = true;
        QVector<TUpdateInfo> r = records();
        Seen seen;
        bool self = false;
        EXPECT_FALSE(downloadAndInstall(
            r, {}, program, self, fromFolder, [] { return false; }, seen.ui()));
        EXPECT_EQ(asked.size(), 1); // the scheduled new run takes over
        // A scheduled retry ends the run without the interruption hint.
        EXPECT_TRUE(seen.hints.isEmpty());
    }
}

TEST_F(Install, KillListAndStartUpList)
{
    const QString standIn = app + QStringLiteral("/StandInKill.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), standIn));
    QProcess running;
    running.start(standIn, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    int breaths = 0;
    UpdateRunUi ui;
    ui.processEvents = [&] { ++breaths; };
    // Names match case-insensitively, so standinkill.exe kills StandInKill.exe. With two names
    // listed, processEvents runs twice.
    killListedProcesses({QStringLiteral("standinkill.exe"), QStringLiteral("NotRunning.exe")}, ui);
    EXPECT_TRUE(running.waitForFinished(5000));
    EXPECT_EQ(breaths, 2);

    writeFile(app + QStringLiteral("/tools/helper"), "x");
    // Only existing files are kept, as absolute paths with '/' separators. "missing" and the
    // folder "tools" are dropped.
    EXPECT_EQ(existingStartUpPrograms({"corvid", "missing", "tools\\helper", "tools"}, app),
              (QStringList{program, app + "/tools/helper"}));
}

} // namespace
