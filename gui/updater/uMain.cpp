/*
 * Runs an update in the updater window. The constructor builds fixed-size controls and gives an
 * UpdateDownloader callbacks for the hint, progress, logging and boxes. Showing the window starts
 * a one-second timer whose tick calls runUpdate, which fetches and checks the signed manifest in
 * loadUpdateInfo, ends the listed processes, then downloads and installs in downloadAndInstall. A
 * RunGuard disables both run buttons for the length of a run, and isRunning reads just that, so
 * exit and close become an abort question while a run works. When FUpdateMySelf is set, closing
 * hands the program's replacement to a script and ends the program.
 */
#include "gui/updater/uMain.h"

#include "gui/mainwin/Boxes.h"
#include "core/base/Paths.h"
#include "gui/mainwin/urlOpener.h"
#include "gui/mainwin/windowPlacement.h"
#include "core/updater/downloads.h"
#include "core/updater/install.h"
#include "core/updater/manifestSignature.h"
#include "core/updater/selfReplace.h"
#include "core/updater/updateRun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineProfile>

#include <climits>

namespace {

// Caption of the message and question boxes shown by this window.
const QString kCaption = QStringLiteral("系统提示");

// Sets the object name and returns the same widget, so creating and naming fit in one expression.
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The picture on the window's left side.
QPixmap sidePicture()
{
    // Drawn at 115 by 229, the size of imgMain; the constructor also cuts a 56-pixel square at
    // (30, 20) from it as the window icon.
    QPixmap pixmap(115, 229);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 0, 229);
    g.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
    g.setColorAt(1, QColor(0x0b, 0x2c, 0x55));
    p.fillRect(pixmap.rect(), g);
    p.setPen(QColor(255, 255, 255, 60));
    // Six translucent circles step up and to the right while growing: i = 0 gives centre (20, 180)
    // radius 30, i = 5 gives centre (95, 70) radius 60.
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPoint(20 + i * 15, 180 - i * 22), 30 + i * 6, 30 + i * 6);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 40, 115, 40), Qt::AlignCenter, QStringLiteral("升级"));
    return pixmap;
}

// A run holds the busy cursor and disables the run buttons; everything is restored on every way out.
class RunGuard
{
public:
    RunGuard(QPushButton* update, QPushButton* force, QProgressBar* bar) : m_update(update), m_force(force), m_bar(bar)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_update->setEnabled(false);
        m_force->setEnabled(false);
    }
    // Besides giving back the buttons and cursor, leaving the scope empties the progress bar, so
    // neither a finished nor a failed run leaves a partial bar.
    ~RunGuard()
    {
        m_update->setEnabled(true);
        m_force->setEnabled(true);
        QApplication::restoreOverrideCursor();
        m_bar->setValue(0);
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    QPushButton* m_update;
    QPushButton* m_force;
    QProgressBar* m_bar;
};

} // namespace

