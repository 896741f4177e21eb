#include "core/export/exporter.h"

#include "core/store/recordReader.h"
#include "core/store/storeLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace Exporter {

namespace {

constexpr int progressEvery = 512; // records between two progress reports / cancel checks
constexpr int flushAt = 64 * 1024; // characters collected before they go to the file
constexpr int excelTextMax = 32767; // longest text an Excel cell holds
constexpr int placeNumbers = 4;     // rating, review count, latitude, longitude lead the place's columns

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString writeFailure(const QString& target, const QString& why)
{
    return QStringLiteral("导出失败，无法写入文件 %1：%2").arg(QDir::toNativeSeparators(target), why);
}

// A spreadsheet evaluates a cell that starts with one of these. Phone numbers start so too ("+49 30 …",
// "-5551234") and come out as the number they read as, harmless; only text that holds anything besides
// digits, blanks and ()+-./ could be a formula or a DDE call and is guarded.
bool looksLikeFormula(const QString& text)
{
    if (text.isEmpty() || !QStringView(u"=+-@\t\r").contains(text.front()))
        return false;
    for (const QChar c : text) {
        const bool numberLike = c.isDigit() && c.unicode() < 128;
        if (!numberLike && !QStringView(u" ()+-./").contains(c))
            return true;
    }
    return false;
}

// Tabs and line breaks inside a value would break the row or line structure of the text kinds.
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return text;
}

// Reads the records and reports progress; stops early when cancelled.
class RecordWalk
{
public:
    RecordWalk(const QString& databasePath, const Options& options,
               RecordReader::Extras extras = RecordReader::Extras::Read)
        : m_options(options)
    {
        try {
            m_reader = std::make_unique<RecordReader>(databasePath, extras);
        } catch (const StoreError& e) {
            fail(QStringLiteral("导出失败，无法读取记录库 %1：%2")
                     .arg(storeLocation::forDisplay(databasePath), e.message()));
        }
        report();
    }

    qint64 total() const { return m_reader->count(); }
    qint64 done() const { return m_done; }
    bool cancelled() const { return m_cancelled; }

    // The next record, or false at the end or when cancelled.
    bool next(StoredRecord& record)
    {
        if (m_done % progressEvery == 0 && m_done > 0) {
            report();
            if (m_options.cancel && m_options.cancel->load()) {
                m_cancelled = true;
                return false;
            }
        }
        bool more = false;
        try {
            do
                more = m_reader->next(record);
            while (more && m_options.keep && !m_options.keep(record));
        } catch (const StoreError& e) {
            fail(QStringLiteral("导出失败，读取记录时出错：%1").arg(e.message()));
        }
        if (!more) {
            if (m_options.cancel && m_options.cancel->load())
                m_cancelled = true;
            else
                report();
            return false;
        }
        ++m_done;
        return true;
    }

private:
    void report()
    {
        if (m_options.progress)
            m_options.progress(m_done, std::max(m_done, total()));
    }

    const Options& m_options;
    std::unique_ptr<RecordReader> m_reader;
    qint64 m_done = 0;
    bool m_cancelled = false;
};

// A text file written through QSaveFile: nothing appears under the target's name before commit().
class TextOut
{
public:
    explicit TextOut(const QString& target)
        : m_target(target)
        , m_file(target)
    {
        if (QFileInfo(target).isDir())
            fail(writeFailure(target, QStringLiteral("同名的文件夹已存在")));
        if (!m_file.open(QIODevice::WriteOnly))
            fail(writeFailure(target, m_file.errorString()));
        m_buffer.reserve(flushAt + 4096);
    }

    void rawBytes(const QByteArray& bytes)
    {
        if (m_file.write(bytes) != bytes.size())
            fail(writeFailure(m_target, m_file.errorString()));
    }

    QString& buffer() { return m_buffer; }

    void flushIfFull()
    {
        if (m_buffer.size() >= flushAt)
            flush();
    }

    void commit()
    {
        flush();
        if (!m_file.commit())
            fail(writeFailure(m_target, m_file.errorString()));
    }

