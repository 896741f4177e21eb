#include "core/batch/batchPage.h"

#include "core/base/Browser.h"
#include "core/collect/mapService.h"
#include "core/collect/pageLibrary.h"

#include <QJsonArray>
#include <QPointer>
#include <QJsonDocument>

namespace {

constexpr int kTypeRetryMs = 500; // the page's own scripts may build the search box late
constexpr int kPagerRecheckMs = 400;
constexpr int kPagerChecks = 3;    // a result list still being drawn may not show its button yet
constexpr int kFeedRescrollMs = 500;

} // namespace

BatchPage::BatchPage(Browser& browser, CountedIntake intake, Settings settings, QObject* parent)
    : BatchPage(browser,
                ReplyTake([intake = std::move(intake)](const QString&, const std::vector<PlaceRecord>& listings,
                                                       std::optional<int>) {
                    ReplyCount count;
                    for (const PlaceRecord& record : listings) {
                        const IntakeVerdict verdict = intake(record);
                        count.kept += verdict == IntakeVerdict::Kept;
                        count.duplicates += verdict == IntakeVerdict::Duplicate;
                    }
                    return count;
                }),
                std::move(settings), parent)
{
}

BatchPage::BatchPage(Browser& browser, ReplyTake intake, Settings settings, QObject* parent)
    : QObject(parent)
    , m_browser(browser)
    , m_intake(std::move(intake))
    , m_settings(std::move(settings))
    , m_fetches(new TOBJGoogle(
          [this](const QString&, const std::vector<PlaceRecord>& listings) { takeReply(listings); }, this))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { deadlinePassed(); });
    connect(&m_browser, &Browser::loadEnded, this, [this](const QUrl& url, bool ok) {
        // The blank page every browser starts with is not the map.
        if (m_phase == Phase::LoadingMap && url != QUrl(QStringLiteral("about:blank")))
            mapLoaded(url, ok);
    });
    connect(&m_browser, &Browser::requestSeen, this, [this](const QUrl& url) { requestSeen(url); });
    connect(m_fetches, &TOBJGoogle::fetchFailed, this, [this](const QString&, const QString& reason) {
        if (m_failure.isEmpty())
            m_failure = reason;
    });
    connect(m_fetches, &TOBJGoogle::serviceRefused, this, [this](const QString&, ServiceRefusal refusal, const QString&) {
        if (m_refusal == ServiceRefusal::None)
            m_refusal = refusal;
    });
    connect(m_fetches, &TOBJGoogle::fetchFinished, this, [this](const QString& url, int listings) {
        m_listings += listings;
        fetchEnded(url);
    });
}

BatchPage::~BatchPage()
{
    // Fetches hand listings to this page's intake: they end first.
    m_fetches->shutdown();
}

QString BatchPage::typeQueryScript(const QString& query)
{
    // The query travels as a JSON string literal, so no text of it can end the script's own.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{query}).toJson(QJsonDocument::Compact)) + QStringLiteral("[0]");
    return QStringLiteral(
               "(function (q) {"
               "  var box = document.querySelector('#searchboxinput');"
               "  if (!box) return 'nobox';"
               "  box.focus(); box.value = q;"
               "  box.dispatchEvent(new Event('input', {bubbles: true}));"
               "  var button = document.querySelector('#searchbox-searchbutton');"
               "  if (button) { button.click(); return 'button'; }"
               "  var key = {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true};"
               "  ['keydown', 'keypress', 'keyup'].forEach(function (t) { box.dispatchEvent(new KeyboardEvent(t, key)); });"
               "  if (box.form && box.form.requestSubmit) box.form.requestSubmit();"
               "  return 'enter';"
               "})(%1)")
        .arg(literal);
}

QString BatchPage::pagerStateScript()
{
    return QStringLiteral("(function (atEnd) {"
                          "  var b = document.querySelector(\"button[id*='section-pagination-button-next']\");"
                          "  if (b) return b.disabled || b.getAttribute('aria-disabled') === 'true' ? 'disabled' : 'enabled';"
                          "  var feed = document.querySelector('div[role=\"feed\"]');"
                          "  if (feed) return atEnd(feed) === 'end' ? 'end' : 'feed';"
                          "  return 'none';"
                          "})(%1)")
        .arg(TOBJGoogle::feedEndFunction);
}

