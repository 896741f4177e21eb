/*
 * Fetches captured search addresses again outside the browser and drives the browser's paging
 * through the results. classifyRefetch turns a reply's status, headers and body into a refusal
 * (consent wall, traffic check, other page) or none. Each FetchDataThread runs on TOBJGoogle's
 * pool: it fetches with retries, reads the reply into PlaceRecords, and hands them to the intake
 * on the coordinator's thread, blocking on a promise until intake ends. Then it queues the
 * signals. The coordinator counts running fetches and remembers a pending traffic check; both hold
 * back the paging scripts. Every thread checks m_stopping, which shutdown sets first.
 */
#include "core/collect/dituGoogle.h"

#include "core/base/AppState.h"
#include "core/base/Browser.h"
#include "core/net/HttpClient.h"
#include "core/net/httpProfile.h"

#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <future>

namespace {

// Thrown inside a fetch when the program is shutting down.
struct FetchStopped
{
};

} // namespace

// Clicks the results' next button when the page has one, using the page's $ selector.
const QString TOBJGoogle::nextPageScript = QStringLiteral(
    "if($(\"button[id*='section-pagination-button-next']\").length>0){$(\"button[id*='section-pagination-button-"
    "next']\").click();}");

// Walks the feed's elements from the last one backward and stops on reaching the last article.
// Text found after it in an element that is not an article, holds none and is not inside one means
// the list has ended.
const QString TOBJGoogle::feedEndFunction = QStringLiteral(
    "function (feed) {"
    "  var places = feed.querySelectorAll('[role=\"article\"]');"
    "  var last = places.length ? places[places.length - 1] : null;"
    "  var all = feed.querySelectorAll('*');"
    "  for (var i = all.length - 1; i >= 0; --i) {"
    "    var e = all[i];"
    "    if (last && (e === last || !(last.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING))) break;"
    "    if ((last && last.contains(e)) || e.getAttribute('role') === 'article' || e.querySelector('[role=\"article\"]')) continue;"
    "    if ((e.innerText || e.textContent || '').trim()) return 'end';"
    "  }"
    "  return 'more';"
    "}");

// Returns 'button' when a next button exists (nextPageScript handles it), 'none' without a feed,
// 'end' at the list's end, and otherwise scrolls the feed to the bottom. %1 is replaced by
// feedEndFunction's source, passed as the argument.
const QString TOBJGoogle::feedScrollScript = QStringLiteral(
    "(function (atEnd) {"
    "  if (document.querySelector(\"button[id*='section-pagination-button-next']\")) return 'button';"
    "  var feed = document.querySelector('div[role=\"feed\"]');"
    "  if (!feed) return 'none';"
    "  if (atEnd(feed) === 'end') return 'end';"
    "  feed.scrollTop = feed.scrollHeight;"
    "  return 'scrolled';"
    "})(%1)").arg(TOBJGoogle::feedEndFunction);

// The checks run in order: 429 first, then redirects, then HTML bodies; anything else is no
// refusal, with an empty reason.
RefetchAnswer classifyRefetch(const QString& url, long status, const QList<QByteArray>& headers, const QByteArray& body)
{
    QByteArray location, type;
    for (const QByteArray& line : headers) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // Header names are matched without case; when a header repeats, its last line wins.
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "location")
            location = line.mid(colon + 1).trimmed();
        else if (name == "content-type")
            type = line.mid(colon + 1).trimmed().toLower();
    }
    const auto isWall = [](const QUrl& u) { return u.host().startsWith(QLatin1String("consent."), Qt::CaseInsensitive); };
    const auto isCheck = [](const QUrl& u) { return u.path().startsWith(QLatin1String("/sorry/")); };
    if (status == 429)
        return {ServiceRefusal::TrafficCheck,
                QStringLiteral("HTTP 429: the map service asks for a traffic check (unusual traffic)")};
    if (status >= 300 && status < 400) {
        const QUrl asked(url);
        // Resolving against the asked address makes a relative Location work; "/sorry/x" becomes
        // the asked host with that path and counts as a traffic check.
        const QUrl target = asked.resolved(QUrl(QString::fromUtf8(location)));
        if (isWall(target))
            return {ServiceRefusal::ConsentWall,
                    QStringLiteral("consent wall: the map service sent the search to its consent page (%1)").arg(target.host())};
        if (isCheck(target))
            return {ServiceRefusal::TrafficCheck, QStringLiteral("traffic check: the map service sent the search to %1")
                                                      .arg(target.adjusted(QUrl::RemoveQuery).toString())};
        // A redirect within the same host that is neither a wall nor a check is still refused as
        // another page.
        if (target.host() != asked.host())
            return {ServiceRefusal::OtherPage, QStringLiteral("the search was redirected to another host (%1)").arg(target.host())};
        return {ServiceRefusal::OtherPage, QStringLiteral("the search was redirected (HTTP %1)").arg(status)};
    }
    // A search reply is JSON text; an HTML page in its place is never read for listings.
    const QByteArray start = body.left(512).trimmed().toLower();
    // Only the first 512 bytes are looked at for the markup's start, but the content type alone is
    // enough.
    if (type.startsWith("text/html") || start.startsWith("<!doctype") || start.startsWith("<html")) {
        // The consent page is taken to be one whose body names both a "/save" path and a
        // "consent." host.
        if (body.contains("/save") && body.contains("consent."))
            return {ServiceRefusal::ConsentWall, QStringLiteral("consent wall: the map service answered with its consent page")};
        if (body.contains("unusual traffic") || body.contains("/sorry/") || body.contains("captcha"))
            return {ServiceRefusal::TrafficCheck, QStringLiteral("traffic check: the map service answered with its check page")};
        return {ServiceRefusal::OtherPage, QStringLiteral("the map service answered with an HTML page, not a search reply")};
    }
    return {};
}