    // Drops everything written so far; the target stays as it was.
    void discard() { m_file.cancelWriting(); }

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

Result finish(TextOut& out, const RecordWalk& walk, qint64 written)
{
    Result result;
    result.records = walk.done();
    result.written = written;
    if (walk.cancelled()) {
        out.discard();
        result.cancelled = true;
        return result;
    }
    out.commit();
    return result;
}

// The place's values as text, in the order of placeColumnCaptions(): numbers in the shortest form that reads back
// as the stored value, in fixed notation (a coordinate comes out as the reply wrote it, "52.5200066"); a missing
// value empty; categories joined by ", "; the first-stored time in local time.
class PlaceColumns
{
public:
    QStringList texts(const PlaceExtras& e)
    {
        const auto number = [](const std::optional<double>& v) {
            return v ? QString::number(*v, 'f', QLocale::FloatingPointShortest) : QString();
        };
        return {number(e.rating),
                e.reviewCount ? QString::number(*e.reviewCount) : QString(),
                number(e.latitude),
                number(e.longitude),
                e.categories.join(QLatin1String(", ")),
                e.priceRange,
                e.openStatus,
                e.placeId,
                mapLink(e),
                e.query,
                localTime(e.firstStored),
                e.social.facebook,
                e.social.instagram,
                e.social.linkedin,
                e.social.twitter,
                e.social.youtube,
                e.social.tiktok};
    }

private:
    // "yyyy-MM-dd HH:mm:ss" in local time. Asking the system for the local offset of every record costs more
    // than the rest of the row; the offset changes only at quarter hours (every zone's offset and transition
    // falls on one), so it is asked once per quarter hour of UTC.
    QString localTime(const QDateTime& at)
    {
        if (!at.isValid())
            return {};
        const qint64 seconds = at.toSecsSinceEpoch();
        const qint64 quarter = seconds >= 0 ? seconds / 900 : (seconds - 899) / 900;
        if (!m_offsetKnown || quarter != m_quarter) {
            m_offset = at.toLocalTime().offsetFromUtc();
            m_quarter = quarter;
            m_offsetKnown = true;
        }
        const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds + m_offset, Qt::UTC);
        const QDate d = local.date();
        const QTime t = local.time();
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                                    t.hour(), t.minute(), t.second());
        return QString::fromLatin1(text, n);
    }

    bool m_offsetKnown = false;
    qint64 m_quarter = 0;
    int m_offset = 0;
};

Result writeCsv(const QString& databasePath, const QString& target, const Options& options)
{
    RecordWalk walk(databasePath, options);
    TextOut out(target);
    out.rawBytes(QByteArrayLiteral("\xEF\xBB\xBF")); // lets spreadsheet programs read it as UTF-8
    QString& line = out.buffer();
    line += (columnCaptions() + placeColumnCaptions()).join(QLatin1Char(',')) + QLatin1String("\r\n");
    PlaceColumns place;
    StoredRecord r;
    qint64 row = 0;
    while (walk.next(r)) {
        line += QString::number(++row);
        for (const QString* field : {&r.title, &r.xlabel, &r.phone, &r.url, &r.address, &r.email}) {
            line += QLatin1Char(',');
            line += csvField(spreadsheetSafe(*field));
        }
        for (const QString& field : place.texts(r.extras)) {
            line += QLatin1Char(',');
            line += csvField(spreadsheetSafe(field));
        }
        line += QLatin1String("\r\n");
        out.flushIfFull();
    }
    return finish(out, walk, row);
}

Result writeText(const QString& databasePath, const QString& target, const Options& options)
{
    RecordWalk walk(databasePath, options, RecordReader::Extras::Skip);
    TextOut out(target);
    QString& line = out.buffer();
    line += columnCaptions().join(QLatin1Char('\t')) + QLatin1Char('\n');
    StoredRecord r;
    qint64 row = 0;
    while (walk.next(r)) {
        line += QString::number(++row);
        for (const QString* field : {&r.title, &r.xlabel, &r.phone, &r.url, &r.address, &r.email}) {
            line += QLatin1Char('\t');
            line += oneLine(*field);
        }
        line += QLatin1Char('\n');
        out.flushIfFull();
    }
    return finish(out, walk, row);
}

