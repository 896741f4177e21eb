#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

struct StoredRecord;

// Writes the stored records to a file the user chose. Every record of the store is exported (not
// just the rows the grid shows), in id order, read one at a time so the size of the store never
// matters for memory.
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

// Exports every stored record of the database file to `target`. The file appears complete or not
// at all: it is written under a temporary name beside the target and renamed at the end, replacing
// an older file of that name. Throws std::runtime_error with a message naming the file when the
// store cannot be read or the file cannot be written. A cancelled export answers cancelled = true.
Result exportRecords(const QString& databasePath, Kind kind, const QString& target, const Options& options = {});

// Column captions of the record's own columns, the grid's own (the text kind has these alone).
QStringList columnCaptions();
// Captions of the place's columns that Excel and CSV add after the record's own: 评分, 评论数, 纬度, 经度, 类别,
// 价格, 营业状态, 地点ID, 地图链接, 搜索词, 采集时间, then the social profiles Facebook, Instagram, LinkedIn,
// X (Twitter), YouTube, TikTok.
QStringList placeColumnCaptions();
// "xlsx", "csv" or "txt".
QString fileSuffix(Kind kind);
// A short name of the kind for file names ("全部数据", "邮箱", ...).
QString kindLabel(Kind kind);

// Scraped text that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a
// tab or a CR) gets an apostrophe in front, so it is shown as the text it is.
QString spreadsheetSafe(const QString& text);
// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
QString csvField(const QString& text);

} // namespace Exporter
