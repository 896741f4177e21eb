#include "core/store/sqliteStore.h"

#include "core/store/extrasTable.h"
#include "core/store/sqliteDb.h"
#include "core/store/storedKeys.h"

#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include <QCoreApplication>

namespace {

const QString pendingCondition =
    QStringLiteral("(url is not null) and (url<>'') and ((procedFlag is null) or (procedFlag=''))");

} // namespace

const QString SqliteStore::createTableSql =
    QStringLiteral("CREATE TABLE ditudata ([id] INTEGER PRIMARY KEY AUTOINCREMENT , "
                   "[title] VARCHAR (100),[phone] VARCHAR (60),[url] VARCHAR (60),[address] VARCHAR (100),"
                   "[email] VARCHAR (60),[procedFlag] VARCHAR (2),[xlabel] VARCHAR (60));");

// The open file and the statements kept ready for the busiest operation. The statements are
// declared after the database so that they are finalised before it closes.
struct SqliteStore::Connection
{
    explicit Connection(const QString& path) : db(path)
    {
        db.setBusyTimeout(1000); // another program writing the file briefly is waited for
        if (!db.isReadOnly()) {
            // WAL with NORMAL: every commit is durable against a crash of the program, and a power cut
            // cannot corrupt the file (it may lose the last commits).
            db.useWal(1000);
            db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            // The stored keys are read by walking the whole table, a hit is confirmed by reading its row, and the
            // indexes earlier versions made outgrow SQLite's 2 MB page cache at a few hundred thousand records: read
            // the file through memory mapping and keep more pages.
            db.exec(QStringLiteral("PRAGMA mmap_size=1073741824"));
            db.exec(QStringLiteral("PRAGMA cache_size=-32768"));
            // A store with an index on its keys (made by an earlier version) has each reply dirty pages all over
            // it; folding them back into the file every 10000 pages instead of 1000 writes each back fewer times.
            db.exec(QStringLiteral("PRAGMA wal_autocheckpoint=10000"));
            if (db.tableExists(QStringLiteral("ditudata"))) {
                refuseForeignLayout();
                completeSchema();
            }
        }
        // A file that cannot be written is read as it is, with or without the side table.
        if (!hasSideTable && db.tableExists(QStringLiteral("ditudata_extra"))) {
            hasSideTable = true;
            const QStringList present = extrasTable::presentColumns(db);
            hasSocialColumns = extrasTable::hasSocialColumns(present);
            hasVerdictColumns = extrasTable::hasVerdictColumns(present);
            hasValueColumns = extrasTable::hasValueColumns(present);
            hasDetailsTable = db.tableExists(QStringLiteral("ditudata_details"));
        }
    }

    // A file whose record table is another program's (or another layout) is left as it is: nothing is added to it.
    void refuseForeignLayout()
    {
        QSet<QString> present;
        sqlite::Statement columns = db.prepare(QStringLiteral("SELECT lower(name) FROM pragma_table_info('ditudata')"));
        while (columns.step())
            present.insert(columns.text(0));
        for (const char* column : {"id", "title", "phone", "url", "address", "email", "procedflag", "xlabel"})
            if (!present.contains(QLatin1String(column)))
                throw StoreError(SQLITE_MISMATCH,
                                 QStringLiteral("its table ditudata has another layout (no column %1): not a record store "
                                                "of this program, left as it is")
                                     .arg(QLatin1String(column)),
                                 QString());
    }

    // The side tables with their triggers, where missing, in one write transaction: two programs opening a new
    // store at once both find it complete.
    void completeSchema(bool withRecordTable = false)
    {
        sqlite::Transaction transaction(db, sqlite::Transaction::Lock::Immediate);
        if (withRecordTable && !db.tableExists(QStringLiteral("ditudata")))
            db.exec(createTableSql);
        for (const QString& statement : extrasTable::createStatements())
            db.exec(statement);
        // A side table made by an older version gains the columns added since, at its end.
        for (const QString& statement : extrasTable::missingColumnStatements(extrasTable::presentColumns(db)))
            db.exec(statement);
        transaction.commit();
        hasSideTable = true;
        hasSocialColumns = true;
        hasVerdictColumns = true;
        hasValueColumns = true;
        hasDetailsTable = true;
    }

