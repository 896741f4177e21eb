/*
 * Runs one collection over a map area and then reports how it went. An AreaRun works through the
 * area's cells with map pages from the batch profile, and each page it takes and each cell it ends
 * is passed to Progress. The event loop runs until the run's finished signal, or an interrupt
 * stops it. After the loop the cell counts and the stored listings inside the area are read. Store
 * errors, failed cells, capped cells and a traffic-check stop are then printed, and the exit code
 * is chosen from them. The map pages are closed last.
 */
#include "app/collect/collectRun.h"

#include "app/collect/interrupts.h"
#include "app/collect/progress.h"
#include "core/base/Paths.h"
#include "core/batch/areaRun.h"
#include "core/collect/mapService.h"
#include "core/store/DBconn.h"
#include "core/store/batchCells.h"
#include "core/store/batchQueries.h"
#include "core/store/recordReader.h"
#include "gui/browser/BrowserRuntime.h"
#include "gui/browser/WebEngineBrowser.h"

#include <QApplication>
#include <QSet>
#include <QTimer>

#include <vector>

namespace {

// Stored listings of these queries whose coordinates lie inside the area (other machines' finds included).
int storedInside(const QString& location, const QStringList& queries, const areaCells::Box& area)
{
    // The query state store gives the ids of the records found by these queries. The set drops
    // duplicates, so a listing found by two queries counts once.
    BatchQueryStore states(location);
    QSet<qint64> ids;
    for (const qint64 id : states.recordIds(queries))
        ids.insert(id);
    // With no ids there is nothing to match, so the record store is not read at all.
    if (ids.isEmpty())
        return 0;
    RecordReader reader(location);
    StoredRecord r;
    // Every stored record is read once. A record counts only if its id is in the set and it has
    // both a latitude and a longitude inside the box. A matching record without coordinates is
    // never counted.
    int n = 0;
    while (reader.next(r))
        if (ids.contains(r.id) && r.extras.latitude && r.extras.longitude &&
            area.contains({*r.extras.latitude, *r.extras.longitude}))
            ++n;
    return n;
}

} // namespace

int runAreaCollection(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                      BatchCellStore& cellStore, const QString& location, Interrupts& interrupts, Progress& progress,
                      BatchStats& stats, AreaStats& area)
{
    // The run keeps its cells' states through this ledger over the caller's cell store.
    CellStoreLedger ledger(cellStore);
    AreaRun run(store, ledger, options);
    // When prepare answers false, the page count is 0 and no map page or profile is opened. For
    // example, with --parallel 4 and prepare true, four pages are opened.
    const bool open = run.prepare();
    const int pageCount = open ? options.parallel : 0;
    MapPages pages = openMapPages(options, paths, proxy, pageCount,
                                  [&](Browser& browser, const BatchPage::Settings& settings) { run.addPage(browser, settings); });
    QObject::connect(&run, &AreaRun::pageTaken, &run, [&](const QString& q, int page, int kept, int dups) {
        progress.page(q, page, kept, dups, run.stats());
    });
    QObject::connect(&run, &AreaRun::cellEnded, &run,
                     [&](const QString& q, const QString& cell, BatchPage::Outcome outcome, const QString& reason) {
                         progress.searchEnded(QStringLiteral("%1 @ %2").arg(q, cell), outcome, reason, run.stats());
                     });
    QObject::connect(&run, &AreaRun::checkPause, &run, [&](int milliseconds, const QString& reason) {
        progress.checkPause(milliseconds, reason);
    });
    // The quit is queued, so the loop ends only after the slot that emitted finished has returned.
    QObject::connect(&run, &AreaRun::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    progress.setLine([&] { return areaReport::progressLine(run.stats(), run.cellCounts()); });
    run.start();
    // This blocks in the event loop. An interrupt calls run.stop(), and the run's finished signal
    // then ends the loop.
    runUntilQuit(interrupts, progress, [&] { run.stop(); }, [&] { return run.stats(); });
    stats = run.stats();
    int exitCode = 0;
    // storedInside reads the store. A StoreError here sets kExitFailed, but the reports below are
    // still printed.
    try {
        area.cells = run.cellCounts();
        area.inside = storedInside(location, options.queries, *options.area);
    } catch (const StoreError& e) {
        printErr(QStringLiteral("corvid-collect: the record store failed: %1").arg(e.message()));
        exitCode = kExitFailed;
    }
    if (!run.fatalError().isEmpty()) {
        printErr(QStringLiteral("corvid-collect: the record store failed: %1").arg(run.fatalError()));
        exitCode = kExitFailed;
    }
    for (const auto& [cell, reason] : run.failures())
        printErr(QStringLiteral("corvid-collect: failed: \"%1\": %2").arg(cell, reason));
    if (area.cells.capped > 0)
        printErr(QStringLiteral("corvid-collect: %1 smallest cells still came back full (120 places): places there may "
                                "be missing; a smaller --min-cell searches them finer")
                     .arg(area.cells.capped));
    // A fatal store error skips all three branches, so the exit code stays kExitFailed. Otherwise
    // a traffic-check stop comes first. A stop is reported as an interruption only when an
    // interrupt really came. Failed cells give kExitFailed only when no code was set before.
    if (run.stoppedByCheck() && run.fatalError().isEmpty()) {
        printErr(QStringLiteral("corvid-collect: stopped by the map service's traffic check (%1); waited %2 s in all. "
                                "Run the same command again later: the %3 open cells go on from where they stopped.")
                     .arg(run.checkReason())
                     .arg(options.maxWaitSeconds)
                     .arg(area.cells.open));
        exitCode = kExitTrafficCheck;
    } else if (run.stopped() && run.fatalError().isEmpty() && interrupts.interrupted()) {
        exitCode = kExitInterrupted;
    } else if (!run.failures().isEmpty() && exitCode == 0) {
        exitCode = kExitFailed;
    }
    // The pages stay open until every report above has been printed.
    pages.close();
    return exitCode;
}
