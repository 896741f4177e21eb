#include "app/Corvid.h"

#include "core/collect/dituGoogle.h"
#include "core/Domain.h"
#include "core/email/emailHarvester.h"
#include "core/updater/checkUpdate.h"
#include "core/updater/updateRunner.h"
#include "gui/browser/BrowserRuntime.h"
#include "gui/collect/collectorWindow.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/email/hiddenLoaderWindow.h"
#include "gui/updater/updaterWindow.h"

#include <QCoreApplication>

void prepareBrowserEngine()
{
    // No remote debugging, whatever the environment says.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    BrowserRuntime::registerSchemes();
}

Corvid::Corvid(const Paths& paths)
    : m_paths(paths)
    , m_domain(std::make_unique<Domain>(m_state, m_paths))
    , m_runtime(std::make_unique<BrowserRuntime>(m_paths))
{
    m_form2 = std::make_unique<TForm2>(
        *m_domain, [this](const QString& url, const QString& version) { startUpdateCheck(url, version); });
    m_form1 = std::make_unique<TForm1>(m_state, m_paths, m_runtime->collectorProfile(), m_domain->tobjGoogle());
    m_form5 = std::make_unique<TForm5>(m_paths);
    m_form4 = std::make_unique<TForm4>(m_paths, m_runtime->loaderProfile());
    m_updateRun = std::make_unique<UpdateRunner>(m_paths);
    m_frmMain = std::make_unique<TFrmMain>(m_paths, *m_updateRun);
    // The check may ask its question only now that the updater window exists.
    if (m_checkUpdate)
        m_checkUpdate->allowPrompt();
    m_form2->setCollectorWindow(m_form1.get());
    m_form2->setSettingsDialog(m_form5.get());
    TForm2* form2 = m_form2.get();
    TForm1* form1 = m_form1.get();
    TOBJGoogle* tobjGoogle = &m_domain->tobjGoogle();
    m_form2->setPagingTick([tobjGoogle, form1] { tobjGoogle->processDitu(*form1->browser(), form1->autoPaging()); });
    // What the collector and the hidden loader report goes to the main window's status lines.
    QObject::connect(form1, &TForm1::collectionStarting, form2, &TForm2::clearStatusLabels);
    QObject::connect(form1, &TForm1::statusText, form2, &TForm2::setStatus);
    QObject::connect(m_form4.get(), &TForm4::statusText, form2, &TForm2::setStatus);
    // On a team store a lost connection fails the page being taken in; the user sees why (the next page
    // connects again). A local store keeps its quiet behaviour.
    if (m_domain->dbconn().isServer())
        QObject::connect(tobjGoogle, &TOBJGoogle::fetchFailed, form2, [form2](const QString&, const QString& reason) {
            form2->setStatus(QStringLiteral("数据服务器出错：") + reason);
        });

    // The e-mail pass: lane 1 in the collector's browser, lane 4 in the hidden loader's; the main window is its view.
    m_emailPass = std::make_unique<EmailHarvester>(m_state, m_domain->dbconn(), m_domain->grid(), *m_form2,
                                                   *m_form1->browser(), *m_form4->browser());
    EmailHarvester* pass = m_emailPass.get();
    m_form4->setEmailPass(pass);
    m_form2->setEmailButtonHandler([pass] { pass->Button6Click(); });
    m_form2->setEmailTick([this, form2, pass] {
        // A store error shows the standard error box and the timer keeps running; a tick that comes
        // while that box is open does nothing, so boxes do not pile up.
        if (m_emailTickRunning)
            return;
        m_emailTickRunning = true;
        guarded(form2, [pass] { pass->processEmail(); });
        m_emailTickRunning = false;
    });
    QObject::connect(m_form2.get(), &TForm2::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

CheckUpdateThread* Corvid::checkUpdateThread() const
{
    return m_checkUpdate.data();
}

void Corvid::startUpdateCheck(const QString& updateInfoUrl, const QString& currentVersion)
{
    auto* check =
        new CheckUpdateThread(updateInfoUrl, currentVersion, [this](const QString& url, const QString& version) {
            if (!m_frmMain)
                return;
            if (m_paths.installed)
                tellToUpdateByPackageManager(m_form2.get(), version);
            else
                askToUpdate(*m_frmMain, url);
        });
    check->setErrorLog(m_paths.errorLog());
    m_checkUpdate = check;
    check->start();
}

Corvid::~Corvid()
{
    // A check still running is stopped (its wait, fetch or question hand-over ends soon) before any window goes.
    if (CheckUpdateThread* check = m_checkUpdate.data()) {
        check->stop();
        check->wait();
        delete check;
    }
    // Windows (and the browser pages in them) go first, in reverse order of creation, then the profile.
    m_frmMain.reset();
    m_form4->setEmailPass(nullptr);
    m_emailPass.reset();
    m_form4.reset();
    m_form5.reset();
    m_form1.reset();
    m_form2.reset();
    m_runtime.reset();
    m_domain.reset();
}
