#pragma once

#include "core/batch/batchOptions.h"
#include "core/batch/batchPage.h"
#include "core/store/replyRows.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class BatchQueryStore;
class Browser;
class DBconn;

// Where a batch stands; the counts are of this run.
struct BatchStats
{
    int queries = 0;     // searches of the batch
    int queriesDone = 0; // ended: finished (in this or an earlier run) or failed
    int pages = 0;       // result pages taken in
    int stored = 0;
    int duplicates = 0;
    int failed = 0;
    qint64 elapsedMs = 0;
};

// A batch of searches spread over several map pages, each page taking the next search when its own ends.
// Intake applies the window's filters and the store's duplicate rules; every search's state is kept in the
// store, so the same batch run again continues where it stopped. On a team store each search is claimed:
// several machines running the same batch share its searches, and a search whose machine died is taken over
// once its claim ran out. At the map service's traffic check no search starts: the search that met it goes
// back to the queue and the run waits, 30 s, then 60 s, 120 s and so on (BatchOptions::firstCheckPauseMs,
// doubled each time), up to BatchOptions::maxWaitSeconds in all; a check still there after that stops the
// run (stoppedByCheck()). The check itself is never answered.
class BatchRun : public QObject
{
    Q_OBJECT
public:
    // How often searches that another machine runs are looked at again.
    static constexpr int kRetryWaitingMs = 1000;

    BatchRun(DBconn& store, BatchQueryStore& queryStates, const BatchOptions& options, QObject* parent = nullptr);
    ~BatchRun() override;

    // A map page to work in; the browser must outlive the run.
    void addPage(Browser& browser, const BatchPage::Settings& settings);
    // Reads which searches are still to run (finished ones are not run again); answers how many.
    int prepare();
    // Runs every search not yet finished; `finished` follows when all have ended or the run was stopped.
    void start();
    // Each page finishes the result page it is taking in, then the run ends.
    void stop();

    const BatchStats& stats() const;
    bool stopped() const { return m_stopping; }
    // The run stopped because the service's traffic check outlasted the wait; the reason it gave.
    bool stoppedByCheck() const { return m_stoppedByCheck; }
    QString checkReason() const { return m_checkReason; }
    // The searches that failed, with the reason.
    const QList<QPair<QString, QString>>& failures() const { return m_failures; }
    // A failure of the store that ended the run early; empty when there was none.
    QString fatalError() const { return m_fatal; }

    // One reply of a search, in one commit with its page's mark when it completes the page.
    ReplyCount take(const QString& query, const std::vector<PlaceRecord>& listings, std::optional<int> pageDone);

Q_SIGNALS:
    void pageTaken(const QString& query, int page, int kept, int duplicates);
    void queryEnded(const QString& query, BatchPage::Outcome outcome, const QString& reason);
    // The service asks for a traffic check: no search starts for this long.
    void checkPause(int milliseconds, const QString& reason);
    void finished();

private:
    void feed(BatchPage& page);
    void pageEnded(BatchPage& page, const QString& query, BatchPage::Outcome outcome, int pagesDone,
                   const QString& reason);
    void storeFailed(const QString& message);
    void trafficCheck(const QString& reason);
    void mapReached();
    void endIfIdle();

    DBconn& m_store;
    BatchQueryStore& m_queryStates;
    BatchOptions m_options;
    std::vector<std::unique_ptr<BatchPage>> m_pages;
    QStringList m_queue;   // searches still to claim
    QStringList m_waiting; // searches another machine runs
    QTimer m_retry;
    QList<QPair<QString, QString>> m_failures;
    mutable BatchStats m_stats;
    QElapsedTimer m_clock;
    QString m_fatal;
    bool m_prepared = false;
    bool m_started = false;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_mapReached = false; // one page has loaded the map page: the profile holds any consent choice
    QTimer m_checkPause;
    bool m_pausing = false;
    int m_nextPauseMs = 0;
    qint64 m_waitedMs = 0; // paused for checks since a search reply last came
    bool m_stoppedByCheck = false;
    QString m_checkReason;
};

// A listing through the window's filters and the store's duplicate rules, in a commit of its own.
IntakeVerdict takeRecord(DBconn& store, const BatchOptions& options, const PlaceRecord& record);
// The listings of one reply so, as every batch takes them in: one commit, with the page mark when given.
ReplyCount takeReply(DBconn& store, const BatchOptions& options, const std::vector<PlaceRecord>& listings,
                     const std::optional<PageMark>& mark = std::nullopt);

// The texts a batch prints about itself.
namespace batchReport {

// "h:mm:ss"
QString duration(qint64 milliseconds);
// The live line: searches ended of all, pages, stored and duplicates, listings stored per minute, time gone
// and the estimate of the time left (from the searches ended so far; "?" before the first has ended).
QString progressLine(const BatchStats& stats, int queriesEndedThisRun);
// One finished result page, for logs.
QString pageLine(const QString& query, int page, int kept, int duplicates, const BatchStats& stats);
// "queries N, pages P, stored S, duplicates D, failed F, emails E"
QString summaryLine(const BatchStats& stats, int emails);

} // namespace batchReport
