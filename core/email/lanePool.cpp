#include "core/email/lanePool.h"

#include "core/base/Browser.h"
#include "core/email/pageText.h"
#include "core/email/socialLinks.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>

struct LanePool::Lane
{
    int index = 0;
    std::unique_ptr<Browser> browser;
    LaneVisit visit; // visit.site 0: idle
    bool loading = false;
    bool errorPage = false;
    bool overBudget = false;
    int pages = 0;
    quint64 ticket = 0;
    QString lastSource;
    QElapsedTimer sinceLoad;
    std::deque<QUrl> next;
    QSet<QString> seen;
    SocialProfiles social; // of the pages read in this visit
    QTimer settle;
    QTimer budget;
    QTimer memoryCheck;
    Browser::ProcessMemory atStart; // the page's process when the site began, and what it held then
};

namespace {

const QString kEmptyDocument = QStringLiteral("<html><head></head><body></body></html>");

// What a lane reads of its page, cut in the page to `cap` characters so that a huge document never crosses to
// this process whole: the markup, then the text as shown (an address split by markup, "info<span>@</span>x.test",
// reads whole there), of the main document, its same-origin frames and the open shadow roots in them.
QString readingScript(qint64 cap)
{
    return QStringLiteral(R"JS((function (cap) {
  var parts = [], used = 0, elements = 0;
  function add(text) {
    if (!text || used >= cap) return;
    text = String(text);
    if (text.length > cap - used) text = text.slice(0, cap - used);
    used += text.length;
    parts.push(text);
  }
  function shadows(root, depth) {
    if (depth > 4) return;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
    for (var n = walker.nextNode(); n && elements < 50000 && used < cap; n = walker.nextNode()) {
      ++elements;
      if (n.shadowRoot) {
        add(n.shadowRoot.innerHTML);
        add(n.shadowRoot.textContent);
        shadows(n.shadowRoot, depth + 1);
      }
    }
  }
  function read(doc, depth) {
    if (!doc || depth > 3 || used >= cap) return;
    try { add(doc.body ? doc.body.innerText : ''); } catch (e) {}
    try { shadows(doc, 0); } catch (e) {}
    var frames = [];
    try { frames = doc.querySelectorAll('iframe, frame'); } catch (e) {}
    for (var i = 0; i < frames.length && i < 20; ++i) {
      var inner = null;
      try { inner = frames[i].contentDocument; } catch (e) {}
      read(inner, depth + 1);
    }
  }
  add(document.documentElement ? document.documentElement.outerHTML : '');
  add('\n');
  read(document, 0);
  return parts.join('\n');
})(%1))JS")
        .arg(cap);
}

} // namespace

LanePool::LanePool(LaneOptions options, BrowserFactory makeBrowser, QObject* parent)
    : QObject(parent), m_options(options), m_makeBrowser(std::move(makeBrowser))
{
}

LanePool::~LanePool() = default;

bool LanePool::available() const
{
    return m_makeBrowser && m_options.lanes > 0;
}

void LanePool::add(LaneVisit visit)
{
    m_queue.push_back(std::move(visit));
    startWaiting();
}

void LanePool::stopAll()
{
    m_queue.clear();
    for (auto& lane : m_lanes) {
        release(*lane);
        lane->browser->loadUrl(QUrl(QStringLiteral("about:blank")));
    }
}

void LanePool::startWaiting()
{
    while (!m_queue.empty()) {
        Lane* lane = freeLane();
        if (!lane)
            return;
        lane->visit = std::move(m_queue.front());
        m_queue.pop_front();
        lane->overBudget = false;
        lane->pages = 0;
        lane->next.clear();
        lane->seen.clear();
        lane->seen.insert(pageText::linkKey(lane->visit.root));
        lane->social = {};
        lane->budget.start(m_options.budgetMs);
        if (m_options.pageMemoryBudgetKb > 0) {
            lane->atStart = lane->browser->pageMemory();
            lane->memoryCheck.start(qMax(10, m_options.memoryCheckMs));
        }
        Q_EMIT siteStarted(lane->visit.site, lane->index);
        if (lane->visit.site) // not stopped meanwhile
            load(*lane, lane->visit.root);
    }
}

// An idle lane, or a new one while there are fewer than the options allow.
LanePool::Lane* LanePool::freeLane()
{
    for (auto& lane : m_lanes) {
        if (!lane->visit.site)
            return lane.get();
    }
    if (static_cast<int>(m_lanes.size()) >= m_options.lanes)
        return nullptr;
    auto lane = std::make_unique<Lane>();
    lane->index = static_cast<int>(m_lanes.size()) + 1;
    lane->browser = m_makeBrowser();
    if (!lane->browser)
        return nullptr;
    Lane* l = lane.get();
    l->settle.setSingleShot(true);
    l->budget.setSingleShot(true);
    connect(l->browser.get(), &Browser::loadEnded, this, [this, l](const QUrl& url, bool ok) {
        // The blank page of an idle lane may end loading after the next site was asked for.
        if (l->visit.site && l->loading && url.scheme() != QLatin1String("about")) {
            l->loading = false;
            l->errorPage = !ok;
            l->sinceLoad.start();
            l->settle.start(m_options.settleMs);
        }
    });
    connect(&l->settle, &QTimer::timeout, this, [this, l] { loaded(*l); });
    connect(&l->budget, &QTimer::timeout, this, [this, l] { timedOut(*l); });
    connect(&l->memoryCheck, &QTimer::timeout, this, [this, l] { checkMemory(*l); });
    m_lanes.push_back(std::move(lane));
    return l;
}

