/*
 * Tests the process helpers on Linux against a copy of /bin/sleep under a unique name ending in
 * .exe, so no other process can match it. The fixture copies the program in SetUp, start() runs it
 * with argument 60, and TearDown kills it if still running. Tests check name matching, killing
 * every match, file-in-use detection, and detached starts read back through /proc and getpriority.
 */
#include "platform/processes.h"

#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A copy of /bin/sleep under a name no other process has.
class StandIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Eight characters of a random UUID make the name unique; the .exe suffix lets a name cut
        // before it be tested as a non-match.
        name = QStringLiteral("CorvidStandIn-") + QUuid::createUuid().toString(QUuid::Id128).left(8) +
               QStringLiteral(".exe");
        program = dir.filePath(name);
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void start()
    {
        // Sleeping 60 seconds outlasts every test; TearDown ends the process.
        process.start(program, {QStringLiteral("60")});
        ASSERT_TRUE(process.waitForStarted());
    }
    QTemporaryDir dir;
    QString name;
    QString program;
    QProcess process;
};

TEST_F(StandIn, MatchesByFileNameOrFullPathInAnyLetterCase)
{
    EXPECT_FALSE(isProcessRunning(name));
    start();
    for (const QString& given : QStringList{name, name.toLower(), name.toUpper(), program, program.toUpper()})
        EXPECT_TRUE(isProcessRunning(given)) << given.toStdString();
    // A cut name, an extra prefix and the directory all fail, so a match needs the whole file name
    // or the full path.
    for (const QString& other : QStringList{name.left(name.size() - 4), QStringLiteral("x") + name, dir.path()})
        EXPECT_FALSE(isProcessRunning(other)) << other.toStdString();
    bool seen = false;
    for (const ProcessImage& p : processSnapshot())
        seen = seen || (p.pid == process.processId() && p.imagePath == program);
    EXPECT_TRUE(seen);
}

TEST_F(StandIn, KillEndsEveryMatchAndReportsTheLastResult)
{
    start();
    QProcess second;
    second.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(second.waitForStarted());

    // A lowercased name still ends both instances and returns non-zero.
    EXPECT_NE(killProcess(name.toLower()), 0);
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_TRUE(second.waitForFinished(5000));
    // Ending by signal shows as CrashExit.
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(isProcessRunning(name));
    EXPECT_EQ(killProcess(name), 0); // nothing matched
}

TEST_F(StandIn, AFileIsInUseWhileRunOpenedOrMapped)
{
    EXPECT_FALSE(isFileInUse(program));
    start();
    EXPECT_TRUE(isFileInUse(program)); // running
    process.kill();
    process.waitForFinished();
    EXPECT_FALSE(isFileInUse(program));
    {
        QFile open(program);
        ASSERT_TRUE(open.open(QIODevice::ReadOnly));
        EXPECT_TRUE(isFileInUse(program)); // held open by this process
    }
    EXPECT_FALSE(isFileInUse(program));
    {
        QFile mapped(program);
        ASSERT_TRUE(mapped.open(QIODevice::ReadOnly));
        // Mapping needs an open file; the check after close shows the mapping alone counts as use.
        ASSERT_NE(mapped.map(0, 16), nullptr);
        mapped.close(); // the mapping outlives the descriptor
        EXPECT_TRUE(isFileInUse(program));
    }
    // A missing file reports not in use rather than failing.
    EXPECT_FALSE(isFileInUse(dir.filePath(QStringLiteral("missing"))));
}

TEST_F(StandIn, StartsDetachedAtIdlePriorityInItsOwnSession)
{
    // Passing true asks for idle priority, read back below as nice value 19.
    const qint64 pid = startDetached(program, {QStringLiteral("60")}, dir.path(), true);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(isProcessRunning(name));
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 19);
    EXPECT_NE(getsid(static_cast<pid_t>(pid)), getsid(0));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = stat.readAll().split(' ');
    // The fourth field of /proc stat is the parent pid; splitting on spaces works because this
    // name has none.
    EXPECT_NE(fields.value(3).toLongLong(), static_cast<qint64>(getpid())); // not our child
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)), dir.path());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/fd/3").arg(pid))); // nothing inherited
    EXPECT_NE(killProcess(program), 0);
    // The detached process is not a child here, so the test polls for it to go away instead of
    // waiting on it.
    EXPECT_TRUE(waitFor([&] { return !isProcessRunning(name); }, std::chrono::seconds(5)));

    const qint64 normal = startDetached(program, {QStringLiteral("60")}, QString(), false);
    ASSERT_GT(normal, 0);
    // Normal priority; without the right to raise priority, a program started from a niced process keeps its value.
    const int expected = geteuid() == 0 ? 0 : getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(normal)), expected);
    ::kill(static_cast<pid_t>(normal), SIGKILL);

    // A missing program gives pid 0.
    EXPECT_EQ(startDetached(dir.filePath(QStringLiteral("missing")), {}, QString(), true), 0);
}

} // namespace
