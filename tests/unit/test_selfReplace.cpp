/*
 * Checks the update path that swaps a program file for a staged one. replacementScriptPath and
 * stagedProgramPath decide where the script and the new file go. writeReplacementScript writes a
 * batch script that deletes the old file until it is gone, copies the staged file in, starts it,
 * and deletes the staged file and itself. BatchRunner carries out that subset of batch commands.
 * The last two tests join the parts: replaceSelfByScript writes the script beside the program and
 * starts the runner named by CORVID_CMD detached, and the test then watches the files change in
 * the folder.
 */
#include "core/updater/selfReplace.h"
#include "platform/batchRunner.h"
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

#include <signal.h>

namespace {

// Gives an empty array for a file that cannot be opened, so a missing file reads as empty instead
// of failing; the polling checks below rely on that when they wait for started.txt to appear.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the last suffix of the file name gives way to .bat: a dot in a folder name (corvid.d) is
// left alone, and my.app.bin keeps my.app. The staged copy goes into a Temp folder beside the
// program, under the same file name.
TEST(ReplacementScript, PathTakesTheBatExtension)
{
    struct Case
    {
        QString program, script;
    } cases[] = {
        {"/opt/corvid/corvid", "/opt/corvid/corvid.bat"},
        {"/opt/corvid/corvid.exe", "/opt/corvid/corvid.bat"},
        {"/opt/corvid.d/corvid", "/opt/corvid.d/corvid.bat"},
        {"/opt/corvid/my.app.bin", "/opt/corvid/my.app.bat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replacementScriptPath(c.program), c.script);
    EXPECT_EQ(stagedProgramPath("/opt/corvid/corvid"), QStringLiteral("/opt/corvid/Temp/corvid"));
}

// A space and non-ASCII characters in both paths must survive inside the quotes, and a file
// already at the script path is overwritten, not appended to, since the whole file must equal the
// expected text.
TEST(ReplacementScript, WritesTheThirteenLinesWithCrLf)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("程序.bat"));
    writeFile(script, "old content that is longer than anything written now, and then some more text here");
    writeReplacementScript(script, QStringLiteral("/a b/程序"), QStringLiteral("/a b/Temp/程序"));
    // The script skips to Exit when nothing is staged. Otherwise it deletes the old program,
    // retrying until the delete takes, copies the staged file in, starts it, and deletes the
    // staged file until it is gone. At Exit the script deletes itself through %0.
    const QByteArray expected = "if not exist \"/a b/Temp/程序\" goto Exit\r\n"
                                ":DelOld \r\n"
                                "del \"/a b/程序\" \r\n"
                                "if exist \"/a b/程序\" goto DelOld\r\n"
                                "copy \"/a b/Temp/程序\" \"/a b/程序\"\r\n"
                                "start \"\" \"/a b/程序\"\r\n"
                                ":DelNew\r\n"
                                "del \"/a b/Temp/程序\" \r\n"
                                "if exist \"/a b/Temp/程序\" goto DelNew\r\n"
                                ":Exit\r\n"
                                "del %0\r\n"
                                "cls\r\n"
                                "exit\r\n";
    EXPECT_EQ(readFile(script), expected);
    // A script path inside a folder that does not exist is reported by a runtime_error, not by a
    // silent false.
    EXPECT_THROW(writeReplacementScript(dir.filePath(QStringLiteral("no/such/folder/x.bat")), "a", "b"),
                 std::runtime_error);
}

// The runner on small scripts: {d} stands for the test folder. Files a and b exist at the start.
TEST(BatchRunner, RunsTheBatchSubset)
{
    struct Case
    {
        const char* what;
        QByteArray script;
        QStringList after; // files in the folder afterwards, the script included when it survives
        bool ok;
    } cases[] = {
        {"if not exist jumps to the end and the script deletes itself",
         "if not exist \"{d}/none\" goto Exit\r\ndel \"{d}/a\"\r\n:Exit\r\ndel %0\r\ncls\r\nexit\r\n",
         {"a", "b"},
         true},
        {"if exist with a missing file falls through",
         "if exist \"{d}/none\" goto End\r\ndel \"{d}/a\"\r\n:End\r\n",
         {"b", "s.bat"},
         true},
        {"goto finds a label with a trailing blank, any letter case, searching from the top again",
         "goto later\r\n:Back \r\ncopy \"{d}/a\" \"{d}/c\"\r\nexit\r\n:LATER\r\ngoto back\r\ncopy \"{d}/a\" "
         "\"{d}/x\"\r\n",
         {"a", "b", "c", "s.bat"},
         true},
        {"a missing label stops the script",
         "goto nowhere\r\ncopy \"{d}/a\" \"{d}/c\"\r\n",
         {"a", "b", "s.bat"},
         false},
        {"del of a missing file goes on; copy overwrites",
         "del \"{d}/none\" \r\ncopy \"{d}/a\" \"{d}/b\"\r\n",
         {"a", "b", "s.bat"},
         true},
        {"nothing runs after the script deleted itself", "del %0\r\ncopy \"{d}/a\" \"{d}/c\"\r\n", {"a", "b"}, true},
        {"exit ends it", "exit\r\ncopy \"{d}/a\" \"{d}/c\"\r\n", {"a", "b", "s.bat"}, true},
        {"unknown commands and cls are skipped",
         "echo hi\r\ncls\r\n\r\ncopy \"{d}/a\" \"{d}/c\"\r\n",
         {"a", "b", "c", "s.bat"},
         true},
        {"a del loop ends once the file is gone",
         ":Again\r\ndel \"{d}/a\" \r\nif exist \"{d}/a\" goto Again\r\n",
         {"b", "s.bat"},
         true},
    };
    // Each case starts from a fresh folder holding a (AAA) and b (B). {d} in the script becomes
    // the folder's path in the file system's own encoding, so the scripts name real files.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        writeFile(dir.filePath(QStringLiteral("a")), "AAA");
        writeFile(dir.filePath(QStringLiteral("b")), "B");
        const QString script = dir.filePath(QStringLiteral("s.bat"));
        writeFile(script, QByteArray(c.script).replace("{d}", QFile::encodeName(dir.path())));
        BatchRunner runner(script);
        // run() is false only for the case whose goto finds no label. The transcript is printed on
        // a file mismatch, so a failure shows the steps the runner took.
        EXPECT_EQ(runner.run(), c.ok) << c.what;
        QStringList files = QDir(dir.path()).entryList(QDir::Files);
        // Sorted so the list compares with the after lists, which are written in name order.
        files.sort();
        EXPECT_EQ(files, c.after) << c.what << "\n" << runner.transcript().join(QLatin1Char('\n')).toStdString();
        // Any file c was copied from a, so it must hold a's three bytes.
        if (files.contains(QStringLiteral("c"))) {
            EXPECT_EQ(readFile(dir.filePath(QStringLiteral("c"))), QByteArray("AAA")) << c.what;
        }
        // The overwrite case is picked by its description: there, copy replaced b's single byte
        // with a's content.
        if (QByteArray(c.what).contains("overwrites")) {
            EXPECT_EQ(readFile(dir.filePath(QStringLiteral("b"))), QByteArray("AAA"));
        }
    }
}

