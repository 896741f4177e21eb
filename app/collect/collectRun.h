#pragma once

#include "core/batch/batchOptions.h"
#include "core/batch/batchPage.h"
#include "gui/browser/BrowserRuntime.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class BatchCellStore;
class BatchQueryStore;
class Browser;
class QWebEngineProfile;
class WebEngineBrowser;
struct AreaStats;
class DBconn;
class EmailVerdicts;
struct VerdictCounts;
class Interrupts;
class Progress;
struct BatchStats;
struct Paths;

// corvid-collect's exit codes.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTrafficCheck = 3; // stopped by the map service's traffic check
constexpr int kExitInterrupted = 130;

// A window of its own for every map page: pages of a window that is shown lay out and run their scripts as
// they would for a user. On the offscreen platform nothing appears on any screen.
struct MapPage
{
    std::unique_ptr<QWidget> window;
    WebEngineBrowser* browser = nullptr;
};

// The map pages of a run in the batch profile; the pages go before their profile.
struct MapPages
{
    std::unique_ptr<BrowserRuntime> runtime;
    std::vector<MapPage> pages; // declared after the runtime: destroyed before it

    void close()
    {
        pages.clear();
        runtime.reset();
    }
};
// `count` map pages, each handed to `add` with the page settings these options give.
MapPages openMapPages(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, int count,
                      const std::function<void(Browser&, const BatchPage::Settings&)>& add);
// The event loop until the run quits it: Ctrl-C calls `stop`, the progress line follows `stats` every second.
void runUntilQuit(Interrupts& interrupts, Progress& progress, const std::function<void()>& stop,
                  const std::function<BatchStats()>& stats);

// The searches of the batch over map pages without windows on screen. Answers the exit code so far.
int runCollection(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                  BatchQueryStore& queryStates, Interrupts& interrupts, Progress& progress, BatchStats& stats);

// --area: every query over the area's cells. Answers the exit code so far.
int runAreaCollection(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                      BatchCellStore& cells, const QString& location, Interrupts& interrupts, Progress& progress,
                      BatchStats& stats, AreaStats& area);

// The fast e-mail pass over this batch's records (or every pending one). Answers how many records got an
// address; raises the exit code when the pass stopped. With `verdicts` the addresses stored are checked as they
// come, and the pass's end waits for the last check.
int runEmailPass(const BatchOptions& options, const QString& location, DBconn& store, BatchQueryStore& queryStates,
                 Interrupts& interrupts, Progress& progress, int& exitCode, EmailVerdicts* verdicts = nullptr);

// The mail-domain check with --dns's server, else app.ini's (a bad app.ini text is reported: the check then
// asks nothing and every address ends 未验证).
std::unique_ptr<EmailVerdicts> makeVerdicts(const BatchOptions& options, const Paths& paths, DBconn& store);
// Runs the event loop until every check handed in has its verdict; false when Ctrl-C came first.
bool waitForVerdicts(EmailVerdicts& verdicts, Interrupts& interrupts);
// ", verified R, addresses A, deliverable …, invalid I" for the summary line.
QString verdictSummaryFields(const VerdictCounts& counts);
// --verify-only: checks the stored addresses not yet checked, writes --out's file with every record checked and
// prints the summary. Answers the exit code.
int runVerifyOnly(const BatchOptions& options, const Paths& paths, const QString& location, DBconn& store,
                  Interrupts& interrupts);

// What the details pass did: places whose details were stored (their data ids) and those that failed.
struct DetailsStats
{
    int stored = 0;
    int failed = 0;
    QSet<QString> fetched;
};

// --details (the place replies of this batch's listings) or --details-only (those of every stored listing with a
// data id and no details yet), with the batch profile's cookies. Answers the exit code of the pass (0 when it
// ran to its end, however many places failed).
int runDetailsPass(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                   BatchQueryStore& queryStates, Interrupts& interrupts, Progress& progress, DetailsStats& stats);

// Copies a local store's records into the team store `target`. Answers the exit code.
int importStore(const BatchOptions& options, const QString& target);
