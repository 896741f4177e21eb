/*
 * Fetches place replies on a thread pool and hands the results back to the fetcher's own thread.
 * Each Fetch runnable first waits for its host's turn in waitTurn, then fetches with a client of
 * its own, sorts out refusals with classifyRefetch and parses the body. It then queues ended()
 * onto the fetcher's thread, which stores the details, counts the outcome and emits the signals.
 * The atomic m_stopping is shared by all threads: waitTurn, the HTTP client's abort flag and the
 * hand-back all check it.
 */
#include "core/collect/detailsFetcher.h"

#include "core/collect/placeReply.h"
#include "core/net/HttpClient.h"
#include "core/net/httpProfile.h"

#include <QUrl>

#include <exception>
#include <thread>

class DetailsFetcher::Fetch : public QRunnable
{
public:
    Fetch(DetailsFetcher& owner, QString dataId, QString url, QByteArray cookies, FetchProxy proxy)
        : m_owner(owner)
        , m_dataId(std::move(dataId))
        , m_url(std::move(url))
        , m_cookies(std::move(cookies))
        , m_proxy(std::move(proxy))
    {
        // The pool deletes the runnable once run() returns, so nothing else may keep a pointer to
        // it.
        setAutoDelete(true);
    }

    void run() override
    {
        std::optional<PlaceDetails> details;
        QString reason;
        bool check = false;
        // This blocks the pool thread until the host's slot comes; false means the fetcher is
        // stopping, so no request is sent.
        if (!m_owner.waitTurn(QUrl(m_url).host())) {
            reason = QStringLiteral("stopped");
        } else {
            HttpClient client;
            httpProfile::applyStandardProfile(client);
            client.setReadTimeout(kReadTimeoutMs);
            client.setMaxBodySize(kMaxReplyBytes);
            client.setFollowRedirects(false);
            const FetchProxy& proxy = m_proxy;
            // A proxy not in use is passed as an empty host and port 0.
            client.setProxy(proxy.inUse() ? proxy.host : QString(), proxy.inUse() ? proxy.port : 0);
            // stop() sets this flag, which aborts a request already on the wire.
            client.setAbortFlag(&m_owner.m_stopping);
            if (!m_cookies.isEmpty())
                client.setHeader("Cookie", m_cookies);
            QByteArray body;
            const HttpResult result = client.get(m_url, body);
            // The refusal check comes before result.ok(), so a 429 or a consent redirect is
            // reported as the service's refusal rather than as a transport error.
            const RefetchAnswer answer = classifyRefetch(m_url, result.status, result.headers, body);
            if (answer.refusal != ServiceRefusal::None) {
                reason = answer.reason;
                check = answer.refusal == ServiceRefusal::TrafficCheck;
            } else if (!result.ok()) {
                reason = result.errorText;
            } else {
                details = placeReply::parse(body, &reason);
            }
        }
        // Once stopping, the result is dropped: ended() is never called for this place.
        if (m_owner.m_stopping)
            return;
        // Called from a pool thread, this lambda is queued to the fetcher's thread; the id,
        // details and reason are captured by copy.
        QMetaObject::invokeMethod(&m_owner, [owner = &m_owner, id = m_dataId, details, reason, check] {
            owner->ended(id, details, reason, check);
        });
    }

private:
    DetailsFetcher& m_owner;
    const QString m_dataId, m_url;
    const QByteArray m_cookies;
    const FetchProxy m_proxy;
};

DetailsFetcher::DetailsFetcher(Store store, const Settings& settings, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_settings(settings)
{
    // Keeps at least one thread, even when parallel is zero or negative.
    m_pool.setMaxThreadCount(qMax(1, settings.parallel));
    m_pool.setExpiryTimeout(30000);
}

DetailsFetcher::~DetailsFetcher()
{
    stop();
}

void DetailsFetcher::fetch(const QString& dataId, const QString& url, const QByteArray& cookies)
{
    fetch(dataId, url, cookies, m_settings.proxy);
}

void DetailsFetcher::fetch(const QString& dataId, const QString& url, const QByteArray& cookies, const FetchProxy& proxy)
{
    if (m_stopping)
        return;
    ++m_running;
    m_pool.start(new Fetch(*this, dataId, url, cookies, proxy));
}

void DetailsFetcher::stop(int waitMilliseconds)
{
    m_stopping = true;
    m_pool.clear();
    m_pool.waitForDone(waitMilliseconds);
}

bool DetailsFetcher::waitTurn(const QString& host)
{
    using clock = std::chrono::steady_clock;
    clock::time_point start;
    {
        const std::lock_guard<std::mutex> lock(m_turns);
        const clock::time_point now = clock::now();
        const auto next = m_nextStart.constFind(host);
        // A host's slots are handed out in order; with a 500 ms delay, three requests made at once
        // start at 0, 500 and 1000 ms. A slot already in the past starts now.
        start = next == m_nextStart.cend() || *next < now ? now : *next;
        // The next slot is booked under the lock, so threads running at once never share a start
        // time.
        m_nextStart.insert(host, start + std::chrono::milliseconds(qMax(0, m_settings.delayMs)));
    }
    while (clock::now() < start) {
        if (m_stopping)
            return false;
        // Sleeps in slices of at most 50 ms so that a stop is noticed soon.
        std::this_thread::sleep_for(qMin(std::chrono::duration_cast<std::chrono::milliseconds>(start - clock::now()),
                                         std::chrono::milliseconds(50)));
    }
    return !m_stopping;
}

void DetailsFetcher::ended(const QString& dataId, const std::optional<PlaceDetails>& details, const QString& reason,
                           bool check)
{
    m_running = qMax(0, m_running - 1);
    QString why = reason;
    if (details) {
        try {
            // A store that throws turns the place into a failure, with the exception's text as its
            // reason.
            m_store(dataId, *details);
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
    }
    // Stored needs details and an empty reason; a parse that returned details but set a reason
    // counts as failed.
    const bool stored = details && why.isEmpty();
    if (stored)
        ++m_stored;
    else
        ++m_failed;
    if (check)
        Q_EMIT trafficCheck(why);
    Q_EMIT placeDone(dataId, stored, why);
    // This fires each time the running count falls back to zero, so it can fire more than once
    // over the fetcher's life.
    if (m_running == 0)
        Q_EMIT drained();
}
