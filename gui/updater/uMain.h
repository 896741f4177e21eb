#pragma once

#include "core/updater/UpdateInfo.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

struct Paths;
class QLabel;
class QFrame;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class UpdateDownloader;

// The updater window, in which an update run happens: shown by the background check with the manifest
// address, it starts a run one timer tick later, shows the status line and the current transfer's
// progress, and closes itself when the update is complete, when nothing needs updating, or after the user
// stopped the downloads. Closing it does not destroy it; the program never shows it again.
class TFrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmMain(const Paths& paths, QWidget* parent = nullptr);
    ~TFrmMain() override;

    void setUpdateInfoUrl(const QString& url);
    QString updateInfoUrl() const { return mUpdateInfoUrl; }

    // A run is under way (both run buttons are disabled for its duration).
    bool isRunning() const;
    bool updateMySelf() const { return FUpdateMySelf; }
    const QVector<TUpdateInfo>& updateInfo() const { return FUpdateInfoArr; }
    UpdateDownloader& downloader() { return *m_downloader; }

    // What differs in tests: the program file that counts as our own, the runner of the replacement
    // script, and how the program ends after starting it.
    void setProgramPath(const QString& path) { m_programPath = path; }
    void setScriptRunner(const QString& path) { m_scriptRunner = path; }
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    int loadUpdateInfo(bool force);
    bool downloadAndInstall();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    void FormClose();
    void tmrCheckUpdateTimer();
    void btnUpdateClick();
    void btnForceUpdateClick();
    void btnExitClick();
    void btnConfigClick();
    void runUpdate(bool force);
    void writeErrorLog(const QString& text);

    void setHint(const QString& text);
    void stageFailure(const QString& message);
    void closeFromRun();
    void setProgressMax(qint64 max);
    void setProgressPos(qint64 pos);

    const Paths& m_paths;
    QString m_programPath;
    QString m_scriptRunner;
    std::function<void()> m_terminate;

    QLabel* imgMain = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label3 = nullptr;
    QProgressBar* pbTotal = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* btnExit = nullptr;
    QPlainTextEdit* mmoUpdateMsg = nullptr;
    QLabel* lblUpdateHint = nullptr;
    QPushButton* btnForceUpdate = nullptr;
    QTimer* tmrCheckUpdate = nullptr;
    QToolButton* btnConfig = nullptr;

    // IdHTTP1, IdFTP1 and FAbortTransfer live in the downloader.
    std::unique_ptr<UpdateDownloader> m_downloader;
    qint64 m_progressScale = 1;

    QVector<TUpdateInfo> FUpdateInfoArr;
    QStringList FStartUpArr;
    QStringList FKillTaskArr;
    bool FUpdateMySelf = false;
    bool FIsNeedUpdateIni = false;
    QString FNewUpdateInfoUrl;
    QString FNewUpdateDateStr;
    QString mUpdateInfoUrl;

    bool m_closeAfterRun = false;
};

// The background check's question, on the main thread: on Yes the updater window gets the manifest
// address and is shown.
void askToUpdate(TFrmMain& frmMain, const QString& updateInfoUrl);
