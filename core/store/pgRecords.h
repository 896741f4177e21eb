#pragma once

#include "core/store/placeExtras.h"
#include "core/store/storedRecord.h"

#include <QString>

namespace pg {
class Result;
}

// How the team store's records and side table read back, for every reader of them.
namespace pgRecords {

// The side table's value columns under the alias e, in the order extrasAt reads them.
extern const QString extrasColumns;
// The place values from the columns first.. of a row that selected extrasColumns there.
PlaceExtras extrasAt(const pg::Result& result, int row, int first);

// Every record in id order (ditudata as d), each with its side row's values (ditudata_extra as e, joined) when
// `withExtras`.
QString selectRecords(bool withExtras);
// The record of a row of selectRecords, title and address decoded.
StoredRecord recordAt(const pg::Result& result, int row, bool withExtras);

} // namespace pgRecords
