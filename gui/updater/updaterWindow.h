#pragma once

#include <QWidget>

struct Paths;
class QLabel;
class QFrame;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class UpdateRunner;

// The updater window, which shows an update run (UpdateRunner, owned by the application): shown by the
// background check with the manifest address, it starts a run one timer tick later, shows the status line,
// the current transfer's progress and the run's boxes, and closes itself when the update is complete, when
// nothing needs updating, or after the user stopped the downloads. Closing it does not destroy it; the
// program never shows it again.
class TFrmMain : public QWidget
{
    Q_OBJECT
public:
    TFrmMain(const Paths& paths, UpdateRunner& runner, QWidget* parent = nullptr);
    ~TFrmMain() override;

    void setUpdateInfoUrl(const QString& url);
    QString updateInfoUrl() const;

    // A run is under way (both run buttons are disabled for its duration).
    bool isRunning() const;

    // The run's stages and its log, as the runner does them.
    int loadUpdateInfo(bool force);
    bool downloadAndInstall();
    void writeErrorLog(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void showRunner();
    void FormShow();
    void FormCloseQuery();
    void FormClose();
    void tmrCheckUpdateTimer();
    void btnUpdateClick();
    void btnForceUpdateClick();
    void btnExitClick();
    void btnConfigClick();
    void runUpdate(bool force);

    void setHint(const QString& text);
    void setRunning(bool running);
    void setProgressMax(qint64 max);
    void setProgressPos(qint64 pos);

    const Paths& m_paths;
    UpdateRunner& m_runner;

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

    qint64 m_progressScale = 1;
};

// The background check's question, on the main thread: on Yes the updater window gets the manifest
// address and is shown.
void askToUpdate(TFrmMain& frmMain, const QString& updateInfoUrl);
// The same news for a program the package manager installed, whose files the updater must not replace: it names
// the new version and sends the user to the package manager.
void tellToUpdateByPackageManager(QWidget* parent, const QString& newVersion);