// m_programPath, m_scriptRunner and m_terminate start as the running executable, the default
// script runner and a quit of the event loop; the public setters replace them.
TFrmMain::TFrmMain(const Paths& paths, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_paths(paths), m_programPath(QCoreApplication::applicationFilePath()), m_scriptRunner(defaultScriptRunner()),
      m_terminate([] { QCoreApplication::quit(); })
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("软件升级"));
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(13);
    setFont(font);
    setWindowIcon(QIcon(sidePicture().copy(30, 20, 56, 56)));
    // Centred at 453 by 229 and then fixed, so the absolute geometry used in buildControls always
    // fits.
    placeCentred(this, 453, 229);
    setFixedSize(size());
    buildControls();

    // Every callback is bound to this window before the set is moved into the downloader; askYesNo
    // is true only for a Yes answer.
    TransferUi ui;
    ui.setHint = [this](const QString& text) { setHint(text); };
    ui.setProgressMax = [this](qint64 max) { setProgressMax(max); };
    ui.setProgressPos = [this](qint64 pos) { setProgressPos(pos); };
    ui.processEvents = [] { QCoreApplication::processEvents(); };
    ui.writeLog = [this](const QString& text) { writeErrorLog(text); };
    ui.showError = [this](const QString& text) { Boxes::error(this, text, kCaption); };
    ui.askYesNo = [this](const QString& text) {
        return Boxes::show(this, kCaption, text, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // A retry restarts the timer, so it happens about a second later as a fresh run from the event
    // loop rather than inside the current call.
    ui.scheduleRun = [this] { tmrCheckUpdate->start(); };
    ui.askFtpPassword = [this] {
        return Boxes::input(this, QStringLiteral("输入框"), QStringLiteral("请输入登陆ftp密码"), QString(), true);
    };
    m_downloader = std::make_unique<UpdateDownloader>(std::move(ui));
    // The user agent of the program's own browser engine.
    m_downloader->setUserAgentSource([] { return QWebEngineProfile::defaultProfile()->httpUserAgent().toUtf8(); });

    // Runs after the downloader exists; it resets the self-update and ini flags and the two
    // new-manifest fields.
    FormCreate();
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::buildControls()
{
    imgMain = named(new QLabel(this), "imgMain");
    imgMain->setGeometry(0, 0, 115, 229);
    imgMain->setPixmap(sidePicture());

    Panel1 = named(new QFrame(this), "Panel1");
    // Panel1 fills the rest of the 453-pixel width: 338 pixels starting at x = 115.
    Panel1->setGeometry(115, 0, 453 - 115, 229);
    // A soft bevel on the left edge only.
    Panel1->setStyleSheet(QStringLiteral("#Panel1 { border-left: 1px solid palette(mid); }"));

    mmoUpdateMsg = named(new QPlainTextEdit(Panel1), "mmoUpdateMsg");
    mmoUpdateMsg->setGeometry(0, 0, Panel1->width(), 33);
    mmoUpdateMsg->setReadOnly(true);
    mmoUpdateMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoUpdateMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoUpdateMsg->hide();

    lblUpdateHint = named(new QLabel(Panel1), "lblUpdateHint");
    lblUpdateHint->setGeometry(4, 60, 336, 39);
    lblUpdateHint->setAlignment(Qt::AlignCenter);
    lblUpdateHint->setWordWrap(true);

    Panel2 = named(new QFrame(Panel1), "Panel2");
    // Panel2 covers the bottom 93 pixels of Panel1, from y = 136.
    Panel2->setGeometry(0, 229 - 93, Panel1->width(), 93);
    Panel2->setFrameShape(QFrame::NoFrame);

    Label3 = named(new QLabel(QStringLiteral("下载进度"), Panel2), "Label3");
    Label3->setGeometry(-1, 3, 59, 21);
    Label3->setAlignment(Qt::AlignCenter);

    pbTotal = named(new QProgressBar(Panel2), "pbTotal");
    pbTotal->setGeometry(57, 4, 276, 17);
    // This 0..6 range holds only until the downloader calls setProgressMax.
    pbTotal->setRange(0, 6);
    pbTotal->setValue(0);
    pbTotal->setTextVisible(false);

    btnUpdate = named(new QPushButton(QStringLiteral("检查更新"), Panel2), "btnUpdate");
    btnUpdate->setGeometry(60, 40, 75, 25);
    // The run buttons are hidden but are still enabled and disabled by RunGuard, and isRunning
    // reads that state.
    btnUpdate->hide();
    btnExit = named(new QPushButton(QStringLiteral("退出"), Panel2), "btnExit");
    btnExit->setGeometry(240, 40, 75, 25);
    btnExit->hide();
    btnForceUpdate = named(new QPushButton(QStringLiteral("强制更新"), Panel2), "btnForceUpdate");
    btnForceUpdate->setGeometry(150, 40, 75, 25);
    btnForceUpdate->hide();

    tmrCheckUpdate = named(new QTimer(this), "tmrCheckUpdate");
    // One second between the window showing and the first run; the handler stops the timer, so
    // each start gives exactly one run.
    tmrCheckUpdate->setInterval(1000);

    btnConfig = named(new QToolButton(this), "btnConfig");
    btnConfig->setGeometry(-4, 210, 23, 22);
    btnConfig->setAutoRaise(true);
    btnConfig->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnConfig->setToolTip(QStringLiteral("配置"));
    btnConfig->raise();

    // Each handler runs inside guarded with this window, which closeEvent also relies on to catch
    // a failing close query.
    connect(tmrCheckUpdate, &QTimer::timeout, this, [this] { guarded(this, [this] { tmrCheckUpdateTimer(); }); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnUpdateClick(); }); });
    connect(btnForceUpdate, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnForceUpdateClick(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnExitClick(); }); });
    connect(btnConfig, &QToolButton::clicked, this, [this] { guarded(this, [this] { btnConfigClick(); }); });
}

void TFrmMain::FormCreate()
{
    FUpdateMySelf = false;
    FIsNeedUpdateIni = false;
    FNewUpdateInfoUrl.clear();
    FNewUpdateDateStr.clear();
}

void TFrmMain::setUpdateInfoUrl(const QString& url)
{
    mUpdateInfoUrl = url;
}

bool TFrmMain::isRunning() const
{
    // True while either run button is disabled, which is exactly RunGuard's span; no separate flag
    // is kept.
    return !(btnUpdate->isEnabled() && btnForceUpdate->isEnabled());
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a show requested by the program starts the timer; a show event coming from the window
    // system starts no run.
    if (!event->spontaneous())
        FormShow();
}

