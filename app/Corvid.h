#pragma once

#include "core/base/AppState.h"
#include "core/base/Paths.h"

#include <QPointer>

#include <memory>

class BrowserRuntime;
class EmailHarvester;
class EmailVerdicts;
class FastEmailButton;
class HiddenBrowserLanes;
class Domain;
class CheckUpdateThread;
class TForm1;
class TForm2;
class TForm4;
class TForm5;
class TFrmMain;
class UpdateRunner;

// Sets what the browser engine reads from the environment; runs before the application object exists.
void prepareBrowserEngine();

// The running program. It owns the domain (the record store, the grid's data, intake, the collection
// coordinator and its paging clock), creates the five windows in the order the rest of the program relies on,
// handing each the pieces it shows or drives, then makes the e-mail passes and starts the update check, and wires
// what each reports to the windows. The e-mail button's click comes here: it goes to the pass that runs, else to
// the one the settings choose. The addresses either pass stores are checked in the background (the settings'
// 检查邮箱域名) and their states shown on the grid's e-mail cells. Only the main window is shown; the others are hidden (closing them only hides them
// again). Destroying this object stops the check and closes the windows and their browsers before the domain and
// the profiles they live in.
class Corvid
{
public:
    explicit Corvid(const Paths& paths);
    ~Corvid();
    Corvid(const Corvid&) = delete;
    Corvid& operator=(const Corvid&) = delete;

    AppState& state() { return m_state; }
    const Paths& paths() const { return m_paths; }
    Domain& domain() { return *m_domain; }

    TForm2* Form2() const { return m_form2.get(); }
    TForm1* Form1() const { return m_form1.get(); }
    TForm5* Form5() const { return m_form5.get(); }
    TForm4* Form4() const { return m_form4.get(); }
    TFrmMain* FrmMain() const { return m_frmMain.get(); }
    // The browser pass: lane 1 in the collector's browser, lane 4 in the hidden loader's.
    EmailHarvester* emailPass() const { return m_emailPass.get(); }
    // The fast pass, made when the e-mail button first runs it (else null).
    FastEmailButton* fastEmailPass() const { return m_fastEmail.get(); }

    // The background version check of this start, while it runs.
    CheckUpdateThread* checkUpdateThread() const;

private:
    void wireWindows();
    void makeEmailPass();
    void emailButtonClicked();
    void checkStoredEmails(const QString& website, const QString& emails);
    FastEmailButton& fastPass();
    void startUpdateCheck();
    void updateAvailable(const QString& updateInfoUrl, const QString& newVersion);

    AppState m_state;
    Paths m_paths;
    std::unique_ptr<Domain> m_domain;
    std::unique_ptr<BrowserRuntime> m_runtime;
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm5> m_form5;
    std::unique_ptr<TForm4> m_form4;
    std::unique_ptr<UpdateRunner> m_updateRun; // shown by FrmMain
    std::unique_ptr<TFrmMain> m_frmMain;
    std::unique_ptr<EmailHarvester> m_emailPass;
    // The fast pass's browser lanes outlive its pages.
    std::unique_ptr<HiddenBrowserLanes> m_fastLanes;
    std::unique_ptr<FastEmailButton> m_fastEmail;
    // The mail-domain check of what both passes store, made when first needed, with the DNS server it was made for.
    std::unique_ptr<EmailVerdicts> m_verdicts;
    QString m_verdictServer;
    QPointer<CheckUpdateThread> m_checkUpdate;
};
