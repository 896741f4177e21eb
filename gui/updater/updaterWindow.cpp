/*
 * Shows an UpdateRunner's run in the updater window. The constructor builds the fixed controls;
 * showRunner gives the runner dialogs, a file opener and the browser user agent, and binds its
 * signals to the hint, the progress bar, the run buttons, the timer and close. The window keeps no
 * run state of its own: its handlers forward to the runner, and setRunning toggles the buttons
 * that isRunning reads. Texts go through QCoreApplication::translate in the TFrmMain context. The
 * destructor takes the dialogs and file opener back, so the runner can outlive the window.
 */
#include "gui/updater/updaterWindow.h"

#include "core/base/Paths.h"
#include "core/updater/downloads.h"
#include "core/updater/UpdateInfo.h"
#include "core/updater/updateRunner.h"
#include "gui/widgets/Boxes.h"
#include "gui/widgets/urlOpener.h"
#include "gui/widgets/windowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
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

// Read when a box is shown, so that it is in the language installed by then.
QString boxCaption()
{
    return QCoreApplication::translate("TFrmMain", "系统提示");
}

// Sets the object name and returns the same widget, so creating and naming fit in one expression.
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The picture on the window's left side.
QPixmap sidePicture()
{
    QPixmap pixmap(115, 229);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 0, 229);
    g.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
    g.setColorAt(1, QColor(0x0b, 0x2c, 0x55));
    p.fillRect(pixmap.rect(), g);
    p.setPen(QColor(255, 255, 255, 60));
    // Six translucent circles step up and to the right while growing, from radius 30 at (20, 180)
    // to radius 60 at (95, 70).
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPoint(20 + i * 15, 180 - i * 22), 30 + i * 6, 30 + i * 6);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    // Translated when the picture is drawn, so the label is in the language installed at
    // construction.
    p.drawText(QRect(0, 40, 115, 40), Qt::AlignCenter, QCoreApplication::translate("TFrmMain", "升级"));
    return pixmap;
}

} // namespace

// The runner is held by reference and has to outlive this window; the destructor clears what
// showRunner gave it.
TFrmMain::TFrmMain(const Paths& paths, UpdateRunner& runner, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_paths(paths), m_runner(runner)
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QCoreApplication::translate("TFrmMain", "软件升级"));
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(13);
    setFont(font);
    setWindowIcon(QIcon(sidePicture().copy(30, 20, 56, 56)));
    placeCentred(this, 453, 229);
    setFixedSize(size());
    buildControls();
    // showRunner comes after buildControls because it connects runner signals to tmrCheckUpdate.
    showRunner();
}

TFrmMain::~TFrmMain()
{
    // The boxes belong to this window; a run without it asks nothing.
    m_runner.setDialogs({});
    m_runner.setFileOpener({});
}

void TFrmMain::buildControls()
{
    imgMain = named(new QLabel(this), "imgMain");
    imgMain->setGeometry(0, 0, 115, 229);
    imgMain->setPixmap(sidePicture());

    Panel1 = named(new QFrame(this), "Panel1");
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
    Panel2->setGeometry(0, 229 - 93, Panel1->width(), 93);
    Panel2->setFrameShape(QFrame::NoFrame);

    Label3 = named(new QLabel(QCoreApplication::translate("TFrmMain", "下载进度"), Panel2), "Label3");
    Label3->setGeometry(-1, 3, 59, 21);
    Label3->setAlignment(Qt::AlignCenter);

    pbTotal = named(new QProgressBar(Panel2), "pbTotal");
    pbTotal->setGeometry(57, 4, 276, 17);
    // This 0..6 range holds only until progressMaximumChanged arrives.
    pbTotal->setRange(0, 6);
    pbTotal->setValue(0);
    pbTotal->setTextVisible(false);

    btnUpdate = named(new QPushButton(QCoreApplication::translate("TFrmMain", "检查更新"), Panel2), "btnUpdate");
    btnUpdate->setGeometry(60, 40, 75, 25);
    btnUpdate->hide();
    btnExit = named(new QPushButton(QCoreApplication::translate("TFrmMain", "退出"), Panel2), "btnExit");
    btnExit->setGeometry(240, 40, 75, 25);
    btnExit->hide();
    btnForceUpdate =
        named(new QPushButton(QCoreApplication::translate("TFrmMain", "强制更新"), Panel2), "btnForceUpdate");
    btnForceUpdate->setGeometry(150, 40, 75, 25);
    btnForceUpdate->hide();

    tmrCheckUpdate = named(new QTimer(this), "tmrCheckUpdate");
    // One second between showing and the first run; the handler stops the timer, so each start
    // gives one run.
    tmrCheckUpdate->setInterval(1000);

    btnConfig = named(new QToolButton(this), "btnConfig");
    btnConfig->setGeometry(-4, 210, 23, 22);
    btnConfig->setAutoRaise(true);
    btnConfig->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnConfig->setToolTip(QCoreApplication::translate("TFrmMain", "配置"));
    btnConfig->raise();

    // Each handler runs inside guarded with this window; closeEvent relies on that to catch a
    // failing close query.
    connect(tmrCheckUpdate, &QTimer::timeout, this, [this] { guarded(this, [this] { tmrCheckUpdateTimer(); }); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnUpdateClick(); }); });
    connect(btnForceUpdate, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnForceUpdateClick(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnExitClick(); }); });
    connect(btnConfig, &QToolButton::clicked, this, [this] { guarded(this, [this] { btnConfigClick(); }); });
}