    // The records whose website is `url` byte for byte, inside the caller's write transaction.
    std::vector<qint64> withWebsite(const QByteArray& url)
    {
        keys.begin(DedupeRule::SameWebsite, false);
        return keys.withWebsite(url);
    }

    // The record and every other with its website (none when the record is gone), inside the caller's write
    // transaction.
    std::vector<qint64> withWebsiteOf(qint64 record)
    {
        sqlite::Statement q = db.prepare(QStringLiteral("SELECT url FROM ditudata WHERE id=?1"));
        q.bind(1, record);
        if (!q.step())
            return {};
        const std::optional<QByteArrayView> url = q.textBytes(0);
        if (!url)
            return {record};
        std::vector<qint64> ids = withWebsite(url->toByteArray());
        if (std::find(ids.begin(), ids.end(), record) == ids.end())
            ids.insert(std::upper_bound(ids.begin(), ids.end(), record), record);
        return ids;
    }

    // A write transaction that may consult the duplicate-test keys: they learn of its commit, or read afresh next
    // time when it never commits.
    template <typename Write> void writeKeyed(Write&& write)
    {
        sqlite::Transaction transaction(db, sqlite::Transaction::Lock::Immediate);
        write();
        transaction.commit();
        keys.committed();
    }

    sqlite::Statement& kept(std::optional<sqlite::Statement>& slot, const QString& sql)
    {
        if (!slot)
            slot.emplace(db, sql);
        return *slot;
    }

    sqlite::Database db;
    bool hasSideTable = false;
    bool hasSocialColumns = false;
    bool hasVerdictColumns = false;
    bool hasValueColumns = false;
    bool hasDetailsTable = false;
    bool hasBatchTable = false;
    std::optional<sqlite::Statement> insertRecord;
    std::optional<sqlite::Statement> insertSideRow;
    StoredKeys keys{db};
};

namespace {

// Missing values stay unbound, that is NULL.
void bindText(sqlite::Statement& statement, int index, const QString& text)
{
    if (!text.isEmpty())
        statement.bind(index, text);
}

void bindReal(sqlite::Statement& statement, int index, const std::optional<double>& value)
{
    if (value)
        statement.bindReal(index, *value);
}

} // namespace

SqliteStore::SqliteStore(const QString& path) : m_path(path) {}

SqliteStore::~SqliteStore() = default;

void SqliteStore::close()
{
    m_connection.reset();
}

SqliteStore::Connection& SqliteStore::connection()
{
    if (!m_connection)
        m_connection = std::make_unique<Connection>(m_path);
    return *m_connection;
}

// Runs one operation on the open connection. A failure closes the connection before the error
// travels on, so a file that was replaced or repaired meanwhile is opened afresh next time.
template <typename Work> auto SqliteStore::guarded(Work work) -> decltype(work(std::declval<Connection&>()))
{
    try {
        return work(connection());
    } catch (const StoreError&) {
        close();
        throw;
    }
}

void SqliteStore::initDB()
{
    guarded([](Connection& c) {
        if (c.db.tableExists(QStringLiteral("ditudata")))
            return;
        c.completeSchema(true);
    });
}

