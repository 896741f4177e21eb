#pragma once

#include "core/email/fastEmailPass.h"

#include <QObject>
#include <QString>

#include <memory>

class Browser;
class DBconn;
class RecordGridModel;
struct AppState;

// What the e-mail pass writes into the main window, and the box it may show.
class EmailPassView
{
public:
    virtual ~EmailPassView() = default;
    virtual void log(const QString& text) = 0;
    virtual void setStatus(const QString& text) = 0; // statusLabel
    // statusLabel2 for lane 1, statusLabel3 for lane 4.
    virtual void setLaneStatus(int lane, const QString& text) = 0;
    virtual QString emailButtonCaption() const = 0;
    virtual void setEmailButtonCaption(const QString& caption) = 0;
    virtual void setTimerInterval(int milliseconds) = 0;
    // "请先打开浏览器采集数据，完了再采集邮箱", captioned "提示", owned by the collector window.
    virtual void showEmptyStoreBox(const QString& text) = 0;
};

// The state of one lane of the e-mail pass; lane 1 runs in the collector's browser, lane 4 in the
// hidden page loader's.
struct EmailLane
{
    int step = 0;            // step1 / step4: 0 never started, 1 take next website, 2 loading, 3 read,
                             // 5 click a contact link, 6 final read, 99 no website left, 100..89999 a ticket
    int ticket = 100;        // ticket1 / ticket4: the last source-request ticket issued
    int retryCount = 0;      // retryCount1 / retryCount4: reads of this website that found nothing
    bool finalRead = false;  // finalRead1 / finalRead4: the pending read follows the contact-link click
    QString laneUrl;         // laneUrl1 / laneUrl4: the website being visited
    int stepDeadDetect = 0;  // stepDeadDetect / stepDeadDetect4: ticks without a change of state
    int lastStep = 0;        // lastStep1 / lastStep4: the state the previous stall check saw
    // The browser's last load failed, so it shows the engine's error page; that page is never read as
    // the website's (the engine's error pages carry an address of their own).
    bool showsErrorPage = false;
    // The profiles last written for this website: a read that finds the same ones writes nothing.
    SocialProfiles savedSocial;
};

// Every value of the pass besides workMode (which the main window's timer dispatches on).
struct EmailPassState
{
    EmailLane lane1;
    EmailLane lane4;
};

// The e-mail pass: each tick of the main window's timer (in workMode 2) moves two lanes through the
// websites of the store; each lane loads a website, reads its source until addresses turn up (three
// reads), then clicks a contact link and reads once more. Source answers carry the ticket of their
// request; an answer for a ticket the lane has left behind is ignored.
class EmailHarvester : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPassInterval = 2000;
    static constexpr int kIdleInterval = 3000;
    static constexpr int kFirstTicket = 100;
    static constexpr int kTicketWrap = 90000;
    static constexpr int kNoWebsiteLeft = 99;

    EmailHarvester(AppState& app, DBconn& store, RecordGridModel& grid, EmailPassView& view, Browser& lane1Browser,
                   Browser& lane4Browser, QObject* parent = nullptr);

    const EmailPassState& state() const { return m_state; }
    EmailPassState& state() { return m_state; }
    EmailLane& lane(int from) { return from == 1 ? m_state.lane1 : m_state.lane4; }

    // The timer interval while the pass runs; shorter only in tests.
    void setPassInterval(int milliseconds) { m_passInterval = milliseconds; }

    // The e-mail button: starts a pass, or stops the running one. Store errors travel to the caller.
    void Button6Click();
    // One tick. A store error of peakOneUrl ends the tick and travels to the caller.
    void processEmail();
    void detectDead();
    // A load end in the lane's browser: the lane is alive, and a loading page is ready to be read.
    void laneLoadEnded(int from, bool ok = true);
    void CallbackGetSource1(const QString& src);
    void CallbackGetSource4(const QString& src);
    // Extracts the page's addresses and stores them; raises store errors.
    void processFromHtml(const QString& src, const QString& url, int from, bool isCompleted);
    void updateTable(const QString& url, const QString& email);

    // The script run in state 5: clicks the last "Contact Us" link (else "Contact" link, else such a p).
    static QString contactLinkScript();

private:
    Browser& browser(int from) { return from == 1 ? m_lane1Browser : m_lane4Browser; }
    void laneSteps(int from);
    void issueTicket(EmailLane& lane);
    void requestSource(int from);
    void callbackGetSource(int from, const QString& src);

    AppState& m_app;
    DBconn& m_store;
    RecordGridModel& m_grid;
    EmailPassView& m_view;
    Browser& m_lane1Browser;
    Browser& m_lane4Browser;
    EmailPassState m_state;
    int m_passInterval = kPassInterval;
};

// The e-mail button running the fast pass (FastEmailPass) instead: the same status lines ("待采集数据：…条",
// "正在采集：" in statusLabel2 for fetched sites and statusLabel3 for sites in a browser lane, "采集完成"), button
// captions, grid column and empty-store box as the browser pass. It takes no part in the main window's timer.
class FastEmailButton : public QObject
{
    Q_OBJECT
public:
    FastEmailButton(DBconn& store, RecordGridModel& grid, EmailPassView& view, BrowserFactory lanes,
                    FastEmailOptions options = {}, QObject* parent = nullptr);
    ~FastEmailButton() override;

    // Starts a run over every pending record, or stops the running one.
    void click();
    bool isRunning() const { return m_pass.isRunning(); }
    FastEmailPass& pass() { return m_pass; }

private:
    DBconn& m_store;
    RecordGridModel& m_grid;
    EmailPassView& m_view;
    FastEmailPass m_pass;
};
