#pragma once

#include "core/batch/areaSweep.h"
#include "core/batch/batchOptions.h"
#include "core/batch/batchPage.h"
#include "core/batch/batchRun.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class BatchCellStore;
class Browser;
class DBconn;

// The sweep's cells kept in the batch store (table batch_cell).
class CellStoreLedger : public areaSweep::Ledger
{
public:
    explicit CellStoreLedger(BatchCellStore& store) : m_store(store) {}
    std::vector<areaSweep::CellRow> cells(const QString& query) override;
    void add(const QString& query, const std::vector<QString>& cells, const QString& parent) override;
    bool claim(const QString& query, const QString& cell) override;
    void progress(const QString& query, const areaSweep::CellRow& row) override;
    void settle(const QString& query, const areaSweep::CellRow& row, const std::vector<QString>& children) override;
    bool shared() const override;

    // "lat,lng;lat,lng;…" with seven decimals (a centimetre), and back.
    static QString pointsText(const std::vector<areaSweep::Point>& points);
    static std::vector<areaSweep::Point> pointsFrom(const QString& text);

private:
    BatchCellStore& m_store;
};

// Where an area sweep stands; the cell counts are the whole sweep's (earlier runs and other workers included).
struct AreaStats
{
    areaSweep::Counts cells;
    int inside = 0; // stored listings of the sweep's queries whose coordinates lie inside the area
};

// corvid-collect --area: every query searched once per cell of the area, over several map pages, with the
// window's intake. Beside BatchRun, with the same ways: each map page takes the next cell when its own search
// ends; the first page goes alone until it has passed any consent wall; each map page first reads its own
// viewport, from which every cell's zoom follows; the traffic check pauses the run as in BatchRun. The cells
// are chosen and split by areaSweep::Sweep, and kept in the store, so a rerun goes on where the last stopped
// and several machines share the cells of one area on a team store.
class AreaRun : public QObject
{
    Q_OBJECT
public:
    AreaRun(DBconn& store, areaSweep::Ledger& cells, const BatchOptions& options, QObject* parent = nullptr);
    ~AreaRun() override;

    void addPage(Browser& browser, const BatchPage::Settings& settings);
    // Adds the area's first cells where they are missing; answers whether any cell is still to search.
    bool prepare();
    void start();
    void stop();

    const BatchStats& stats() const;
    areaSweep::Counts cellCounts() { return m_sweep.counts(); }
    bool stopped() const { return m_stopping; }
    bool stoppedByCheck() const { return m_stoppedByCheck; }
    QString checkReason() const { return m_checkReason; }
    // Cells whose search failed: "query @ cell" and the reason.
    const QList<QPair<QString, QString>>& failures() const { return m_failures; }
    QString fatalError() const { return m_fatal; }

Q_SIGNALS:
    void pageTaken(const QString& query, int page, int kept, int duplicates);
    void cellEnded(const QString& query, const QString& cell, BatchPage::Outcome outcome, const QString& reason);
    void checkPause(int milliseconds, const QString& reason);
    void finished();

private:
    struct Slot
    {
        std::unique_ptr<BatchPage> page;
        std::optional<QSize> viewport;
        std::optional<areaSweep::Task> task;
        std::vector<areaSweep::Point> points; // of the result page being taken in
        int listings = 0;
        bool lastPageFull = false;
    };

    void feed(Slot& slot);
    void feedAll();
    void pageEnded(Slot& slot, BatchPage::Outcome outcome, int pagesDone, const QString& reason);
    void storeFailed(const QString& message);
    void trafficCheck(const QString& reason);
    void endIfIdle();

    DBconn& m_store;
    BatchOptions m_options;
    areaSweep::Sweep m_sweep;
    std::vector<std::unique_ptr<Slot>> m_slots;
    QUrl m_mapUrl;
    QTimer m_retry;
    QTimer m_checkPause;
    QList<QPair<QString, QString>> m_failures;
    mutable BatchStats m_stats;
    QElapsedTimer m_clock;
    QString m_fatal;
    bool m_started = false;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_mapReached = false;
    bool m_pausing = false;
    int m_nextPauseMs = 0;
    qint64 m_waitedMs = 0;
    bool m_stoppedByCheck = false;
    QString m_checkReason;
};

namespace areaReport {

// The live line: cells settled of those known, splits, pages, stored, duplicates, rate, time gone.
QString progressLine(const BatchStats& stats, const areaSweep::Counts& cells);
// ", cells C, splits K, inside N": what the summary line gains with --area.
QString summaryFields(const AreaStats& stats);

} // namespace areaReport
