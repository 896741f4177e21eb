/*
 * Runs the download and install stages of an update run over a list of update records.
 * downloadAndInstall ends the kill list's processes, fetches each record through the injected
 * DownloadFile, and lets verifyDownload mark it IsDone. installDownloads then installs only the
 * records marked IsDone: archives are unpacked, other files are replaced through a temporary copy,
 * and the running program's own file is left staged. Only when every record is done does it start
 * the start-up programs and report success; otherwise it shows the gathered errors. All feedback
 * goes through the optional UpdateRunUi callbacks.
 */
#include "core/updater/install.h"

#include "core/base/MyFunction.h"
#include "core/updater/archive.h"
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

using MyFunction::callIfSet;

// Replaces `target` with a copy of `source`. Like Windows, refuses a target that a running program holds.
// The copy keeps the replaced file's permissions (a program stays executable); a new file that the system
// can run gets the right to run, since a download carries no permissions.
bool replaceFile(const QString& source, const QString& target)
{
    const QFileInfo old(target);
    // A file that does not exist yet needs no in-use check, and no old permissions exist to keep.
    if (old.exists() && isFileInUse(target))
        return false;
    // Copying to a sibling name and then renaming means a failed or partial copy never touches the
    // target; only a whole file takes its place.
    const QString temporary = target + QStringLiteral(".corvid-new");
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary))
        return false;
    QFile copied(temporary);
    if (old.exists())
        copied.setPermissions(old.permissions());
    else if (fileStartsAsProgram(temporary))
        copied.setPermissions(withRunRight(copied.permissions()));
    // On any rename failure the temporary copy is deleted and the target stays as it was.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace

void killListedProcesses(const QStringList& names, const UpdateRunUi& ui)
{
    for (const QString& name : names) {
        if (isProcessRunning(name))
            killProcess(name);
        // Called after every name, running or not, so the window keeps responding through a long
        // list.
        callIfSet(ui.processEvents);
    }
}

void verifyDownload(TUpdateInfo& record, QString& errorText)
{
    if (record.CheckCode.isEmpty()) {
        record.IsDone = true;
        return;
    }
    // The digest is compared with == as text, so it must match CheckCode exactly in form.
    if (getFileMd5(record.TempFullName) == record.CheckCode) {
        record.IsDone = true;
        return;
    }
    // A file that fails verification is deleted, so the next run downloads it from scratch instead
    // of continuing it.
    QFile::remove(record.TempFullName);
    errorText += QCoreApplication::translate("Updater", "校验 %1 文件失败").arg(record.TempFullName);
}