void LanePool::load(Lane& lane, const QUrl& url)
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
void LanePool::loaded(Lane& lane)
{
    if (!lane.visit.site)
        return;
    requestDocument(lane, [this](Lane& l, const QString& document) {
        const bool settled = document == l.lastSource || l.sinceLoad.elapsed() >= m_options.settleMaxMs;
        l.lastSource = document;
        if (settled)
            read(l);
        else
            l.settle.start(m_options.settleMs);
    });
}

// Asks the lane's page for its document. An answer that comes after the lane moved on to another load or site,
// or after the pool is gone, is dropped; an error page reads as an empty document.
void LanePool::requestDocument(Lane& lane, std::function<void(Lane&, const QString&)> then)
{
    const quint64 ticket = ++lane.ticket;
    QPointer<LanePool> self(this);
    Lane* l = &lane;
    const qint64 cap = qMax<qint64>(1, m_options.maxDocumentChars);
    lane.browser->evaluateScript(readingScript(cap), [self, l, ticket, cap, then = std::move(then)](const QVariant& read) {
        if (!self || !l->visit.site || l->ticket != ticket)
            return;
        if (read.typeId() == QMetaType::QString) {
            then(*l, l->errorPage ? kEmptyDocument : read.toString());
            return;
        }
        // A browser that answers no script result: its source, cut to the cap.
        l->browser->requestSource([self, l, ticket, cap, then](const QString& source) {
            if (!self || !l->visit.site || l->ticket != ticket)
                return;
            then(*l, l->errorPage ? kEmptyDocument : source.left(cap));
        });
    });
}

void LanePool::read(Lane& lane)
{
    if (!lane.visit.site)
        return;
    const QUrl shown = lane.browser->currentUrl();
    lane.social.fillFrom(socialLinks::fromHtml(lane.lastSource, shown));
    const QString list = pageText::addressesIn(lane.lastSource, lane.visit.fetchedTexts);
    if (!list.isEmpty()) {
        finish(lane, list, false);
        return;
    }
    pageText::queueUnseen(pageText::contactLinks(lane.lastSource, shown.isValid() ? shown : lane.visit.root), lane.seen,
                          lane.next);
    if (!lane.next.empty() && lane.pages < m_options.pagesPerSite) {
        const QUrl next = lane.next.front();
        lane.next.pop_front();
        load(lane, next);
        return;
    }
    finish(lane, QString(), !lane.visit.answered && lane.errorPage);
}

void LanePool::timedOut(Lane& lane)
{
    if (!lane.visit.site)
        return;
    if (!lane.overBudget) {
        // A page still loading (a resource that never comes) is read as it stands; a browser that does not
        // answer either is given a moment more.
        lane.overBudget = true;
        lane.settle.stop();
        requestDocument(lane, [this](Lane& l, const QString& document) {
            l.lastSource = document;
            timedOut(l);
        });
        lane.budget.start(2000);
        return;
    }
    // What the page shows by now, with what was fetched.
    const QString list = pageText::addressesIn(lane.lastSource, lane.visit.fetchedTexts);
    finish(lane, list, list.isEmpty() && !lane.visit.answered);
}

// A page that grows its process past the budget (a huge script, image or frame, a document that never ends) is
// given up: its load stops and the lane shows a blank page, so the process can let go of it; the site fails, with
// what its fetched pages held. Memory the process held before the site began (a page given up just before, still
// being let go of) is not the site's: a process the site's navigation moved to counts from nothing.
void LanePool::checkMemory(Lane& lane)
{
    if (!lane.visit.site)
        return;
    const Browser::ProcessMemory now = lane.browser->pageMemory();
    const qint64 grown = now.pid == lane.atStart.pid ? now.kb - lane.atStart.kb : now.kb;
    if (now.pid <= 0 || grown <= m_options.pageMemoryBudgetKb)
        return;
    lane.browser->stopLoading();
    lane.browser->loadUrl(QUrl(QStringLiteral("about:blank")));
    const quint64 site = lane.visit.site;
    Q_EMIT siteGivenUp(site, grown);
    if (lane.visit.site == site) // not stopped by whoever heard it
        finish(lane, pageText::addressesIn(QString(), lane.visit.fetchedTexts), true);
}

// The lane is free before the result goes out: whoever takes it may stop the pool or hand it more sites.
void LanePool::finish(Lane& lane, const QString& emails, bool failed)
{
    const quint64 site = lane.visit.site;
    const SocialProfiles social = lane.social;
    release(lane);
    Q_EMIT siteRead(site, emails, social, failed);
    startWaiting();
}

void LanePool::release(Lane& lane)
{
    lane.visit = {};
    lane.settle.stop();
    lane.budget.stop();
    lane.memoryCheck.stop();
    ++lane.ticket;
}
