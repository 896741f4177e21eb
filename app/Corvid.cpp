#include "app/Corvid.h"

#include "core/base/MyFunction.h"
#include "core/base/appSettings.h"
#include "core/collect/dituGoogle.h"
#include "core/Domain.h"
#include "core/email/emailHarvester.h"
#include "core/email/emailVerdicts.h"
#include "core/store/recordGridModel.h"
#include "core/updater/checkUpdate.h"
#include "core/updater/updateRun.h"
#include "core/updater/updateRunner.h"
#include "gui/browser/BrowserRuntime.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/collect/collectorWindow.h"
#include "gui/email/fastPassLanes.h"
#include "gui/email/hiddenLoaderWindow.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/updater/updaterWindow.h"
#include "gui/widgets/Boxes.h"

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
    m_form2 = std::make_unique<TForm2>(*m_domain);
    m_form1 = std::make_unique<TForm1>(m_state, m_paths, m_runtime->collectorProfile(), m_domain->tobjGoogle());
    m_form5 = std::make_unique<TForm5>(m_paths);
    m_form4 = std::make_unique<TForm4>(m_paths, m_runtime->loaderProfile());
    m_updateRun = std::make_unique<UpdateRunner>(m_paths);
    m_frmMain = std::make_unique<TFrmMain>(m_paths, *m_updateRun);
    wireWindows();
    makeEmailPass();
    // Every window exists, so the check's question can be asked whenever its answer comes.
    if (MyFunction::editionId() == QLatin1String("corvid"))
        startUpdateCheck();
}

