#pragma once

#include "core/store/placeExtras.h"
#include "core/store/storedRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace sqlite {
class Database;
class Statement;
}

// The side table of the record store: one row per record of ditudata (same id) with what the search reply said
// of the place beyond the record's own columns. ditudata itself stays exactly as it always was. A deleted record
// takes its row along (trigger), whoever deletes it; 清空数据 therefore empties both tables.
//
// Stored forms: rating, latitude, longitude REAL; review_count INTEGER; missing values NULL. categories is a
// JSON array of texts. first_stored is UTC in ISO 8601 with seconds ("2026-12-13T05:10:00Z"). The social profile
// columns (facebook … tiktok) came next and hold one address each; after them the mail-domain check's
// email_state and email_labels (one value per address of the record's 邮箱, joined like it; NULL while unchecked). The store writes these forms and every reader
// reads them back through here.
namespace extrasTable {

QStringList createStatements();
// ALTER TABLE statements for the columns a side table made by an older version lacks, given the columns it has
// (names compared without regard to case).
QStringList missingColumnStatements(const QStringList& presentColumns);
// The side table's columns as the file has them (empty without the table).
QStringList presentColumns(sqlite::Database& db);
// Whether the side table has the social profile columns.
bool hasSocialColumns(const QStringList& presentColumns);

// The social profile columns in stored order.
QStringList socialColumns();
// The mail-domain check's columns, after the profiles: email_state, email_labels.
QStringList verdictColumns();
// Whether the side table has them.
bool hasVerdictColumns(const QStringList& presentColumns);

// The value columns in stored order (id not included), for an INSERT.
QString columnNames();
// The same columns for a SELECT over the side table under `alias`, then the social profile columns (NULL when
// the table has none: `withSocial` false), then the verdict columns (likewise `withVerdicts`): a number stored in
// another form than a number reads as NULL.
QString selectedColumns(const QString& alias, bool withSocial = true, bool withVerdicts = true);
// A side row's values from the columns first.. of a query that selected selectedColumns() there; a wrong form
// reads as missing.
PlaceExtras readRow(const sqlite::Statement& query, int first);

// Every record in id order (ditudata as d), each with its side row's values (ditudata_extra as e, joined) when
// `withExtras`; `withSocial` and `withVerdicts` as for selectedColumns.
QString selectRecords(bool withExtras, bool withSocial, bool withVerdicts = true);
// The record of the query's current row, title and address decoded; its side row's values when the query
// selected them.
StoredRecord readRecord(const sqlite::Statement& query, bool withExtras);

// The stored forms of the categories and of the present time.
QString categoriesText(const QStringList& categories);
QString storedNow();
// And back: the categories of their stored text (an empty list for none or for text that is not an array), and the
// first-stored time in UTC (invalid when the text is not an ISO 8601 time). The team store reads the same forms.
QStringList categoriesFrom(const QString& json);
QDateTime firstStoredFrom(const QString& text);

} // namespace extrasTable
