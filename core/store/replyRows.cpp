/*
 * Writes a search's batch_query row on a SQLite file or a PostgreSQL server, and gives the SQLite
 * table's schema. Each writer inserts the row or, when the query already has one, overwrites
 * state, pages, reason and update time, so the latest call wins.
 */
#include "core/store/replyRows.h"

#include "core/store/pgDb.h"
#include "core/store/sqliteDb.h"

#include <QDateTime>

namespace batchQueryRow {

namespace {

// The update time is UTC in ISO form, the same text both writers store in the updated column.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

QString sqliteTableSql()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS batch_query (query TEXT PRIMARY KEY NOT NULL, "
                          "state TEXT NOT NULL DEFAULT 'pending', pages INTEGER NOT NULL DEFAULT 0, reason TEXT, "
                          "updated TEXT)");
}

// A null reason is stored as empty text here, because Statement::bind turns a null QString into an
// empty text.
void write(sqlite::Database& db, const QString& query, const char* state, int pages, const QString& reason)
{
    sqlite::Statement upsert(db, QStringLiteral("INSERT INTO batch_query(query, state, pages, reason, updated) "
                                                "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(query) DO UPDATE SET "
                                                "state=excluded.state, pages=excluded.pages, reason=excluded.reason, "
                                                "updated=excluded.updated"));
    upsert.bind(1, query).bind(2, QLatin1String(state)).bind(3, qint64(pages)).bind(4, reason);
    upsert.bind(5, now());
    upsert.run();
}

// Unlike the SQLite writer, this one also records the claiming worker. It sets lease_until from
// the server's clock plus leaseSeconds, so the default 300 gives five minutes from this write.
void write(pg::Connection& c, const QString& query, const char* state, int pages, const QString& reason,
           const QString& worker, int leaseSeconds)
{
    // Each step of a claimed search renews its lease.
    c.exec(QStringLiteral("INSERT INTO batch_query AS b (query, state, pages, reason, updated, worker, "
                          "lease_until) VALUES ($1, $2, $3, $4, $5, $6, now() + make_interval(secs => $7)) "
                          "ON CONFLICT (query) DO UPDATE SET state = excluded.state, pages = excluded.pages, "
                          "reason = excluded.reason, updated = excluded.updated, worker = excluded.worker, "
                          "lease_until = excluded.lease_until"),
           {query, state, pages, pg::Param::textOrNull(reason), now(), worker, leaseSeconds});
}

} // namespace batchQueryRow
