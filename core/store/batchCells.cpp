/*
 * Keeps the cells of an area sweep in table batch_cell, one row per search text and cell. Each
 * method branches on whether Impl holds a server connection and otherwise uses the local SQLite
 * file. add seeds pending cells, claim moves one to running, progress records its pages, listings
 * and points, and settle writes its final state together with its children; releaseClaims ends
 * this worker's leases when a run ends. Only the server statements write worker and lease_until,
 * so only there does a cell stay with one worker until it is settled or its lease lapses.
 */
#include "core/store/batchCells.h"

#include "core/store/batchStateConnection.h"
#include "core/store/pgDb.h"
#include "core/store/pgStore.h"
#include "core/store/sqliteDb.h"
#include "core/store/storeLocation.h"

#include <QDateTime>

#include <optional>

// The primary key (query, cell) makes each cell unique per search text, which every ON CONFLICT
// clause below relies on. New rows start pending with zero pages and listings. This local table
// has no worker or lease_until column, and the file branches never name them.
const QString BatchCellStore::createTableSql =
    QStringLiteral("CREATE TABLE IF NOT EXISTS batch_cell (query TEXT NOT NULL, cell TEXT NOT NULL, parent TEXT, "
                   "state TEXT NOT NULL DEFAULT 'pending', pages INTEGER NOT NULL DEFAULT 0, listings INTEGER NOT NULL "
                   "DEFAULT 0, points TEXT, reason TEXT, updated TEXT, PRIMARY KEY (query, cell))");

// All state comes from BatchStateConnection: its constructor sets exactly one of file and server,
// and fills worker only for a server.
struct BatchCellStore::Impl : BatchStateConnection
{
    using BatchStateConnection::BatchStateConnection;
};

namespace {

QString now()
{
    // Value of the updated column: the current UTC time as ISO 8601 text to whole seconds.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

// For a file, this creates the table when it is missing. For a server, the records store's initDB
// runs first and supplies the worker name.
BatchCellStore::BatchCellStore(const QString& location)
    : d(std::make_unique<Impl>(location, createTableSql))
{
}

BatchCellStore::~BatchCellStore() = default;

bool BatchCellStore::shared() const
{
    return d->server.has_value();
}

std::vector<BatchCellRow> BatchCellStore::cells(const QString& query)
{
    std::vector<BatchCellRow> out;
    // %1 becomes each engine's placeholder ($1 or ?1), so both branches share one query text. Rows
    // come back sorted by cell text, with pages and listings narrowed to int.
    const QString sql = QStringLiteral("SELECT cell, parent, state, pages, listings, points, reason FROM batch_cell "
                                       "WHERE query = %1 ORDER BY cell");
    if (d->server) {
        const pg::Result r = d->server->exec(sql.arg(QStringLiteral("$1")), {query});
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), int(r.integer(i, 3)), int(r.integer(i, 4)),
                           r.text(i, 5), r.text(i, 6)});
        return out;
    }
    sqlite::Statement select(*d->file, sql.arg(QStringLiteral("?1")));
    select.bind(1, query);
    while (select.step())
        out.push_back({select.text(0), select.text(1), select.text(2), int(select.integer(3)), int(select.integer(4)),
                       select.text(5), select.text(6)});
    return out;
}

