/*
 * Answers questions about running programs from /proc. processSnapshot pairs each numeric process
 * entry with the target of its exe link, and the name checks and the kill walk that snapshot.
 * isFileInUse compares a file's device and inode with each process's executable, open descriptors
 * and mapped files. startDetached launches a program through a double fork and learns through a
 * pipe whether exec succeeded.
 */
#include "platform/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList processIds()
{
    QStringList ids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        e.toLongLong(&ok);
        if (ok)
            ids << e;
    }
    return ids;
}

QString linkTarget(const QString& link)
{
    const QByteArray path = QFile::encodeName(link);
    char buffer[4096];
    // readlink writes no terminating zero, so the name is built from the byte count. A link that
    // cannot be read gives an empty name, and processSnapshot leaves that process out.
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    QString target = QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(n)));
    const QString deleted = QStringLiteral(" (deleted)");
    // The kernel appends this marker when the executable has been deleted or replaced; dropping it
    // lets a program whose file was just replaced still match by name.
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

bool matches(const ProcessImage& p, const QString& upperName)
{
    // The comparison ignores case on both sides: /opt/app/Foo matches foo by file name or
    // /OPT/APP/FOO by full path.
    return QFileInfo(p.imagePath).fileName().toUpper() == upperName || p.imagePath.toUpper() == upperName;
}

bool sameFile(const char* path, dev_t dev, ino_t ino)
{
    struct stat st;
    return ::stat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool mapsFile(const QString& pid, dev_t dev, ino_t ino)
{
    QFile maps(QStringLiteral("/proc/") + pid + QStringLiteral("/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // The maps file gives the device as hexadecimal major:minor, each part padded to at least two
    // digits, and the inode in decimal: major 8 and minor 1 give 08:01.
    const QByteArray device = QByteArray::number(major(dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(dev), 16).rightJustified(2, '0');
    const QByteArray inode = QByteArray::number(static_cast<qulonglong>(ino));
    // address perms offset device inode [path]
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[4] == inode && fields[3] == device)
            return true;
    }
    return false;
}

} // namespace

QVector<ProcessImage> processSnapshot()
{
    QVector<ProcessImage> out;
    for (const QString& id : processIds()) {
        const QString image = linkTarget(QStringLiteral("/proc/") + id + QStringLiteral("/exe"));
        if (!image.isEmpty())
            out.append({id.toLongLong(), image});
    }
    return out;
}

bool isProcessRunning(const QString& imageName)
{
    const QString upper = imageName.toUpper();
    for (const ProcessImage& p : processSnapshot())
        if (matches(p, upper))
            return true;
    return false;
}

int killProcess(const QString& imageName)
{
    const QString upper = imageName.toUpper();
    int result = 0;
    for (const ProcessImage& p : processSnapshot())
        if (matches(p, upper))
            result = ::kill(static_cast<pid_t>(p.pid), SIGKILL) == 0 ? 1 : 0;
    return result;
}

bool isFileInUse(const QString& path)
{
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return false;
    for (const QString& id : processIds()) {
        const QString base = QStringLiteral("/proc/") + id;
        if (sameFile(QFile::encodeName(base + QStringLiteral("/exe")).constData(), target.st_dev, target.st_ino))
            return true;
        const QString fdDir = base + QStringLiteral("/fd");
        // Each fd entry is a link, and stat follows it to the open file; a process whose folders
        // cannot be read adds nothing.
        for (const QString& fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (sameFile(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), target.st_dev, target.st_ino))
                return true;
        if (mapsFile(id, target.st_dev, target.st_ino))
            return true;
    }
    return false;
}

qint64 startDetached(const QString& program, const QStringList& arguments, const QString& workingDir, bool idlePriority)
{
    // Everything the children need is prepared before fork: after it only async-signal-safe calls.
    const QByteArray programPath = QFile::encodeName(program);
    std::vector<QByteArray> argStore;
    argStore.push_back(programPath);
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workingDir);

    int report[2];
    // The pipe carries the grandchild's pid from the middle process, and a -1 from the grandchild
    // if chdir or exec fails; O_CLOEXEC closes it in any process that execs.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return 0;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return 0;
    }
    if (middle == 0) {
        // The middle process leaves the caller's session and exits at once, so the program is adopted by
        // init and outlives the caller.
        ::close(report[0]);
        ::setsid();
        const pid_t child = ::fork();
        // If the inner fork fails, the middle process exits with 1 without writing, so the caller
        // reads no pid and answers 0.
        if (child != 0) {
            const qint64 id = child;
            if (child > 0)
                (void)!::write(report[1], &id, sizeof id);
            ::_exit(child > 0 ? 0 : 1);
        }
        // The write end is moved to descriptor 3 so that close_range(4, ...) keeps it open. dup2
        // clears close-on-exec, so the fcntl sets it again, and a successful exec then closes the
        // pipe.
        if (report[1] != 3) {
            ::dup2(report[1], 3);
            ::close(report[1]);
        }
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close_range(4, ~0U, 0);
        // Idle priority is the lowest nice value rather than SCHED_IDLE, which can starve the process
        // for as long as anything else keeps the processors busy.
        // A normal start from an idle-priority process (the replacement script's runner) asks for the normal
        // priority back; without the right to raise it, the program keeps its parent's, as on Windows.
        ::setpriority(PRIO_PROCESS, 0, idlePriority ? 19 : 0);
        if (!dir.isEmpty() && ::chdir(dir.constData()) != 0) {
            const qint64 failed = -1;
            (void)!::write(3, &failed, sizeof failed);
            ::_exit(127);
        }
        ::execv(programPath.constData(), argv.data());
        const qint64 failed = -1;
        (void)!::write(3, &failed, sizeof failed);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the middle process, which exits right after reporting, so it leaves no zombie; EINTR
    // just repeats the wait.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    qint64 id = 0;
    qint64 execFailed = 0;
    ssize_t n;
    while ((n = ::read(report[0], &id, sizeof id)) < 0 && errno == EINTR) {
    }
    if (n != sizeof id)
        id = 0;
    // A second read returning 0 means end of file: every write end has closed without a -1, so
    // exec succeeded. Reading the -1 instead makes n equal 8, and the answer is 0.
    while ((n = ::read(report[0], &execFailed, sizeof execFailed)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return (id > 0 && n == 0) ? id : 0;
}

bool startsAsProgram(const QByteArray& firstBytes)
{
    // The ELF magic marks a compiled executable and #! a script with an interpreter line.
    return firstBytes.startsWith("\177ELF") || firstBytes.startsWith("#!");
}

bool fileStartsAsProgram(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && startsAsProgram(f.read(4));
}

QFileDevice::Permissions withRunRight(QFileDevice::Permissions permissions)
{
    // Each class that may read also gets execute: rw-r--r-- becomes rwxr-xr-x, and a file the
    // others cannot read stays not runnable for them.
    if (permissions.testFlag(QFileDevice::ReadOwner))
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (permissions.testFlag(QFileDevice::ReadGroup))
        permissions |= QFileDevice::ExeGroup;
    if (permissions.testFlag(QFileDevice::ReadOther))
        permissions |= QFileDevice::ExeOther;
    return permissions;
}
