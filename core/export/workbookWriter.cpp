#include "core/export/workbookWriter.h"

#include "core/export/exportColumns.h"
#include "core/export/recordWalk.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

namespace Exporter {

namespace {

constexpr int excelTextMax = 32767; // longest text an Excel cell holds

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

} // namespace

Result writeWorkbook(const QString& databasePath, const QString& target, const Options& options)
{
    RecordWalk walk(databasePath, options);
    const QFileInfo targetInfo(target);
    if (targetInfo.isDir())
        fail(writeFailure(target, QCoreApplication::translate("Exporter", "同名的文件夹已存在")));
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
        fail(writeFailure(target, QCoreApplication::translate("Exporter", "无法创建工作簿")));
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_bold(bold);

    const QStringList captions = columnCaptions() + placeColumnCaptions() + detailColumnCaptions();
    static const double widths[] = {8, 36, 16, 18, 32, 48, 36, 8, 10, 13, 13, 28, 10, 24, 30, 50, 20, 20,
                                    36, 36, 40, 30, 40, 32, 36, 36};
    static_assert(std::size(widths) == 26, "one width per column");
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
            fail(writeFailure(target, QCoreApplication::translate("Exporter", "无法创建工作表")));
        for (int c = 0; c < captions.size(); ++c) {
            const double width = c < static_cast<int>(std::size(widths)) ? widths[c] : 30; // the details' columns
            worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr);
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
        for (const QString* field : recordFields(r)) {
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
        for (const QString& text : place.textsAfterNumbers(e)) {
            if (!text.isEmpty())
                check(worksheet_write_string(sheet, row, column, excelText(text).constData(), nullptr));
            ++column;
        }
        for (const QString& text : detailTexts(r)) {
            if (!text.isEmpty())
                check(worksheet_write_string(sheet, row, column, excelText(text).constData(), nullptr));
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

} // namespace Exporter