void BatchCellStore::add(const QString& query, const std::vector<QString>& cells, const QString& parent)
{
    // An empty list returns before any transaction begins.
    if (cells.empty())
        return;
    if (d->server) {
        // All the inserts commit together. On any error the transaction is rolled back and the
        // error rethrown, so none of the cells is kept.
        d->server->exec(QStringLiteral("BEGIN"));
        try {
            for (const QString& c : cells)
                d->server->exec(QStringLiteral("INSERT INTO batch_cell (query, cell, parent, updated) VALUES ($1, $2, $3, $4) "
                                               "ON CONFLICT (query, cell) DO NOTHING"),
                                {query, c, pg::Param::textOrNull(parent), now()});
            d->server->exec(QStringLiteral("COMMIT"));
        } catch (...) {
            d->server->exec(QStringLiteral("ROLLBACK"));
            throw;
        }
        return;
    }
    // BEGIN IMMEDIATE takes the write lock at the start, so a second writer waits here under the
    // busy timeout rather than at a later insert.
    d->file->exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        // One prepared statement is reset and rebound for each cell. DO NOTHING leaves an existing
        // cell's state and counts alone, so adding the same cells again on a rerun resets nothing.
        sqlite::Statement insert(*d->file, QStringLiteral("INSERT INTO batch_cell (query, cell, parent, updated) "
                                                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (query, cell) DO NOTHING"));
        for (const QString& c : cells) {
            insert.reset();
            insert.bind(1, query).bind(2, c).bind(3, parent).bind(4, now());
            insert.run();
        }
        d->file->exec(QStringLiteral("COMMIT"));
    } catch (...) {
        d->file->exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

bool BatchCellStore::claim(const QString& query, const QString& cell)
{
    if (d->server) {
        // A cell is taken when it is pending or failed, or running with a missing or expired
        // lease, or already held by this worker. The lease runs leaseSeconds from the server's
        // clock. RETURNING gives one row exactly when the update matched, so false means the cell
        // is missing, settled (finished, full or split) or held by another live worker.
        const pg::Result r = d->server->exec(
            QStringLiteral("UPDATE batch_cell SET state = 'running', reason = NULL, worker = $3, "
                           "lease_until = now() + make_interval(secs => $4), updated = $5 "
                           "WHERE query = $1 AND cell = $2 AND (state IN ('pending', 'failed') OR (state = 'running' AND "
                           "(lease_until IS NULL OR lease_until < now() OR worker = $3))) RETURNING cell"),
            {query, cell, d->worker, PgStore::leaseSeconds(), now()});
        return r.rows() == 1;
    }
    // One machine: a cell left running was left by a run that ended; this run goes on with it.
    sqlite::Statement update(*d->file, QStringLiteral("UPDATE batch_cell SET state = 'running', reason = NULL, updated = ?3 "
                                                      "WHERE query = ?1 AND cell = ?2 AND state IN ('pending', 'running', "
                                                      "'failed')"));
    update.bind(1, query).bind(2, cell).bind(3, now());
    update.run();
    // A missing cell, or one that is finished, full or split, changes no row and answers false.
    return d->file->changes() == 1;
}

void BatchCellStore::progress(const QString& query, const BatchCellRow& row)
{
    // On the server the counts and a renewed lease are written together, so a cell that keeps
    // making progress is not claimed by others. The state is left unchanged.
    if (d->server) {
        d->server->exec(QStringLiteral("UPDATE batch_cell SET pages = $3, listings = $4, points = $5, updated = $6, "
                                       "lease_until = now() + make_interval(secs => $7) WHERE query = $1 AND cell = $2"),
                        {query, row.cell, row.pages, row.listings, row.points, now(), PgStore::leaseSeconds()});
        return;
    }
    // The file only writes the counts; the cell's state stays as claim set it.
    sqlite::Statement update(*d->file, QStringLiteral("UPDATE batch_cell SET pages = ?3, listings = ?4, points = ?5, "
                                                      "updated = ?6 WHERE query = ?1 AND cell = ?2"));
    update.bind(1, query).bind(2, row.cell).bind(3, qint64(row.pages)).bind(4, qint64(row.listings));
    update.bind(5, row.points).bind(6, now());
    update.run();
}

void BatchCellStore::settle(const QString& query, const BatchCellRow& row, const std::vector<QString>& children)
{
    // The upsert creates a cell that was never added. An existing cell keeps its parent, since the
    // update does not set it, and takes the new state, counts and reason. Example: splitting cell
    // A writes A as split and adds its four children as pending in the same commit, so A is never
    // split without children.
    if (d->server) {
        d->server->exec(QStringLiteral("BEGIN"));
        try {
            // Setting worker and clearing lease_until ends this worker's claim on the settled
            // cell.
            d->server->exec(QStringLiteral("INSERT INTO batch_cell AS b (query, cell, parent, state, pages, listings, "
                                           "points, reason, updated, worker, lease_until) VALUES ($1, $2, $3, $4, $5, $6, "
                                           "$7, $8, $9, $10, NULL) ON CONFLICT (query, cell) DO UPDATE SET state = "
                                           "excluded.state, pages = excluded.pages, listings = excluded.listings, points = "
                                           "excluded.points, reason = excluded.reason, updated = excluded.updated, worker = "
                                           "excluded.worker, lease_until = NULL"),
                            {query, row.cell, pg::Param::textOrNull(row.parent), row.state, row.pages, row.listings,
                             row.points, pg::Param::textOrNull(row.reason), now(), d->worker});
            // Each child gets row.cell as its parent. A child that already exists keeps its row
            // untouched.
            for (const QString& c : children)
                d->server->exec(QStringLiteral("INSERT INTO batch_cell (query, cell, parent, updated) VALUES ($1, $2, $3, $4) "
                                               "ON CONFLICT (query, cell) DO NOTHING"),
                                {query, c, row.cell, now()});
            d->server->exec(QStringLiteral("COMMIT"));
        } catch (...) {
            d->server->exec(QStringLiteral("ROLLBACK"));
            throw;
        }
        return;
    }
    // Same write lock and rollback as in add, so the cell's new state and its children are kept
    // together or not at all.
    d->file->exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        sqlite::Statement upsert(*d->file,
                                 QStringLiteral("INSERT INTO batch_cell (query, cell, parent, state, pages, listings, points, "
                                                "reason, updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT "
                                                "(query, cell) DO UPDATE SET state = excluded.state, pages = excluded.pages, "
                                                "listings = excluded.listings, points = excluded.points, reason = "
                                                "excluded.reason, updated = excluded.updated"));
        upsert.bind(1, query).bind(2, row.cell).bind(3, row.parent).bind(4, row.state).bind(5, qint64(row.pages));
        upsert.bind(6, qint64(row.listings)).bind(7, row.points).bind(8, row.reason).bind(9, now());
        upsert.run();
        sqlite::Statement insert(*d->file, QStringLiteral("INSERT INTO batch_cell (query, cell, parent, updated) "
                                                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (query, cell) DO NOTHING"));
        for (const QString& c : children) {
            insert.reset();
            insert.bind(1, query).bind(2, c).bind(3, row.cell).bind(4, now());
            insert.run();
        }
        d->file->exec(QStringLiteral("COMMIT"));
    } catch (...) {
        d->file->exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void BatchCellStore::releaseClaims()
{
    // Each cell this worker still runs gets a lease that ended one second ago, so another worker's
    // claim passes the lease_until < now() test at once. The state stays running. A file has no
    // leases, so nothing happens.
    if (d->server)
        d->server->exec(QStringLiteral("UPDATE batch_cell SET lease_until = now() - interval '1 second' "
                                       "WHERE worker = $1 AND state = 'running'"),
                        {d->worker});
}
