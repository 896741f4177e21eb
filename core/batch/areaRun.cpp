/*
 * Runs an area sweep on a set of browser pages. CellStoreLedger converts the sweep's cell rows to
 * and from the store's rows, keeping points as text. AreaRun gives each page a Slot that measures
 * its viewport, takes the next task from the Sweep, opens the cell's map address, collects each
 * page's listing points and reports the cell's end. A store error stops the run keeping its first
 * message; a traffic check pauses all feeding with doubling waits bounded by maxWaitSeconds;
 * endIfIdle emits finished when nothing is busy, pausing, retrying or left waiting.
 */
#include "core/batch/areaRun.h"

#include "core/base/Browser.h"
#include "core/batch/areaCells.h"
#include "core/store/DBconn.h"
#include "core/store/batchCells.h"

#include <QStringList>

using areaSweep::CellRow;
using areaSweep::Point;

// ---- the cells in the store ----

QString CellStoreLedger::pointsText(const std::vector<Point>& points)
{
    QStringList parts;
    parts.reserve(qsizetype(points.size()));
    for (const Point& p : points)
        parts << QStringLiteral("%1,%2").arg(p.lat, 0, 'f', 7).arg(p.lng, 0, 'f', 7);
    return parts.join(QLatin1Char(';'));
}

std::vector<Point> CellStoreLedger::pointsFrom(const QString& text)
{
    std::vector<Point> out;
    for (const QString& pair : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool okLat = false, okLng = false;
        const double lat = pair.section(QLatin1Char(','), 0, 0).toDouble(&okLat);
        const double lng = pair.section(QLatin1Char(','), 1, 1).toDouble(&okLng);
        // A pair whose numbers do not both read is left out; empty text gives no points.
        if (okLat && okLng)
            out.push_back({lat, lng});
    }
    return out;
}

namespace {

BatchCellRow stored(const CellRow& r)
{
    return {r.cell, r.parent, QLatin1String(areaSweep::stateName(r.state)), r.pages, r.listings,
            CellStoreLedger::pointsText(r.points), r.reason};
}

} // namespace

std::vector<CellRow> CellStoreLedger::cells(const QString& query)
{
    std::vector<CellRow> out;
    for (const BatchCellRow& s : m_store.cells(query)) {
        CellRow r;
        r.cell = s.cell;
        r.parent = s.parent;
        r.state = areaSweep::stateFromName(s.state);
        r.pages = s.pages;
        r.listings = s.listings;
        r.points = pointsFrom(s.points);
        r.reason = s.reason;
        out.push_back(std::move(r));
    }
    return out;
}

void CellStoreLedger::add(const QString& query, const std::vector<QString>& cells, const QString& parent)
{
    m_store.add(query, cells, parent);
}

bool CellStoreLedger::claim(const QString& query, const QString& cell)
{
    return m_store.claim(query, cell);
}

void CellStoreLedger::progress(const QString& query, const CellRow& row)
{
    m_store.progress(query, stored(row));
}

void CellStoreLedger::settle(const QString& query, const CellRow& row, const std::vector<QString>& children)
{
    m_store.settle(query, stored(row), children);
}

bool CellStoreLedger::shared() const
{
    return m_store.shared();
}

// ---- the run ----

namespace {

areaCells::Grid gridFor(const BatchOptions& o)
{
    return o.uniformCellMetres > 0 ? areaCells::Grid::uniform(*o.area, o.uniformCellMetres)
                                   : areaCells::Grid::adaptive(*o.area, o.minCellMetres);
}

} // namespace

AreaRun::AreaRun(DBconn& store, areaSweep::Ledger& cells, const BatchOptions& options, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_options(options)
    , m_sweep(cells, options.queries, gridFor(options))
{
    m_stats.queries = int(options.queries.size());
    m_retry.setSingleShot(true);
    // When the sweep has no task yet but is waiting, feeding is tried again once after
    // kRetryWaitingMs.
    m_retry.setInterval(BatchRun::kRetryWaitingMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        feedAll();
        endIfIdle();
    });
    m_nextPauseMs = qMax(1, options.firstCheckPauseMs);
    m_checkPause.setSingleShot(true);
    connect(&m_checkPause, &QTimer::timeout, this, [this] {
        // m_pausing is cleared before feeding, which refuses to start pages while it is set.
        m_pausing = false;
        feedAll();
        endIfIdle();
    });
}

AreaRun::~AreaRun() = default;

