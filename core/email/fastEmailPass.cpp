#include "core/email/fastEmailPass.h"

#include "core/base/Browser.h"
#include "core/base/MyFunction.h"
#include "core/base/webAddress.h"
#include "core/store/DBconn.h"
#include "core/email/emailExtraction.h"
#include "core/net/pageFetcher.h"
#include "platform/gbkText.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

struct FastEmailPass::Site
{
    quint64 key = 0;
    QString website; // as stored
    QUrl root;
    QElapsedTimer clock;
    int attempts = 0;      // pages asked for
    bool answered = false; // some page came
    bool certificateRefused = false;
    bool writingScript = false;
    std::deque<QUrl> next;
    QSet<QString> seen;
    QString texts; // the decoded text of every page read
    SocialProfiles social;
};

struct FastEmailPass::Lane
{
    int index = 0;
    std::unique_ptr<Browser> browser;
    quint64 site = 0; // 0: idle
    bool loading = false;
    bool errorPage = false;
    bool overBudget = false;
    int pages = 0;
    quint64 ticket = 0;
    QString lastSource;
    QElapsedTimer sinceLoad;
    std::deque<QUrl> next;
    QSet<QString> seen;
    QTimer settle;
    QTimer budget;
};

namespace {

const QString kEmptyDocument = QStringLiteral("<html><head></head><body></body></html>");

QString linkKey(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment | QUrl::StripTrailingSlash).toString();
}

bool sameHost(const QUrl& a, const QUrl& b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

// Links not followed yet join the end of the queue, each once.
void queueUnseen(const QList<QUrl>& links, QSet<QString>& seen, std::deque<QUrl>& next)
{
    for (const QUrl& link : links) {
        if (!seen.contains(linkKey(link))) {
            seen.insert(linkKey(link));
            next.push_back(link);
        }
    }
}

// The address list of page text whose entities are already decoded.
QString addressesIn(const QString& text)
{
    return MyFunction::trimControls(emailExtraction::emailListFromHtml(text));
}

// What a lane's document shows, together with what the fetched pages of its site held.
QString addressesIn(const QString& document, const QString& fetchedTexts)
{
    return addressesIn(FastEmailPass::decodeEntities(document) + QLatin1Char('\n') + fetchedTexts);
}

} // namespace

FastEmailPass::FastEmailPass(DBconn& store, FastEmailOptions options, BrowserFactory lanes, QObject* parent)
    : QObject(parent), m_store(store), m_options(std::move(options)), m_makeBrowser(std::move(lanes))
{
}

FastEmailPass::~FastEmailPass()
{
    m_fetcher.reset(); // its thread ends before anything it reports to
}

