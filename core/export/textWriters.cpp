#include "core/export/textWriters.h"

#include "core/export/exportColumns.h"
#include "core/export/recordWalk.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace Exporter {

namespace {

constexpr int flushAt = 64 * 1024; // characters collected before they go to the file

// Tabs and line breaks inside a value would break the row or line structure of the text kinds.
QString oneLine(const QString& value)
{
    QString text = value;
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return text;
}

QString csvCell(const QString& text)
{
    return csvField(spreadsheetSafe(text));
}

// A text file written through QSaveFile: nothing appears under the target's name before commit().
class TextOut
{
public:
    explicit TextOut(const QString& target) : m_target(target), m_file(target)
    {
        if (QFileInfo(target).isDir())
            fail(writeFailure(target, QCoreApplication::translate("Exporter", "同名的文件夹已存在")));
        // Unbuffered (the text is gathered in m_buffer): a failed write (a full disk) is seen where it happens.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            fail(writeFailure(target, m_file.errorString()));
        m_buffer.reserve(flushAt + 4096);
    }

    void rawBytes(const QByteArray& bytes) { writeAll(m_file, m_target, bytes.constData(), bytes.size()); }

    QString& buffer() { return m_buffer; }

    void flushIfFull()
    {
        if (m_buffer.size() >= flushAt)
            flush();
    }

    // Ends the file: committed under the target's name, or dropped when the walk was cancelled (the target
    // stays as it was).
    Result finish(const RecordWalk& walk, qint64 written)
    {
        Result result;
        result.records = walk.done();
        result.written = written;
        if (walk.cancelled()) {
            m_file.cancelWriting();
            result.cancelled = true;
            return result;
        }
        flush();
        if (!m_file.commit())
            fail(writeFailure(m_target, m_file.errorString()));
        return result;
    }

private:
    void flush()
    {
        rawBytes(m_buffer.toUtf8());
        m_buffer.clear();
    }

    QString m_target;
    QSaveFile m_file;
    QString m_buffer;
};

} // namespace

TableFormat csvFormat()
{
    // The byte-order mark lets spreadsheet programs read the file as UTF-8.
    return {QByteArrayLiteral("\xEF\xBB\xBF"), QLatin1Char(','), QStringLiteral("\r\n"), true, &csvCell};
}

TableFormat textFormat()
{
    return {QByteArray(), QLatin1Char('\t'), QStringLiteral("\n"), false, &oneLine};
}

Result writeTable(const QString& databasePath, const QString& target, const Options& options, const TableFormat& format)
{
    RecordWalk walk(databasePath, options,
                    format.placeColumns ? RecordReader::Extras::Read : RecordReader::Extras::Skip);
    TextOut out(target);
    if (!format.preamble.isEmpty())
        out.rawBytes(format.preamble);
    QString& line = out.buffer();
    line += (format.placeColumns ? columnCaptions() + placeColumnCaptions() + detailColumnCaptions() : columnCaptions())
                .join(format.separator) +
            format.lineEnd;
    const auto add = [&](const QString& value) {
        line += format.separator;
        line += format.field(value);
    };
    PlaceColumns place;
    StoredRecord r;
    qint64 row = 0;
    while (walk.next(r)) {
        line += QString::number(++row);
        for (const QString* field : recordFields(r))
            add(*field);
        if (format.placeColumns) {
            for (const QString& field : place.texts(r.extras))
                add(field);
            for (const QString& field : detailTexts(r))
                add(field);
        }
        line += format.lineEnd;
        out.flushIfFull();
    }
    return out.finish(walk, row);
}

Result writeValues(const QString& databasePath, Kind kind, const QString& target, const Options& options)
{
    RecordWalk walk(databasePath, options, RecordReader::Extras::Skip);
    TextOut out(target);
    QString& lines = out.buffer();
    QSet<QString> seen;
    qint64 written = 0;
    StoredRecord r;
    const auto addOnce = [&](const QString& raw, bool ignoreCase) {
        const QString value = oneLine(raw.trimmed());
        if (value.isEmpty())
            return;
        const QString key = ignoreCase ? value.toLower() : value;
        if (seen.contains(key))
            return;
        seen.insert(key);
        lines += value;
        lines += QLatin1Char('\n');
        ++written;
    };
    while (walk.next(r)) {
        switch (kind) {
        case Kind::Emails:
            // The e-mail pass joins addresses with " ; "; an address never holds a semicolon.
            // Mailboxes are compared without regard to case: Info@x.com and info@x.com are one.
            for (const QString& address : r.email.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                addOnce(address, true);
            break;
        case Kind::Websites:
            addOnce(r.url, false);
            break;
        default:
            addOnce(r.phone, false);
            break;
        }
        out.flushIfFull();
    }
    return out.finish(walk, written);
}

} // namespace Exporter
