#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

struct StoredRecord;

// What an export is asked to write and what it answers (core/export/exporter.h).
namespace Exporter {

enum class Kind {
    Excel,    // .xlsx workbook, the record's columns and then the place's
    Csv,      // UTF-8 CSV with byte-order mark, the record's columns and then the place's
    Text,     // UTF-8, tab-separated, the record's columns
    Emails,   // one e-mail address per line
    Websites, // one website per line
    Phones,   // one phone number per line
};

struct Options
{
    // Called now and then with the number of records read so far and the number to read.
    std::function<void(qint64 done, qint64 total)> progress;
    // Checked as often as progress is reported; once set, the export stops and leaves no file.
    const std::atomic_bool* cancel = nullptr;
    // When set, only the records it keeps are exported; the others are read past.
    std::function<bool(const StoredRecord&)> keep;
    // Records per worksheet before a new sheet begins (the header row comes on top). Excel holds
    // 1 048 576 rows a sheet; smaller values only serve tests.
    qint64 rowsPerSheet = 1048575;
};

struct Result
{
    qint64 records = 0; // records read from the store
    qint64 written = 0; // rows, or distinct values for the single-value kinds, written to the file
    bool cancelled = false;
};

} // namespace Exporter