QString FastEmailPass::pageText(const QByteArray& body, const QByteArray& contentType)
{
    static const QRegularExpression inHeader(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression inMeta(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString charset = inHeader.match(QString::fromLatin1(contentType)).captured(1).toLower();
    if (charset.isEmpty())
        charset = inMeta.match(QString::fromLatin1(body.left(4096))).captured(1).toLower();
    if (charset.isEmpty() || charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return QString::fromUtf8(body);
    if (charset == QLatin1String("gbk") || charset == QLatin1String("gb2312"))
        return platform::decodeGbk(body);
    if (charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1"))
        return QString::fromLatin1(body);
    if (const std::optional<QString> text = platform::decodeWithIconv(body, charset.toLatin1(), true))
        return *text;
    return QString::fromUtf8(body);
}

QString FastEmailPass::decodeEntities(const QString& html)
{
    if (!html.contains(QLatin1Char('&')))
        return html;
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("commat"), QStringLiteral("@")}, {QStringLiteral("period"), QStringLiteral(".")},
        {QStringLiteral("lowbar"), QStringLiteral("_")}, {QStringLiteral("hyphen"), QStringLiteral("-")},
        {QStringLiteral("dash"), QStringLiteral("-")},   {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("sol"), QStringLiteral("/")},
    };
    QString out;
    out.reserve(html.size());
    const int n = static_cast<int>(html.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = html.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        const int semi = static_cast<int>(html.indexOf(QLatin1Char(';'), i + 1));
        if (semi < 0 || semi - i > 12) {
            out += c;
            continue;
        }
        const QString name = html.mid(i + 1, semi - i - 1);
        QString decoded;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = (name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X')))
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t ch = code;
                decoded = QString::fromUcs4(&ch, 1);
            }
        } else {
            decoded = named.value(name.toLower());
        }
        if (decoded.isEmpty()) {
            out += c;
            continue;
        }
        out += decoded;
        i = semi;
    }
    return out;
}

bool FastEmailPass::hasWritingScript(const QString& html)
{
    // Inline scripts only: the body of a <script> without src.
    static const QRegularExpression script(QStringLiteral("<script\\b([^>]*)>(.*?)</script>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression writes(
        QStringLiteral("document\\s*\\.\\s*write|innerHTML|outerHTML|insertAdjacent|textContent|innerText|"
                       "createTextNode|appendChild|\\.append\\s*\\(|\\.prepend\\s*\\(|replaceWith|fromCharCode|"
                       "\\beval\\s*\\(|\\batob\\s*\\(|unescape\\s*\\(|decodeURIComponent|\\.html\\s*\\(|"
                       "\\.text\\s*\\(|location\\s*\\.\\s*href\\s*=|\\bFunction\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression src(QStringLiteral("\\bsrc\\s*="), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dataType(QStringLiteral("type\\s*=\\s*[\"']?application/(ld\\+)?json"),
                                             QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatchIterator it = script.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString attributes = m.captured(1);
        if (src.match(attributes).hasMatch() || dataType.match(attributes).hasMatch())
            continue;
        if (writes.match(m.capturedView(2)).hasMatch())
            return true;
    }
    return false;
}

QList<QUrl> FastEmailPass::contactLinks(const QString& html, const QUrl& page)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\b([^>]*)>(.*?)</a\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    // The contact-link script's words first (the last such link first, as it clicks the last one), then
    // the other words of contact and imprint pages, in page order.
    static const QRegularExpression words(QStringLiteral("contact|about|impressum|kontakt|联系我们|关于我们"),
                                          QRegularExpression::CaseInsensitiveOption);
    QList<QUrl> exact;
    QList<QUrl> others;
    QSet<QString> seen;
    QRegularExpressionMatchIterator it = anchor.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch a = it.next();
        const QRegularExpressionMatch h = href.match(a.capturedView(1));
        if (!h.hasMatch())
            continue;
        QString target = !h.captured(1).isNull()   ? h.captured(1)
                         : !h.captured(2).isNull() ? h.captured(2)
                                                   : h.captured(3);
        target = decodeEntities(target).trimmed();
        const QString text = decodeEntities(a.captured(2).remove(tags)).simplified();
        const bool isExact = text == QLatin1String("Contact Us") || text == QLatin1String("Contact");
        if (!isExact && !words.match(text).hasMatch() &&
            !words.match(QUrl::fromPercentEncoding(target.toUtf8())).hasMatch())
            continue;
        const QUrl url = page.resolved(QUrl(target)).adjusted(QUrl::RemoveFragment);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            !sameHost(url, page) || linkKey(url) == linkKey(page))
            continue;
        if (isExact)
            exact.prepend(url);
        else
            others.append(url);
    }
    QList<QUrl> out;
    for (const QUrl& url : exact + others) {
        if (!seen.contains(linkKey(url))) {
            seen.insert(linkKey(url));
            out.append(url);
        }
    }
    return out;
}

bool FastEmailPass::storeGuarded(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const StoreError& e) {
        Q_EMIT statusText(QStringLiteral("保存邮箱出错：") + e.message());
    } catch (const std::exception& e) {
        Q_EMIT statusText(QStringLiteral("保存邮箱出错：") + QString::fromUtf8(e.what()));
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
    m_browserQueue.clear();
    // The lanes show a blank page rather than go on running the last site's scripts.
    for (auto& lane : m_lanes) {
        lane->settle.stop();
        lane->budget.stop();
        lane->site = 0;
        ++lane->ticket;
        lane->browser->loadUrl(QUrl(QStringLiteral("about:blank")));
    }
    m_summary.stopped = stopped;
    Q_EMIT finished(m_summary);
}