// The run's state lives in the runner; the window turns what it says into its controls and boxes.
void TFrmMain::showRunner()
{
    UpdateRunDialogs dialogs;
    dialogs.showInformation = [this](const QString& text) { Boxes::information(this, text, boxCaption()); };
    dialogs.showError = [this](const QString& text) { Boxes::error(this, text, boxCaption()); };
    // True only for a Yes answer, so closing the box counts as No.
    dialogs.askToContinue = [this](const QString& text) {
        return Boxes::show(this, boxCaption(), text, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    dialogs.askFtpPassword = [this] {
        return Boxes::input(this, QCoreApplication::translate("TFrmMain", "输入框"),
                            QCoreApplication::translate("TFrmMain", "请输入登陆ftp密码"), QString(), true);
    };
    m_runner.setDialogs(std::move(dialogs));
    m_runner.setFileOpener([](const QString& path) { urlOpener::open(QUrl::fromLocalFile(path)); });
    // The user agent of the program's own browser engine.
    m_runner.downloader().setUserAgentSource(
        [] { return QWebEngineProfile::defaultProfile()->httpUserAgent().toUtf8(); });

    connect(&m_runner, &UpdateRunner::hintChanged, this, &TFrmMain::setHint);
    connect(&m_runner, &UpdateRunner::progressMaximumChanged, this, &TFrmMain::setProgressMax);
    connect(&m_runner, &UpdateRunner::progressValueChanged, this, &TFrmMain::setProgressPos);
    connect(&m_runner, &UpdateRunner::runningChanged, this, &TFrmMain::setRunning);
    // A new run is asked for by restarting the timer, so it starts about a second later from the
    // event loop through tmrCheckUpdateTimer as a non-forced run.
    connect(&m_runner, &UpdateRunner::newRunRequested, tmrCheckUpdate, qOverload<>(&QTimer::start));
    // Goes through closeEvent, which asks the exit question instead if the buttons are still
    // disabled.
    connect(&m_runner, &UpdateRunner::closeRequested, this, &QWidget::close);
}

void TFrmMain::setUpdateInfoUrl(const QString& url)
{
    m_runner.setUpdateInfoUrl(url);
}

QString TFrmMain::updateInfoUrl() const
{
    return m_runner.updateInfoUrl();
}

bool TFrmMain::isRunning() const
{
    // Reads the button state set by setRunning, so it is true from runningChanged(true) until
    // runningChanged(false).
    return !(btnUpdate->isEnabled() && btnForceUpdate->isEnabled());
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a show requested by the program starts the timer; a show event from the window system
    // starts no run.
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
        if (Boxes::question(this, QCoreApplication::translate("TFrmMain", "确认要退出程序吗？"), boxCaption()) ==
            QMessageBox::Yes)
            close();
        return;
    }
    // Any answer but No asks the runner to abort; the window stays until the runner reports the
    // run over.
    if (Boxes::question(this, QCoreApplication::translate("TFrmMain", "文件还没有下载完毕，确认要中断吗？"),
                        boxCaption()) != QMessageBox::No)
        m_runner.abort();
}

void TFrmMain::btnConfigClick()
{
    // Hands the update settings path and an input box, prefilled with the current value, to
    // configureUpdateInfoUrl.
    configureUpdateInfoUrl(m_paths.updateSettings(), [this](const QString& current) {
        return Boxes::input(this, QCoreApplication::translate("TFrmMain", "请输入UpdateInfo.xml的下载路径"),
                            QStringLiteral("URL"), current);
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
    // Set only when FormCloseQuery returns normally; a throw ends the lambda before the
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
    FormClose();
    event->accept();
}

void TFrmMain::FormCloseQuery()
{
    // If this throws, the lambda in closeEvent stops early and the window is kept open.
    m_runner.handOverSelfReplacement();
}

void TFrmMain::FormClose()
{
    tmrCheckUpdate->stop();
    // Lists are cleared only after a successful query, just before the window hides.
    m_runner.clearLists();
}

void TFrmMain::setHint(const QString& text)
{
    lblUpdateHint->setText(text);
    // Repainted at once because a run can block the event loop between its processEvents calls.
    lblUpdateHint->repaint();
}

// A run holds the busy cursor and disables the run buttons; both are given back on every way out.
void TFrmMain::setRunning(bool running)
{
    // The buttons and the cursor change together with the runner's running state, which is the
    // only thing isRunning sees.
    btnUpdate->setEnabled(!running);
    btnForceUpdate->setEnabled(!running);
    if (running)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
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
    m_runner.writeErrorLog(text);
}

int TFrmMain::loadUpdateInfo(bool force)
{
    return m_runner.loadUpdateInfo(force);
}

bool TFrmMain::downloadAndInstall()
{
    return m_runner.downloadAndInstall();
}

void TFrmMain::runUpdate(bool force)
{
    m_runner.runUpdate(force);
}

void askToUpdate(TFrmMain& frmMain, const QString& updateInfoUrl)
{
    // Any answer but Yes leaves the window hidden and the runner's address unchanged.
    if (Boxes::question(&frmMain, QCoreApplication::translate("TFrmMain", "服务器有新版软件,是否更新？"),
                        boxCaption()) != QMessageBox::Yes)
        return;
    frmMain.setUpdateInfoUrl(updateInfoUrl);
    frmMain.show();
}

void tellToUpdateByPackageManager(QWidget* parent, const QString& newVersion)
{
    // Only names the newer version; no run is started and no updater window is involved.
    Boxes::information(
        parent,
        QCoreApplication::translate("TFrmMain", "发现新版本 %1，请通过系统的软件包管理器更新。").arg(newVersion),
        boxCaption());
}