void TFrmMain::FormShow()
{
    tmrCheckUpdate->start();
}

void TFrmMain::tmrCheckUpdateTimer()
{
    tmrCheckUpdate->stop();
    runUpdate(false);
}

void TFrmMain::btnUpdateClick()
{
    runUpdate(false);
}

void TFrmMain::btnForceUpdateClick()
{
    runUpdate(true);
}

void TFrmMain::btnExitClick()
{
    if (!isRunning()) {
        if (Boxes::question(this, QStringLiteral("确认要退出程序吗？"), kCaption) == QMessageBox::Yes)
            close();
        return;
    }
    // Any answer but No sets the abort flag, which downloadAndInstall polls through
    // abortRequested; the window stays until the run returns.
    if (Boxes::question(this, QStringLiteral("文件还没有下载完毕，确认要中断吗？"), kCaption) != QMessageBox::No)
        m_downloader->abortFlag() = true;
}

void TFrmMain::btnConfigClick()
{
    // Hands the update settings path and an input box, prefilled with the current value, to
    // configureUpdateInfoUrl.
    configureUpdateInfoUrl(m_paths.updateSettings(), [this](const QString& current) {
        return Boxes::input(this, QStringLiteral("请输入UpdateInfo.xml的下载路径"), QStringLiteral("URL"), current);
    });
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    if (isRunning()) {
        // The window stays while a run works on it; closing means the question whether to stop.
        event->ignore();
        guarded(this, [this] { btnExitClick(); });
        return;
    }
    // Set only when FormCloseQuery returns normally; if it throws, the lambda ends before the
    // assignment.
    bool closeHandled = false;
    guarded(this, [&] {
        FormCloseQuery();
        closeHandled = true;
    });
    if (!closeHandled) {
        // The replacement could not be prepared: the error was shown, the program and the window stay.
        event->ignore();
        return;
    }
    // The lists are dropped only after a successful query; accepting then hides the window without
    // destroying it.
    FormClose();
    event->accept();
}

void TFrmMain::FormCloseQuery()
{
    // Without a staged self-update closing simply goes on; if replaceSelfByScript throws,
    // m_terminate is not reached and closeEvent keeps the window.
    if (!FUpdateMySelf)
        return;
    // The program file can only be replaced once the program has ended: the script waits for that.
    replaceSelfByScript(m_programPath, stagedProgramPath(m_programPath), m_scriptRunner);
    if (m_terminate)
        m_terminate();
}

void TFrmMain::FormClose()
{
    tmrCheckUpdate->stop();
    FUpdateInfoArr.clear();
    FStartUpArr.clear();
    FKillTaskArr.clear();
}

void TFrmMain::closeFromRun()
{
    // During a run closeEvent would turn a close into the exit question, so the close is only
    // noted, and runUpdate closes once RunGuard has re-enabled the buttons.
    if (isRunning())
        m_closeAfterRun = true;
    else
        close();
}

void TFrmMain::setHint(const QString& text)
{
    lblUpdateHint->setText(text);
    // Repainted at once because the run blocks the event loop between its processEvents calls.
    lblUpdateHint->repaint();
}

void TFrmMain::setProgressMax(qint64 max)
{
    // The bar counts in int; large files are shown in coarser steps.
    m_progressScale = max > INT_MAX ? max / INT_MAX + 1 : 1;
    pbTotal->setMaximum(static_cast<int>(qMax(max, qint64(0)) / m_progressScale));
}

void TFrmMain::setProgressPos(qint64 pos)
{
    // Clamped to 0..maximum, so a negative position or one past the announced size still fits the
    // bar.
    pbTotal->setValue(static_cast<int>(qBound(qint64(0), pos / m_progressScale, qint64(pbTotal->maximum()))));
}

void TFrmMain::writeErrorLog(const QString& text)
{
    ::writeErrorLog(m_paths.errorLog(), text);
}