QString BatchPage::consentScript(Consent choice)
{
    return QStringLiteral("(function (accept) {"
                          "  var forms = Array.prototype.filter.call(document.querySelectorAll('form'), function (f) {"
                          "    var action;"
                          "    try { action = new URL(f.getAttribute('action') || '', location.href); } catch (e) { return false; }"
                          "    return (f.getAttribute('method') || '').toLowerCase() === 'post' && /\\/save$/.test(action.pathname);"
                          "  });"
                          "  if (!forms.length || (accept && forms.length < 2)) return 'noform';"
                          "  var form = accept ? forms[forms.length - 1] : forms[0];"
                          "  var button = form.querySelector('button, input[type=submit]');"
                          "  if (button) button.click(); else form.submit();"
                          "  return 'submitted';"
                          "})(%1)")
        .arg(choice == Consent::Accept ? QStringLiteral("true") : QStringLiteral("false"));
}

void BatchPage::start(const QString& query, int pagesDone)
{
    start(query, pagesDone, m_settings.mapUrl);
}

void BatchPage::takeReply(const std::vector<PlaceRecord>& listings)
{
    // The reply that completes the page carries the page's mark into its commit; a page whose other reply failed
    // is not done.
    const bool completes = m_phase == Phase::Fetching && m_outstanding == 1 && m_failure.isEmpty();
    // A stop meanwhile waits for the reply (see stop()); one that failed is not taken in.
    const bool before = m_replyTaken;
    m_replyTaken = true;
    ReplyCount count;
    try {
        count = m_intake(m_query, listings, completes ? std::optional<int>(m_pagesSeen) : std::nullopt);
    } catch (...) {
        m_replyTaken = before;
        throw;
    }
    m_kept += count.kept;
    m_duplicates += count.duplicates;
    if (completes)
        m_pagesDone = qMax(m_pagesDone, m_pagesSeen);
}

void BatchPage::measureViewport()
{
    start(QString(), 0, m_settings.mapUrl);
    m_measuring = true;
}

void BatchPage::start(const QString& query, int pagesDone, const QUrl& mapUrl)
{
    m_loadUrl = mapUrl;
    m_measuring = false;
    m_query = query;
    m_skipPages = pagesDone;
    m_pagesSeen = 0;
    m_pagesDone = pagesDone;
    m_outstanding = 0;
    m_typeTries = 0;
    m_pagerChecks = 0;
    m_kept = m_duplicates = 0;
    m_replyTaken = false;
    m_listings = 0;
    m_wallsInRow = 0;
    m_failure.clear();
    m_refusal = ServiceRefusal::None;
    m_stopRequested = false;
    if (m_settings.maxPages > 0 && pagesDone >= m_settings.maxPages) {
        m_phase = Phase::AwaitingReply;
        finish(Outcome::Finished);
        return;
    }
    // A fresh map page for every search: nothing of the previous one is left in it.
    m_phase = Phase::LoadingMap;
    setDeadline(m_settings.loadLimitMs);
    m_browser.loadUrl(m_loadUrl);
}

void BatchPage::stop()
{
    m_stopRequested = true;
    // A result page whose listings are being taken in is finished first (that is quick); one still awaited from
    // the service is not waited for (a slow service would hold the stop for its whole time-out and fail the
    // search): it counts as not taken in, and the next run fetches it again.
    const bool takingIn = m_phase == Phase::Fetching && m_replyTaken;
    if (m_phase != Phase::Idle && !takingIn)
        finish(Outcome::Stopped);
}

void BatchPage::mapLoaded(const QUrl& url, bool ok)
{
    if (url.host().startsWith(QLatin1String("consent."), Qt::CaseInsensitive)) {
        answerWall(url);
        return;
    }
    if (url.path().startsWith(QLatin1String("/sorry/"))) {
        finish(Outcome::TrafficCheck, QStringLiteral("traffic check: the map page was sent to %1")
                                          .arg(url.adjusted(QUrl::RemoveQuery).toString()));
        return;
    }
    m_wallsInRow = 0;
    if (!ok) {
        finish(Outcome::Failed, QStringLiteral("the map page %1 did not load").arg(m_loadUrl.toString()));
        return;
    }
    const QString missing = injectPageLibrary(m_browser, m_settings.library);
    if (!missing.isEmpty()) {
        finish(Outcome::Failed, missing);
        return;
    }
    m_deadline.stop();
    Q_EMIT mapReady();
    if (m_phase == Phase::LoadingMap && m_measuring) {
        m_browser.evaluateScript(QStringLiteral("[window.innerWidth, window.innerHeight]"), [this](const QVariant& answer) {
            if (m_phase != Phase::LoadingMap || !m_measuring)
                return;
            const QVariantList size = answer.toList();
            const QSize viewport(size.value(0).toInt(), size.value(1).toInt());
            if (viewport.isEmpty()) {
                finish(Outcome::Failed, QStringLiteral("the map page tells no viewport size"));
                return;
            }
            m_phase = Phase::Idle;
            m_measuring = false;
            Q_EMIT viewportRead(viewport);
        });
        return;
    }
    if (m_phase == Phase::LoadingMap)
        typeQuery();
}

