#include "core/store/recordReader.h"

#include "core/store/storedText.h"
#include "core/store/extrasTable.h"
#include "core/store/pgDb.h"
#include "core/store/pgRecords.h"
#include "core/store/sqliteDb.h"
#include "core/store/storeLocation.h"

#include <QFileInfo>

#include <optional>

// The statements are declared after the database so that they are finalised before it closes.
struct RecordReader::Impl
{
    explicit Impl(const QString& path)
        : db(path, sqlite::Database::Mode::ReadOnly)
    {
    }

    sqlite::Database db;
    std::optional<sqlite::Statement> rows;
    bool withExtras = false; // the store has the side table (an older one may not have it yet)
    bool inTransaction = false;
};

// A team store's records, a thousand at a time from one snapshot: few round trips, and memory stays small
// whatever the store holds. Records other machines store meanwhile are not seen.
struct RecordReader::ServerImpl
{
    ServerImpl(const QString& location, Extras extras) : connection(location), withExtras(extras == Extras::Read)
    {
        connection.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        if (connection.exec(QStringLiteral("SELECT to_regclass('ditudata') IS NOT NULL")).text(0, 0) != QLatin1String("t"))
            return; // nothing stored yet
        count = connection.exec(QStringLiteral("SELECT count(*) FROM ditudata")).integer(0, 0);
        const QString columns = QStringLiteral("d.id, d.title, d.xlabel, d.phone, d.url, d.address, d.email");
        connection.exec(QStringLiteral("DECLARE records NO SCROLL CURSOR FOR SELECT ") + columns +
                        (withExtras ? QStringLiteral(", ") + pgRecords::extrasColumns +
                                          QStringLiteral(" FROM ditudata d LEFT JOIN ditudata_extra e ON e.id = d.id")
                                    : QStringLiteral(" FROM ditudata d")) +
                        QStringLiteral(" ORDER BY d.id"));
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
        const pg::Result& r = *batch;
        const int at = row++;
        record.id = r.integer(at, 0);
        record.title = storedText::fromBase64Text(r.text(at, 1));
        record.xlabel = r.text(at, 2);
        record.phone = r.text(at, 3);
        record.url = r.text(at, 4);
        record.address = storedText::fromBase64Text(r.text(at, 5));
        record.email = r.text(at, 6);
        record.extras = withExtras ? pgRecords::extrasAt(r, at, 7) : PlaceExtras();
        return true;
    }

    pg::Connection connection;
    bool withExtras = true;
    std::optional<pg::Result> batch;
    int row = 0;
    qint64 count = 0;
    bool open = false;
};

RecordReader::RecordReader(const QString& databasePath, Extras extras)
{
    if (storeLocation::isServer(databasePath)) {
        m_server = std::make_unique<ServerImpl>(databasePath, extras);
        m_count = m_server->count;
        return;
    }
    // A read-only open of a missing file fails with a bare "unable to open"; name the file instead.
    if (!QFileInfo(databasePath).isFile())
        throw StoreError(14 /* SQLITE_CANTOPEN */, QStringLiteral("cannot open %1: no such file").arg(databasePath),
                         QString());
    m_impl = std::make_unique<Impl>(databasePath);
    Impl& d = *m_impl;
    d.db.setBusyTimeout(1000);
    // The count and the rows come from the same snapshot.
    d.db.exec(QStringLiteral("BEGIN"));
    d.inTransaction = true;
    if (!d.db.tableExists(QStringLiteral("ditudata")))
        return; // nothing stored yet
    sqlite::Statement total = d.db.prepare(QStringLiteral("SELECT count(*) FROM ditudata"));
    m_count = total.step() ? total.integer(0) : 0;
    // A store written before the side table existed has none (this connection cannot add it): its records
    // read with empty extras. Records stored before the table was added have no row in it; the same.
    d.withExtras = extras == Extras::Read && d.db.tableExists(QStringLiteral("ditudata_extra"));
    QString sql = QStringLiteral("SELECT d.id,d.title,d.xlabel,d.phone,d.url,d.address,d.email");
    if (d.withExtras)
        sql += QLatin1Char(',') +
               extrasTable::selectedColumns(QStringLiteral("e"),
                                            extrasTable::hasSocialColumns(extrasTable::presentColumns(d.db))) +
               QStringLiteral(" FROM ditudata d LEFT JOIN ditudata_extra e ON e.id=d.id");
    else
        sql += QStringLiteral(" FROM ditudata d");
    d.rows.emplace(d.db, sql + QStringLiteral(" ORDER BY d.id ASC"));
}

RecordReader::~RecordReader()
{
    if (!m_impl)
        return;
    m_impl->rows.reset();
    if (m_impl->inTransaction) {
        try {
            m_impl->db.exec(QStringLiteral("COMMIT"));
        } catch (const StoreError&) {
            // Closing the connection ends the read transaction anyway.
        }
    }
}

bool RecordReader::next(StoredRecord& record)
{
    if (m_server)
        return m_server->next(record);
    if (!m_impl->rows || !m_impl->rows->step())
        return false;
    const sqlite::Statement& q = *m_impl->rows;
    record.id = q.integer(0);
    record.title = storedText::fromBase64Text(q.text(1));
    record.xlabel = q.text(2);
    record.phone = q.text(3);
    record.url = q.text(4);
    record.address = storedText::fromBase64Text(q.text(5));
    record.email = q.text(6);
    record.extras = m_impl->withExtras ? extrasTable::readRow(q, 7) : PlaceExtras();
    return true;
}
