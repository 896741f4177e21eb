/*
 * Reads the team store's records, and their side rows, out of PostgreSQL results. selectRecords
 * writes the query; recordAt reads a row of it, decoding title and address and handing the side
 * columns to extrasAt. extrasColumns and extrasAt must list the same columns in the same order,
 * since extrasAt reads by position.
 */
#include "core/store/pgRecords.h"

#include "core/store/extrasTable.h"
#include "core/store/pgDb.h"
#include "core/store/storedText.h"

namespace pgRecords {

// Lists 21 columns: the base values, the six profile columns, then the two verdict columns.
const QString extrasColumns = QStringLiteral(
    "e.rating, e.review_count, e.latitude, e.longitude, e.data_id, e.place_id, e.categories, e.price_range, "
    "e.open_status, e.time_zone, e.phone_intl, e.query, e.first_stored, e.facebook, e.instagram, e.linkedin, "
    "e.twitter, e.youtube, e.tiktok, e.email_state, e.email_labels");

// The columns are typed in the team store, so numbers are read directly; a NULL number becomes an
// empty optional and a NULL text reads as empty.
PlaceExtras extrasAt(const pg::Result& r, int row, int c)
{
    PlaceExtras e;
    e.rating = r.optionalReal(row, c++);
    e.reviewCount = r.optionalInteger(row, c++);
    e.latitude = r.optionalReal(row, c++);
    e.longitude = r.optionalReal(row, c++);
    e.dataId = r.text(row, c++);
    e.placeId = r.text(row, c++);
    e.categories = extrasTable::categoriesFrom(r.text(row, c++));
    e.priceRange = r.text(row, c++);
    e.openStatus = r.text(row, c++);
    e.timeZone = r.text(row, c++);
    e.phoneInternational = r.text(row, c++);
    e.query = r.text(row, c++);
    e.firstStored = extrasTable::firstStoredFrom(r.text(row, c++));
    e.social.facebook = r.text(row, c++);
    e.social.instagram = r.text(row, c++);
    e.social.linkedin = r.text(row, c++);
    e.social.twitter = r.text(row, c++);
    e.social.youtube = r.text(row, c++);
    e.social.tiktok = r.text(row, c++);
    e.emailStates = r.text(row, c++);
    // The last column is read without advancing.
    e.emailLabels = r.text(row, c);
    return e;
}

QString selectRecords(bool withExtras)
{
    // The LEFT JOIN keeps records that have no side row. No LIMIT is set, so callers such as
    // PgStore::records append OFFSET and LIMIT after the ORDER BY.
    return QStringLiteral("SELECT d.id, d.title, d.xlabel, d.phone, d.url, d.address, d.email") +
           (withExtras ? QStringLiteral(", ") + extrasColumns +
                             QStringLiteral(" FROM ditudata d LEFT JOIN ditudata_extra e ON e.id = d.id")
                       : QStringLiteral(" FROM ditudata d")) +
           QStringLiteral(" ORDER BY d.id");
}

StoredRecord recordAt(const pg::Result& r, int row, bool withExtras)
{
    StoredRecord record;
    record.id = r.integer(row, 0);
    // Columns 0 to 6 follow the order of selectRecords; title and address are stored as base64
    // text and are decoded here.
    record.title = storedText::fromBase64Text(r.text(row, 1));
    record.xlabel = r.text(row, 2);
    record.phone = r.text(row, 3);
    record.url = r.text(row, 4);
    record.address = storedText::fromBase64Text(r.text(row, 5));
    record.email = r.text(row, 6);
    // The side values start at column 7, right after the record's own seven columns.
    if (withExtras)
        record.extras = extrasAt(r, row, 7);
    return record;
}

} // namespace pgRecords