void AreaRun::addPage(Browser& browser, const BatchPage::Settings& settings)
{
    // Each call overwrites m_mapUrl, so every page opens cells under the last page's map address.
    m_mapUrl = settings.mapUrl;
    auto slot = std::make_unique<Slot>();
    // Each Slot lives behind a unique_ptr, so the raw pointer the lambdas capture stays valid as
    // m_slots grows.
    Slot* s = slot.get();
    // Every listing's place is noted for the sweep (filtered ones too: they count towards the service's cap).
    slot->page = std::make_unique<BatchPage>(
        browser,
        ReplyTake([this, s](const QString&, const std::vector<PlaceRecord>& listings, std::optional<int>) {
            // One commit per reply; a cell's pages are kept with the cell (batch_cell), not in the reply's commit.
            const ReplyCount count = takeReply(m_store, m_options, listings);
            for (const PlaceRecord& r : listings) {
                ++s->listings;
                // Listings without both coordinates count but give no point.
                if (r.extras.latitude && r.extras.longitude)
                    s->points.push_back({*r.extras.latitude, *r.extras.longitude});
            }
            return count;
        }),
        settings, this);
    connect(s->page.get(), &BatchPage::viewportRead, this, [this, s](const QSize& viewport) {
        s->viewport = viewport;
        // The first viewport read lets the other pages start; they are fed from the event loop,
        // after this signal has returned.
        if (!m_mapReached) {
            m_mapReached = true;
            QTimer::singleShot(0, this, [this] { feedAll(); });
        }
        QTimer::singleShot(0, this, [this, s] {
            feed(*s);
            endIfIdle();
        });
    });
    connect(s->page.get(), &BatchPage::pageTaken, this, [this, s](const QString& query, int number, int kept, int duplicates) {
        m_stats.pages += 1;
        m_stats.stored += kept;
        m_stats.duplicates += duplicates;
        // A page taken clears the traffic-check wait so far and sets the pause back to its first
        // length.
        m_waitedMs = 0;
        m_nextPauseMs = qMax(1, m_options.firstCheckPauseMs);
        // Whether the latest page held kPageSize or more listings; pageEnded passes true to the
        // sweep only when this holds and maxPages ran out.
        s->lastPageFull = s->listings >= areaSweep::kPageSize;
        if (s->task) {
            try {
                m_sweep.pageTaken(*s->task, s->points, s->listings);
            } catch (const StoreError& e) {
                storeFailed(e.message());
            }
        }
        // Cleared after each page, so the sweep gets each page's points once.
        s->points.clear();
        s->listings = 0;
        Q_EMIT pageTaken(query, number, kept, duplicates);
    });
    connect(s->page.get(), &BatchPage::ended, this,
            [this, s](const QString&, BatchPage::Outcome outcome, int pagesDone, const QString& reason) {
                pageEnded(*s, outcome, pagesDone, reason);
            });
    m_slots.push_back(std::move(slot));
}

bool AreaRun::prepare()
{
    try {
        m_sweep.prepare();
        // False as well when the sweep has nothing left to search.
        return !m_sweep.done();
    } catch (const StoreError& e) {
        storeFailed(e.message());
        return false;
    }
}

void AreaRun::start()
{
    m_started = true;
    m_clock.start();
    // After a store failure in prepare nothing is fed, and endIfIdle still runs from the event
    // loop to report the end.
    if (m_fatal.isEmpty())
        feedAll();
    QTimer::singleShot(0, this, [this] { endIfIdle(); });
}

void AreaRun::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_pausing = false;
    m_checkPause.stop();
    for (auto& s : m_slots)
        s->page->stop();
    endIfIdle();
}

const BatchStats& AreaRun::stats() const
{
    // elapsedMs is refreshed on every call while the clock runs.
    if (m_clock.isValid())
        m_stats.elapsedMs = m_clock.elapsed();
    return m_stats;
}

void AreaRun::feedAll()
{
    for (auto& s : m_slots)
        feed(*s);
}

void AreaRun::feed(Slot& slot)
{
    // The first page goes alone until it has passed the consent wall: the others find the choice in the profile.
    if (m_slots.empty() || (!m_mapReached && &slot != m_slots.front().get()))
        return;
    if (m_stopping || m_pausing || slot.page->busy())
        return;
    // A slot measures its viewport first; viewportRead then feeds it again.
    if (!slot.viewport) {
        slot.page->measureViewport();
        return;
    }
    try {
        slot.task = m_sweep.next();
    } catch (const StoreError& e) {
        storeFailed(e.message());
        return;
    }
    if (!slot.task) {
        // Nothing to search now but the sweep is waiting: the retry timer tries again; without
        // waiting nothing more is started here.
        if (m_sweep.waiting() && !m_retry.isActive())
            m_retry.start();
        return;
    }
    slot.points.clear();
    slot.listings = 0;
    slot.lastPageFull = false;
    // The zoom is chosen for this slot's own viewport.
    const QUrl address(areaCells::cellAddress(m_mapUrl.toString(), slot.task->box, *slot.viewport));
    slot.page->start(slot.task->query, slot.task->pagesDone, address);
}

