/*
 * Builds each file location from the program folder or the working folder. fromEnvironment reads
 * the current directory once, so a later change of directory does not move these paths.
 */
#include "mainwin/Paths.h"

#include <QCoreApplication>
#include <QDir>

namespace {
// QDir::filePath returns an absolute name unchanged and otherwise joins it to the folder with a
// separator.
QString join(const QString& dir, const QString& name)
{
    return QDir(dir).filePath(name);
}
} // namespace

Paths Paths::fromEnvironment()
{
    return {QCoreApplication::applicationDirPath(), QDir::currentPath()};
}

QString Paths::database() const
{
    return join(programDir, QStringLiteral("dwz.db"));
}

QString Paths::updateSettings() const
{
    return join(programDir, QStringLiteral("Update.ini"));
}

QString Paths::errorLog() const
{
    return join(programDir, QStringLiteral("Error.Log"));
}

QString Paths::stagingDir() const
{
    return join(programDir, QStringLiteral("Temp"));
}

QString Paths::appSettings() const
{
    return join(workingDir, QStringLiteral("app/app.ini"));
}

QString Paths::browserCache() const
{
    return join(workingDir, QStringLiteral("cache"));
}
