/*
 * Implements the adaptive area sweep: state names, an in-memory ledger, an estimator that infers
 * cell counts and scales over the cell tree, and the Sweep that picks, claims, updates and settles
 * cells. A driver calls prepare() to add each query's roots, then repeatedly next() for a claimed
 * Task, pageTaken() after each committed result page, and ended() when the search stops, fails or
 * finishes. Sweep mirrors the ledger's rows in a per-query cache, rereading it only when the
 * ledger is shared, and tracks its own in-flight and failed cells by a query-plus-cell key.
 */
#include "core/batch/areaSweep.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace areaSweep {

// Pending has no case of its own; it falls through to the final return, as would any value not
// listed.
const char* stateName(CellState state)
{
    switch (state) {
    case CellState::Running:
        return "running";
    case CellState::Finished:
        return "finished";
    case CellState::Full:
        return "full";
    case CellState::Split:
        return "split";
    case CellState::Failed:
        return "failed";
    case CellState::Pending:
        break;
    }
    return "pending";
}

// Any name not matched, "pending" included, yields Pending.
CellState stateFromName(const QString& name)
{
    for (auto s : {CellState::Running, CellState::Finished, CellState::Full, CellState::Split, CellState::Failed})
        if (name == QLatin1String(stateName(s)))
            return s;
    return CellState::Pending;
}

// Rows come out ordered by cell name; an unknown query leaves an empty map behind.
std::vector<CellRow> MemoryLedger::cells(const QString& query)
{
    std::vector<CellRow> out;
    for (const auto& [key, row] : m_rows[query])
        out.push_back(row);
    return out;
}

// Existing rows are left untouched, so re-adding roots or children never resets a cell's state or
// progress.
void MemoryLedger::add(const QString& query, const std::vector<QString>& cells, const QString& parent)
{
    auto& rows = m_rows[query];
    for (const QString& c : cells)
        if (!rows.count(c))
            {
            CellRow r;
            r.cell = c;
            r.parent = parent;
            rows[c] = r;
        }
}

// An unknown cell is created Pending by operator[] and so can be claimed; Running cells are
// claimable again, which lets a cell left running by a stopped search be resumed.
bool MemoryLedger::claim(const QString& query, const QString& cell)
{
    auto& row = m_rows[query][cell];
    row.cell = cell;
    if (row.state != CellState::Pending && row.state != CellState::Running && row.state != CellState::Failed)
        return false;
    row.state = CellState::Running;
    return true;
}

void MemoryLedger::progress(const QString& query, const CellRow& row)
{
    m_rows[query][row.cell] = row;
}

// Children are added with this cell as parent; children already present keep their rows.
void MemoryLedger::settle(const QString& query, const CellRow& row, const std::vector<QString>& children)
{
    m_rows[query][row.cell] = row;
    add(query, children, row.cell);
}

namespace {

// Only Pending and Running count as open; Failed counts as settled for done().
bool settled(CellState s)
{
    return s == CellState::Finished || s == CellState::Full || s == CellState::Split || s == CellState::Failed;
}

int pointsIn(const std::vector<Point>& points, const Box& box)
{
    int n = 0;
    for (const Point& p : points)
        n += box.contains(p) ? 1 : 0;
    return n;
}

// The counts the tree knows, and the scales of its full cells.
class Estimator
{
public:
    // Holds rows, grid and settings by reference and memoises totals and scales, so an Estimator
    // is only valid while the rows it was built on stay unchanged.
    Estimator(const std::map<QString, CellRow>& rows, const Grid& grid, const Settings& settings)
        : m_rows(rows)
        , m_grid(grid)
        , m_settings(settings)
    {
    }

