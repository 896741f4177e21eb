#pragma once

#include "core/store/StoreError.h"

#include <QString>

#include <memory>
#include <vector>

// One cell of an area sweep as the store keeps it (table batch_cell, one row per search text and cell).
struct BatchCellRow
{
    QString cell;
    QString parent;
    QString state = QStringLiteral("pending"); // pending, running, finished, full, split, failed
    int pages = 0;
    int listings = 0;
    QString points; // "lat,lng;lat,lng;…" of the places its committed pages held
    QString reason;
};

// The cells of corvid-collect --area, kept beside the records like the searches (batch_query), so a rerun goes
// on where the last stopped. On a team store several machines share the cells: each is claimed by one worker
// with a lease that every step renews; a cell whose worker died is claimed again once its lease ran out.
// A cell's new state and its children are written in one transaction. Failures raise StoreError.
class BatchCellStore
{
public:
    explicit BatchCellStore(const QString& location);
    ~BatchCellStore();
    BatchCellStore(const BatchCellStore&) = delete;
    BatchCellStore& operator=(const BatchCellStore&) = delete;

    bool shared() const;
    std::vector<BatchCellRow> cells(const QString& query);
    // New cells as pending; a cell the query has already is left as it is.
    void add(const QString& query, const std::vector<QString>& cells, const QString& parent);
    // Takes a cell to search: false when it is settled or another worker's lease on it still runs.
    bool claim(const QString& query, const QString& cell);
    // The end of a run: what this worker claimed and did not settle may be claimed by another at once (a team
    // store; a local file has no claims).
    void releaseClaims();
    // Pages, listings and points of a claimed cell (the lease renewed).
    void progress(const QString& query, const BatchCellRow& row);
    // The cell's state with its children, in one transaction.
    void settle(const QString& query, const BatchCellRow& row, const std::vector<QString>& children);

    static const QString createTableSql;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