void BatchPage::answerWall(const QUrl& url)
{
    // A choice that does not hold brings the wall back; the third time in a row the search gives up.
    if (++m_wallsInRow >= 3) {
        finish(Outcome::Failed, QStringLiteral("consent wall: met %1 times in a row at %2; the choice made there did "
                                               "not hold")
                                    .arg(m_wallsInRow)
                                    .arg(url.host()));
        return;
    }
    setDeadline(m_settings.loadLimitMs);
    m_browser.evaluateScript(consentScript(m_settings.consent), [this, url, query = m_query](const QVariant& answer) {
        if (m_phase != Phase::LoadingMap || m_query != query)
            return;
        if (answer.toString() != QLatin1String("submitted"))
            finish(Outcome::Failed, QStringLiteral("consent wall at %1 has no form that posts to …/save to answer it")
                                        .arg(url.host()));
        // Submitted: the choice leads back to the map page, whose load goes on as any other.
    });
}

void BatchPage::typeQuery()
{
    m_phase = Phase::Typing;
    m_sinceTurn.start();
    // The submitted search may be seen before the script's answer comes back.
    setDeadline(m_settings.idleLimitMs);
    m_browser.evaluateScript(typeQueryScript(m_query), [this](const QVariant& answer) {
        if (m_phase != Phase::Typing)
            return;
        if (answer.toString() != QLatin1String("nobox")) {
            m_phase = Phase::AwaitingReply;
            return;
        }
        if (++m_typeTries * kTypeRetryMs >= m_settings.searchBoxLimitMs) {
            finish(Outcome::Failed, QStringLiteral("the map page has no search box (#searchboxinput)"));
            return;
        }
        m_deadline.stop();
        QTimer::singleShot(kTypeRetryMs, this, [this, query = m_query] {
            if (m_phase == Phase::Typing && m_query == query)
                typeQuery();
        });
    });
}

void BatchPage::requestSeen(const QUrl& url)
{
    if (m_phase == Phase::Idle || m_phase == Phase::LoadingMap || !mapService::isSearchAddress(url))
        return;
    m_deadline.stop();
    ++m_pagesSeen;
    if (m_pagesSeen <= m_skipPages) {
        // Taken in by an earlier run: only turned.
        m_phase = Phase::WaitingToTurn;
        turnWhenDue();
        return;
    }
    m_phase = Phase::Fetching;
    m_wallRefetched = false;
    m_fetchUrl = url;
    refetch();
}

void BatchPage::refetch()
{
    ++m_outstanding;
    m_fetches->processUrl(m_fetchUrl.toString(QUrl::FullyEncoded), m_settings.proxy, m_browser.cookieHeader(m_fetchUrl));
}

void BatchPage::fetchEnded(const QString&)
{
    if (m_phase != Phase::Fetching || --m_outstanding > 0)
        return;
    if (m_refusal == ServiceRefusal::ConsentWall && !m_wallRefetched) {
        // The page itself is past the wall, but the cookie that lets it past may not have reached this program
        // yet (a profile reports cookies late, and those kept from an earlier run not at all): read the page's
        // cookies again and ask once more before the search fails.
        m_wallRefetched = true;
        m_refusal = ServiceRefusal::None;
        m_failure.clear();
        m_listings = 0;
        m_browser.refreshCookies([self = QPointer<BatchPage>(this), query = m_query, seen = m_pagesSeen] {
            if (self && self->m_phase == Phase::Fetching && self->m_query == query && self->m_pagesSeen == seen)
                self->refetch();
        });
        return;
    }
    if (m_refusal == ServiceRefusal::TrafficCheck) {
        finish(Outcome::TrafficCheck, QStringLiteral("result page %1: %2").arg(m_pagesSeen).arg(m_failure));
        return;
    }
    if (!m_failure.isEmpty()) {
        finish(Outcome::Failed, QStringLiteral("result page %1: %2").arg(m_pagesSeen).arg(m_failure));
        return;
    }
    m_pagesDone = m_pagesSeen;
    const int kept = m_kept, duplicates = m_duplicates;
    const bool lastPage = m_listings < kFullPage;
    m_kept = m_duplicates = m_listings = 0;
    m_replyTaken = false;
    Q_EMIT pageTaken(m_query, m_pagesDone, kept, duplicates);
    if (m_phase != Phase::Fetching)
        return; // the listener stopped this page
    if (m_stopRequested) {
        finish(Outcome::Stopped);
        return;
    }
    if (lastPage) {
        finish(Outcome::Finished);
        return;
    }
    turnWhenDue();
}