void TFrmMain::stageFailure(const QString& message)
{
    // The hint that is shown and logged and the question asked are built from the same message;
    // Yes restarts the timer for a new run about a second later, No sets the abort flag.
    const QString hint = updateErrorHint(message);
    setHint(hint);
    writeErrorLog(hint);
    if (Boxes::show(this, kCaption, updateErrorQuestion(message), QMessageBox::Critical,
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        tmrCheckUpdate->start();
    else
        m_downloader->abortFlag() = true;
}

// Returns -1 after a failure that stageFailure has already reported, 0 when the manifest selects
// nothing, and otherwise the number of entries to update; force goes to selectUpdates.
int TFrmMain::loadUpdateInfo(bool force)
{
    try {
        setHint(QStringLiteral("正在升级中，请勿使用软件。。。"));
        FUpdateInfoArr.clear();
        FStartUpArr.clear();
        FKillTaskArr.clear();
        // The staging folder must exist first, since readSignedManifest is given it.
        if (!QDir().mkpath(m_paths.stagingDir()))
            throw std::runtime_error(QStringLiteral("无法创建文件夹 %1").arg(m_paths.stagingDir()).toStdString());
    } catch (const std::exception& e) {
        stageFailure(QString::fromUtf8(e.what()));
        return -1;
    }

    int result = -1;
    try {
        const QByteArray bytes = m_downloader->fetchManifest(mUpdateInfoUrl);
        // Checked against updatePublicKey; a failure in the fetch or the read leaves all three
        // lists as cleared above.
        const UpdateManifest manifest = readSignedManifest(bytes, m_paths.programDir, updatePublicKey(), m_paths.stagingDir());
        FNewUpdateInfoUrl.clear();
        FStartUpArr = manifest.startUpList;
        FKillTaskArr = manifest.killTaskList;
        FUpdateInfoArr = selectUpdates(manifest, force);
        result = static_cast<int>(FUpdateInfoArr.size());
    } catch (const ManifestError& e) {
        // The HTTP client is reset on every manifest failure, so the next run does not reuse it.
        m_downloader->resetHttpClient();
        stageFailure(e.message());
        return -1;
    } catch (const std::exception& e) {
        m_downloader->resetHttpClient();
        stageFailure(QString::fromUtf8(e.what()));
        return -1;
    }

    UpdateRunUi ui;
    ui.processEvents = [] { QCoreApplication::processEvents(); };
    // The listed processes are ended even when nothing is selected, before the count is returned.
    killListedProcesses(FKillTaskArr, ui);
    return result;
}

// A true result is taken by runUpdate as a complete install, after which the window closes.
bool TFrmMain::downloadAndInstall()
{
    UpdateRunUi ui;
    ui.setHint = [this](const QString& text) { setHint(text); };
    ui.showInfo = [this](const QString& text) { Boxes::information(this, text, kCaption); };
    ui.showError = [this](const QString& text) { Boxes::error(this, text, kCaption); };
    ui.processEvents = [] { QCoreApplication::processEvents(); };
    ui.closeWindow = [this] { closeFromRun(); };
    ui.writeLog = [this](const QString& text) { writeErrorLog(text); };
    ui.startUpPrograms = [this] {
        // Each start-up entry is opened as a local file through urlOpener, relative to the program
        // directory handed along.
        return startStartUpPrograms(FStartUpArr, m_paths.programDir,
                                    [](const QString& path) { urlOpener::open(QUrl::fromLocalFile(path)); });
    };
    UpdateDownloader& d = *m_downloader;
    return ::downloadAndInstall(
        FUpdateInfoArr, FKillTaskArr, m_programPath, FUpdateMySelf,
        [this, &d](const QString& url, const QString& staging, bool& retry) {
            // The window is repainted before each file and again after a successful download,
            // because the transfer blocks normal painting.
            repaint();
            const bool ok = d.downloadFile(url, staging, retry);
            if (ok)
                repaint();
            return ok;
        },
        [&d] { return d.abortRequested(); }, ui);
}

void TFrmMain::runUpdate(bool force)
{
    // Reset first, so only a close requested during this run is acted on.
    m_closeAfterRun = false;
    {
        RunGuard guard(btnUpdate, btnForceUpdate, pbTotal);
        // A new run starts without an abort left over from an earlier one.
        m_downloader->abortFlag() = false;
        FIsNeedUpdateIni = false;
        FNewUpdateInfoUrl = mUpdateInfoUrl;
        FNewUpdateDateStr.clear();
        const int count = loadUpdateInfo(force);
        // A count of -1 means the failure was already reported, so nothing more happens here.
        if (count > 0) {
            if (downloadAndInstall()) // the start-up programs were started by the install stage
                closeFromRun();
        } else if (count == 0) {
            setHint(QStringLiteral("当前系统及文件都是最新的，无需更新"));
            Boxes::information(this, QStringLiteral("当前系统及文件都是最新的，无需更新！"), kCaption);
            closeFromRun();
        }
    }
    // Checked only after RunGuard's scope ends: with the buttons enabled again isRunning is false,
    // so close reaches FormCloseQuery instead of the exit question.
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

void askToUpdate(TFrmMain& frmMain, const QString& updateInfoUrl)
{
    // Any answer but Yes leaves the window hidden and the stored address unchanged.
    if (Boxes::question(&frmMain, QStringLiteral("服务器有新版软件,是否更新？"), kCaption) != QMessageBox::Yes)
        return;
    frmMain.setUpdateInfoUrl(updateInfoUrl);
    frmMain.show();
}