// One value per line, trimmed, empty ones and repeats left out (the first one stays).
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
    return finish(out, walk, written);
}

struct WorkbookDeleter
{
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

// A cell breaks lines with LF alone (XML would turn a CR into LF anyway), and holds at most
// 32767 characters; a longer scraped text is cut rather than failing the whole export.
QByteArray excelText(const QString& text)
{
    QString cell = text;
    if (cell.contains(QLatin1Char('\r'))) {
        cell.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        cell.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    if (cell.size() > excelTextMax) {
        int keep = excelTextMax;
        if (cell.at(keep - 1).isHighSurrogate())
            --keep;
        cell.truncate(keep);
    }
    return cell.toUtf8();
}

Result writeExcel(const QString& databasePath, const QString& target, const Options& options)
{
    RecordWalk walk(databasePath, options);
    const QFileInfo targetInfo(target);
    if (targetInfo.isDir())
        fail(writeFailure(target, QStringLiteral("同名的文件夹已存在")));
    // The library writes to a path of its own choosing only at the very end; give it a temporary
    // name beside the target, so the rename at the end stays on one file system.
    QTemporaryFile part(targetInfo.absolutePath() + QLatin1String("/.") + targetInfo.fileName() +
                        QLatin1String(".XXXXXX.part"));
    if (!part.open())
        fail(writeFailure(target, part.errorString()));
    part.close();
    const QByteArray partName = QFile::encodeName(part.fileName());

    lxw_workbook_options workbookOptions{};
    workbookOptions.constant_memory = LXW_TRUE; // rows go to disk as they are written
    workbookOptions.use_zip64 = LXW_TRUE;       // more than 4 GB of sheet data stays readable
    std::unique_ptr<lxw_workbook, WorkbookDeleter> workbook(workbook_new_opt(partName.constData(), &workbookOptions));
    if (!workbook)
        fail(writeFailure(target, QStringLiteral("无法创建工作簿")));
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_bold(bold);

    const QStringList captions = columnCaptions() + placeColumnCaptions();
    static const double widths[] = {8, 36, 16, 18, 32, 48, 36, 8, 10, 13, 13, 28, 10, 24, 30, 50, 20, 20,
                                    36, 36, 40, 30, 40, 32};
    static_assert(std::size(widths) == 24, "one width per column");
    lxw_worksheet* sheet = nullptr;
    lxw_row_t row = 0; // last row written on the current sheet
    int sheets = 0;
    const auto finishSheet = [&] {
        if (sheet)
            worksheet_autofilter(sheet, 0, 0, row, static_cast<lxw_col_t>(captions.size() - 1));
    };
    const auto newSheet = [&] {
        finishSheet();
        const QByteArray name = QStringLiteral("Sheet%1").arg(++sheets).toUtf8();
        sheet = workbook_add_worksheet(workbook.get(), name.constData());
        if (!sheet)
            fail(writeFailure(target, QStringLiteral("无法创建工作表")));
        for (int c = 0; c < captions.size(); ++c) {
            worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), captions.at(c).toUtf8().constData(), bold);
        }
        worksheet_freeze_panes(sheet, 1, 0);
        row = 0;
    };
    const auto check = [&](lxw_error error) {
        if (error != LXW_NO_ERROR)
            fail(writeFailure(target, QString::fromUtf8(lxw_strerror(error))));
    };

    PlaceColumns place;
    StoredRecord r;
    qint64 number = 0;
    newSheet();
    while (walk.next(r)) {
        if (static_cast<qint64>(row) >= options.rowsPerSheet)
            newSheet();
        ++row;
        check(worksheet_write_number(sheet, row, 0, static_cast<double>(++number), nullptr));
        lxw_col_t column = 1;
        for (const QString* field : {&r.title, &r.xlabel, &r.phone, &r.url, &r.address, &r.email}) {
            // Always a text cell, never a formula, whatever the text begins with.
            if (!field->isEmpty())
                check(worksheet_write_string(sheet, row, column, excelText(*field).constData(), nullptr));
            ++column;
        }
        // The place's numbers are number cells, a missing one an empty cell (never 0); the rest text.
        const PlaceExtras& e = r.extras;
        for (const std::optional<double>& value :
             {e.rating, e.reviewCount ? std::optional<double>(static_cast<double>(*e.reviewCount)) : std::nullopt,
              e.latitude, e.longitude}) {
            if (value)
                check(worksheet_write_number(sheet, row, column, *value, nullptr));
            ++column;
        }
        const QStringList texts = place.texts(e);
        for (int i = placeNumbers; i < texts.size(); ++i) {
            if (!texts.at(i).isEmpty())
                check(worksheet_write_string(sheet, row, column, excelText(texts.at(i)).constData(), nullptr));
            ++column;
        }
    }
    finishSheet();

