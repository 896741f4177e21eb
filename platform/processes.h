#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QVector>

// The process layer of the updater: finding and ending processes by image name, asking whether a file
// is in use by any process, and starting detached programs.

struct ProcessImage
{
    qint64 pid = 0;
    QString imagePath; // full path of the program file the process runs
};

// Every process whose program file can be read, like a system process snapshot.
QVector<ProcessImage> processSnapshot();

// A process matches when `imageName`, upper-cased, equals the upper-cased file name or full path of
// its program file.
bool isProcessRunning(const QString& imageName);
// Ends every matching process at once (our own included). Answers the result of the last attempt:
// non-zero when it succeeded, 0 when it failed or nothing matched.
int killProcess(const QString& imageName);

// Whether any process runs the file, has it mapped or holds it open; the rule a Windows file system
// applies before it lets a running program file be deleted or overwritten.
bool isFileInUse(const QString& path);

// Starts `program` with `arguments` as a detached process in its own session: no handles inherited,
// standard streams on /dev/null, at idle priority (nice 19) when asked, else at normal priority when
// allowed. An empty `workingDir` keeps the caller's. Answers its process id, or 0 when it could not start.
qint64 startDetached(const QString& program, const QStringList& arguments, const QString& workingDir,
                     bool idlePriority);

// Whether a file's first bytes make it something the system can start by itself: an ELF executable or a
// script that names its interpreter ("#!").
bool startsAsProgram(const QByteArray& firstBytes);
bool fileStartsAsProgram(const QString& path);

// `permissions` with the right to run added for everyone who may read.
QFileDevice::Permissions withRunRight(QFileDevice::Permissions permissions);
