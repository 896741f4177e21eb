#include "core/store/recordReader.h"

#include "core/store/extrasTable.h"
#include "core/store/pgDb.h"
#include "core/store/pgRecords.h"
#include "core/store/sqliteDb.h"
#include "core/store/storeLocation.h"

#include <QFileInfo>

#include <optional>

// The count and the rows come from one read transaction, its snapshot. The statement is declared after the
// transaction, the transaction after the database: the statement is finalised, then the transaction ends, then
// the file closes.
struct RecordReader::Impl
{
    explicit Impl(const QString& path) : db(path, sqlite::Database::Mode::ReadOnly)
    {
        db.setBusyTimeout(1000);
        snapshot.emplace(db);
    }

    sqlite::Database db;
    std::optional<sqlite::Transaction> snapshot;
    std::optional<sqlite::Statement> rows;
    bool withExtras = false; // the store has the side table (an older one may not have it yet)
};

// A team store's records, a thousand at a time from one snapshot: few round trips, and memory stays small
// whatever the store holds. Records other machines store meanwhile are not seen.
struct RecordReader::ServerImpl
{
    ServerImpl(const QString& location, Extras extras, Only only)
        : connection(location)
        , snapshot(connection, QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        , withExtras(extras == Extras::Read)
    {
        if (connection.exec(QStringLiteral("SELECT to_regclass('ditudata') IS NOT NULL")).text(0, 0) != QLatin1String("t"))
            return; // nothing stored yet
        if (only == Only::UncheckedEmails) {
            const QString where = QStringLiteral(" WHERE coalesce(d.email, '') <> '' AND coalesce(e.email_state, '') = ''");
            count = connection
                        .exec(QStringLiteral("SELECT count(*) FROM ditudata d LEFT JOIN ditudata_extra e ON e.id = d.id") +
                              where)
                        .integer(0, 0);
            QString select = pgRecords::selectRecords(true);
            select.insert(select.lastIndexOf(QLatin1String(" ORDER BY")), where);
            connection.exec(QStringLiteral("DECLARE records NO SCROLL CURSOR FOR ") + select);
            withExtras = true;
        } else {
            count = connection.exec(QStringLiteral("SELECT count(*) FROM ditudata")).integer(0, 0);
            connection.exec(QStringLiteral("DECLARE records NO SCROLL CURSOR FOR ") + pgRecords::selectRecords(withExtras));
        }
        open = true;
    }

    bool next(StoredRecord& record)
    {
        if (!open)
            return false;
        if (!batch || row >= batch->rows()) {
            batch.reset();
            batch.emplace(connection.exec(QStringLiteral("FETCH 1000 FROM records")));
            row = 0;
            if (batch->rows() == 0) {
                open = false;
                return false;
            }
        }
        record = pgRecords::recordAt(*batch, row++, withExtras);
        return true;
    }

    pg::Connection connection;
    pg::Transaction snapshot; // never committed: it only reads
    bool withExtras = true;
    std::optional<pg::Result> batch;
    int row = 0;
    qint64 count = 0;
    bool open = false;
};

RecordReader::RecordReader(const QString& databasePath, Extras extras, Only only)
{
    if (storeLocation::isServer(databasePath)) {
        m_server = std::make_unique<ServerImpl>(databasePath, extras, only);
        m_count = m_server->count;
        return;
    }
    // A read-only open of a missing file fails with a bare "unable to open"; name the file instead.
    if (!QFileInfo(databasePath).isFile())
        throw StoreError(14 /* SQLITE_CANTOPEN */, QStringLiteral("cannot open %1: no such file").arg(databasePath),
                         QString());
    m_impl = std::make_unique<Impl>(databasePath);
    Impl& d = *m_impl;
    if (!d.db.tableExists(QStringLiteral("ditudata")))
        return; // nothing stored yet
    // A store written before the side table existed has none (this connection cannot add it): its records
    // read with empty extras. Records stored before the table was added have no row in it; the same.
    const bool hasSideTable = d.db.tableExists(QStringLiteral("ditudata_extra"));
    const QStringList present = hasSideTable ? extrasTable::presentColumns(d.db) : QStringList();
    const bool withVerdicts = hasSideTable && extrasTable::hasVerdictColumns(present);
    QString where;
    if (only == Only::UncheckedEmails) {
        extras = hasSideTable ? Extras::Read : Extras::Skip;
        where = QStringLiteral(" WHERE coalesce(d.email,'')<>''");
        if (withVerdicts)
            where += QStringLiteral(" AND coalesce(e.email_state,'')=''");
    }
    d.withExtras = extras == Extras::Read && hasSideTable;
    const bool withSocial = d.withExtras && extrasTable::hasSocialColumns(present);
    const QString joined = d.withExtras ? QStringLiteral(" LEFT JOIN ditudata_extra e ON e.id=d.id") : QString();
    sqlite::Statement total = d.db.prepare(QStringLiteral("SELECT count(*) FROM ditudata d") + joined + where);
    m_count = total.step() ? total.integer(0) : 0;
    QString select = extrasTable::selectRecords(d.withExtras, withSocial, d.withExtras && withVerdicts);
    select.insert(select.lastIndexOf(QLatin1String(" ORDER BY")), where);
    d.rows.emplace(d.db, select);
}

RecordReader::~RecordReader() = default;

bool RecordReader::next(StoredRecord& record)
{
    if (m_server)
        return m_server->next(record);
    if (!m_impl->rows || !m_impl->rows->step())
        return false;
    record = extrasTable::readRecord(*m_impl->rows, m_impl->withExtras);
    return true;
}
