#include "core/store/batchQueries.h"

#include "core/store/sqliteDb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const char* statusName(BatchQueryState::Status status)
{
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
    for (auto s : {BatchQueryState::Status::Running, BatchQueryState::Status::Finished,
                   BatchQueryState::Status::Failed})
        if (name == QLatin1String(statusName(s)))
            return s;
    return BatchQueryState::Status::Pending;
}

} // namespace

const QString BatchQueryStore::createTableSql =
    QStringLiteral("CREATE TABLE IF NOT EXISTS batch_query (query TEXT PRIMARY KEY NOT NULL, "
                   "state TEXT NOT NULL DEFAULT 'pending', pages INTEGER NOT NULL DEFAULT 0, reason TEXT, "
                   "updated TEXT)");

struct BatchQueryStore::Impl
{
    explicit Impl(const QString& path) : db(path)
    {
        db.setBusyTimeout(5000);
        db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        db.exec(createTableSql);
    }
    sqlite::Database db;
};

BatchQueryStore::BatchQueryStore(const QString& databasePath)
    : d(std::make_unique<Impl>(databasePath))
{
}

BatchQueryStore::~BatchQueryStore() = default;

BatchQueryState BatchQueryStore::state(const QString& query)
{
    BatchQueryState state;
    state.query = query;
    sqlite::Statement select(d->db, QStringLiteral("SELECT state, pages, reason FROM batch_query WHERE query=?1"));
    select.bind(1, query);
    if (select.step()) {
        state.status = statusFromName(select.text(0));
        state.pagesDone = static_cast<int>(select.integer(1));
        state.reason = select.text(2);
    }
    return state;
}

void BatchQueryStore::write(const QString& query, BatchQueryState::Status status, int pages, const QString& reason)
{
    sqlite::Statement upsert(d->db,
                             QStringLiteral("INSERT INTO batch_query(query, state, pages, reason, updated) "
                                            "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(query) DO UPDATE SET "
                                            "state=excluded.state, pages=excluded.pages, reason=excluded.reason, "
                                            "updated=excluded.updated"));
    upsert.bind(1, query).bind(2, QLatin1String(statusName(status))).bind(3, qint64(pages)).bind(4, reason);
    upsert.bind(5, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    upsert.run();
}

void BatchQueryStore::markRunning(const QString& query)
{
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
    if (!d->db.tableExists(QStringLiteral("ditudata_extra")))
        return ids;
    // The texts go in as one bound JSON array, never into the statement's text.
    sqlite::Statement select(d->db, QStringLiteral("SELECT id FROM ditudata_extra WHERE query IN "
                                                   "(SELECT value FROM json_each(?1)) ORDER BY id"));
    select.bind(1, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(queries)).toJson(QJsonDocument::Compact)));
    while (select.step())
        ids << select.integer(0);
    return ids;
}
