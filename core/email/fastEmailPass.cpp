#include "core/email/fastEmailPass.h"

#include "core/base/MyFunction.h"
#include "core/base/webAddress.h"
#include "core/email/pageText.h"
#include "core/net/pageFetcher.h"
#include "core/store/DBconn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <deque>

struct FastEmailPass::Site
{
    quint64 key = 0;
    qint64 record = 0; // the record taken
    QString website;   // as stored
    QUrl root;
    QElapsedTimer clock;
    int attempts = 0;      // pages asked for
    bool answered = false; // some page came
    bool certificateRefused = false;
    bool writingScript = false;
    bool overCap = false; // a page was larger than the cap (or a compressed bomb): never loaded whole in a lane
    std::deque<QUrl> next;
    QSet<QString> seen;
    QString texts; // the decoded text of every page read
    SocialProfiles social;
};

namespace {

LaneOptions laneOptions(const FastEmailOptions& o)
{
    LaneOptions lanes;
    lanes.lanes = o.browserLanes;
    lanes.pagesPerSite = o.pagesPerSite;
    lanes.budgetMs = o.browserBudgetMs;
    lanes.settleMs = o.settleMs;
    lanes.settleMaxMs = o.settleMaxMs;
    lanes.maxDocumentChars = o.maxPageBytes;
    lanes.pageMemoryBudgetKb = o.lanePageMemoryKb;
    return lanes;
}

} // namespace

FastEmailPass::FastEmailPass(DBconn& store, FastEmailOptions options, BrowserFactory lanes, QObject* parent)
    : QObject(parent), m_store(store), m_options(std::move(options)),
      m_lanes(laneOptions(m_options), std::move(lanes), this)
{
    connect(&m_lanes, &LanePool::siteStarted, this, [this](quint64 key, int lane) {
        const auto it = m_sites.find(key);
        if (it == m_sites.end())
            return;
        ++m_summary.browserSites;
        Q_EMIT siteStarted(it->second->website, lane);
    });
    connect(&m_lanes, &LanePool::siteGivenUp, this, [this](quint64 key, qint64 takenKb) {
        if (const auto it = m_sites.find(key); it != m_sites.end())
            Q_EMIT siteGivenUp(it->second->website, takenKb, m_options.lanePageMemoryKb);
    });
    connect(&m_lanes, &LanePool::siteRead, this,
            [this](quint64 key, const QString& emails, const SocialProfiles& social, bool failed) {
                const auto it = m_sites.find(key);
                if (it == m_sites.end())
                    return;
                it->second->social.fillFrom(social); // what the fetched pages linked to comes first
                finishSite(key, emails, failed);
            });
}

FastEmailPass::~FastEmailPass()
{
    m_fetcher.reset(); // its thread ends before anything it reports to
}

bool FastEmailPass::storeGuarded(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const StoreError& e) {
        Q_EMIT statusText(QCoreApplication::translate("EmailPass", "保存邮箱出错：") + e.message());
    } catch (const std::exception& e) {
        Q_EMIT statusText(QCoreApplication::translate("EmailPass", "保存邮箱出错：") + QString::fromUtf8(e.what()));
    }
    finishRun(true);
    return false;
}

void FastEmailPass::start(const std::optional<QList<int>>& onlyRecordIds)
{
    if (m_running)
        return;
    m_running = true;
    m_noneLeft = false;
    m_only = onlyRecordIds;
    m_summary = {};
    ++m_generation;
    if (!m_fetcher) {
        PageFetchOptions fetch;
        fetch.maxTransfers = m_options.sitesAtOnce * 2;
        fetch.maxPerHost = m_options.maxPerHost;
        fetch.maxPageBytes = m_options.maxPageBytes;
        fetch.caFile = m_options.caFile;
        m_fetcher = std::make_unique<PageFetcher>(fetch, [this](FetchedPage page) {
            // Handed to this object's thread; a page for a fetch that was cancelled finds no site there.
            QMetaObject::invokeMethod(
                this, [this, page = std::move(page)] { onFetched(page); }, Qt::QueuedConnection);
        });
    }
    // Later, so that a caller connecting after start() sees every signal.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (m_running && generation == m_generation)
            fill();
    });
}

void FastEmailPass::stop()
{
    if (!m_running)
        return;
    finishRun(true);
}

void FastEmailPass::finishRun(bool stopped)
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    if (m_fetcher)
        m_fetcher->cancelAll();
    m_fetchToSite.clear();
    m_sites.clear();
    m_lanes.stopAll();
    m_summary.stopped = stopped;
    Q_EMIT finished(m_summary);
}

void FastEmailPass::fill()
{
    auto httpSites = [this] { return static_cast<int>(m_fetchToSite.size()); };
    // Sites waiting for a lane hold records taken but not read: keep that backlog short.
    const size_t backlog = static_cast<size_t>(qMax(1, m_options.browserLanes) * 3);
    while (m_running && !m_noneLeft && httpSites() < m_options.sitesAtOnce && m_lanes.waiting() < backlog) {
        if (!takeNext())
            break;
    }
    if (m_running && m_noneLeft && m_sites.empty())
        finishRun(false);
}

