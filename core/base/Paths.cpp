#include "core/base/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {
QString join(const QString& dir, const QString& name)
{
    return QDir(dir).filePath(name);
}
} // namespace

Paths Paths::fromEnvironment()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    return {programDir, QDir::currentPath(),
            dataFolderFor(programDir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))};
}

QString Paths::dataFolderFor(const QString& programDir, const QString& userDataDir)
{
    // Asking for write permission is not enough (root may be refused by a read-only file system):
    // a file is made and removed.
    QTemporaryFile probe(join(programDir, QStringLiteral(".corvid-write-test-XXXXXX")));
    if (probe.open())
        return programDir;
    QDir().mkpath(userDataDir);
    return userDataDir;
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
    return join(workingDir, QStringLiteral("app/app.ini"));
}

QString Paths::browserCache() const
{
    return join(workingDir, QStringLiteral("cache"));
}