void Corvid::wireWindows()
{
    TForm2* form2 = m_form2.get();
    TForm1* form1 = m_form1.get();
    TOBJGoogle* tobjGoogle = &m_domain->tobjGoogle();
    form2->setCollectorWindow(form1);
    form2->setSettingsDialog(m_form5.get());
    // Auto paging turns the collector's result pages while the program collects from the map.
    tobjGoogle->startPaging(m_state, *form1->browser());
    // What the collector and the hidden loader report goes to the main window's status lines.
    QObject::connect(form1, &TForm1::collectionStarting, form2, &TForm2::clearStatusLabels);
    QObject::connect(form1, &TForm1::statusText, form2, &TForm2::setStatus);
    QObject::connect(m_form4.get(), &TForm4::statusText, form2, &TForm2::setStatus);
    // On a team store a lost connection fails the page being taken in; the user sees why (the next page
    // connects again). A local store keeps its quiet behaviour.
    if (m_domain->dbconn().isServer())
        QObject::connect(tobjGoogle, &TOBJGoogle::fetchFailed, form2, [form2](const QString&, const QString& reason) {
            form2->setStatus(QCoreApplication::translate("Corvid", "数据服务器出错：") + reason);
        });
    QObject::connect(form2, &TForm2::emailButtonClicked, form2, [this] { emailButtonClicked(); });
    QObject::connect(form2, &TForm2::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void Corvid::makeEmailPass()
{
    TForm2* form2 = m_form2.get();
    m_emailPass = std::make_unique<EmailHarvester>(m_state, m_domain->dbconn(), m_domain->grid(), *form2,
                                                   *m_form1->browser(), *m_form4->browser());
    EmailHarvester* pass = m_emailPass.get();
    QObject::connect(pass, &EmailHarvester::runningChanged, form2, &TForm2::showEmailPassRunning);
    // A store error shows the standard error box; the pass's clock keeps running.
    QObject::connect(pass, &EmailHarvester::tickFailed, form2, [form2](const QString& text) { Boxes::error(form2, text); });
    QObject::connect(form2, &TForm2::closed, pass, &EmailHarvester::shutdown);
    QObject::connect(pass, &EmailHarvester::emailsStored, form2,
                     [this](const QString& website, const QString& emails) { checkStoredEmails(website, emails); });
}

void Corvid::checkStoredEmails(const QString& website, const QString& emails)
{
    if (!readAppSetting(m_paths, appSetting::checkEmailDomains))
        return;
    MailCheckOptions options = mailCheckSettings(m_paths);
    // A server changed in the settings is taken up once the checks under the old one are done.
    if (m_verdicts && options.server != m_verdictServer && m_verdicts->pending() == 0)
        m_verdicts.reset();
    if (!m_verdicts) {
        m_verdictServer = options.server;
        m_verdicts = std::make_unique<EmailVerdicts>(m_domain->dbconn(), options);
        TForm2* form2 = m_form2.get();
        if (!m_verdicts->setupError().isEmpty())
            form2->setStatus(QCoreApplication::translate("Corvid", "邮箱域名检查：") + m_verdicts->setupError());
        QObject::connect(m_verdicts.get(), &EmailVerdicts::storeFailed, form2, [form2](const QString& text) {
            form2->setStatus(QCoreApplication::translate("Corvid", "保存邮箱检查结果出错：") + text);
        });
        RecordGridModel* grid = &m_domain->grid();
        QObject::connect(m_verdicts.get(), &EmailVerdicts::verdictStored, grid,
                         [grid](const QString& site, const QString& list, const EmailListVerdict& verdict) {
                             grid->setEmailVerdict(site, list, verdict.statesValue(), verdict.labelsValue());
                         });
    }
    m_verdicts->checkWebsite(website, emails);
}

FastEmailButton& Corvid::fastPass()
{
    if (!m_fastEmail) {
        m_fastLanes = std::make_unique<HiddenBrowserLanes>();
        m_fastEmail = std::make_unique<FastEmailButton>(m_domain->dbconn(), m_domain->grid(), *m_form2,
                                                        m_fastLanes->factory());
        QObject::connect(m_fastEmail.get(), &FastEmailButton::runningChanged, m_form2.get(),
                         &TForm2::showEmailPassRunning);
        QObject::connect(m_fastEmail.get(), &FastEmailButton::emailsStored, m_form2.get(),
                         [this](const QString& website, const QString& emails) { checkStoredEmails(website, emails); });
    }
    return *m_fastEmail;
}

void Corvid::emailButtonClicked()
{
    guarded(m_form2.get(), [this] {
        // A running pass is stopped by the button whatever the settings say now.
        if (m_fastEmail && m_fastEmail->isRunning())
            m_fastEmail->click();
        else if (!m_emailPass->isRunning() && readAppSetting(m_paths, appSetting::fastEmail))
            fastPass().click();
        else
            m_emailPass->Button6Click();
    });
}

CheckUpdateThread* Corvid::checkUpdateThread() const
{
    return m_checkUpdate.data();
}

void Corvid::startUpdateCheck()
{
    auto* check = new CheckUpdateThread(defaultUpdateInfoUrl(), m_state.currentVersion);
    check->setErrorLog(m_paths.errorLog());
    // The answer comes on the main thread; it is dropped with the updater window at the program's end.
    QObject::connect(check, &CheckUpdateThread::updateAvailable, m_frmMain.get(),
                     [this](const QString& url, const QString& version) { updateAvailable(url, version); },
                     Qt::QueuedConnection);
    m_checkUpdate = check;
    check->start();
}

void Corvid::updateAvailable(const QString& updateInfoUrl, const QString& newVersion)
{
    if (m_paths.installed)
        tellToUpdateByPackageManager(m_form2.get(), newVersion);
    else
        askToUpdate(*m_frmMain, updateInfoUrl);
}

Corvid::~Corvid()
{
    // A check still running is stopped (its wait or fetch ends soon) before any window goes.
    if (CheckUpdateThread* check = m_checkUpdate.data()) {
        check->stop();
        check->wait();
        delete check;
    }
    // Windows (and the browser pages in them) go first, in reverse order of creation, then the profile. The
    // passes go before the browsers they drive; the fast pass's pages before their profile.
    m_frmMain.reset();
    m_fastEmail.reset();
    m_fastLanes.reset();
    m_emailPass.reset();
    m_verdicts.reset();
    m_form4.reset();
    m_form5.reset();
    m_form1.reset();
    m_form2.reset();
    m_runtime.reset();
    m_domain.reset();
}
