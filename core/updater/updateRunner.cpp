/*
 * Drives update runs on the main thread and turns progress into signals and questions into calls
 * to the dialog callbacks. runUpdate resets the run state and calls loadUpdateInfo, which fetches,
 * verifies and selects, then passes on the kill list. When files were selected, runUpdate then
 * calls downloadAndInstall. loadUpdateInfo fills the three lists, downloadAndInstall reads them
 * and clearLists empties them. The close request comes only after the running state has been
 * cleared. handOverSelfReplacement is a separate call for the window's close.
 */
#include "core/updater/updateRunner.h"

#include "core/updater/downloads.h"
#include "core/updater/install.h"
#include "core/updater/manifestSignature.h"
#include "core/updater/selfReplace.h"
#include "core/updater/updateRun.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

namespace {

// Runs its function on every way out of a scope, an exception included.
class OnExit
{
public:
    explicit OnExit(std::function<void()> f) : m_f(std::move(f)) {}
    ~OnExit() { m_f(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> m_f;
};

void breathe()
{
    // Lets emitted signals reach the window and handles its input, such as a stop that calls
    // abort, while the runner blocks.
    QCoreApplication::processEvents();
}

} // namespace

UpdateRunner::UpdateRunner(const Paths& paths, QObject* parent)
    : QObject(parent), m_paths(paths), m_programPath(QCoreApplication::applicationFilePath()),
      m_scriptRunner(defaultScriptRunner()), m_terminate([] { QCoreApplication::quit(); })
{
    TransferUi ui;
    ui.setHint = [this](const QString& text) { Q_EMIT hintChanged(text); };
    ui.setProgressMax = [this](qint64 max) { Q_EMIT progressMaximumChanged(max); };
    ui.setProgressPos = [this](qint64 pos) { Q_EMIT progressValueChanged(pos); };
    ui.processEvents = breathe;
    ui.writeLog = [this](const QString& text) { writeErrorLog(text); };
    // These lambdas read m_dialogs at call time, so dialogs set after construction are used; an
    // empty question callback answers No.
    ui.showError = [this](const QString& text) {
        if (m_dialogs.showError)
            m_dialogs.showError(text);
    };
    ui.askYesNo = [this](const QString& text) { return m_dialogs.askToContinue && m_dialogs.askToContinue(text); };
    ui.scheduleRun = [this] { Q_EMIT newRunRequested(); };
    ui.askFtpPassword = [this] {
        return m_dialogs.askFtpPassword ? m_dialogs.askFtpPassword() : std::optional<QString>();
    };
    m_downloader = std::make_unique<UpdateDownloader>(std::move(ui));
}

UpdateRunner::~UpdateRunner() = default;

void UpdateRunner::abort()
{
    // The flag is only read by the downloader; the run itself goes on to its end.
    m_downloader->abortFlag() = true;
}

void UpdateRunner::writeErrorLog(const QString& text)
{
    ::writeErrorLog(m_paths.errorLog(), text);
}

void UpdateRunner::stageFailure(const QString& message)
{
    const QString hint = updateErrorHint(message);
    Q_EMIT hintChanged(hint);
    writeErrorLog(hint);
    // Yes only emits newRunRequested and leaves the new run to the receiver; No, or no question
    // callback, sets the abort flag.
    if (m_dialogs.askToContinue && m_dialogs.askToContinue(updateErrorQuestion(message)))
        Q_EMIT newRunRequested();
    else
        abort();
}

int UpdateRunner::loadUpdateInfo(bool force)
{
    try {
        Q_EMIT hintChanged(QCoreApplication::translate("Updater", "正在升级中，请勿使用软件。。。"));
        // The lists are emptied first, so a run that fails here leaves nothing from an earlier
        // run.
        FUpdateInfoArr.clear();
        FStartUpArr.clear();
        FKillTaskArr.clear();
        if (!QDir().mkpath(m_paths.stagingDir()))
            throw std::runtime_error(
                QCoreApplication::translate("Updater", "无法创建文件夹 %1").arg(m_paths.stagingDir()).toStdString());
    } catch (const std::exception& e) {
        stageFailure(QString::fromUtf8(e.what()));
        return -1;
    }

    int result = -1;
    try {
        const QByteArray bytes = m_downloader->fetchManifest(mUpdateInfoUrl);
        const UpdateManifest manifest =
            readSignedManifest(bytes, m_paths.programDir, updatePublicKey(), m_paths.stagingDir());
        FNewUpdateInfoUrl.clear();
        FStartUpArr = manifest.startUpList;
        FKillTaskArr = manifest.killTaskList;
        // If selectUpdates throws, the start-up and kill lists are already filled but no files are
        // selected, and the kill list is not processed.
        FUpdateInfoArr = selectUpdates(manifest, force);
        result = static_cast<int>(FUpdateInfoArr.size());
    } catch (const ManifestError& e) {
        // The HTTP client is reset on either failure before the failure is reported.
        m_downloader->resetHttpClient();
        stageFailure(e.message());
        return -1;
    } catch (const std::exception& e) {
        m_downloader->resetHttpClient();
        stageFailure(QString::fromUtf8(e.what()));
        return -1;
    }

    UpdateRunUi ui;
    ui.processEvents = breathe;
    // The kill list is passed on only after a successful manifest stage, even when no file was
    // selected.
    killListedProcesses(FKillTaskArr, ui);
    return result;
}

bool UpdateRunner::downloadAndInstall()
{
    UpdateRunUi ui;
    ui.setHint = [this](const QString& text) { Q_EMIT hintChanged(text); };
    ui.showInfo = m_dialogs.showInformation;
    ui.showError = m_dialogs.showError;
    ui.processEvents = breathe;
    // Only a flag is set here; runUpdate emits the close request after the run has ended.
    ui.closeWindow = [this] { m_closeAfterRun = true; };
    ui.writeLog = [this](const QString& text) { writeErrorLog(text); };
    // m_paths and m_openFile are read when the install stage calls this.
    ui.startUpPrograms = [this] { return startStartUpPrograms(FStartUpArr, m_paths.programDir, m_openFile); };
    UpdateDownloader& d = *m_downloader;
    return ::downloadAndInstall(
        FUpdateInfoArr, FKillTaskArr, m_programPath, FUpdateMySelf,
        [&d](const QString& url, const QString& staging, bool& retry) {
            // The window shows what happened so far before the transfer blocks, and the finished file after.
            breathe();
            const bool ok = d.downloadFile(url, staging, retry);
            if (ok)
                breathe();
            return ok;
        },
        [&d] { return d.abortRequested(); }, ui);
}

void UpdateRunner::runUpdate(bool force)
{
    m_closeAfterRun = false;
    {
        m_running = true;
        Q_EMIT runningChanged(true);
        // Declared inside the block, so runningChanged(false) and the progress reset come before
        // the close check and also happen on an exception.
        const OnExit ended([this] {
            m_running = false;
            Q_EMIT progressValueChanged(0);
            Q_EMIT runningChanged(false);
        });
        // A new run starts without an abort left over from an earlier one.
        m_downloader->abortFlag() = false;
        FIsNeedUpdateIni = false;
        FNewUpdateInfoUrl = mUpdateInfoUrl;
        FNewUpdateDateStr.clear();
        const int count = loadUpdateInfo(force);
        // A result of -1 was already reported in stageFailure and leads to no close.
        if (count > 0) {
            if (downloadAndInstall()) // the start-up programs were started by the install stage
                m_closeAfterRun = true;
        } else if (count == 0) {
            Q_EMIT hintChanged(QCoreApplication::translate("Updater", "当前系统及文件都是最新的，无需更新"));
            if (m_dialogs.showInformation)
                m_dialogs.showInformation(
                    QCoreApplication::translate("Updater", "当前系统及文件都是最新的，无需更新！"));
            m_closeAfterRun = true;
        }
    }
    // An exception from the block skips this, so a failed run never asks for a close.
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        Q_EMIT closeRequested();
    }
}

void UpdateRunner::handOverSelfReplacement()
{
    // Nothing happens unless the program's own file was staged.
    if (!FUpdateMySelf)
        return;
    // The program file can only be replaced once the program has ended: the script waits for that.
    replaceSelfByScript(m_programPath, stagedProgramPath(m_programPath), m_scriptRunner);
    if (m_terminate)
        m_terminate();
}

void UpdateRunner::clearLists()
{
    FUpdateInfoArr.clear();
    FStartUpArr.clear();
    FKillTaskArr.clear();
}