bool FastEmailPass::takeNext()
{
    TakenWebsite taken;
    const StatusSink status = [this](const QString& text) { Q_EMIT statusText(text); };
    if (!storeGuarded([&] { taken = m_only ? m_store.takeWebsiteAmong(*m_only, status) : m_store.takeWebsite(status); }))
        return false;
    const QString& website = taken.url;
    if (taken.record == 0) {
        m_noneLeft = true;
        return false;
    }
    auto site = std::make_unique<Site>();
    site->key = m_nextKey++;
    site->record = taken.record;
    site->website = website;
    site->clock.start();
    Site& s = *site;
    m_sites.emplace(s.key, std::move(site));
    const std::optional<QUrl> url = webAddressFromText(website);
    if (!url) {
        // Never visited, like the browser pass: taken, no address.
        finishSite(s.key, QString(), true);
        return m_running;
    }
    s.root = *url;
    s.seen.insert(pageText::linkKey(s.root));
    s.next.push_back(s.root);
    Q_EMIT siteStarted(website, 0);
    fetchNext(s);
    return m_running;
}

void FastEmailPass::fetchNext(Site& site)
{
    const int left = m_options.siteBudgetMs - static_cast<int>(site.clock.elapsed());
    if (!site.next.empty() && site.attempts < m_options.pagesPerSite && left > 0) {
        const QUrl url = site.next.front();
        site.next.pop_front();
        ++site.attempts;
        const quint64 id = m_fetcher->fetch(url, left);
        if (id != 0) {
            m_fetchToSite[id] = site.key;
            return;
        }
        fetchNext(site);
        return;
    }
    // Nothing more to fetch and no address: a browser may show what the fetched text did not.
    if (site.answered || site.certificateRefused)
        toBrowser(site);
    else
        finishSite(site.key, QString(), true);
}

void FastEmailPass::onFetched(const FetchedPage& page)
{
    const auto found = m_fetchToSite.find(page.id);
    if (!m_running || found == m_fetchToSite.end())
        return;
    const quint64 key = found->second;
    m_fetchToSite.erase(found);
    const auto it = m_sites.find(key);
    if (it == m_sites.end())
        return;
    Site& site = *it->second;
    if (!page.answered) {
        if (site.attempts == 1)
            site.certificateRefused = page.certificateRefused;
        fetchNext(site);
        fill();
        return;
    }
    site.answered = true;
    site.overCap = site.overCap || page.truncated;
    const QString html = pageText::fromBody(page.body, page.contentType);
    const QString text = pageText::decodeEntities(html);
    site.texts += text + QLatin1Char('\n');
    site.writingScript = site.writingScript || pageText::hasWritingScript(html);
    site.social.fillFrom(socialLinks::fromHtml(html, page.finalUrl));
    const QString list = pageText::addressesIn(text);
    if (!list.isEmpty()) {
        if (site.writingScript)
            toBrowser(site); // its script may add addresses; the lane's read keeps these too
        else
            finishSite(key, list, false);
    } else {
        pageText::queueUnseen(pageText::contactLinks(html, page.finalUrl), site.seen, site.next);
        fetchNext(site);
    }
    fill();
}

void FastEmailPass::toBrowser(Site& site)
{
    if (!m_lanes.available() || site.overCap) {
        // No lanes, or a site a browser would load whole past the cap (hundreds of megabytes, a bomb): what the
        // fetched pages held (their first bytes) is the result.
        finishSite(site.key, pageText::addressesIn(site.texts), !site.answered);
        return;
    }
    // The lane's result holds the fetched texts: the site needs them no more.
    m_lanes.add({site.key, site.root, std::move(site.texts), site.answered});
}

void FastEmailPass::finishSite(quint64 key, const QString& emails, bool failed)
{
    const auto it = m_sites.find(key);
    if (it == m_sites.end())
        return;
    std::unique_ptr<Site> site = std::move(it->second);
    m_sites.erase(it);
    // Written to the visited record (and those with the same website text, white space and all): the trimmed text
    // would reach other records, or none.
    const bool visited = !MyFunction::trimControls(site->website).isEmpty();
    if (!emails.isEmpty() && visited && !storeGuarded([&] { m_store.updateRecordEmail(site->record, emails); }))
        return;
    if (!site->social.isEmpty() && visited &&
        !storeGuarded([&] { m_store.updateRecordSocial(site->record, site->social); }))
        return;
    // On a team store the record's claim ends; another machine never visits it again.
    if (!storeGuarded([&] { m_store.recordDone(site->record); }))
        return;
    ++m_summary.sitesVisited;
    if (!emails.isEmpty())
        ++m_summary.recordsWithAddress;
    if (failed)
        ++m_summary.failedSites;
    Q_EMIT siteDone(site->website, emails, site->social, failed);
    if (m_running)
        fill();
}