bool installDownloads(QVector<TUpdateInfo>& records, const QString& errorText, const QString& programPath,
                      bool& updateMySelf, const UpdateRunUi& ui)
{
    // Starts from the verification errors and adds copy failures; these are shown only when the
    // run is not complete.
    QString errors = errorText;
    int done = 0;
    // The manifest may leave out a file's CheckCode; such a file is installed as downloaded, and the log keeps
    // a trace of every one.
    const auto installed = [&](const TUpdateInfo& r) {
        if (r.CheckCode.isEmpty())
            callIfSet(ui.writeLog,
                      QCoreApplication::translate("Updater", "未经校验安装 %1（更新信息文件中没有 CheckCode）")
                          .arg(r.FullName));
    };
    callIfSet(ui.setHint, QCoreApplication::translate("Updater", "正在更新本地文件，请稍候。。。"));
    for (TUpdateInfo& r : records) {
        // Records whose download or verification failed are skipped, and they keep done below
        // records.size(), so the run cannot report success.
        if (!r.IsDone)
            continue;
        ++done;
        // An archive holding the program is unpacked into the staging folder itself, where the
        // replacement script looks for the program's file name.
        if (r.FullName == programPath) {
            // The running program cannot be replaced now; the replacement script takes the new file from
            // the staging folder once the program has ended.
            const QString stagingDir = QFileInfo(r.TempFullName).path();
            if (isArchiveName(r.TempFullName)) {
                extractArchive(r.TempFullName, stagingDir);
                QFile::remove(r.TempFullName);
            }
            // A downloaded file carries no permissions; the new program must be as runnable as the old one.
            QFile staged(stagingDir + QLatin1Char('/') + QFileInfo(programPath).fileName());
            if (staged.exists())
                staged.setPermissions(QFileInfo(programPath).permissions());
            updateMySelf = true;
            installed(r);
            continue;
        }
        callIfSet(ui.setHint, QCoreApplication::translate("Updater", "正在更新%1文件，请稍候。。。").arg(r.FileName));
        // A done record whose staging file has vanished is skipped silently, though it still
        // counts as done.
        if (!QFileInfo::exists(r.TempFullName))
            continue;
        const QString folder = QFileInfo(r.FullName).path();
        QDir().mkpath(folder);
        if (isArchiveName(r.TempFullName)) {
            extractArchive(r.TempFullName, folder);
            QFile::remove(r.TempFullName);
            installed(r);
        } else {
            if (replaceFile(r.TempFullName, r.FullName))
                installed(r);
            else
                errors += QCoreApplication::translate("Updater", "复制 %1 文件失败").arg(r.TempFullName);
            // The staging copy is removed whether or not the replacement succeeded, so a failed
            // copy is downloaded afresh next run.
            QFile::remove(r.TempFullName);
        }
    }
    // Success needs every record done: with 3 records and 2 done, this fails, and the errors
    // collected so far are shown instead.
    if (done > 0 && done == records.size()) {
        callIfSet(ui.setHint, QCoreApplication::translate("Updater", "更新本地文件完毕"));
        QString report = QCoreApplication::translate("Updater", "恭喜您，程序已经升级到最新版本！");
        const QStringList notStarted = ui.startUpPrograms ? ui.startUpPrograms() : QStringList();
        for (const QString& line : notStarted)
            callIfSet(ui.writeLog, QCoreApplication::translate("Updater", "启动程序失败：") + line);
        if (!notStarted.isEmpty())
            report +=
                QCoreApplication::translate("Updater", "\r\r以下程序无法启动：\r") + notStarted.join(QLatin1Char('\r'));
        callIfSet(ui.showInfo, report);
        return true;
    }
    if (!errors.isEmpty())
        callIfSet(ui.showError, errors);
    return false;
}

bool downloadAndInstall(QVector<TUpdateInfo>& records, const QStringList& killTaskList, const QString& programPath,
                        bool& updateMySelf, const DownloadFile& downloadFile, const std::function<bool()>& aborted,
                        const UpdateRunUi& ui)
{
    QString errorText;
    killListedProcesses(killTaskList, ui);
    for (TUpdateInfo& r : records) {
        // Checked before each record, so an abort takes effect between files and closes the
        // window.
        if (aborted && aborted()) {
            callIfSet(ui.setHint, QCoreApplication::translate("Updater", "下载已被用户中断"));
            callIfSet(ui.closeWindow);
            return false;
        }
        bool retry = false;
        // A failed download without retry leaves the record undone and goes on to the next one;
        // the install stage then reports the run as incomplete.
        if (downloadFile(r.DownLoadUrl, r.TempFullName, retry)) {
            verifyDownload(r, errorText);
        } else if (retry) {
            return false; // the new run already scheduled takes over
        }
    }
    return installDownloads(records, errorText, programPath, updateMySelf, ui);
}

QStringList existingStartUpPrograms(const QStringList& startUpList, const QString& programDir)
{
    QStringList out;
    // Entries are joined below the folder, with backslashes turned to slashes: folder "/opt/app"
    // and entry "bin\tool" give "/opt/app/bin/tool". Only regular files are kept.
    const QString p = programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
    for (const QString& name : startUpList) {
        QString path = p + name;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (QFileInfo(path).isFile())
            out << path;
    }
    return out;
}

QStringList startStartUpPrograms(const QStringList& startUpList, const QString& programDir,
                                 const std::function<void(const QString& path)>& openFile)
{
    QStringList notStarted;
    const QString folder = programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
    for (const QString& path : existingStartUpPrograms(startUpList, programDir)) {
        const QFileInfo info(path);
        // The entry's name relative to the folder, as used in the lines that are answered.
        const QString name = path.mid(folder.size());
        if (info.isExecutable()) {
            // A zero answer from startDetached counts as not started.
            if (startDetached(path, {}, info.path(), false) == 0)
                notStarted << QCoreApplication::translate("Updater", "%1（无法运行）").arg(name);
        } else if (fileStartsAsProgram(path)) {
            notStarted << QCoreApplication::translate("Updater", "%1（没有运行权限）").arg(name);
        } else if (openFile) {
            openFile(path);
        }
    }
    return notStarted;
}