void FastEmailPass::fill()
{
    auto httpSites = [this] { return static_cast<int>(m_fetchToSite.size()); };
    // Sites waiting for a lane hold records taken but not read: keep that backlog short.
    const size_t backlog = static_cast<size_t>(qMax(1, m_options.browserLanes) * 3);
    while (m_running && !m_noneLeft && httpSites() < m_options.sitesAtOnce && m_browserQueue.size() < backlog) {
        if (!takeNext())
            break;
    }
    if (m_running && m_noneLeft && m_sites.empty())
        finishRun(false);
}

bool FastEmailPass::takeNext()
{
    QString website;
    const StatusSink status = [this](const QString& text) { Q_EMIT statusText(text); };
    if (!storeGuarded([&] { website = m_only ? m_store.takePendingUrl(*m_only, status) : m_store.peakOneUrl(status); }))
        return false;
    if (website.isEmpty()) {
        m_noneLeft = true;
        return false;
    }
    auto site = std::make_unique<Site>();
    site->key = m_nextKey++;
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
    s.seen.insert(linkKey(s.root));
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
        toBrowser(site.key);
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
    const QString html = pageText(page.body, page.contentType);
    const QString text = decodeEntities(html);
    site.texts += text + QLatin1Char('\n');
    site.writingScript = site.writingScript || hasWritingScript(html);
    site.social.fillFrom(socialLinks::fromHtml(html, page.finalUrl));
    const QString list = addressesIn(text);
    if (!list.isEmpty()) {
        if (site.writingScript)
            toBrowser(key); // its script may add addresses; the lane's read keeps these too
        else
            finishSite(key, list, false);
    } else {
        queueUnseen(contactLinks(html, page.finalUrl), site.seen, site.next);
        fetchNext(site);
    }
    fill();
}

void FastEmailPass::toBrowser(quint64 key)
{
    if (!m_makeBrowser || m_options.browserLanes <= 0) {
        // No lanes: what the fetched pages held is the result.
        const auto it = m_sites.find(key);
        if (it == m_sites.end())
            return;
        const QString list = addressesIn(it->second->texts);
        finishSite(key, list, !it->second->answered);
        return;
    }
    m_browserQueue.push_back(key);
    startLanes();
}

void FastEmailPass::startLanes()
{
    while (m_running && !m_browserQueue.empty()) {
        Lane* free = nullptr;
        for (auto& lane : m_lanes) {
            if (!lane->site) {
                free = lane.get();
                break;
            }
        }
        if (!free && static_cast<int>(m_lanes.size()) < m_options.browserLanes) {
            auto lane = std::make_unique<Lane>();
            lane->index = static_cast<int>(m_lanes.size()) + 1;
            lane->browser = m_makeBrowser();
            if (!lane->browser)
                return;
            Lane* l = lane.get();
            l->settle.setSingleShot(true);
            l->budget.setSingleShot(true);
            connect(l->browser.get(), &Browser::loadEnded, this, [this, l](const QUrl& url, bool ok) {
                // The blank page of an idle lane may end loading after the next site was asked for.
                if (l->site && l->loading && url.scheme() != QLatin1String("about")) {
                    l->loading = false;
                    l->errorPage = !ok;
                    l->sinceLoad.start();
                    l->settle.start(m_options.settleMs);
                }
            });
            connect(&l->settle, &QTimer::timeout, this, [this, l] { laneLoaded(*l); });
            connect(&l->budget, &QTimer::timeout, this, [this, l] { laneTimedOut(*l); });
            m_lanes.push_back(std::move(lane));
            free = l;
        }
        if (!free)
            return;
        const quint64 key = m_browserQueue.front();
        m_browserQueue.pop_front();
        const auto it = m_sites.find(key);
        if (it == m_sites.end())
            continue;
        Site& site = *it->second;
        ++m_summary.browserSites;
        free->site = key;
        free->overBudget = false;
        free->pages = 0;
        free->next.clear();
        free->seen.clear();
        free->seen.insert(linkKey(site.root));
        free->budget.start(m_options.browserBudgetMs);
        Q_EMIT siteStarted(site.website, free->index);
        laneLoad(*free, site.root);
    }
}