    Result result;
    result.records = walk.done();
    result.written = number;
    if (walk.cancelled()) {
        result.cancelled = true;
        return result; // the workbook is freed unwritten and the temporary file removed
    }
    const lxw_error closed = workbook_close(workbook.release()); // frees the workbook in any case
    if (closed != LXW_NO_ERROR)
        fail(writeFailure(target, QString::fromUtf8(lxw_strerror(closed))));
    // The temporary file was made private; the workbook gets the rights of any file the user saves.
    QFile::setPermissions(part.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                               QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(partName.constData()),
                            std::filesystem::path(QFile::encodeName(target).constData()), error);
    if (error)
        fail(writeFailure(target, QString::fromLocal8Bit(error.message().c_str())));
    part.setAutoRemove(false); // it is the target now
    return result;
}

} // namespace

QStringList columnCaptions()
{
    return {QStringLiteral("编号"), QStringLiteral("客户公司名称"), QStringLiteral("标签"), QStringLiteral("电话"),
            QStringLiteral("网址 (双击打开)"), QStringLiteral("地址"), QStringLiteral("邮箱")};
}

QStringList placeColumnCaptions()
{
    return {QStringLiteral("评分"),     QStringLiteral("评论数"), QStringLiteral("纬度"),     QStringLiteral("经度"),
            QStringLiteral("类别"),     QStringLiteral("价格"),   QStringLiteral("营业状态"), QStringLiteral("地点ID"),
            QStringLiteral("地图链接"), QStringLiteral("搜索词"), QStringLiteral("采集时间"), QStringLiteral("Facebook"),
            QStringLiteral("Instagram"), QStringLiteral("LinkedIn"), QStringLiteral("X (Twitter)"),
            QStringLiteral("YouTube"), QStringLiteral("TikTok")};
}

QString fileSuffix(Kind kind)
{
    switch (kind) {
    case Kind::Excel:
        return QStringLiteral("xlsx");
    case Kind::Csv:
        return QStringLiteral("csv");
    default:
        return QStringLiteral("txt");
    }
}

QString kindLabel(Kind kind)
{
    switch (kind) {
    case Kind::Emails:
        return QStringLiteral("邮箱");
    case Kind::Websites:
        return QStringLiteral("网址");
    case Kind::Phones:
        return QStringLiteral("电话");
    default:
        return QStringLiteral("全部数据");
    }
}

QString spreadsheetSafe(const QString& text)
{
    return looksLikeFormula(text) ? QLatin1Char('\'') + text : text;
}

QString csvField(const QString& text)
{
    bool quote = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

Result exportRecords(const QString& databasePath, Kind kind, const QString& target, const Options& options)
{
    // Choosing the store itself (or its journal) in the save dialog would replace every record.
    const QString store = QFileInfo(databasePath).canonicalFilePath();
    const QString chosen = QFileInfo(target).canonicalFilePath();
    if (!store.isEmpty() && !chosen.isEmpty() &&
        (chosen == store || chosen == store + QLatin1String("-wal") || chosen == store + QLatin1String("-shm") ||
         chosen == store + QLatin1String("-journal")))
        fail(writeFailure(target, QStringLiteral("这是记录库文件本身，不能用导出文件覆盖")));
    switch (kind) {
    case Kind::Excel:
        return writeExcel(databasePath, target, options);
    case Kind::Csv:
        return writeCsv(databasePath, target, options);
    case Kind::Text:
        return writeText(databasePath, target, options);
    default:
        return writeValues(databasePath, kind, target, options);
    }
}

} // namespace Exporter
