/*
 * Picks the file suffix and the display name for each export kind, and hands an export to the
 * writer for its kind. Excel goes to the workbook writer, Csv and Text go to the table writer with
 * their formats, and the three single-value kinds go to the value-list writer. Before anything is
 * written, a target that resolves to the record store or one of its side files is refused.
 */
#include "core/export/exporter.h"

#include "core/export/recordWalk.h"
#include "core/export/textWriters.h"
#include "core/export/workbookWriter.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Exporter {

// Text and all three single-value kinds fall to the default and end in txt.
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

// Excel, Csv and Text all fall to the default and share the label 全部数据.
QString kindLabel(Kind kind)
{
    switch (kind) {
    case Kind::Emails:
        return QCoreApplication::translate("ExportKind", "邮箱");
    case Kind::Websites:
        return QCoreApplication::translate("ExportKind", "网址");
    case Kind::Phones:
        return QCoreApplication::translate("ExportKind", "电话");
    default:
        return QCoreApplication::translate("ExportKind", "全部数据");
    }
}

Result exportRecords(const QString& databasePath, Kind kind, const QString& target, const Options& options)
{
    // Choosing the store itself (or its journal) in the save dialog would replace every record.
    const QString store = QFileInfo(databasePath).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist yet, so a new target skips the
    // check. An existing target is resolved, so a differently spelled path to the store still
    // matches.
    const QString chosen = QFileInfo(target).canonicalFilePath();
    if (!store.isEmpty() && !chosen.isEmpty() &&
        (chosen == store || chosen == store + QLatin1String("-wal") || chosen == store + QLatin1String("-shm") ||
         chosen == store + QLatin1String("-journal")))
        fail(writeFailure(target, QCoreApplication::translate("Exporter", "这是记录库文件本身，不能用导出文件覆盖")));
    // fail throws, so this point is reached only when the target is not the store or one of its
    // side files.
    switch (kind) {
    case Kind::Excel:
        return writeWorkbook(databasePath, target, options);
    case Kind::Csv:
        return writeTable(databasePath, target, options, csvFormat());
    case Kind::Text:
        return writeTable(databasePath, target, options, textFormat());
    default:
        return writeValues(databasePath, kind, target, options);
    }
}

} // namespace Exporter