void FastEmailPass::laneLoad(Lane& lane, const QUrl& url)
{
    ++lane.pages;
    ++lane.ticket;
    lane.loading = true;
    lane.errorPage = false;
    lane.lastSource.clear();
    lane.settle.stop();
    lane.browser->loadUrl(url);
}

// Reads the document until two reads agree: scripts that write into the page have run by then.
void FastEmailPass::laneLoaded(Lane& lane)
{
    if (!lane.site)
        return;
    requestDocument(lane, [this](Lane& l, const QString& document) {
        const bool settled = document == l.lastSource || l.sinceLoad.elapsed() >= m_options.settleMaxMs;
        l.lastSource = document;
        if (settled)
            laneRead(l);
        else
            l.settle.start(m_options.settleMs);
    });
}

// Asks the lane's page for its document. An answer that comes after the lane moved on to another load or site,
// or after the pass is gone, is dropped; an error page reads as an empty document.
void FastEmailPass::requestDocument(Lane& lane, std::function<void(Lane&, const QString&)> then)
{
    const quint64 ticket = ++lane.ticket;
    QPointer<FastEmailPass> self(this);
    Lane* l = &lane;
    lane.browser->requestSource([self, l, ticket, then = std::move(then)](const QString& source) {
        if (!self || !l->site || l->ticket != ticket)
            return;
        then(*l, l->errorPage ? kEmptyDocument : source);
    });
}

void FastEmailPass::laneRead(Lane& lane)
{
    const auto it = m_sites.find(lane.site);
    if (it == m_sites.end())
        return;
    Site& site = *it->second;
    const QUrl shown = lane.browser->currentUrl();
    site.social.fillFrom(socialLinks::fromHtml(lane.lastSource, shown));
    const QString list = addressesIn(lane.lastSource, site.texts);
    if (!list.isEmpty()) {
        finishSite(site.key, list, false);
        return;
    }
    queueUnseen(contactLinks(lane.lastSource, shown.isValid() ? shown : site.root), lane.seen, lane.next);
    if (!lane.next.empty() && lane.pages < m_options.pagesPerSite) {
        const QUrl next = lane.next.front();
        lane.next.pop_front();
        laneLoad(lane, next);
        return;
    }
    finishSite(site.key, QString(), !site.answered && lane.errorPage);
}

void FastEmailPass::laneTimedOut(Lane& lane)
{
    const auto it = m_sites.find(lane.site);
    if (it == m_sites.end())
        return;
    if (!lane.overBudget) {
        // A page still loading (a resource that never comes) is read as it stands; a browser that does not
        // answer either is given a moment more.
        lane.overBudget = true;
        lane.settle.stop();
        requestDocument(lane, [this](Lane& l, const QString& document) {
            l.lastSource = document;
            laneTimedOut(l);
        });
        lane.budget.start(2000);
        return;
    }
    // What the page shows by now, with what was fetched.
    const QString list = addressesIn(lane.lastSource, it->second->texts);
    finishSite(lane.site, list, list.isEmpty() && !it->second->answered);
}

void FastEmailPass::finishSite(quint64 key, const QString& emails, bool failed)
{
    const auto it = m_sites.find(key);
    if (it == m_sites.end())
        return;
    std::unique_ptr<Site> site = std::move(it->second);
    m_sites.erase(it);
    for (auto& lane : m_lanes) {
        if (lane->site == key) {
            lane->site = 0;
            lane->settle.stop();
            lane->budget.stop();
            ++lane->ticket;
        }
    }
    const QString website = MyFunction::trimControls(site->website);
    if (!emails.isEmpty() && !website.isEmpty() && !storeGuarded([&] { m_store.updateEmail(emails, website); }))
        return;
    if (!site->social.isEmpty() && !website.isEmpty() &&
        !storeGuarded([&] { m_store.updateSocial(website, site->social); }))
        return;
    // On a team store the website's claim ends; another machine never visits it again.
    if (!storeGuarded([&] { m_store.websiteDone(site->website); }))
        return;
    ++m_summary.sitesVisited;
    if (!emails.isEmpty())
        ++m_summary.recordsWithAddress;
    if (failed)
        ++m_summary.failedSites;
    Q_EMIT siteDone(site->website, emails, site->social, failed);
    if (!m_running)
        return;
    startLanes();
    fill();
}