    // A cell's count: exact when it finished, its scale times its sample when full, its children's sum when split.
    std::optional<double> total(const QString& cell)
    {
        // Example: a Full cell with 40 listings and scale 2.5 totals 100; with 0 listings the max
        // with 1 gives 2.5. A cell with no row has no total.
        if (const auto it = m_total.find(cell); it != m_total.end())
            return it->second;
        std::optional<double> t;
        const auto it = m_rows.find(cell);
        if (it != m_rows.end()) {
            const CellRow& r = it->second;
            if (r.state == CellState::Finished) {
                t = r.listings;
            } else if (r.state == CellState::Full) {
                if (const auto k = scale(cell))
                    t = *k * std::max<double>(r.listings, 1);
            } else if (r.state == CellState::Split) {
                double sum = 0;
                bool all = true;
                // A Split cell's total exists only when every child has one; a single unknown
                // child makes the sum unknown.
                for (const QString& c : Grid::children(cell)) {
                    const auto ct = total(c);
                    all = all && ct.has_value();
                    sum += ct.value_or(0);
                }
                if (all)
                    t = sum;
            }
        }
        m_total[cell] = t;
        return t;
    }

    // Places per sample place of a full cell, from the counts known under it.
    std::optional<double> scale(const QString& cell)
    {
        if (const auto it = m_scale.find(cell); it != m_scale.end())
            return it->second;
        m_scale[cell] = std::nullopt; // no cycle through a cell's own count
        const CellRow& r = m_rows.at(cell);
        double count = 0, sample = 0;
        // Example: children totalling 30 and 50 that hold 10 and 20 of this cell's sample points
        // give count 80, sample 30, scale about 2.67; with only 2 sample points (below leastSample
        // 3) there is no scale. Children without a total are descended into until known counts are
        // found.
        for (const QString& c : Grid::children(cell))
            cut(r.points, c, count, sample);
        std::optional<double> k;
        if (sample >= m_settings.leastSample)
            k = std::max(1.0, count / sample);
        m_scale[cell] = k;
        return k;
    }

    // The prediction for a cell not yet searched.
    std::optional<double> predict(const QString& cell)
    {
        // The nearest full ancestor holds the finest sample; the nearest one with a scale says how much it weighs.
        QString sampled, scaled;
        // Walks up from the parent until Grid::parent returns empty at a root; ancestors without a
        // row, not Full, or without points are skipped.
        for (QString a = Grid::parent(cell); !a.isEmpty(); a = Grid::parent(a)) {
            const auto it = m_rows.find(a);
            if (it == m_rows.end() || it->second.state != CellState::Full || it->second.points.empty())
                continue;
            if (sampled.isEmpty())
                sampled = a;
            if (scale(a)) {
                scaled = a;
                break;
            }
        }
        if (scaled.isEmpty())
            return std::nullopt;
        const auto box = m_grid.box(cell);
        if (!box)
            return std::nullopt;
        // When the finest sample lies below the scaled ancestor, the scale is converted: the
        // scaled ancestor's points inside the sampled cell, divided by the sampled cell's own
        // points. Example: scale 3, 12 such points, 120 sampled points gives 0.3, floored to 1.
        double k = *scale(scaled);
        if (sampled != scaled) {
            const CellRow& s = m_rows.at(sampled);
            const auto sBox = m_grid.box(sampled);
            k = std::max(1.0, k * pointsIn(m_rows.at(scaled).points, *sBox) / std::max<double>(1, s.points.size()));
        }
        // Example: k 2 and 80 sample points inside the cell predicts 160, above the default
        // splitAt of 150, so next() splits it.
        return k * pointsIn(m_rows.at(sampled).points, *box);
    }

private:
    // Sums the known counts under a cell against the sample places that fell into them.
    void cut(const std::vector<Point>& points, const QString& cell, double& count, double& sample)
    {
        if (!m_rows.count(cell))
            return;
        if (const auto t = total(cell)) {
            count += *t;
            if (const auto box = m_grid.box(cell))
                sample += pointsIn(points, *box);
            return;
        }
        for (const QString& c : Grid::children(cell))
            cut(points, c, count, sample);
    }

