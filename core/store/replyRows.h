#pragma once

#include "core/store/placeExtras.h"

#include <QString>

namespace pg {
class Connection;
}
namespace sqlite {
class Database;
}

// One listing of a search reply on its way into the store: texts as the reply gave them (DBconn::addReply keeps
// title and address in their stored forms), with the place's further values.
struct ListingRow
{
    QString title;
    QString phone;
    QString url;
    QString address;
    QString xlabel;
    PlaceExtras extras;
};

// A batch search's result page that is done once the reply's listings are committed: written in the same
// transaction (table batch_query), so a crash never leaves a page counted done without its listings, nor
// listings stored under a page the next run fetches again as not done.
struct PageMark
{
    QString query;
    int pages = 0;      // result pages of the search done with this reply
    QString worker;     // the team store's worker that holds the search's claim (renewed with the mark)
    int leaseSeconds = 300;
};

// The batch_query row of a search, on either engine (core/store/batchQueries.h reads it).
namespace batchQueryRow {

// The table on a SQLite file (the team store's schema has its own).
QString sqliteTableSql();
void write(sqlite::Database& db, const QString& query, const char* state, int pages, const QString& reason);
void write(pg::Connection& c, const QString& query, const char* state, int pages, const QString& reason,
           const QString& worker, int leaseSeconds);

} // namespace batchQueryRow
