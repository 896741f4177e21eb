#pragma once

#include "core/batch/batchOptions.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

struct StoredRecord;

namespace batchOutput {

// Writes the stored records that the searches found (every record when `queries` is empty) to `file`:
// CSV and Excel as the window exports them, JSON lines with one object per record. The file appears whole
// or not at all. Answers the number of records written; throws std::runtime_error naming the file.
qint64 write(const QString& databasePath, BatchOptions::Output kind, const QString& file, const QStringList& queries);

// The same for the records with these ids (--verify-only's records checked).
qint64 writeRecords(const QString& databasePath, BatchOptions::Output kind, const QString& file, const QSet<qint64>& ids);
// The same for the records of these data ids (those a details pass fetched details for).
qint64 writeDataIds(const QString& databasePath, BatchOptions::Output kind, const QString& file,
                    const QSet<QString>& dataIds);

// One record as a line of JSON (without the line end): the record's texts, then the place's values; a value
// the store does not have is left out.
QByteArray jsonLine(const StoredRecord& record);

} // namespace batchOutput