    const std::map<QString, CellRow>& m_rows;
    const Grid& m_grid;
    const Settings& m_settings;
    std::unordered_map<QString, std::optional<double>> m_total;
    std::unordered_map<QString, std::optional<double>> m_scale;
};

// The newline separates query from cell so the pair forms one set key.
QString flightKey(const QString& query, const QString& cell)
{
    return query + QLatin1Char('\n') + cell;
}

} // namespace

Sweep::Sweep(Ledger& ledger, QStringList queries, Grid grid, Settings settings)
    : m_ledger(ledger)
    , m_queries(std::move(queries))
    , m_grid(std::move(grid))
    , m_settings(settings)
{
}

// Each query is reread first so roots added by other workers are not added twice, then reread
// again so the cache holds the new roots.
void Sweep::prepare()
{
    for (const QString& q : m_queries) {
        const auto& known = rows(q, true);
        std::vector<QString> missing;
        for (const QString& r : m_grid.roots())
            if (!known.count(r))
                missing.push_back(r);
        if (!missing.empty()) {
            m_ledger.add(q, missing, QString());
            rows(q, true);
        }
    }
}

std::map<QString, CellRow>& Sweep::rows(const QString& query, bool reread)
{
    auto it = m_cache.find(query);
    // A reread replaces the cached map for the query wholesale with the ledger's rows.
    if (it == m_cache.end() || reread) {
        std::map<QString, CellRow> fresh;
        for (CellRow& r : m_ledger.cells(query))
            fresh[r.cell] = std::move(r);
        it = m_cache.insert_or_assign(query, std::move(fresh)).first;
    }
    return it->second;
}

std::optional<double> Sweep::predict(const std::map<QString, CellRow>& rows, const Grid& grid, const QString& cell,
                                     const Settings& settings)
{
    Estimator e(rows, grid, settings);
    return e.predict(cell);
}

// The ledger is settled first, then the cache is mirrored with the same row and pending children,
// so next() sees the children without a reread. A smallest cell gets no children and stays Full
// with none.
void Sweep::split(const QString& query, CellRow row, CellState state)
{
    row.state = state;
    const std::vector<QString> kids = m_grid.canSplit(row.cell) ? Grid::children(row.cell) : std::vector<QString>{};
    m_ledger.settle(query, row, kids);
    auto& cached = rows(query, false);
    cached[row.cell] = row;
    for (const QString& k : kids)
        if (!cached.count(k))
            {
            CellRow r;
            r.cell = k;
            r.parent = row.cell;
            cached[k] = r;
        }
}

std::optional<Task> Sweep::next()
{
    // Reset on every call; set only when a claim is refused.
    m_waiting = false;
    for (const QString& q : m_queries) {
        auto& all = rows(q, m_ledger.shared());
        // Splits on prediction first: they make new cells to choose from.
        for (bool again = true; again;) {
            again = false;
            Estimator e(all, m_grid, m_settings);
            std::vector<QString> toSplit;
            for (const auto& [key, r] : all) {
                if (r.state != CellState::Pending || !m_grid.canSplit(key))
                    continue;
                const auto n = e.predict(key);
                if (n && *n > m_settings.splitAt)
                    toSplit.push_back(key);
            }
            for (const QString& key : toSplit) {
                split(q, all.at(key), CellState::Split);
                again = true;
            }
        }
        // The deepest cells first: their exact counts come soonest and set the scale of the cells around them.
        std::vector<const CellRow*> candidates;
        for (const auto& [key, r] : all)
            if ((r.state == CellState::Pending || r.state == CellState::Running || r.state == CellState::Failed) &&
                !m_inFlight.contains(flightKey(q, key)) && !m_failedHere.contains(flightKey(q, key)))
                candidates.push_back(&r);
        // Failed cells go last: each run tries them once more.
        std::stable_sort(candidates.begin(), candidates.end(), [](const CellRow* a, const CellRow* b) {
            const bool af = a->state == CellState::Failed, bf = b->state == CellState::Failed;
            if (af != bf)
                return bf;
            return Grid::depth(a->cell) > Grid::depth(b->cell);
        });
        for (const CellRow* r : candidates) {
            const QString key = r->cell;
            // A refused claim means the cell is settled or held elsewhere; waiting() then tells
            // the caller to look later rather than treat the sweep as ended.
            if (!m_ledger.claim(q, key)) {
                m_waiting = true;
                continue;
            }
            CellRow& row = all[key];
            row.state = CellState::Running;
            m_inFlight.insert(flightKey(q, key));
            Task t;
            t.query = q;
            t.cell = key;
            // A cell the grid cannot place gets a default Box.
            t.box = m_grid.box(key).value_or(Box{});
            // Committed pages, listings and points are carried over so a resumed cell goes on
            // after its stored pages.
            t.pagesDone = row.pages;
            t.listings = row.listings;
            t.points = row.points;
            return t;
        }
    }
    return std::nullopt;
}