TEST(BatchRunner, StartRunsTheProgramDetached)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("new program"));
    // A shell script with a space in its name writes its first argument into started.txt next to
    // itself. That shows both that it ran and that the argument after the quoted path reached it.
    writeFile(program, "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/started.txt\"\n", true);
    const QString script = dir.filePath(QStringLiteral("s.bat"));
    writeFile(script, QByteArray("start \"\" \"") + QFile::encodeName(program) + "\" hello\r\n");
    BatchRunner runner(script);
    EXPECT_TRUE(runner.run());
    // start does not wait for the program, so the test polls for up to ten seconds.
    EXPECT_TRUE(waitFor([&] { return readFile(dir.filePath(QStringLiteral("started.txt"))) == "hello\n"; },
                        std::chrono::seconds(10)))
        << runner.transcript().join(QLatin1Char('\n')).toStdString();
}

// The whole replacement: a running stand-in program, the script, the runner started detached; the runner
// waits for the program to end, puts the new file in its place, starts it and cleans up after itself.
TEST(BatchRunner, ReplacesARunningProgramAfterItExits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A copy of /bin/sleep is the running program: a real process whose file must stay as it is
    // until the process ends.
    const QString program = dir.filePath(QStringLiteral("app/standin"));
    const QString staged = stagedProgramPath(program);
    // The staged file sits in the Temp folder beside the program.
    ASSERT_EQ(staged, dir.filePath(QStringLiteral("app/Temp/standin")));
    QDir().mkpath(dir.filePath(QStringLiteral("app")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    const QByteArray newProgram = "#!/bin/sh\necho replaced > \"$(dirname \"$0\")/started.txt\"\n";
    // The new program writes started.txt beside itself when started, so the test can tell the copy
    // was also launched.
    writeFile(staged, newProgram, true);

    QProcess running;
    running.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());

    ASSERT_TRUE(QFileInfo(QStringLiteral(CORVID_CMD)).isExecutable());
    // Writes app/standin.bat beside the program and starts the runner detached. The call returns
    // while the program still runs, so the script is already on disk.
    ASSERT_TRUE(replaceSelfByScript(program, staged, QStringLiteral(CORVID_CMD)));
    const QString script = dir.filePath(QStringLiteral("app/standin.bat"));
    EXPECT_TRUE(QFile::exists(script));

    // While the program runs, the runner keeps trying and changes nothing.
    QTest::qWait(1500);
    EXPECT_TRUE(isProcessRunning(QStringLiteral(CORVID_CMD)));
    EXPECT_EQ(readFile(program), readFile(QStringLiteral("/bin/sleep")));
    EXPECT_TRUE(QFile::exists(staged));
    EXPECT_TRUE(QFile::exists(script));

    // Once the process is gone, the runner can delete the old file. It then copies and starts the
    // new program, removes the staged file and the script, and itself exits within five more
    // seconds.
    running.kill();
    running.waitForFinished();
    EXPECT_TRUE(waitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("app/started.txt"))); },
                        std::chrono::seconds(15)));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(script) && !QFile::exists(staged); }, std::chrono::seconds(15)));
    EXPECT_EQ(readFile(program), newProgram);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("app/started.txt"))), QByteArray("replaced\n"));
    EXPECT_TRUE(waitFor([&] { return !isProcessRunning(QStringLiteral(CORVID_CMD)); }, std::chrono::seconds(5)));
}

TEST(BatchRunner, WithoutAStagedFileTheScriptOnlyDeletesItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("standin"));
    writeFile(program, "old", true);
    // With nothing staged, the script's first line jumps to Exit. The script only deletes itself,
    // and the program keeps its old content.
    ASSERT_TRUE(replaceSelfByScript(program, stagedProgramPath(program), QStringLiteral(CORVID_CMD)));
    EXPECT_TRUE(
        waitFor([&] { return !QFile::exists(dir.filePath(QStringLiteral("standin.bat"))); }, std::chrono::seconds(10)));
    EXPECT_EQ(readFile(program), QByteArray("old"));
}

} // namespace
