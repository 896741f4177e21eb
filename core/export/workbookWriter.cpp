#include "core/export/workbookWriter.h"

#include "core/export/exportColumns.h"
#include "core/export/recordWalk.h"
#include "core/export/zipWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace Exporter {

namespace {

constexpr int excelTextMax = 32767;            // longest text an Excel cell holds
constexpr std::size_t sheetChunk = 256 * 1024; // sheet XML gathered before it is deflated

// A growing byte buffer written through raw pointers: the cell texts are escaped straight into it.
class XmlBuffer
{
public:
    XmlBuffer() = default;
    static XmlBuffer forSheet()
    {
        XmlBuffer xml;
        xml.grow(sheetChunk + 64 * 1024);
        return xml;
    }

    // Room for at least `extra` more bytes; returns where they go.
    char* room(std::size_t extra)
    {
        if (m_size + extra > m_capacity)
            grow(std::max(m_capacity * 2, m_size + extra));
        return m_data.get() + m_size;
    }
    void commit(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }
    void append(const char* text, std::size_t n)
    {
        std::memcpy(room(n), text, n);
        m_size += n;
    }
    template <std::size_t N> void append(const char (&literal)[N]) { append(literal, N - 1); }
    void append(const QByteArray& bytes) { append(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

    const char* data() const { return m_data.get(); }
    char* at(std::size_t position) { return m_data.get() + position; }
    std::size_t size() const { return m_size; }
    void truncate(std::size_t size) { m_size = size; }

private:
    void grow(std::size_t capacity)
    {
        auto bigger = std::make_unique<char[]>(capacity);
        if (m_size)
            std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The archive's work on a thread of its own, in the order it is given: the XML of the next rows is made while the
// last chunk is deflated and written. A failure there is thrown to the caller at its next call; the destructor
// drops what is still queued (a cancelled or failed export) and waits for the thread.
class ArchiveThread
{
public:
    explicit ArchiveThread(ZipWriter& zip) : m_zip(zip), m_thread([this] { work(); }) {}

    ~ArchiveThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    ArchiveThread(const ArchiveThread&) = delete;
    ArchiveThread& operator=(const ArchiveThread&) = delete;

    void begin(const QByteArray& name) { submit(Job{Job::Begin, name, {}}); }
    void write(XmlBuffer&& xml) { submit(Job{Job::Write, {}, std::move(xml)}); }
    void end() { submit(Job{Job::End, {}, {}}); }
    void add(const QByteArray& name, const QByteArray& bytes)
    {
        XmlBuffer data;
        data.append(bytes);
        submit(Job{Job::Add, name, std::move(data)});
    }
    // The archive's end, once everything before it is written.
    void finish()
    {
        submit(Job{Job::Finish, {}, {}});
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return (m_jobs.empty() && !m_busy) || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    // An empty buffer for the next chunk: one the thread is done with, or a new one.
    XmlBuffer spare()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.empty())
            return XmlBuffer::forSheet();
        XmlBuffer xml = std::move(m_spare.back());
        m_spare.pop_back();
        xml.truncate(0);
        return xml;
    }

private:
    struct Job
    {
        enum Kind
        {
            Begin,
            Write,
            End,
            Add,
            Finish
        } kind = Begin;
        QByteArray name;
        XmlBuffer data;
    };

    void submit(Job&& job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Two chunks queued are enough to keep the thread busy; more would only hold memory.
        m_changed.wait(lock, [this] { return m_jobs.size() < 2 || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_jobs.push_back(std::move(job));
        m_changed.notify_all();
    }

    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_busy = true;
            }
            std::exception_ptr failure;
            try {
                run(job);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_busy = false;
                if (failure) {
                    m_failure = failure;
                    m_jobs.clear();
                }
                if (job.kind == Job::Write)
                    m_spare.push_back(std::move(job.data));
            }
            m_changed.notify_all();
        }
    }

    void run(const Job& job)
    {
        switch (job.kind) {
        case Job::Begin:
            m_zip.begin(job.name, true); // only the sheets are streamed, and they may pass 4 GB
            break;
        case Job::Write:
            m_zip.write(job.data.data(), job.data.size());
            break;
        case Job::End:
            m_zip.end();
            break;
        case Job::Add:
            m_zip.begin(job.name, false);
            m_zip.write(job.data.data(), job.data.size());
            m_zip.end();
            break;
        case Job::Finish:
            m_zip.finish();
            break;
        }
    }

    ZipWriter& m_zip;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<XmlBuffer> m_spare;
    std::exception_ptr m_failure;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once the rest is ready
};

// "_x" four hex digits "_": how the spreadsheet writes a character its XML cannot hold.
bool looksLikeEscape(const char16_t* p, const char16_t* end)
{
    if (end - p < 7 || p[1] != u'x' || p[6] != u'_')
        return false;
    for (int i = 2; i < 6; ++i) {
        const char16_t c = p[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

char* hexEscape(char* out, unsigned code)
{
    static const char digits[] = "0123456789ABCDEF";
    *out++ = '_';
    *out++ = 'x';
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = digits[(code >> shift) & 0xF];
    *out++ = '_';
    return out;
}

// A cell's text as XML character data, the way the spreadsheet reads it back: line breaks as LF alone (a CR,
// or CR LF, becomes one LF); at most 32767 characters (a longer scraped text is cut rather than failing the whole
// export, never inside a surrogate pair); & < > escaped; the characters XML 1.0 cannot hold (controls other than
// tab and LF, U+FFFE, U+FFFF) in the spreadsheet's own _xHHHH_ form, and a text that already reads as such an
// escape with its underscore escaped, so it comes back as written; NUL left out, a lone surrogate as U+FFFD.
// Returns the end of what it wrote; room for 7 bytes per UTF-16 unit is enough.
char* escapeText(char* out, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    int kept = 0;
    while (p < end) {
        const char16_t c = *p;
        if (c >= 0x20 && c < 0x80) {
            if (kept == excelTextMax)
                break;
            ++kept;
            switch (c) {
            case u'&':
                std::memcpy(out, "&amp;", 5);
                out += 5;
                break;
            case u'<':
                std::memcpy(out, "&lt;", 4);
                out += 4;
                break;
            case u'>':
                std::memcpy(out, "&gt;", 4);
                out += 4;
                break;
            case u'_':
                if (looksLikeEscape(p, end))
                    out = hexEscape(out, c);
                else
                    *out++ = '_';
                break;
            default:
                *out++ = static_cast<char>(c);
            }
            ++p;
            continue;
        }
        if (c < 0x20) {
            ++p;
            if (c == 0)
                continue;
            if (kept == excelTextMax)
                break;
            ++kept;
            if (c == u'\r') {
                if (p < end && *p == u'\n')
                    ++p;
                *out++ = '\n';
            } else if (c == u'\t' || c == u'\n') {
                *out++ = static_cast<char>(c);
            } else {
                out = hexEscape(out, c);
            }
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                if (kept + 2 > excelTextMax)
                    break;
                kept += 2;
                const unsigned code = 0x10000u + ((static_cast<unsigned>(c) - 0xD800u) << 10) + (p[1] - 0xDC00u);
                *out++ = static_cast<char>(0xF0 | (code >> 18));
                *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (code & 0x3F));
                p += 2;
                continue;
            }
            if (kept == excelTextMax)
                break;
            ++kept;
            std::memcpy(out, "\xEF\xBF\xBD", 3);
            out += 3;
            ++p;
            continue;
        }
        if (kept == excelTextMax)
            break;
        ++kept;
        ++p;
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xFFFE) {
            out = hexEscape(out, c);
        } else {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

QByteArray columnName(int column)
{
    QByteArray name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(static_cast<char>('A' + (n - 1) % 26));
    return name;
}

// The width Excel stores for a column `characters` wide in its default font (7 pixels a digit, 5 of padding),
// in 1/256 steps.
double storedWidth(double characters)
{
    return std::floor((characters * 7 + 5) / 7 * 256) / 256;
}

QByteArray decimal(double value)
{
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return QByteArray(text, static_cast<int>(r.ptr - text));
}

const char xmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const QByteArray mainNs = QByteArrayLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QByteArray relNs = QByteArrayLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// One worksheet after another, streamed into the archive row by row.
class SheetWriter
{
public:
    SheetWriter(ArchiveThread& archive, const QStringList& captions, const std::vector<double>& widths)
        : m_archive(archive), m_captions(captions), m_widths(widths), m_xml(archive.spare())
    {
        for (int c = 0; c < captions.size(); ++c)
            m_cellStart.push_back("<c r=\"" + columnName(c));
        m_lastColumn = columnName(static_cast<int>(captions.size()) - 1);
    }

    int sheets() const { return static_cast<int>(m_rows.size()); }
    const std::vector<qint64>& rows() const { return m_rows; }
    const QByteArray& lastColumn() const { return m_lastColumn; }

    void newSheet()
    {
        finishSheet();
        m_rows.push_back(0);
        m_sheetOpen = true;
        m_archive.begin("xl/worksheets/sheet" + QByteArray::number(sheets()) + ".xml");
        m_xml.append(xmlHead);
        m_xml.append("<worksheet xmlns=\"" + mainNs + "\" xmlns:r=\"" + relNs + "\">");
        m_xml.append(sheets() == 1 ? QByteArrayLiteral("<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">")
                                   : QByteArrayLiteral("<sheetViews><sheetView workbookViewId=\"0\">"));
        m_xml.append("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                     "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/></sheetView></sheetViews>"
                     "<sheetFormatPr defaultRowHeight=\"15\"/><cols>");
        for (int c = 0; c < m_captions.size(); ++c) {
            const double width = c < static_cast<int>(m_widths.size()) ? m_widths[static_cast<std::size_t>(c)] : 30;
            m_xml.append("<col min=\"" + QByteArray::number(c + 1) + "\" max=\"" + QByteArray::number(c + 1) +
                         "\" width=\"" + decimal(storedWidth(width)) + "\" customWidth=\"1\"/>");
        }
        m_xml.append("</cols><sheetData>");
        m_row = 1;
        beginRow();
        for (int c = 0; c < m_captions.size(); ++c)
            text(c, m_captions.at(c), true);
        endRow();
    }

    void nextRow()
    {
        ++m_row;
        ++m_rows.back();
        beginRow();
    }

    void endRow()
    {
        m_xml.append("</row>");
        if (m_xml.size() >= sheetChunk)
            flush();
    }

    void text(int column, QStringView value, bool bold = false)
    {
        const std::size_t cellStart = m_xml.size();
        cellRef(column);
        m_xml.append(bold ? QByteArrayLiteral("\" s=\"1\" t=\"inlineStr\"><is><t")
                          : QByteArrayLiteral("\" t=\"inlineStr\"><is><t"));
        const std::size_t tagEnd = m_xml.size();
        char* out = m_xml.room(1 + 7 * static_cast<std::size_t>(value.size()));
        *out++ = '>';
        char* const start = out;
        out = escapeText(out, value);
        if (out == start) { // nothing left to show (NUL alone): no cell, like any empty text
            m_xml.truncate(cellStart);
            return;
        }
        const bool preserve = isBlank(*start) || isBlank(out[-1]);
        m_xml.commit(out);
        if (preserve) {
            // Blanks at either end are kept only when the text says so; rare enough to move the text for it.
            static const char space[] = " xml:space=\"preserve\"";
            const std::size_t n = sizeof space - 1;
            const std::size_t length = m_xml.size() - tagEnd;
            m_xml.room(n);
            std::memmove(m_xml.at(tagEnd + n), m_xml.at(tagEnd), length);
            std::memcpy(m_xml.at(tagEnd), space, n);
            m_xml.truncate(m_xml.size() + n);
        }
        m_xml.append("</t></is></c>");
    }

    // A number cell; a value a spreadsheet cannot hold (infinite, not a number) leaves the cell empty.
    void number(int column, double value)
    {
        if (!std::isfinite(value))
            return;
        cellRef(column);
        m_xml.append("\"><v>");
        char* out = m_xml.room(32);
        out = std::to_chars(out, out + 32, value).ptr;
        m_xml.commit(out);
        m_xml.append("</v></c>");
    }

    void finishSheet()
    {
        if (!m_sheetOpen)
            return;
        m_sheetOpen = false;
        m_xml.append("</sheetData><autoFilter ref=\"A1:" + m_lastColumn + QByteArray::number(m_row) +
                     "\"/><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                     "footer=\"0.3\"/></worksheet>");
        flush();
        m_archive.end();
    }

private:
    void beginRow()
    {
        char* out = m_xml.room(48);
        const std::to_chars_result r = std::to_chars(m_rowDigits, m_rowDigits + sizeof m_rowDigits, m_row);
        m_rowLength = static_cast<std::size_t>(r.ptr - m_rowDigits);
        std::memcpy(out, "<row r=\"", 8);
        out += 8;
        std::memcpy(out, m_rowDigits, m_rowLength);
        out += m_rowLength;
        std::memcpy(out, "\">", 2);
        m_xml.commit(out + 2);
    }

    void cellRef(int column)
    {
        m_xml.append(m_cellStart[static_cast<std::size_t>(column)]);
        m_xml.append(m_rowDigits, m_rowLength);
    }

    void flush()
    {
        m_archive.write(std::move(m_xml));
        m_xml = m_archive.spare();
    }

    ArchiveThread& m_archive;
    const QStringList& m_captions;
    const std::vector<double>& m_widths;
    std::vector<QByteArray> m_cellStart; // `<c r="` and the column's letters
    QByteArray m_lastColumn;
    XmlBuffer m_xml;
    std::vector<qint64> m_rows; // records on each sheet so far
    bool m_sheetOpen = false;
    qint64 m_row = 0; // the sheet's row being written, from 1
    char m_rowDigits[24] = {};
    std::size_t m_rowLength = 0;
};

// The parts that hold the workbook together, written once the sheets are known.
void writePackage(ArchiveThread& zip, const SheetWriter& sheets)
{
    QByteArray workbook = xmlHead + QByteArrayLiteral("<workbook xmlns=\"") + mainNs + "\" xmlns:r=\"" + relNs +
                          "\"><bookViews><workbookView/></bookViews><sheets>";
    QByteArray filters = "<definedNames>";
    QByteArray sheetTypes;
    QByteArray sheetRels;
    for (int s = 1; s <= sheets.sheets(); ++s) {
        const QByteArray n = QByteArray::number(s);
        workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        // The autofilter's range, as the spreadsheet itself records it.
        filters += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + QByteArray::number(s - 1) +
                   "\" hidden=\"1\">Sheet" + n + "!$A$1:$" + sheets.lastColumn() + "$" +
                   QByteArray::number(sheets.rows()[static_cast<std::size_t>(s - 1)] + 1) + "</definedName>";
        sheetTypes +=
            "<Override PartName=\"/xl/worksheets/sheet" + n +
            ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        sheetRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + relNs + "/worksheet\" Target=\"worksheets/sheet" +
                     n + ".xml\"/>";
    }
    workbook += "</sheets>" + filters + "</definedNames></workbook>";
    zip.add("xl/workbook.xml", workbook);

    const QByteArray stylesId = "rId" + QByteArray::number(sheets.sheets() + 1);
    zip.add("xl/_rels/workbook.xml.rels",
            xmlHead +
                QByteArrayLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                  "relationships\">") +
                sheetRels + "<Relationship Id=\"" + stylesId + "\" Type=\"" + relNs +
                "/styles\" Target=\"styles.xml\"/></Relationships>");

    // Style 0 the default, style 1 the header's bold.
    zip.add("xl/styles.xml",
            xmlHead + QByteArrayLiteral("<styleSheet xmlns=\"") + mainNs +
                "\"><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
                "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
                "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>");

    const QByteArray now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
    zip.add(
        "docProps/core.xml",
        xmlHead +
            QByteArrayLiteral(
                "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                "<dcterms:created xsi:type=\"dcterms:W3CDTF\">") +
            now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
            "</dcterms:modified></cp:coreProperties>");

    zip.add(
        "_rels/.rels",
        xmlHead +
            QByteArrayLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" Type=\"") +
            relNs +
            "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
            "Target=\"docProps/core.xml\"/></Relationships>");

    zip.add(
        "[Content_Types].xml",
        xmlHead +
            QByteArrayLiteral(
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>") +
            sheetTypes +
            "<Override PartName=\"/xl/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" "
            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>");
}

} // namespace

Result writeWorkbook(const QString& databasePath, const QString& target, const Options& options)
{
    RecordWalk walk(databasePath, options);
    const QFileInfo targetInfo(target);
    if (targetInfo.isDir())
        fail(writeFailure(target, QCoreApplication::translate("Exporter", "同名的文件夹已存在")));
    // Written under a temporary name beside the target and renamed when complete: a cancelled or failed export
    // leaves nothing, and the rename stays on one file system.
    QTemporaryFile part(targetInfo.absolutePath() + QLatin1String("/.") + targetInfo.fileName() +
                        QLatin1String(".XXXXXX.part"));
    if (!part.open())
        fail(writeFailure(target, part.errorString()));

    const QStringList captions = columnCaptions() + placeColumnCaptions() + detailColumnCaptions();
    static const std::vector<double> widths = {8,  36, 16, 18, 32, 48, 36, 8,  10, 13, 13, 28, 10,
                                               24, 30, 50, 20, 20, 36, 36, 40, 30, 40, 32, 36, 36};
    ZipWriter zip(part, target);
    ArchiveThread archive(zip);
    SheetWriter sheet(archive, captions, widths); // the details' columns after these are 30 wide

    PlaceColumns place;
    StoredRecord r;
    qint64 number = 0;
    sheet.newSheet();
    qint64 onSheet = 0;
    while (walk.next(r)) {
        if (onSheet >= options.rowsPerSheet) {
            sheet.newSheet();
            onSheet = 0;
        }
        ++onSheet;
        sheet.nextRow();
        sheet.number(0, static_cast<double>(++number));
        int column = 1;
        // Always a text cell, never a formula, whatever the text begins with; an empty text no cell.
        const auto text = [&](const QString& value) {
            if (!value.isEmpty())
                sheet.text(column, value);
            ++column;
        };
        for (const QString* field : recordFields(r))
            text(*field);
        // The place's numbers are number cells, a missing one an empty cell (never 0); the rest text.
        const PlaceExtras& e = r.extras;
        for (const std::optional<double>& value :
             {e.rating, e.reviewCount ? std::optional<double>(static_cast<double>(*e.reviewCount)) : std::nullopt,
              e.latitude, e.longitude}) {
            if (value)
                sheet.number(column, *value);
            ++column;
        }
        for (const QString& value : place.textsAfterNumbers(e))
            text(value);
        for (const QString& value : detailTexts(r))
            text(value);
        sheet.endRow();
    }

    Result result;
    result.records = walk.done();
    result.written = number;
    if (walk.cancelled()) {
        result.cancelled = true;
        return result; // the temporary file is removed unfinished
    }
    sheet.finishSheet();
    writePackage(archive, sheet);
    archive.finish();
    part.close();
    // The temporary file was made private; the workbook gets the rights of any file the user saves.
    QFile::setPermissions(part.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                               QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(part.fileName()).constData()),
                            std::filesystem::path(QFile::encodeName(target).constData()), error);
    if (error)
        fail(writeFailure(target, QString::fromLocal8Bit(error.message().c_str())));
    part.setAutoRemove(false); // it is the target now
    return result;
}

} // namespace Exporter
