#include "core/collect/dituGoogle.h"

#include "core/base/Browser.h"
#include "core/net/HttpClient.h"
#include "core/net/httpProfile.h"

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

const QString TOBJGoogle::nextPageScript = QStringLiteral(
    "if($(\"button[id*='section-pagination-button-next']\").length>0){$(\"button[id*='section-pagination-button-"
    "next']\").click();}");

FetchDataThread::FetchDataThread(TOBJGoogle& owner, QString url, FetchProxy proxy)
    : xxurl(std::move(url))
    , m_owner(owner)
    , m_proxy(std::move(proxy))
{
    setAutoDelete(true);
}

void FetchDataThread::run()
{
    QByteArray body;
    QString failure;
    {
        // A client of its own for this fetch, sharing nothing with the browser or other fetches.
        HttpClient client;
        httpProfile::applyStandardProfile(client);
        client.setReadTimeout(TOBJGoogle::kReadTimeoutMs);
        client.setMaxBodySize(TOBJGoogle::kMaxReplyBytes);
        client.setFollowRedirects(false);
        client.setProxy(m_proxy.inUse() ? m_proxy.host : QString(), m_proxy.inUse() ? m_proxy.port : 0);
        client.setAbortFlag(&m_owner.m_stopping);
        body = httpProfile::httpGetRetry(client, xxurl, TOBJGoogle::kAttempts, &failure).toUtf8();
    }
    int listings = 0;
    const QString query = searchText(xxurl);
    if (failure.isEmpty()) try {
        listings = searchReply::walk(body, [&](const PlaceRecord& r) {
            xxname = r.title;
            xxtel = r.phone;
            xxwebsite = r.website;
            xxaddress = r.address;
            xxlabel = r.label;
            xxextras = r.extras;
            xxextras.query = query;
            handOver();
            ++listings;
        });
    } catch (const FetchStopped&) {
    } catch (const std::exception& e) {
        // A reply that cannot be read, or a store that failed, ends this walk.
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!m_owner.m_stopping)
        QMetaObject::invokeMethod(&m_owner, [owner = &m_owner, url = xxurl, listings, failure] {
            if (!failure.isEmpty())
                Q_EMIT owner->fetchFailed(url, failure);
            Q_EMIT owner->fetchFinished(url, listings);
        });
}

QString FetchDataThread::searchText(const QString& url)
{
    // A search address is form-encoded: a '+' stands for a space, a plus itself comes as %2B.
    QString query = QUrl(url).query(QUrl::FullyEncoded);
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(query).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
}

void FetchDataThread::handOver()
{
    if (m_owner.m_stopping)
        throw FetchStopped();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> taken = done->get_future();
    const PlaceRecord record{xxname, xxtel, xxwebsite, xxaddress, xxlabel, xxextras};
    // Queued onto the coordinator's (main) thread; if the coordinator is gone first, the call is dropped and
    // the broken promise ends this walk.
    QMetaObject::invokeMethod(
        &m_owner,
        [owner = &m_owner, done, record] {
            try {
                if (owner->m_stopping)
                    throw FetchStopped();
                owner->m_intake(record);
                done->set_value();
            } catch (...) {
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
    : QObject(parent)
    , m_intake(std::move(intake))
{
    m_pool.setMaxThreadCount(kMaxParallelFetches);
    m_pool.setExpiryTimeout(30000);
}

TOBJGoogle::~TOBJGoogle()
{
    shutdown();
}

void TOBJGoogle::processUrl(const QString& url, const FetchProxy& proxy)
{
    if (m_stopping)
        return;
    m_pool.start(new FetchDataThread(*this, url, proxy));
}

void TOBJGoogle::processDitu(Browser& collector, bool autoPaging)
{
    withHumanHandle(collector, autoPaging);
}

void TOBJGoogle::withHumanHandle(Browser& collector, bool autoPaging)
{
    if (!autoPaging)
        return;
    collector.executeScript(nextPageScript);
}

void TOBJGoogle::shutdown(int waitMilliseconds)
{
    m_stopping = true;
    m_pool.clear();
    m_pool.waitForDone(waitMilliseconds);
}