FetchDataThread::FetchDataThread(TOBJGoogle& owner, QString url, FetchProxy proxy, QByteArray cookies)
    : xxurl(std::move(url))
    , m_owner(owner)
    , m_proxy(std::move(proxy))
    , m_cookies(std::move(cookies))
{
    setAutoDelete(true);
}

void FetchDataThread::run()
{
    QByteArray body;
    QString failure;
    ServiceRefusal refusal = ServiceRefusal::None;
    {
        // A client of its own for this fetch, sharing nothing with the browser or other fetches.
        HttpClient client;
        httpProfile::applyStandardProfile(client);
        client.setReadTimeout(TOBJGoogle::kReadTimeoutMs);
        client.setMaxBodySize(TOBJGoogle::kMaxReplyBytes);
        client.setFollowRedirects(false);
        // A proxy not in use is passed as an empty host and port 0.
        client.setProxy(m_proxy.inUse() ? m_proxy.host : QString(), m_proxy.inUse() ? m_proxy.port : 0);
        // Aborts requests in flight when the coordinator shuts down.
        client.setAbortFlag(&m_owner.m_stopping);
        if (!m_cookies.isEmpty())
            client.setHeader("Cookie", m_cookies);
        // A failed attempt is tried again; the service's refusal is not, so a traffic check is never pressed
        // with more requests.
        for (int attempt = 1;; ++attempt) {
            // Clearing the body keeps a failed attempt's partial body from mixing into the next
            // attempt.
            body.clear();
            const HttpResult result = client.get(xxurl, body);
            const RefetchAnswer answer = classifyRefetch(xxurl, result.status, result.headers, body);
            if (answer.refusal != ServiceRefusal::None) {
                refusal = answer.refusal;
                failure = answer.reason;
                break;
            }
            // A success, or a refusal caught above, ends the loop; only transport failures are
            // tried again, up to kAttempts, and the last error text is kept.
            if (result.ok())
                break;
            if (attempt >= TOBJGoogle::kAttempts) {
                failure = result.errorText;
                break;
            }
        }
    }
    int listings = 0;
    // Every record of the reply is tagged with the search text taken from its own address.
    const QString query = searchText(xxurl);
    if (failure.isEmpty()) try {
        std::vector<PlaceRecord> read;
        searchReply::walk(body, [&](const PlaceRecord& r) {
            read.push_back(r);
            read.back().extras.query = query;
        });
        const int count = static_cast<int>(read.size());
        // This blocks until the intake on the coordinator's thread has taken the reply, so the
        // listings count only once they are stored.
        handOver(std::move(read));
        listings = count;
    } catch (const FetchStopped&) {
    } catch (const std::exception& e) {
        // A reply that cannot be read, or a store that failed: nothing of the reply is taken in.
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        // An exception of any other kind still fails the fetch, with no listings.
        failure = QStringLiteral("unknown failure");
    }
    // No signals are queued once stopping, since the coordinator may be going away.
    if (!m_owner.m_stopping)
        QMetaObject::invokeMethod(&m_owner, [owner = &m_owner, url = xxurl, listings, failure, refusal] {
            // The coordinator's counters are only touched here, on its own thread.
            owner->m_running = qMax(0, owner->m_running - 1);
            // A traffic-check refusal holds back paging, and only a reply without failure releases
            // it; other failures leave the state as it was.
            if (refusal == ServiceRefusal::TrafficCheck)
                owner->m_waitingForCheck = true;
            else if (failure.isEmpty())
                owner->m_waitingForCheck = false; // a search reply came again
            if (refusal != ServiceRefusal::None)
                Q_EMIT owner->serviceRefused(url, refusal, failure);
            if (!failure.isEmpty())
                Q_EMIT owner->fetchFailed(url, failure);
            // fetchFinished always comes last, with zero listings on failure.
            Q_EMIT owner->fetchFinished(url, listings);
        });
}

