#include "core/email/emailHarvester.h"

#include "core/base/MyFunction.h"

#include "core/base/AppState.h"
#include "core/base/Browser.h"
#include "core/base/webAddress.h"
#include "core/store/DBconn.h"
#include "core/email/emailExtraction.h"
#include "core/store/recordGridModel.h"
#include "core/email/socialLinks.h"
#include "core/store/StoreError.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

void fillGridColumn(RecordGridModel& grid, const QString& url, const QString& email);

// A website as the lane lines show it: a stored website may hold line ends, tabs and other control characters.
QString shownWebsite(const QString& website)
{
    QString shown;
    shown.reserve(website.size());
    for (const QChar ch : website)
        if (ch.category() != QChar::Other_Control && ch.category() != QChar::Other_Format &&
            ch != QChar::LineSeparator && ch != QChar::ParagraphSeparator)
            shown += ch;
    return shown.trimmed();
}

// Both passes start alike: an empty store is refused with the box, else the status lines are cleared.
bool readyToStart(DBconn& store, EmailPassView& view)
{
    if (store.getTotalCountDitudata() == 0) {
        view.showEmptyStoreBox(QCoreApplication::translate("EmailPass", "请先打开浏览器采集数据，完了再采集邮箱"));
        return false;
    }
    view.setStatus(QString());
    view.setLaneStatus(1, QString());
    view.setLaneStatus(4, QString());
    return true;
}

// Both passes end alike when every website has been visited.
void showFinished(EmailPassView& view)
{
    view.setStatus(QCoreApplication::translate("EmailPass", "采集完成"));
    view.setLaneStatus(1, QString());
    view.setLaneStatus(4, QString());
}

} // namespace