std::vector<bool> SqliteStore::addRows(const std::vector<ListingRow>& rows, DedupeRule rule,
                                       const std::optional<PageMark>& mark)
{
    return guarded([&](Connection& c) {
        // A file that gained its record table from elsewhere since it was opened gains the side table now.
        if (!c.hasSideTable && c.db.tableExists(QStringLiteral("ditudata"))) {
            c.refuseForeignLayout();
            c.completeSchema();
        }
        sqlite::Statement& insert = c.kept(
            c.insertRecord, QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
        sqlite::Statement& side =
            c.kept(c.insertSideRow, QStringLiteral("INSERT INTO ditudata_extra(id,") + extrasTable::columnNames() +
                                        QStringLiteral(") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)"));

        // The reply's records, their side rows and the page mark go in together or not at all: one commit (one
        // write of the log) per reply. A statement that fails resets itself, so nothing holds the transaction open
        // when it is rolled back. The duplicate test sees the reply's earlier records, uncommitted as they are.
        std::vector<bool> stored;
        stored.reserve(rows.size());
        c.writeKeyed([&] {
            c.keys.begin(rule);
            for (const ListingRow& row : rows) {
                const PlaceExtras& extras = row.extras;
                stored.push_back(!c.keys.isDuplicate(row, rule));
                if (!stored.back())
                    continue;
                insert.reset();
                insert.bind(1, row.title).bind(2, row.phone).bind(3, row.url).bind(4, row.address).bind(5, row.xlabel);
                insert.run();
                insert.reset(); // let go of the values
                const qint64 id = c.db.lastInsertId();
                side.reset();
                side.bind(1, id);
                bindReal(side, 2, extras.rating);
                if (extras.reviewCount)
                    side.bind(3, *extras.reviewCount);
                bindReal(side, 4, extras.latitude);
                bindReal(side, 5, extras.longitude);
                bindText(side, 6, extras.dataId);
                bindText(side, 7, extras.placeId);
                bindText(side, 8, extrasTable::categoriesText(extras.categories));
                bindText(side, 9, extras.priceRange);
                bindText(side, 10, extras.openStatus);
                bindText(side, 11, extras.timeZone);
                bindText(side, 12, extras.phoneInternational);
                bindText(side, 13, extras.query);
                side.bind(14, extrasTable::storedNow());
                bindText(side, 15, extras.openHours);
                bindText(side, 16, extras.completeAddress);
                bindText(side, 17, extras.about);
                side.run();
                side.reset();
                c.keys.stored(row, id);
            }
            if (mark) {
                if (!c.hasBatchTable) {
                    c.db.exec(batchQueryRow::sqliteTableSql());
                    c.hasBatchTable = true;
                }
                batchQueryRow::write(c.db, mark->query, "running", mark->pages, QString());
            }
        });
        return stored;
    });
}

std::vector<StoredRecord> SqliteStore::records(int skip, int count)
{
    return guarded([&](Connection& c) {
        // A file that cannot be written may lack the side table: its records come without the values.
        sqlite::Statement query = c.db.prepare(extrasTable::selectRecords(c.hasSideTable, c.hasSocialColumns,
                                                                           c.hasVerdictColumns, c.hasValueColumns,
                                                                           c.hasDetailsTable) +
                                               QStringLiteral(" LIMIT ?1,?2"));
        query.bind(1, static_cast<qint64>(skip)).bind(2, static_cast<qint64>(count));
        std::vector<StoredRecord> out;
        while (query.step())
            out.push_back(extrasTable::readRecord(query, c.hasSideTable));
        return out;
    });
}

int SqliteStore::count()
{
    return guarded([](Connection& c) {
        sqlite::Statement query = c.db.prepare(QStringLiteral("SELECT count(*) as total FROM ditudata"));
        return query.step() ? static_cast<int>(query.integer(0)) : 0;
    });
}

void SqliteStore::clearData()
{
    guarded([](Connection& c) {
        // The trigger takes every record's side row along.
        if (c.db.tableExists(QStringLiteral("ditudata")))
            c.db.exec(QStringLiteral("DELETE FROM ditudata"));
        c.keys.forget();
    });
}

namespace {

// Takes the pending record with the lowest id among those `condition` admits (marking it taken), after telling
// the status sink how many such records are pending; record 0 when none is.
TakenWebsite takeFirstPending(sqlite::Database& db, const QString& condition, const StatusSink& status)
{
    sqlite::Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM ditudata WHERE ") + condition);
    const qint64 pending = count.step() ? count.integer(0) : 0;
    if (status)
        status(QCoreApplication::translate("RecordStore", "待采集数据：%1条").arg(pending));
    if (pending == 0)
        return {};
    sqlite::Statement first =
        db.prepare(QStringLiteral("SELECT id,url FROM ditudata WHERE ") + condition + QStringLiteral(" ORDER BY id ASC LIMIT 1"));
    if (!first.step())
        return {};
    const TakenWebsite taken{first.integer(0), first.text(1)};
    first.reset();
    sqlite::Statement mark = db.prepare(QStringLiteral("UPDATE ditudata SET procedFlag='1' WHERE id=?1"));
    mark.bind(1, taken.record);
    mark.run();
    return db.changes() >= 1 ? taken : TakenWebsite{};
}

void writeEmail(sqlite::Database& db, bool hasSideTable, const std::vector<qint64>& ids, const QString& email)
{
    sqlite::Statement update = db.prepare(QStringLiteral("UPDATE ditudata SET email=?1 WHERE id=?2"));
    std::optional<sqlite::Statement> clear;
    if (hasSideTable)
        clear.emplace(db, QStringLiteral("UPDATE ditudata_extra SET email_state=NULL,email_labels=NULL WHERE id=?1 AND "
                                         "(email_state IS NOT NULL OR email_labels IS NOT NULL)"));
    for (const qint64 id : ids) {
        update.reset();
        update.bind(1, email).bind(2, id);
        update.run();
        if (clear) {
            clear->reset();
            clear->bind(1, id);
            clear->run();
        }
    }
}

// Records stored before the side table existed get their row now; a profile found before stays unless this visit
// found one for that network.
void writeSocial(sqlite::Database& db, const std::vector<qint64>& ids, const SocialProfiles& social)
{
    sqlite::Statement row = db.prepare(QStringLiteral("INSERT OR IGNORE INTO ditudata_extra(id) VALUES(?1)"));
    sqlite::Statement update = db.prepare(QStringLiteral(
        "UPDATE ditudata_extra SET facebook=coalesce(?2,facebook),instagram=coalesce(?3,instagram),"
        "linkedin=coalesce(?4,linkedin),twitter=coalesce(?5,twitter),youtube=coalesce(?6,youtube),"
        "tiktok=coalesce(?7,tiktok) WHERE id=?1"));
    for (const qint64 id : ids) {
        row.reset();
        row.bind(1, id);
        row.run();
        update.reset();
        update.bind(1, id);
        bindText(update, 2, social.facebook);
        bindText(update, 3, social.instagram);
        bindText(update, 4, social.linkedin);
        bindText(update, 5, social.twitter);
        bindText(update, 6, social.youtube);
        bindText(update, 7, social.tiktok);
        update.run();
    }
}

} // namespace

TakenWebsite SqliteStore::takeWebsite(const std::optional<QList<int>>& among, const StatusSink& status)
{
    return guarded([&](Connection& c) {
        if (!among)
            return takeFirstPending(c.db, pendingCondition, status);
        QStringList ids;
        ids.reserve(among->size());
        for (int id : *among)
            ids << QString::number(id);
        return takeFirstPending(c.db, pendingCondition + QStringLiteral(" and id IN (") + ids.join(QLatin1Char(',')) +
                                          QLatin1Char(')'),
                                status);
    });
}

void SqliteStore::updateSocial(const QString& url, const SocialProfiles& social)
{
    guarded([&](Connection& c) {
        c.writeKeyed([&] { writeSocial(c.db, c.withWebsite(url.toUtf8()), social); });
    });
}

void SqliteStore::updateRecordSocial(qint64 record, const SocialProfiles& social)
{
    guarded([&](Connection& c) {
        c.writeKeyed([&] { writeSocial(c.db, c.withWebsiteOf(record), social); });
    });
}

void SqliteStore::updateEmail(const QString& email, const QString& url)
{
    guarded([&](Connection& c) {
        // New addresses make the check of the old ones void: both go in one transaction.
        c.writeKeyed([&] { writeEmail(c.db, c.hasSideTable, c.withWebsite(url.toUtf8()), email); });
    });
}

void SqliteStore::updateRecordEmail(qint64 record, const QString& email)
{
    guarded([&](Connection& c) {
        c.writeKeyed([&] { writeEmail(c.db, c.hasSideTable, c.withWebsiteOf(record), email); });
    });
}

void SqliteStore::updateEmailVerdict(const QString& url, const QString& emailsChecked, const QString& states,
                                     const QString& labels)
{
    guarded([&](Connection& c) {
        // Only records whose 邮箱 is still the list that was checked: a pass may have stored new addresses
        // while the check ran, and their verdict is not this one.
        c.writeKeyed([&] {
            sqlite::Statement row = c.db.prepare(QStringLiteral(
                "INSERT OR IGNORE INTO ditudata_extra(id) SELECT id FROM ditudata WHERE id=?1 AND email=?2"));
            sqlite::Statement update = c.db.prepare(
                QStringLiteral("UPDATE ditudata_extra SET email_state=?3,email_labels=?4 "
                               "WHERE id=?1 AND EXISTS(SELECT 1 FROM ditudata WHERE id=?1 AND email=?2)"));
            for (const qint64 id : c.withWebsite(url.toUtf8())) {
                row.reset();
                row.bind(1, id).bind(2, emailsChecked);
                row.run();
                update.reset();
                update.bind(1, id).bind(2, emailsChecked);
                bindText(update, 3, states);
                bindText(update, 4, labels);
                update.run();
            }
        });
    });
}

void SqliteStore::recordDone(qint64)
{
    // A local file has one user at a time: nothing is claimed there.
}

void SqliteStore::storeDetails(const QString& dataId, const PlaceDetails& details)
{
    guarded([&](Connection& c) {
        if (!c.hasDetailsTable && c.db.tableExists(QStringLiteral("ditudata")))
            c.completeSchema();
        // Every record of the place gets the details; the three values the search reply had are replaced by the
        // place reply's where it has them.
        sqlite::Transaction transaction(c.db, sqlite::Transaction::Lock::Immediate);
        sqlite::Statement rows = c.db.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO ditudata_details(id,data_id,fetched,details) "
            "SELECT id,?1,?2,?3 FROM ditudata_extra WHERE data_id=?1"));
        rows.bind(1, dataId).bind(2, extrasTable::storedNow()).bind(3, QString::fromUtf8(details.values));
        rows.run();
        sqlite::Statement values = c.db.prepare(QStringLiteral(
            "UPDATE ditudata_extra SET open_hours=coalesce(?2,open_hours),complete_address=coalesce(?3,complete_address),"
            "about=coalesce(?4,about) WHERE data_id=?1"));
        values.bind(1, dataId);
        bindText(values, 2, details.openHours);
        bindText(values, 3, details.completeAddress);
        bindText(values, 4, details.about);
        values.run();
        transaction.commit();
    });
}

QStringList SqliteStore::detailsPending(const std::optional<QList<qint64>>& among)
{
    return guarded([&](Connection& c) {
        QStringList dataIds;
        if (!c.hasSideTable)
            return dataIds;
        QString sql = QStringLiteral("SELECT e.data_id FROM ditudata_extra e WHERE e.data_id IS NOT NULL AND "
                                     "e.data_id<>''");
        if (c.hasDetailsTable)
            sql += QStringLiteral(" AND NOT EXISTS(SELECT 1 FROM ditudata_details x WHERE x.id=e.id)");
        if (among) {
            QStringList ids;
            for (const qint64 id : *among)
                ids << QString::number(id);
            sql += QStringLiteral(" AND e.id IN (") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        sqlite::Statement query = c.db.prepare(sql + QStringLiteral(" GROUP BY e.data_id ORDER BY min(e.id)"));
        while (query.step())
            dataIds << query.text(0);
        return dataIds;
    });
}