QString FetchDataThread::searchText(const QString& url)
{
    // A search address is form-encoded: a '+' stands for a space, a plus itself comes as %2B.
    QString query = QUrl(url).query(QUrl::FullyEncoded);
    // QUrlQuery does not treat '+' as a space, so it is made %20 first; "q=a+b%2Bc" reads as "a
    // b+c".
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(query).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
}

void FetchDataThread::handOver(std::vector<PlaceRecord> read)
{
    // The vector is shared and const, so the queued lambda can hold it whichever side finishes
    // first.
    auto listings = std::make_shared<const std::vector<PlaceRecord>>(std::move(read));
    if (m_owner.m_stopping)
        throw FetchStopped();
    // The promise is shared because the queued lambda may run after this function has thrown and
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> taken = done->get_future();
    // Queued onto the coordinator's (main) thread; if the coordinator is gone first, the call is dropped and
    // the broken promise ends this walk.
    QMetaObject::invokeMethod(
        &m_owner,
        [owner = &m_owner, done, listings, url = xxurl] {
            try {
                // Checked again on the coordinator's thread, since a stop may have come while the
                // call was queued.
                if (owner->m_stopping)
                    throw FetchStopped();
                owner->m_intake(url, *listings);
                done->set_value();
            } catch (...) {
                // An intake exception is passed through the promise, and taken.get() rethrows it
                // on the pool thread, where run() records it as the failure.
                done->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    // Wait for intake, but never past the program's end.
    while (taken.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (m_owner.m_stopping)
            throw FetchStopped();
    taken.get();
}

TOBJGoogle::TOBJGoogle(ListingIntake intake, QObject* parent)
    : TOBJGoogle(ReplyIntake([intake = std::move(intake)](const QString&, const std::vector<PlaceRecord>& listings) {
                     for (const PlaceRecord& r : listings)
                         intake(r);
                 }),
                 parent)
{
}

TOBJGoogle::TOBJGoogle(ReplyIntake intake, QObject* parent)
    : QObject(parent)
    , m_intake(std::move(intake))
{
    // kMaxParallelFetches caps the number of fetches running at once; the rest wait in the pool's
    // queue.
    m_pool.setMaxThreadCount(kMaxParallelFetches);
    m_pool.setExpiryTimeout(30000);
}

TOBJGoogle::~TOBJGoogle()
{
    shutdown();
}

void TOBJGoogle::processUrl(const QString& url, const FetchProxy& proxy, const QByteArray& cookies)
{
    if (m_stopping)
        return;
    ++m_running;
    m_pool.start(new FetchDataThread(*this, url, proxy, cookies));
}

void TOBJGoogle::processPlaceUrl(const QString& url, const FetchProxy& proxy, const QByteArray& cookies)
{
    if (!m_stopping && m_placeFetch)
        m_placeFetch(url, proxy, cookies);
}

void TOBJGoogle::processDitu(Browser& collector, bool autoPaging)
{
    withHumanHandle(collector, autoPaging);
}

void TOBJGoogle::startPaging(const AppState& state, Browser& collector)
{
    m_collector = &collector;
    if (!m_pagingClock) {
        m_pagingClock = new QTimer(this);
        m_pagingClock->setObjectName(QStringLiteral("pagingClock"));
        m_pagingClock->setInterval(kPagingInterval);
        // The clock keeps a reference to state, so that AppState must outlive this fetcher's
        // clock.
        connect(m_pagingClock, &QTimer::timeout, this, [this, &state] {
            // Paging runs only in map collection mode and only once a collector was given.
            if (state.workMode == AppState::MapCollection && m_collector)
                processDitu(*m_collector, m_autoPaging);
        });
    }
    m_pagingClock->start();
}

void TOBJGoogle::withHumanHandle(Browser& collector, bool autoPaging)
{
    // Paging waits until every fetch has ended and no traffic check is pending, so no new search
    // starts while replies are still being taken in.
    if (!autoPaging || m_running > 0 || m_waitingForCheck)
        return;
    collector.executeScript(nextPageScript);
    // Both scripts run on each tick; when a next button exists, the scroll script returns 'button'
    // and leaves the page alone.
    collector.executeScript(feedScrollScript);
}

void TOBJGoogle::shutdown(int waitMilliseconds)
{
    // Set first, so running fetches and a queued hand-over see it before the pool is cleared.
    m_stopping = true;
    if (m_pagingClock)
        m_pagingClock->stop();
    // Drops fetches not yet started, then waits a bounded time for the running ones.
    m_pool.clear();
    m_pool.waitForDone(waitMilliseconds);
}
