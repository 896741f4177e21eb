#pragma once

#include "core/export/exportColumns.h"
#include "core/export/exportOptions.h"

#include <QString>

// Writes the stored records to a file the user chose. Every record of the store is exported (not
// just the rows the grid shows), in id order, read one at a time so the size of the store never
// matters for memory. The kinds and options are in exportOptions.h, the columns and the cells' text forms in
// exportColumns.h.
namespace Exporter {

// Exports every stored record of the database file to `target`. The file appears complete or not
// at all: it is written under a temporary name beside the target and renamed at the end, replacing
// an older file of that name. Throws std::runtime_error with a message naming the file when the
// store cannot be read or the file cannot be written. A cancelled export answers cancelled = true.
Result exportRecords(const QString& databasePath, Kind kind, const QString& target, const Options& options = {});

// "xlsx", "csv" or "txt".
QString fileSuffix(Kind kind);
// A short name of the kind for file names ("全部数据", "邮箱", ...).
QString kindLabel(Kind kind);

} // namespace Exporter
