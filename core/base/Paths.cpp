/*
 * Works out where the program reads and writes its files. forProgram probes whether the program
 * folder can take a new file; when it cannot, the program counts as installed and data, config and
 * cache move to the user's standard folders, created when missing. Each file getter then joins a
 * fixed name to its folder, using the program or working folder whenever the matching user folder
 * is empty.
 */
#include "core/base/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifndef CORVID_DATA_FROM_PROGRAM
// A build can define another path; the default is taken relative to the program folder.
#define CORVID_DATA_FROM_PROGRAM "../share/corvid"
#endif

namespace {
QString join(const QString& dir, const QString& name)
{
    return QDir(dir).filePath(name);
}

QString madeFolder(QStandardPaths::StandardLocation location)
{
    // The folder is made on the spot; a failed mkpath still returns the path.
    const QString dir = QStandardPaths::writableLocation(location);
    QDir().mkpath(dir);
    return dir;
}
} // namespace

Paths Paths::fromEnvironment()
{
    return forProgram(QCoreApplication::applicationDirPath(), QDir::currentPath());
}

Paths Paths::forProgram(const QString& programDir, const QString& workingDir)
{
    Paths paths{programDir, workingDir};
    // Set whether or not the folder exists; pageLibrary checks what is there.
    paths.installDataDir = installDataFolder(programDir);
    if (!canWriteIn(programDir)) {
        // Started from the desktop's menu the working folder is the home folder: nothing goes there either.
        paths.installed = true;
        paths.dataDir = madeFolder(QStandardPaths::AppDataLocation);
        paths.configDir = madeFolder(QStandardPaths::AppConfigLocation);
        paths.cacheDir = madeFolder(QStandardPaths::CacheLocation);
    }
    return paths;
}

bool Paths::canWriteIn(const QString& dir)
{
    // The probe's random name avoids clashing with existing files, and the file is removed when
    // the probe is destroyed.
    QTemporaryFile probe(join(dir, QStringLiteral(".corvid-write-test-XXXXXX")));
    return probe.open();
}

QString Paths::dataFolderFor(const QString& programDir, const QString& userDataDir)
{
    if (canWriteIn(programDir))
        return programDir;
    QDir().mkpath(userDataDir);
    return userDataDir;
}

QString Paths::installDataFolder(const QString& programDir)
{
    // cleanPath folds the "..": a program in /usr/bin gives /usr/share/corvid.
    return QDir::cleanPath(QDir(programDir).absoluteFilePath(QStringLiteral(CORVID_DATA_FROM_PROGRAM)));
}

QString Paths::dataFolder() const
{
    return dataDir.isEmpty() ? programDir : dataDir;
}

QString Paths::database() const
{
    return join(dataFolder(), QStringLiteral("dwz.db"));
}

QString Paths::updateSettings() const
{
    return join(dataFolder(), QStringLiteral("Update.ini"));
}

QString Paths::errorLog() const
{
    return join(dataFolder(), QStringLiteral("Error.Log"));
}

QString Paths::stagingDir() const
{
    return join(dataFolder(), QStringLiteral("Temp"));
}

QString Paths::appSettings() const
{
    // With no config folder and working folder /home/u/run this is /home/u/run/app/app.ini.
    return join(configDir.isEmpty() ? workingDir : configDir, QStringLiteral("app/app.ini"));
}

QString Paths::browserCache() const
{
    return cacheDir.isEmpty() ? join(workingDir, QStringLiteral("cache")) : cacheDir;
}

QString Paths::pageLibrary() const
{
    const QString inWorkingFolder = join(workingDir, QStringLiteral("libs/jqlite"));
    QStringList candidates{inWorkingFolder, join(workingDir, QStringLiteral("jqlite"))};
    if (!installDataDir.isEmpty())
        candidates << join(installDataDir, QStringLiteral("libs/jqlite"));
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    // With no candidate present, the path is still returned so that callers get somewhere to look.
    return inWorkingFolder;
}
