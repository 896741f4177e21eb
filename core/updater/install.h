#pragma once

#include "core/updater/UpdateInfo.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// What the download and install stages tell the updater window, and ask of it. Every member may be empty.
struct UpdateRunUi
{
    std::function<void(const QString&)> setHint;   // the status line, repainted at once
    std::function<void(const QString&)> showInfo;  // information box, caption "系统提示"
    std::function<void(const QString&)> showError; // error box, caption "系统提示"
    std::function<void()> processEvents;           // let the window handle pending messages
    std::function<void()> closeWindow;             // close the updater window
    std::function<void(const QString&)> writeLog;  // one Error.Log line
    // After a complete install, before its report: starts the start-up list's programs and answers one line
    // for each that could not be started.
    std::function<QStringList()> startUpPrograms;
};

// Fetches one file into its staging path, continuing a partial one; sets `retry` when the user asked for a
// new run after a failure. Answers whether the file is complete.
using DownloadFile = std::function<bool(const QString& url, const QString& stagingPath, bool& retry)>;

// Ends every listed process that is running, in order, letting the window breathe after each name.
void killListedProcesses(const QStringList& names, const UpdateRunUi& ui);

// Checks a downloaded staging file against the record's CheckCode: sets IsDone when it matches (or when
// there is no code); otherwise deletes the staging file and appends "校验 <path> 文件失败" to `errorText`.
// Throws std::runtime_error when the digest cannot be computed.
void verifyDownload(TUpdateInfo& record, QString& errorText);

// The install stage: installs every done record in order (archives unpacked, other files copied, the
// program's own file left staged for the replacement script, which `updateMySelf` then asks for), and
// reports the outcome. Every file installed without a CheckCode leaves a line in the log. When every record
// was done it starts the start-up programs and answers true; the report names (and the log holds) each of
// them that could not be started. Throws ArchiveError for an archive that cannot be unpacked.
bool installDownloads(QVector<TUpdateInfo>& records, const QString& errorText, const QString& programPath,
                      bool& updateMySelf, const UpdateRunUi& ui);

// The whole of downloadAndInstall: kill list, downloads with verification (stopping when `aborted` says so
// or a failed download scheduled a new run), then the install stage.
bool downloadAndInstall(QVector<TUpdateInfo>& records, const QStringList& killTaskList, const QString& programPath,
                        bool& updateMySelf, const DownloadFile& downloadFile, const std::function<bool()>& aborted,
                        const UpdateRunUi& ui);

// The start-up list's programs that exist, as paths below the program folder, in list order.
QStringList existingStartUpPrograms(const QStringList& startUpList, const QString& programDir);

// Starts the start-up list's programs that exist, in list order: a file with the right to run is started
// directly, any other file is handed to `openFile` (the desktop's default action), except a program without
// the right to run, which cannot be started. Answers one line for each entry that could not be started,
// naming it and why.
QStringList startStartUpPrograms(const QStringList& startUpList, const QString& programDir,
                                 const std::function<void(const QString& path)>& openFile);
