/*
 * Tracks the progress of batch searches in table batch_query, one row per search text, on a local
 * file or a PostgreSQL team store. The choice depends on whether Impl holds a server connection.
 * claim decides whether a search runs and from which page on. markRunning, setPagesDone,
 * markFinished and markFailed all go through write, which hands the status name, pages and reason
 * to batchQueryRow::write; on the server it also passes this worker and the lease length. pageMark
 * packs the same values for DBconn::addReply to write inside a reply's transaction, and recordIds
 * maps search texts to record ids through ditudata_extra.
 */
#include "core/store/batchQueries.h"

#include "core/store/batchStateConnection.h"
#include "core/store/pgDb.h"
#include "core/store/pgStore.h"
#include "core/store/replyRows.h"
#include "core/store/sqliteDb.h"
#include "core/store/storeLocation.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace {

const char* statusName(BatchQueryState::Status status)
{
    // Pending leaves the switch and takes the default text, so every status has a name; these
    // names are what the state column holds.
    switch (status) {
    case BatchQueryState::Status::Running:
        return "running";
    case BatchQueryState::Status::Finished:
        return "finished";
    case BatchQueryState::Status::Failed:
        return "failed";
    case BatchQueryState::Status::Pending:
        break;
    }
    return "pending";
}

BatchQueryState::Status statusFromName(const QString& name)
{
    // Text matching none of running, finished or failed, empty text included, reads as Pending.
    for (auto s : {BatchQueryState::Status::Running, BatchQueryState::Status::Finished,
                   BatchQueryState::Status::Failed})
        if (name == QLatin1String(statusName(s)))
            return s;
    return BatchQueryState::Status::Pending;
}

QString queriesJson(const QStringList& queries)
{
    // A compact JSON array of the texts, e.g. ["cafe","bar"], bound as a single parameter.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(queries)).toJson(QJsonDocument::Compact));
}

} // namespace

const QString BatchQueryStore::createTableSql = batchQueryRow::sqliteTableSql();

// A local file, or a team store where every search is claimed by one worker at a time.
struct BatchQueryStore::Impl : BatchStateConnection
{
    using BatchStateConnection::BatchStateConnection;
};

BatchQueryStore::BatchQueryStore(const QString& databasePath)
    : d(std::make_unique<Impl>(databasePath, createTableSql))
{
}

BatchQueryStore::~BatchQueryStore() = default;

BatchQueryState BatchQueryStore::state(const QString& query)
{
    BatchQueryState state;
    state.query = query;
    if (d->server) {
        const pg::Result r = d->server->exec(
            QStringLiteral("SELECT state, pages, reason FROM batch_query WHERE query = $1"), {query});
        // A search with no row keeps the defaults set above.
        if (r.rows() == 1) {
            state.status = statusFromName(r.text(0, 0));
            state.pagesDone = static_cast<int>(r.integer(0, 1));
            state.reason = r.text(0, 2);
        }
        return state;
    }
    sqlite::Statement select(*d->file, QStringLiteral("SELECT state, pages, reason FROM batch_query WHERE query=?1"));
    select.bind(1, query);
    if (select.step()) {
        state.status = statusFromName(select.text(0));
        state.pagesDone = static_cast<int>(select.integer(1));
        state.reason = select.text(2);
    }
    return state;
}

std::optional<int> BatchQueryStore::claim(const QString& query)
{
    if (d->server) {
        // Claimed unless finished, or running under another worker whose lease still runs.
        const pg::Result r = d->server->exec(
            QStringLiteral("INSERT INTO batch_query AS b (query, state, pages, worker, lease_until, updated) "
                           "VALUES ($1, 'running', 0, $2, now() + make_interval(secs => $3), $4) "
                           "ON CONFLICT (query) DO UPDATE SET state = 'running', reason = NULL, worker = excluded.worker, "
                           "lease_until = excluded.lease_until, updated = excluded.updated "
                           "WHERE b.state IN ('pending', 'failed') OR (b.state = 'running' AND "
                           "(b.lease_until IS NULL OR b.lease_until < now() OR b.worker = excluded.worker)) "
                           "RETURNING pages"),
            {query, d->worker, PgStore::leaseSeconds(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
        // RETURNING yields no row when the WHERE clause blocks the update, and that answers
        // nothing. A search never seen is inserted with 0 pages and answers 0.
        if (r.rows() != 1)
            return std::nullopt;
        return static_cast<int>(r.integer(0, 0));
    }
    // On a file, any unfinished search is taken, including one left running by an ended run, and
    // its pages are kept. Example: a failed search with 3 pages done becomes running and answers
    // 3.
    const BatchQueryState s = state(query);
    if (s.status == BatchQueryState::Status::Finished)
        return std::nullopt;
    write(query, BatchQueryState::Status::Running, s.pagesDone, QString());
    return s.pagesDone;
}

void BatchQueryStore::write(const QString& query, BatchQueryState::Status status, int pages, const QString& reason)
{
    // Only the server write passes the worker and lease length.
    if (d->server)
        batchQueryRow::write(*d->server, query, statusName(status), pages, reason, d->worker, PgStore::leaseSeconds());
    else
        batchQueryRow::write(*d->file, query, statusName(status), pages, reason);
}

PageMark BatchQueryStore::pageMark(const QString& query, int pages) const
{
    // Only packs values; nothing is written until the record store commits the reply carrying this
    // mark.
    return {query, pages, d->worker, PgStore::leaseSeconds()};
}

void BatchQueryStore::markRunning(const QString& query)
{
    // Reads the stored pages first so that marking running keeps them.
    write(query, BatchQueryState::Status::Running, state(query).pagesDone, QString());
}

void BatchQueryStore::setPagesDone(const QString& query, int pages)
{
    write(query, BatchQueryState::Status::Running, pages, QString());
}

void BatchQueryStore::markFinished(const QString& query, int pages)
{
    write(query, BatchQueryState::Status::Finished, pages, QString());
}

void BatchQueryStore::markFailed(const QString& query, int pages, const QString& reason)
{
    write(query, BatchQueryState::Status::Failed, pages, reason);
}

QList<qint64> BatchQueryStore::recordIds(const QStringList& queries)
{
    QList<qint64> ids;
    // The texts go in as one bound JSON array, never into the statement's text.
    if (d->server) {
        // Duplicate texts match the same rows, so they add no ids.
        const pg::Result r = d->server->exec(
            QStringLiteral("SELECT id FROM ditudata_extra WHERE query IN (SELECT json_array_elements_text($1::json)) "
                           "ORDER BY id"),
            {queriesJson(queries)});
        for (int row = 0; row < r.rows(); ++row)
            ids << r.integer(row, 0);
        return ids;
    }
    // A file without the side table answers an empty list instead of failing on the select.
    if (!d->file->tableExists(QStringLiteral("ditudata_extra")))
        return ids;
    sqlite::Statement select(*d->file, QStringLiteral("SELECT id FROM ditudata_extra WHERE query IN "
                                                      "(SELECT value FROM json_each(?1)) ORDER BY id"));
    select.bind(1, queriesJson(queries));
    while (select.step())
        ids << select.integer(0);
    return ids;
}

void BatchQueryStore::releaseClaims()
{
    if (d->server)
        d->server->exec(QStringLiteral("UPDATE batch_query SET lease_until = now() - interval '1 second' "
                                       "WHERE worker = $1 AND state = 'running'"),
                        {d->worker});
}
