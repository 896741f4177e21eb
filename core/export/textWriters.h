#pragma once

#include "core/export/exportOptions.h"

#include <QByteArray>
#include <QChar>
#include <QString>

// The export's text files: tables of rows (CSV, tab-separated text) and the lists of one value per line.
namespace Exporter {

// How a table of text rows is written; CSV and the tab-separated text differ only in these.
struct TableFormat
{
    QByteArray preamble;              // bytes before the header row
    QChar separator;                  // between two fields
    QString lineEnd;                  // after each row, the header row too
    bool placeColumns = false;        // the place's columns after the record's own
    QString (*field)(const QString&); // a value as the file holds it
};

// UTF-8 with byte-order mark, comma-separated, CRLF; fields guarded against formulas and quoted where needed.
TableFormat csvFormat();
// UTF-8, tab-separated, LF; the record's own columns, tabs and line breaks inside a value made blanks.
TableFormat textFormat();

// A header row of the captions, then one row per record, numbered from 1.
Result writeTable(const QString& databasePath, const QString& target, const Options& options,
                  const TableFormat& format);
// One value per line (Kind::Emails, Websites or Phones), trimmed, empty ones and repeats left out (the first
// one stays).
Result writeValues(const QString& databasePath, Kind kind, const QString& target, const Options& options);

} // namespace Exporter
