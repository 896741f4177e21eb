#pragma once

#include "core/store/placeExtras.h"

#include <QString>

namespace pg {
class Result;
}

// How the team store's side table reads back, for every reader of it.
namespace pgRecords {

// The side table's value columns under the alias e, in the order extrasAt reads them.
extern const QString extrasColumns;
// The place values from the columns first.. of a row that selected extrasColumns there.
PlaceExtras extrasAt(const pg::Result& result, int row, int first);

} // namespace pgRecords
