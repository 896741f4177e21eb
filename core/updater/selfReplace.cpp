/*
 * Swaps the running program's own file for a staged copy by way of a batch script that runs after
 * the program has exited. Two helpers derive the script path and the staging path from the program
 * path. The script text is built line by line, written all at once, and then started through a
 * separate runner. replaceSelfByScript writes before it starts, so a failed write throws before
 * anything is launched.
 */
#include "core/updater/selfReplace.h"

#include "core/updater/UpdateInfo.h"
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

QString replacementScriptPath(const QString& programPath)
{
    // The extension is cut off by its length, so an empty result from extractFileExt leaves the
    // whole path and ".bat" is appended; with ".exe" reported for "C:/App/x.exe" the result is
    // "C:/App/x.bat".
    const QString ext = extractFileExt(programPath, QStringLiteral("/"));
    return programPath.left(programPath.size() - ext.size()) + QStringLiteral(".bat");
}

QString stagedProgramPath(const QString& programPath)
{
    const QFileInfo info(programPath);
    // info.path() has no trailing slash, so "C:/App/x.exe" stages at "C:/App/Temp/x.exe".
    return info.path() + QStringLiteral("/Temp/") + info.fileName();
}

QStringList replacementScriptLines(const QString& oldPath, const QString& newPath)
{
    // The old file's delete is retried until it succeeds, which happens only once the program has
    // released it. The empty "" before the path stops start from taking the quoted path as a
    // window title. %0 deletes the script itself last.
    return {
        QStringLiteral("if not exist \"%1\" goto Exit").arg(newPath),
        QStringLiteral(":DelOld "),
        QStringLiteral("del \"%1\" ").arg(oldPath),
        QStringLiteral("if exist \"%1\" goto DelOld").arg(oldPath),
        QStringLiteral("copy \"%1\" \"%2\"").arg(newPath, oldPath),
        QStringLiteral("start \"\" \"%1\"").arg(oldPath),
        QStringLiteral(":DelNew"),
        QStringLiteral("del \"%1\" ").arg(newPath),
        QStringLiteral("if exist \"%1\" goto DelNew").arg(newPath),
        QStringLiteral(":Exit"),
        QStringLiteral("del %0"),
        QStringLiteral("cls"),
        QStringLiteral("exit"),
    };
}

void writeReplacementScript(const QString& scriptPath, const QString& oldPath, const QString& newPath)
{
    QByteArray text;
    for (const QString& line : replacementScriptLines(oldPath, newPath))
        text += line.toLocal8Bit() + "\r\n";
    // QSaveFile replaces the target only on commit, so a failed or short write leaves any earlier
    // script untouched.
    QSaveFile f(scriptPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        throw std::runtime_error(QCoreApplication::translate("Updater", "无法写入文件 %1：%2")
                                     .arg(scriptPath, f.errorString())
                                     .toStdString());
}

bool startReplacementScript(const QString& runnerPath, const QString& scriptPath)
{
    // Only a positive result from startDetached counts as started.
    return startDetached(runnerPath, {scriptPath}, QString(), true) > 0;
}

bool replaceSelfByScript(const QString& oldPath, const QString& newPath, const QString& runnerPath)
{
    const QString script = replacementScriptPath(oldPath);
    writeReplacementScript(script, oldPath, newPath);
    return startReplacementScript(runnerPath, script);
}

QString defaultScriptRunner()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvid-cmd"));
}
