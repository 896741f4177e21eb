#pragma once

#include "core/email/fastEmailPass.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class Browser;
class DBconn;
class RecordGridModel;
struct AppState;

// What the e-mail passes write into the main window, and the box they may show. Whether a pass runs they report
// by their signal runningChanged.
class EmailPassView
{
public:
    virtual ~EmailPassView() = default;
    virtual void log(const QString& text) = 0;
    virtual void setStatus(const QString& text) = 0; // statusLabel
    // statusLabel2 for lane 1, statusLabel3 for lane 4.
    virtual void setLaneStatus(int lane, const QString& text) = 0;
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
    QString laneUrl;         // laneUrl1 / laneUrl4: the website being visited, as its record stores it
    qint64 laneRecord = 0;   // the record being visited (0: none)
    int stepDeadDetect = 0;  // stepDeadDetect / stepDeadDetect4: ticks without a change of state
    int lastStep = 0;        // lastStep1 / lastStep4: the state the previous stall check saw
    // The browser's last load failed, so it shows the engine's error page; that page is never read as
    // the website's (the engine's error pages carry an address of their own).
    bool showsErrorPage = false;
    // The profiles last written for this website: a read that finds the same ones writes nothing.
    SocialProfiles savedSocial;
};

// Every value of the pass besides workMode (2 while the pass holds its clock).
struct EmailPassState
{
    EmailLane lane1;
    EmailLane lane4;
};

// The e-mail pass: each tick of its clock (every 2000 ms from the button's start, in workMode 2) moves two lanes
// through the websites of the store; each lane loads a website, reads its source until addresses turn up (three
// reads), then clicks a contact link and reads once more. Both lanes' browsers report their load ends to the pass
// alike. Source answers carry the ticket of their request; an answer for a ticket the lane has left behind is
// ignored. The collector's "进入map" sets workMode to 1, which suspends a running pass until the button starts a
// new one.
class EmailHarvester : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPassInterval = 2000;
    static constexpr int kFirstTicket = 100;
    static constexpr int kTicketWrap = 90000;
    static constexpr int kNoWebsiteLeft = 99;

    EmailHarvester(AppState& app, DBconn& store, RecordGridModel& grid, EmailPassView& view, Browser& lane1Browser,
                   Browser& lane4Browser, QObject* parent = nullptr);

    const EmailPassState& state() const { return m_state; }
    EmailPassState& state() { return m_state; }
    EmailLane& lane(int from) { return from == 1 ? m_state.lane1 : m_state.lane4; }

    // The clock's interval while the pass runs; shorter only in tests.
    void setPassInterval(int milliseconds) { m_passInterval = milliseconds; }
    const QTimer& clock() const { return m_clock; }
    // The pass holds its clock: from the button's start until the button stops it or 进入map suspends it (also once
    // every website is done). A click on the e-mail button then stops it.
    bool isRunning() const { return m_clock.isActive() && inEmailMode(); }
    // The program ends: no more ticks.
    void shutdown() { m_clock.stop(); }

    // The e-mail button: starts a pass, or stops the running one. Store errors travel to the caller.
    void Button6Click();
    // One tick. A store error of peakOneUrl ends the tick and travels to the caller.
    void processEmail();
    void detectDead();
    // A load end in the lane's browser: the lane is alive, and a loading page is ready to be read.
    void laneLoadEnded(int from, bool ok = true);
    void CallbackGetSource1(const QString& src);
    void CallbackGetSource4(const QString& src);
    // Extracts the page's addresses and stores them for the lane's record; raises store errors.
    void processFromHtml(const QString& src, const QString& url, int from, bool isCompleted);
    void updateTable(const QString& url, const QString& email);

    // The script run in state 5: clicks the last "Contact Us" link (else "Contact" link, else such a p).
    static QString contactLinkScript();

Q_SIGNALS:
    // What the e-mail button says: true when a pass starts; false when it stops, and at every tick once every
    // website is done (the pass keeps its clock until the button stops it).
    void runningChanged(bool running);
    // A tick ended with an error (of the store): its text. The clock does not tick while a receiver shows it.
    void tickFailed(const QString& text);
    // Addresses were stored for the visited record and every other with its website text (and shown in the grid).
    void emailsStored(const QString& website, const QString& emails);

private:
    bool inEmailMode() const;
    void tick();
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
    QTimer m_clock;
};

// The e-mail button running the fast pass (FastEmailPass) instead: the same status lines ("待采集数据：…条",
// "正在采集：" in statusLabel2 for fetched sites and statusLabel3 for sites in a browser lane, "采集完成"), running
// reports, grid column and empty-store box as the browser pass. It has no clock and leaves workMode alone.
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

Q_SIGNALS:
    // True when a run starts, false when it ends or is stopped.
    void runningChanged(bool running);
    // Addresses were stored for every record of a website (and shown in the grid).
    void emailsStored(const QString& website, const QString& emails);

private:
    DBconn& m_store;
    RecordGridModel& m_grid;
    EmailPassView& m_view;
    FastEmailPass m_pass;
};