void AreaRun::pageEnded(Slot& slot, BatchPage::Outcome outcome, int pagesDone, const QString& reason)
{
    if (!slot.task) {
        // Reading the viewport ended without one.
        if (!m_mapReached && outcome != BatchPage::Outcome::TrafficCheck)
            m_mapReached = true; // the others try for themselves
        if (outcome == BatchPage::Outcome::Failed) {
            m_failures.append({QStringLiteral("(map page)"), reason});
            // The viewport is dropped so that a later feed measures it again.
            slot.viewport.reset();
            if (!m_stopping)
                stop(); // no cell can be searched on a page whose map does not come
        }
    } else {
        // Copied before the slot's task is cleared, since the task is still needed below and the
        // slot may take a new one.
        areaSweep::Task task = *slot.task;
        slot.task.reset();
        // maxed: pagesDone reached maxPages, where 0 means no limit; the sweep's flag is true only
        // when, besides, the last page was full.
        const bool maxed = m_options.maxPages > 0 && pagesDone >= m_options.maxPages;
        try {
            switch (outcome) {
            case BatchPage::Outcome::Finished:
                m_sweep.ended(task, areaSweep::Sweep::End::Finished, maxed && slot.lastPageFull);
                break;
            case BatchPage::Outcome::Failed:
                m_sweep.ended(task, areaSweep::Sweep::End::Failed, false, reason);
                ++m_stats.failed;
                m_failures.append({QStringLiteral("%1 @ %2").arg(task.query, task.cell), reason});
                break;
            case BatchPage::Outcome::Stopped:
            // Both hand the cell back as Stopped, counted neither as failed nor finished.
            case BatchPage::Outcome::TrafficCheck:
                m_sweep.ended(task, areaSweep::Sweep::End::Stopped, false);
                break;
            }
        } catch (const StoreError& e) {
            storeFailed(e.message());
        }
        Q_EMIT cellEnded(task.query, task.cell, outcome, reason);
    }
    if (outcome == BatchPage::Outcome::TrafficCheck)
        trafficCheck(reason);
    // A split makes new cells for every idle page, not only this one.
    QTimer::singleShot(0, this, [this] {
        feedAll();
        endIfIdle();
    });
}

void AreaRun::storeFailed(const QString& message)
{
    // Only the first store error is kept; later ones only stop.
    if (m_fatal.isEmpty())
        m_fatal = message;
    stop();
}

void AreaRun::trafficCheck(const QString& reason)
{
    m_checkReason = reason;
    // The reason is kept even when a pause or stop is already under way.
    if (m_pausing || m_stopping)
        return;
    const qint64 left = qint64(m_options.maxWaitSeconds) * 1000 - m_waitedMs;
    if (left <= 0) {
        m_stoppedByCheck = true;
        stop();
        return;
    }
    // E.g. maxWaitSeconds 60 with 50000 ms waited leaves 10000 ms, so a next pause of 16000 ms is
    // cut to 10000.
    const int pause = int(qMin<qint64>(m_nextPauseMs, left));
    m_waitedMs += pause;
    // Each check doubles the next pause, up to a day; a page taken resets it.
    m_nextPauseMs = int(qMin<qint64>(qint64(m_nextPauseMs) * 2, 24 * 3600 * 1000));
    m_pausing = true;
    m_checkPause.start(pause);
    Q_EMIT checkPause(pause, reason);
}

void AreaRun::endIfIdle()
{
    // Nothing ends before start, and a run that has finished stays so.
    if (!m_started || m_finished)
        return;
    for (auto& s : m_slots)
        if (s->page->busy())
            return;
    // Stopping overrides a pause or a pending retry.
    if (!m_stopping && (m_pausing || m_retry.isActive()))
        return;
    if (!m_stopping && m_fatal.isEmpty()) {
        // Idle pages with cells still open here: they are fed from the event loop first.
        try {
            if (!m_sweep.done() && m_sweep.waiting())
                return;
        } catch (const StoreError& e) {
            storeFailed(e.message());
        }
    }
    m_retry.stop();
    m_finished = true;
    // Called for its side effect: the final elapsedMs.
    stats();
    Q_EMIT finished();
}

namespace areaReport {

QString progressLine(const BatchStats& stats, const areaSweep::Counts& cells)
{
    const double minutes = double(stats.elapsedMs) / 60000.0;
    // Stored records per minute; zero while no time has passed.
    const qint64 perMinute = minutes > 0 ? qRound64(stats.stored / minutes) : 0;
    // Cells done are the known ones less those still open.
    return QStringLiteral("cells %1/%2, splits %3, pages %4, stored %5, duplicates %6, %7/min, %8 elapsed")
        .arg(cells.known - cells.open)
        .arg(cells.known)
        .arg(cells.splits)
        .arg(stats.pages)
        .arg(stats.stored)
        .arg(stats.duplicates)
        .arg(perMinute)
        .arg(batchReport::duration(stats.elapsedMs));
}

QString summaryFields(const AreaStats& stats)
{
    return QStringLiteral(", cells %1, splits %2, inside %3").arg(stats.cells.searched).arg(stats.cells.splits).arg(stats.inside);
}

} // namespace areaReport
