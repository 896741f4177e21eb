#pragma once

#include "core/batch/areaCells.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// The adaptive sweep of an area: which cell of which query to search next, which to split, and when the sweep
// is done. It keeps no page and no store of its own: the cells' states live in a Ledger (the batch store in the
// program, memory in the tests and the benchmark), and whoever drives the map pages reports each result page
// and each search's end. The program and the benchmark drive the same Sweep.
//
// The split rule. A search that ends full (the service's cap of 120 places, or a full last page when
// --max-pages stopped it) is split into its four children. Its 120 places are a sample of where its places lie:
// the service ranks by a prominence that does not depend on where a place is, so the cap's places are spread
// like all of them. A child's share of the sample times the parent's scale (places per sample place) predicts
// the child's count. The scale is learnt from every cell that finished below the cap: its exact count against
// the sample places that fell into it, pooled over the parent's finished descendants, and passed up and down
// the tree (a full cell's count is its scale times its sample; a parent's scale follows from its children's
// counts). A cell predicted to hold more than splitAt places is split at once, without a search: its six pages
// would only be repeated by its children. Cells with no prediction yet (no finished cell under their full
// ancestor) are searched deepest first, so the first exact counts, and with them the scale, come early.
namespace areaSweep {

using areaCells::Box;
using areaCells::Grid;
using areaCells::Point;

// The service's cap: a search shows at most this many places.
constexpr int kCap = 120;
constexpr int kPageSize = 20;

enum class CellState {
    Pending,
    Running,
    Finished, // searched to its end below the cap: its count is exact
    Full,     // searched, reached the cap: split into its children (none when it is a smallest cell)
    Split,    // split on its predicted count, without a search
    Failed,
};
const char* stateName(CellState state);
CellState stateFromName(const QString& name);

struct CellRow
{
    QString cell;   // the grid's name of the cell
    QString parent; // empty for a root
    CellState state = CellState::Pending;
    int pages = 0;    // result pages committed
    int listings = 0; // places the committed pages held
    std::vector<Point> points; // where they lie (places without coordinates are counted, not placed)
    QString reason;   // why it failed
};

// Where the cells of a sweep are kept: one row per query and cell. Every call is committed at once.
class Ledger
{
public:
    virtual ~Ledger() = default;
    virtual std::vector<CellRow> cells(const QString& query) = 0;
    // Adds these cells as pending where the query has no row for them yet.
    virtual void add(const QString& query, const std::vector<QString>& cells, const QString& parent) = 0;
    // Takes a cell to search: false when it is done, or (on a team store) another worker holds it.
    virtual bool claim(const QString& query, const QString& cell) = 0;
    // A result page of a claimed cell is committed.
    virtual void progress(const QString& query, const CellRow& row) = 0;
    // The cell's new state and its children, together.
    virtual void settle(const QString& query, const CellRow& row, const std::vector<QString>& children) = 0;
    // Other workers change the cells too: read them again before deciding.
    virtual bool shared() const { return false; }
};

// A ledger in memory, for the tests and the benchmark.
class MemoryLedger : public Ledger
{
public:
    std::vector<CellRow> cells(const QString& query) override;
    void add(const QString& query, const std::vector<QString>& cells, const QString& parent) override;
    bool claim(const QString& query, const QString& cell) override;
    void progress(const QString& query, const CellRow& row) override;
    void settle(const QString& query, const CellRow& row, const std::vector<QString>& children) override;

private:
    std::map<QString, std::map<QString, CellRow>> m_rows;
};

struct Settings
{
    // A cell predicted to hold more than this many places is split without a search.
    double splitAt = 150;
    // Sample places under a full cell's finished descendants before its scale is trusted.
    double leastSample = 3;
};

// A cell to search.
struct Task
{
    QString query;
    QString cell;
    Box box;
    int pagesDone = 0;
    int listings = 0;
    std::vector<Point> points;
};

struct Counts
{
    int known = 0;    // cells of the sweep so far (every query)
    int searched = 0; // their searches ended: finished or full
    int splits = 0;   // full or split on prediction
    int presplits = 0;
    int capped = 0;   // smallest cells that still reached the cap: places may be missing there
    int failed = 0;
    int open = 0;     // pending or running
};

class Sweep
{
public:
    Sweep(Ledger& ledger, QStringList queries, Grid grid, Settings settings = {});

    // Adds the roots of every query (where they are not there yet).
    void prepare();
    // The next cell to search, claimed; nothing when no cell can be taken now (all done, in flight here, or
    // held by other workers: see waiting()).
    std::optional<Task> next();
    // Cells that other workers hold: look again later.
    bool waiting() const { return m_waiting; }
    // A result page of a task was committed; `points` and `listings` are of that page.
    void pageTaken(Task& task, const std::vector<Point>& points, int listings);
    // How the search of a task ended.
    enum class End { Finished, Failed, Stopped };
    // Settles the cell: finished below the cap, or full and split. `lastPageFull`: the last reply held a full
    // page (a search stopped by a page limit with more to come is full).
    void ended(Task& task, End end, bool lastPageFull, const QString& reason = {});
    // Every cell of every query is settled.
    bool done();
    Counts counts();
    const Grid& grid() const { return m_grid; }

    // The predicted count of a pending cell among these rows; nothing when no scale is known yet.
    static std::optional<double> predict(const std::map<QString, CellRow>& rows, const Grid& grid, const QString& cell,
                                         const Settings& settings);

private:
    std::map<QString, CellRow>& rows(const QString& query, bool reread);
    void split(const QString& query, CellRow row, CellState state);

    Ledger& m_ledger;
    QStringList m_queries;
    Grid m_grid;
    Settings m_settings;
    std::map<QString, std::map<QString, CellRow>> m_cache;
    QSet<QString> m_inFlight; // "query\ncell" searched by this process now
    QSet<QString> m_failedHere; // failed in this run: tried again by the next run, not this one
    bool m_waiting = false;
};

} // namespace areaSweep