EmailHarvester::EmailHarvester(AppState& app, DBconn& store, RecordGridModel& grid, EmailPassView& view,
                               Browser& lane1Browser, Browser& lane4Browser, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_store(store)
    , m_grid(grid)
    , m_view(view)
    , m_lane1Browser(lane1Browser)
    , m_lane4Browser(lane4Browser)
{
    // The lanes' browsers belong to the collector and the hidden loader, whose own load-end handlers only inject
    // the page library.
    connect(&m_lane1Browser, &Browser::loadEnded, this, [this](const QUrl&, bool ok) { laneLoadEnded(1, ok); });
    connect(&m_lane4Browser, &Browser::loadEnded, this, [this](const QUrl&, bool ok) { laneLoadEnded(4, ok); });
    connect(&m_clock, &QTimer::timeout, this, [this] { tick(); });
}

bool EmailHarvester::inEmailMode() const
{
    return m_app.workMode == AppState::EmailPass;
}

void EmailHarvester::Button6Click()
{
    if (!readyToStart(m_store, m_view))
        return;
    if (!inEmailMode()) {
        // Idle, map collection, or a pass 进入map suspended: a new pass.
        m_state.lane1.step = 1;
        m_state.lane4.step = 1;
        m_app.workMode = AppState::EmailPass;
        m_clock.start(m_passInterval);
        m_state.lane1.retryCount = 0;
        m_state.lane4.retryCount = 0;
        Q_EMIT runningChanged(true);
    } else {
        m_app.workMode = AppState::MapCollection;
        m_clock.stop();
        Q_EMIT runningChanged(false);
    }
}

void EmailHarvester::tick()
{
    if (!inEmailMode()) {
        // 进入map took the program back to map collection: the pass rests until the button starts a new one.
        m_clock.stop();
        return;
    }
    // An error is shown (in a box) within the tick; the clock does not fire again until the tick returns, so
    // boxes do not pile up, and it keeps running afterwards.
    try {
        processEmail();
    } catch (const std::exception& e) {
        Q_EMIT tickFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT tickFailed(QCoreApplication::translate("EmailPass", "未知错误"));
    }
}

void EmailHarvester::processEmail()
{
    EmailLane& l1 = m_state.lane1;
    EmailLane& l4 = m_state.lane4;
    m_view.log(QStringLiteral("step14=%1 %2 retryCount14=%3 %4").arg(l1.step).arg(l4.step).arg(l1.retryCount).arg(l4.retryCount));
    if (l1.step == kNoWebsiteLeft && l4.step == kNoWebsiteLeft) {
        showFinished(m_view);
        Q_EMIT runningChanged(false);
        return;
    }
    detectDead();
    laneSteps(1);
    laneSteps(4);
}

void EmailHarvester::laneSteps(int from)
{
    EmailLane& lane = this->lane(from);
    if (lane.step == 1) {
        // The lane is done with its previous website: on a team store its claim ends.
        if (lane.laneRecord != 0)
            m_store.recordDone(lane.laneRecord);
        lane.laneRecord = 0;
        lane.step = 2;
        lane.retryCount = 0;
        lane.finalRead = false;
        const TakenWebsite taken = m_store.takeWebsite([this](const QString& text) { m_view.setStatus(text); });
        lane.laneUrl = taken.url;
        lane.laneRecord = taken.record;
        lane.savedSocial = {};
        m_view.setLaneStatus(from, QCoreApplication::translate("EmailPass", "正在采集：") + shownWebsite(lane.laneUrl));
        if (lane.laneUrl.isEmpty()) {
            lane.step = kNoWebsiteLeft;
        } else if (const auto url = webAddressFromText(lane.laneUrl)) {
            browser(from).loadUrl(*url);
        } else {
            // A website text that is no web address (a local path, another scheme) is never loaded:
            // the lane takes the next website at the next tick.
            m_view.log(QStringLiteral("not a web address: ") + shownWebsite(lane.laneUrl));
            lane.step = 1;
        }
        return;
    }
    if (lane.step == 3) {
        issueTicket(lane);
        requestSource(from);
        return;
    }
    if (lane.step == 6) {
        issueTicket(lane);
        lane.finalRead = true;
        requestSource(from);
    }
    if (lane.step == 5) {
        browser(from).executeScript(contactLinkScript());
        lane.step = 6;
    }
}

void EmailHarvester::issueTicket(EmailLane& lane)
{
    ++lane.ticket;
    if (lane.ticket == kTicketWrap)
        lane.ticket = kFirstTicket;
    lane.step = lane.ticket;
}

void EmailHarvester::requestSource(int from)
{
    QPointer<EmailHarvester> self(this);
    browser(from).requestSource([self, from](const QString& src) {
        if (!self)
            return;
        if (from == 1)
            self->CallbackGetSource1(src);
        else
            self->CallbackGetSource4(src);
    });
}

void EmailHarvester::CallbackGetSource1(const QString& src)
{
    callbackGetSource(1, src);
}

void EmailHarvester::CallbackGetSource4(const QString& src)
{
    callbackGetSource(4, src);
}

void EmailHarvester::callbackGetSource(int from, const QString& src)
{
    EmailLane& lane = this->lane(from);
    if (lane.step != lane.ticket)
        return; // an answer to an older request, or the lane has moved on
    // A page that failed to load is read as an empty document: the visit goes on as for a page without
    // addresses.
    static const QString emptyDocument = QStringLiteral("<html><head></head><body></body></html>");
    try {
        processFromHtml(lane.showsErrorPage ? emptyDocument : src, lane.laneUrl, from, lane.finalRead);
    } catch (const StoreError& e) {
        // The lane stays on its ticket; stall detection moves it on.
        m_view.setLaneStatus(from, QCoreApplication::translate("EmailPass", "保存邮箱出错：") + e.message());
        return;
    } catch (const std::exception& e) {
        m_view.setLaneStatus(from,
                             QCoreApplication::translate("EmailPass", "保存邮箱出错：") + QString::fromUtf8(e.what()));
        return;
    }
    if (lane.finalRead)
        return;
    ++lane.retryCount;
    if (lane.retryCount >= 3) {
        lane.step = 5;
        lane.retryCount = 0;
    }
    if (lane.step == lane.ticket)
        lane.step = 3;
}

void EmailHarvester::processFromHtml(const QString& src, const QString& url, int from, bool isCompleted)
{
    if (MyFunction::trimControls(src).isEmpty())
        return;
    const QString list = MyFunction::trimControls(emailExtraction::emailListFromHtml(src));
    const QString website = MyFunction::trimControls(url);
    const qint64 record = lane(from).laneRecord;
    // Up to four reads of one website find the same profiles: each is written once. Written to the visited record
    // (and those with the same website text, white space and all): the trimmed text would reach other records.
    const SocialProfiles social = socialLinks::fromHtml(src, browser(from).currentUrl());
    if (!social.isEmpty() && !website.isEmpty() && record != 0 && !(social == lane(from).savedSocial)) {
        m_store.updateRecordSocial(record, social);
        lane(from).savedSocial = social;
    }
    if (!list.isEmpty() && !website.isEmpty() && record != 0) {
        m_store.updateRecordEmail(record, list);
        updateTable(url, list);
        Q_EMIT emailsStored(website, list);
        isCompleted = true;
    }
    if (isCompleted) {
        lane(from).step = 1;
        browser(from).loadUrl(QUrl(QStringLiteral("about:blank")));
    }
}

void EmailHarvester::updateTable(const QString& url, const QString& email)
{
    fillGridColumn(m_grid, url, email);
}

void EmailHarvester::detectDead()
{
    EmailLane& l1 = m_state.lane1;
    EmailLane& l4 = m_state.lane4;
    m_view.log(QStringLiteral("detectDead() stepDeadDetect=%1  stepDeadDetect4=%2").arg(l1.stepDeadDetect).arg(l4.stepDeadDetect));
    struct Check
    {
        EmailLane& lane;
        const char* text;
    };
    for (Check c : {Check{l1, "dead step1="}, Check{l4, "dead step4="}}) {
        if (c.lane.lastStep == c.lane.step)
            ++c.lane.stepDeadDetect;
        else
            c.lane.stepDeadDetect = 0;
        if (c.lane.stepDeadDetect > 9) {
            m_view.log(QLatin1String(c.text) + QString::number(c.lane.step));
            c.lane.stepDeadDetect = 0;
            c.lane.step = 1;
        }
        c.lane.lastStep = c.lane.step;
    }
}

void EmailHarvester::laneLoadEnded(int from, bool ok)
{
    EmailLane& lane = this->lane(from);
    lane.showsErrorPage = !ok;
    lane.stepDeadDetect = 0;
    if (lane.step == 2)
        lane.step = 3;
}

QString EmailHarvester::contactLinkScript()
{
    // Joined into one line like the page library: no line comments.
    return QStringLiteral(
        "var tar = null;"
        "$('a').each(function () { if ($(this).text() + '' === 'Contact Us') { tar = this; } });"
        "if (!tar) { $('a').each(function () { if ($(this).text() + '' === 'Contact') { tar = this; } }); }"
        "if (!tar) { $('p').each(function () { if ($(this).text() + '' === 'Contact Us') { tar = this; } }); }"
        "if (!tar) { $('p').each(function () { if ($(this).text() + '' === 'Contact') { tar = this; } }); }"
        "if (tar) { $(tar).click(); }");
}

namespace {

// Both passes fill the grid the same way.
void fillGridColumn(RecordGridModel& grid, const QString& url, const QString& email)
{
    for (int row = 1; row < grid.gridRowCount(); ++row) {
        if (grid.cell(row, RecordGridModel::Website) == url)
            grid.setCell(row, RecordGridModel::Email, email);
    }
}

} // namespace

FastEmailButton::FastEmailButton(DBconn& store, RecordGridModel& grid, EmailPassView& view, BrowserFactory lanes,
                                 FastEmailOptions options, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_grid(grid)
    , m_view(view)
    , m_pass(store, std::move(options), std::move(lanes))
{
    connect(&m_pass, &FastEmailPass::statusText, this, [this](const QString& text) { m_view.setStatus(text); });
    connect(&m_pass, &FastEmailPass::siteStarted, this, [this](const QString& url, int lane) {
        m_view.setLaneStatus(lane == 0 ? 1 : 4,
                             QCoreApplication::translate("EmailPass", "正在采集：") + shownWebsite(url));
    });
    connect(&m_pass, &FastEmailPass::siteGivenUp, this, [this](const QString& url, qint64 takenKb, qint64 budgetKb) {
        m_view.log(QStringLiteral("fast pass: %1 given up, its page took %2 MB in the browser (a site may take %3 MB)")
                       .arg(url)
                       .arg(takenKb / 1024)
                       .arg(budgetKb / 1024));
    });
    connect(&m_pass, &FastEmailPass::siteDone, this,
            [this](const QString& url, const QString& emails, const SocialProfiles&, bool) {
                m_view.log(QStringLiteral("fast pass: ") + shownWebsite(url) + QStringLiteral(" -> ") + emails);
                if (!emails.isEmpty()) {
                    // The grid rows of the records written: the same website text, white space and all.
                    fillGridColumn(m_grid, url, emails);
                    Q_EMIT emailsStored(MyFunction::trimControls(url), emails);
                }
            });
    connect(&m_pass, &FastEmailPass::finished, this, [this](const FastPassSummary& summary) {
        if (!summary.stopped || summary.sitesVisited > 0) {
            m_view.log(QStringLiteral("fast pass: %1 websites, %2 with addresses, %3 failed, %4 in a browser")
                           .arg(summary.sitesVisited)
                           .arg(summary.recordsWithAddress)
                           .arg(summary.failedSites)
                           .arg(summary.browserSites));
        }
        if (!summary.stopped)
            showFinished(m_view);
        Q_EMIT runningChanged(false);
    });
}

FastEmailButton::~FastEmailButton() = default;

void FastEmailButton::click()
{
    if (m_pass.isRunning()) {
        m_pass.stop();
        return;
    }
    if (!readyToStart(m_store, m_view))
        return;
    Q_EMIT runningChanged(true);
    m_pass.start();
}
