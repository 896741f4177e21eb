#pragma once

#include "core/export/exportOptions.h"

#include <QString>

namespace Exporter {

// The .xlsx workbook, streamed row by row into its package: a header row on every sheet, the record's texts as
// text cells (never a formula), the place's numbers as number cells; a new sheet after options.rowsPerSheet rows.
Result writeWorkbook(const QString& databasePath, const QString& target, const Options& options);

} // namespace Exporter