void BatchPage::turnWhenDue()
{
    if (m_settings.maxPages > 0 && m_pagesSeen >= m_settings.maxPages) {
        m_pagesDone = qMax(m_pagesDone, m_pagesSeen);
        finish(Outcome::Finished);
        return;
    }
    m_phase = Phase::WaitingToTurn;
    m_pagerChecks = 0;
    const qint64 wait = qMax<qint64>(0, m_settings.delayMs - m_sinceTurn.elapsed());
    QTimer::singleShot(static_cast<int>(wait), this, [this, query = m_query, seen = m_pagesSeen] {
        if (m_phase == Phase::WaitingToTurn && m_query == query && m_pagesSeen == seen)
            checkPager();
    });
}

void BatchPage::checkPager()
{
    m_phase = Phase::CheckingPager;
    m_browser.evaluateScript(pagerStateScript(), [this, query = m_query, seen = m_pagesSeen](const QVariant& state) {
        if (m_phase != Phase::CheckingPager || m_query != query || m_pagesSeen != seen)
            return;
        const QString how = state.toString();
        if (how == QLatin1String("enabled") || how == QLatin1String("feed")) {
            m_phase = Phase::AwaitingReply;
            m_sinceTurn.start();
            setDeadline(m_settings.idleLimitMs);
            if (how == QLatin1String("feed"))
                scrollFeed();
            else
                m_browser.executeScript(TOBJGoogle::nextPageScript);
            return;
        }
        if (how == QLatin1String("end")) {
            finish(Outcome::Finished);
            return;
        }
        if (++m_pagerChecks >= kPagerChecks) {
            finish(Outcome::Finished);
            return;
        }
        QTimer::singleShot(kPagerRecheckMs, this, [this, query, seen] {
            if (m_phase == Phase::CheckingPager && m_query == query && m_pagesSeen == seen)
                checkPager();
        });
    });
}

void BatchPage::scrollFeed()
{
    // A feed still loading the page before ignores a scroll, and one already scrolled to its end fires no
    // scroll event: until the next request is seen the feed is scrolled again, each time its content has grown.
    m_browser.evaluateScript(TOBJGoogle::feedScrollScript, [this, query = m_query, seen = m_pagesSeen](const QVariant& answer) {
        if (m_phase != Phase::AwaitingReply || m_query != query || m_pagesSeen != seen)
            return;
        if (answer.toString() == QLatin1String("end")) {
            finish(Outcome::Finished);
            return;
        }
        QTimer::singleShot(kFeedRescrollMs, this, [this, query, seen] {
            if (m_phase == Phase::AwaitingReply && m_query == query && m_pagesSeen == seen)
                scrollFeed();
        });
    });
}

void BatchPage::deadlinePassed()
{
    switch (m_phase) {
    case Phase::LoadingMap:
        finish(Outcome::Failed, QStringLiteral("the map page %1 did not load within %2 s")
                                    .arg(m_loadUrl.toString())
                                    .arg(m_settings.loadLimitMs / 1000));
        break;
    case Phase::Typing:
    case Phase::AwaitingReply:
        if (m_pagesSeen == 0)
            finish(Outcome::Failed,
                   QStringLiteral("no search reply within %1 s of submitting the search").arg(m_settings.idleLimitMs / 1000));
        else
            finish(Outcome::Finished); // the last turn brought nothing new
        break;
    default:
        break;
    }
}

void BatchPage::setDeadline(int milliseconds)
{
    m_deadline.start(milliseconds);
}

void BatchPage::finish(Outcome outcome, const QString& reason)
{
    if (m_phase == Phase::Idle)
        return;
    m_phase = Phase::Idle;
    m_deadline.stop();
    Q_EMIT ended(m_query, outcome, m_pagesDone, reason);
}
