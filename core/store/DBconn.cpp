/*
 * Stores place records through a RecordStore engine chosen by the location: a server location gets
 * PgStore, anything else SqliteStore. Before storage, titles and addresses have quotes stripped
 * and are turned into base64 text; the other fields pass through unchanged. Reading back fills a
 * RecordGridModel row by row; every other method forwards to the engine as it is.
 */
#include "core/store/DBconn.h"

#include "core/base/MyFunction.h"
#include "core/store/storedText.h"
#include "core/base/Paths.h"
#include "core/store/pgStore.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteStore.h"
#include "core/store/storeLocation.h"

namespace {

std::unique_ptr<RecordStore> engineFor(const QString& location)
{
    if (storeLocation::isServer(location))
        return std::make_unique<PgStore>(location);
    return std::make_unique<SqliteStore>(location);
}

} // namespace

// Refers to SqliteStore's text, whichever engine this connection uses.
const QString& DBconn::createTableSql = SqliteStore::createTableSql;

DBconn::DBconn(const QString& location)
    : m_engine(engineFor(location))
    , m_server(storeLocation::isServer(location))
{
}

// Takes its location from the configured paths.
DBconn::DBconn(const Paths& paths) : DBconn(storeLocation::configured(paths)) {}

DBconn::~DBconn() = default;

void DBconn::initDB()
{
    m_engine->initDB();
}

bool DBconn::addRow(const QString& title, const QString& phone, const QString& url, const QString& address,
                    const QString& xlabel, DedupeRule rule, const PlaceExtras& extras)
{
    // Only title and address are stripped and encoded; phone, url and xlabel are stored as given.
    return m_engine->addRow(storedText::toBase64Text(MyFunction::stripQuotes(title)), phone, url,
                            storedText::toBase64Text(MyFunction::stripQuotes(address)), xlabel, rule, extras);
}

std::vector<bool> DBconn::addReply(const std::vector<ListingRow>& rows, DedupeRule rule,
                                   const std::optional<PageMark>& mark)
{
    // Works on a copy, so the caller's rows keep their plain text.
    std::vector<ListingRow> stored = rows;
    for (ListingRow& row : stored) {
        row.title = storedText::toBase64Text(MyFunction::stripQuotes(row.title));
        row.address = storedText::toBase64Text(MyFunction::stripQuotes(row.address));
    }
    return m_engine->addRows(stored, rule, mark);
}

void DBconn::recoverData(int beginIndex, int exportRow, RecordGridModel& grid, int& shownRowCount)
{
    // Same as recoverDataWithPre with no title prefix.
    recoverDataWithPre(beginIndex, exportRow, QString(), grid, shownRowCount);
}

void DBconn::recoverDataWithPre(int beginIndex, int exportRow, const QString& titlePre, RecordGridModel& grid,
                                int& shownRowCount)
{
    for (const StoredRecord& r : m_engine->records(beginIndex, exportRow)) {
        // Incremented first, so a count of 0 writes the first record to row 1, and so on.
        ++shownRowCount;
        // Appends a row whenever the grid has no row at index shownRowCount: a grid of 1 row with
        // a count of 1 grows to 2 rows before row 1 is written.
        if (grid.gridRowCount() <= shownRowCount)
            grid.appendGridRow();
        // The first column repeats the row index, and the title gets the prefix in front.
        grid.setRow(shownRowCount,
                    {QString::number(shownRowCount), titlePre + r.title, r.xlabel, r.phone, r.url, r.address, r.email},
                    r.extras, r.details);
    }
}

int DBconn::getTotalCountDitudata()
{
    return m_engine->count();
}

void DBconn::clearData()
{
    m_engine->clearData();
}

TakenWebsite DBconn::takeWebsite(const StatusSink& status)
{
    // nullopt passes no restriction to the engine, unlike takeWebsiteAmong.
    return m_engine->takeWebsite(std::nullopt, status);
}

TakenWebsite DBconn::takeWebsiteAmong(const QList<int>& among, const StatusSink& status)
{
    return m_engine->takeWebsite(among, status);
}

void DBconn::updateRecordSocial(qint64 record, const SocialProfiles& social)
{
    m_engine->updateRecordSocial(record, social);
}

void DBconn::updateRecordEmail(qint64 record, const QString& email)
{
    m_engine->updateRecordEmail(record, email);
}

void DBconn::updateSocial(const QString& url, const SocialProfiles& social)
{
    m_engine->updateSocial(url, social);
}

void DBconn::updateEmail(const QString& email, const QString& url)
{
    m_engine->updateEmail(email, url);
}

void DBconn::updateEmailVerdict(const QString& url, const QString& emailsChecked, const QString& states,
                                const QString& labels)
{
    m_engine->updateEmailVerdict(url, emailsChecked, states, labels);
}

void DBconn::recordDone(qint64 record)
{
    m_engine->recordDone(record);
}

void DBconn::storeDetails(const QString& dataId, const PlaceDetails& details)
{
    m_engine->storeDetails(dataId, details);
}

QStringList DBconn::detailsPending(const std::optional<QList<qint64>>& among)
{
    return m_engine->detailsPending(among);
}

void DBconn::releaseClaims()
{
    m_engine->releaseClaims();
}

bool DBconn::isServer() const
{
    // Fixed at construction from the location.
    return m_server;
}

void DBconn::close()
{
    m_engine->close();
}
