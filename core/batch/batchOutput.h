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

// Why `file` cannot take the output of a run on the store at `storeLocation`, or empty; checked before the
// run starts. Refused: a folder, a missing or read-only folder, a device or other non-regular file (and a link
// to one), and the store itself with its -wal, -shm and -journal files, however the name reaches them
// (./, .., links).
QString targetProblem(const QString& file, const QString& storeLocation);

// One record as a line of JSON (without the line end): the record's texts, then the place's values; a value
// the store does not have is left out.
QByteArray jsonLine(const StoredRecord& record);

} // namespace batchOutput
