#pragma once

#include "core/base/Paths.h"
#include "core/updater/UpdateInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class UpdateDownloader;

// The boxes of an update run, shown by the window that runs it (captioned "系统提示"). Every member may be
// empty: nothing is shown, a question answers No, the FTP password box counts as cancelled.
struct UpdateRunDialogs
{
    std::function<void(const QString&)> showInformation;    // information box
    std::function<void(const QString&)> showError;          // error box
    std::function<bool(const QString&)> askToContinue;      // error question with Yes/No; true on Yes
    std::function<std::optional<QString>()> askFtpPassword; // masked input box; no value: cancelled
};

// One update run after another, without a window: the manifest stage (signed manifest, the three lists,
// the kill list), the downloads with their verification, the install stage with its report and start-up
// list, and on the way out the hand-over of the program's own file to the replacement script. Everything
// runs on the main thread; while it blocks on the network the event loop keeps turning.
//
// What a window shows comes out as signals; what it asks goes through the dialogs. A run that ends with
// the window to be closed (complete update, nothing to update, downloads stopped) says so only after it
// has ended, so the window is never closed under a run.
class UpdateRunner : public QObject
{
    Q_OBJECT
public:
    explicit UpdateRunner(const Paths& paths, QObject* parent = nullptr);
    ~UpdateRunner() override;

    const Paths& paths() const { return m_paths; }

    // The run's manifest address.
    void setUpdateInfoUrl(const QString& url) { mUpdateInfoUrl = url; }
    QString updateInfoUrl() const { return mUpdateInfoUrl; }

    void setDialogs(UpdateRunDialogs dialogs) { m_dialogs = std::move(dialogs); }
    // How a start-up file that is no program is opened (the desktop's default action); empty: it is not.
    void setFileOpener(std::function<void(const QString& path)> open) { m_openFile = std::move(open); }

    // What differs in tests: the program file that counts as our own, the runner of the replacement
    // script, and how the program ends after starting it.
    void setProgramPath(const QString& path) { m_programPath = path; }
    void setScriptRunner(const QString& path) { m_scriptRunner = path; }
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // The clients IdHTTP1 and IdFTP1 and the abort flag FAbortTransfer.
    UpdateDownloader& downloader() { return *m_downloader; }

    bool isRunning() const { return m_running; }
    bool updateMySelf() const { return FUpdateMySelf; }
    const QVector<TUpdateInfo>& updateInfo() const { return FUpdateInfoArr; }
    const QStringList& startUpList() const { return FStartUpArr; }
    const QStringList& killTaskList() const { return FKillTaskArr; }

    // One whole run; `force` selects every file of the manifest. An error no stage handles (an archive that
    // cannot be unpacked, a log that cannot be written) leaves the run as an exception, after the run has
    // ended (runningChanged(false)) and without a close request.
    void runUpdate(bool force);
    // The manifest stage: the number of files selected, or -1 when the stage failed (reported and asked).
    int loadUpdateInfo(bool force);
    // The kill list, the downloads with their verification, and the install stage; true when every file
    // was installed (the start-up programs have then been started).
    bool downloadAndInstall();

    // FAbortTransfer: the downloads stop at the next range or file.
    void abort();
    // One Error.Log line. Throws std::runtime_error when the log cannot be written.
    void writeErrorLog(const QString& text);

    // Closing the window: when the program's own file is staged, writes and starts the replacement script,
    // then ends the program. Throws when the script cannot be written (the program then goes on).
    void handOverSelfReplacement();
    // The window has closed: the three lists are emptied.
    void clearLists();

Q_SIGNALS:
    void hintChanged(const QString& text);     // the status line, to be shown at once
    void progressMaximumChanged(qint64 bytes); // the current transfer's size
    void progressValueChanged(qint64 bytes);   // bytes of the current transfer so far; 0 after a run
    void runningChanged(bool running);         // a run began or ended (on every way out)
    void newRunRequested();                    // Yes to an error question: a new run a second later
    void closeRequested();                     // the run has ended and the window is to close

private:
    void stageFailure(const QString& message);

    Paths m_paths;
    UpdateRunDialogs m_dialogs;
    std::function<void(const QString&)> m_openFile;
    QString m_programPath;
    QString m_scriptRunner;
    std::function<void()> m_terminate;
    std::unique_ptr<UpdateDownloader> m_downloader;
    bool m_running = false;
    bool m_closeAfterRun = false;

    QVector<TUpdateInfo> FUpdateInfoArr;
    QStringList FStartUpArr;
    QStringList FKillTaskArr;
    bool FUpdateMySelf = false;
    // Kept as the run has always kept them; nothing reads them.
    bool FIsNeedUpdateIni = false;
    QString FNewUpdateInfoUrl;
    QString FNewUpdateDateStr;
    QString mUpdateInfoUrl;
};