void Sweep::pageTaken(Task& task, const std::vector<Point>& points, int listings)
{
    // The task accumulates across pages and the whole row is rewritten and committed after each
    // page.
    task.pagesDone += 1;
    task.listings += listings;
    task.points.insert(task.points.end(), points.begin(), points.end());
    CellRow& row = rows(task.query, false)[task.cell];
    row.cell = task.cell;
    row.parent = Grid::parent(task.cell);
    row.state = CellState::Running;
    row.pages = task.pagesDone;
    row.listings = task.listings;
    row.points = task.points;
    m_ledger.progress(task.query, row);
}

void Sweep::ended(Task& task, End end, bool lastPageFull, const QString& reason)
{
    // Removed from the in-flight set in every case, Stopped included; a stopped cell stays Running
    // in the cache and so remains a candidate for next().
    m_inFlight.remove(flightKey(task.query, task.cell));
    CellRow row = rows(task.query, false)[task.cell];
    row.cell = task.cell;
    row.parent = Grid::parent(task.cell);
    row.pages = task.pagesDone;
    row.listings = task.listings;
    row.points = task.points;
    switch (end) {
    case End::Stopped:
        return; // stays running: the next run goes on after its committed pages
    case End::Failed:
        // Recorded here so this process does not retry it; the ledger's Failed state lets a later
        // run take it again.
        m_failedHere.insert(flightKey(task.query, task.cell));
        row.state = CellState::Failed;
        row.reason = reason;
        m_ledger.settle(task.query, row, {});
        rows(task.query, false)[task.cell] = row;
        return;
    case End::Finished:
        break;
    }
    row.reason.clear();
    // Example: six full pages of 20 reach 120 and the cell is Full and split; 113 places ending on
    // a partial page finish with an exact count.
    if (task.listings >= kCap || lastPageFull) {
        split(task.query, row, CellState::Full);
        return;
    }
    row.state = CellState::Finished;
    m_ledger.settle(task.query, row, {});
    rows(task.query, false)[task.cell] = row;
}

// Rereads shared ledgers so cells added or held by other workers count.
bool Sweep::done()
{
    for (const QString& q : m_queries)
        for (const auto& [key, r] : rows(q, m_ledger.shared()))
            if (!settled(r.state))
                return false;
    return true;
}

// Counts come from the cache without a reread. A Full cell counts as a split when it can split and
// as capped when it is a smallest cell; a Split cell counts both as a split and a presplit.
Counts Sweep::counts()
{
    Counts c;
    for (const QString& q : m_queries)
        for (const auto& [key, r] : rows(q, false)) {
            ++c.known;
            switch (r.state) {
            case CellState::Finished:
                ++c.searched;
                break;
            case CellState::Full:
                ++c.searched;
                if (m_grid.canSplit(key))
                    ++c.splits;
                else
                    ++c.capped;
                break;
            case CellState::Split:
                ++c.splits;
                ++c.presplits;
                break;
            case CellState::Failed:
                ++c.failed;
                break;
            case CellState::Pending:
            case CellState::Running:
                ++c.open;
                break;
            }
        }
    return c;
}

} // namespace areaSweep
