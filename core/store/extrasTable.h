#pragma once

#include <QString>
#include <QStringList>

// The side table of the record store: one row per record of ditudata (same id) with what the search reply said
// of the place beyond the record's own columns. ditudata itself stays exactly as it always was. A deleted record
// takes its row along (trigger), whoever deletes it; 清空数据 therefore empties both tables.
//
// Stored forms: rating, latitude, longitude REAL; review_count INTEGER; missing values NULL. categories is a
// JSON array of texts. first_stored is UTC in ISO 8601 with seconds ("2026-12-13T05:10:00Z").
namespace extrasTable {

inline QStringList createStatements()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_extra ("
                       "id INTEGER PRIMARY KEY, rating REAL, review_count INTEGER, latitude REAL, longitude REAL, "
                       "data_id TEXT, place_id TEXT, categories TEXT, price_range TEXT, open_status TEXT, "
                       "time_zone TEXT, phone_intl TEXT, query TEXT, first_stored TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_extra_place_id ON ditudata_extra(place_id) "
                       "WHERE place_id IS NOT NULL AND place_id <> ''"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS ditudata_extra_follows AFTER DELETE ON ditudata "
                       "BEGIN DELETE FROM ditudata_extra WHERE id = old.id; END"),
    };
}

} // namespace extrasTable
