/*
 * Holds the rows of the record grid as text cells, one Row per model row, plus a tooltip for the
 * title and e-mail cells. Callers address rows by grid row number, which is one more than the
 * model row it changes. setRow fills a whole row from a record's columns, its PlaceExtras and its
 * details JSON, while setCell and setEmailVerdict change single cells or tooltips. Each change
 * emits dataChanged only for the roles it touched, so the view repaints just those.
 */
#include "core/store/recordGridModel.h"

#include "core/store/emailVerdictColumns.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The model starts with one empty row, and clear() returns to that same single row.
RecordGridModel::RecordGridModel(QObject* parent) : QAbstractTableModel(parent), m_rows(1) {}

void RecordGridModel::appendGridRow()
{
    // The new row goes after the last one, so its model row equals the old size.
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.emplace_back();
    endInsertRows();
}

QString RecordGridModel::cell(int gridRow, int column) const
{
    // Grid row 1 is model row 0. Anything out of range reads as empty text rather than failing.
    if (gridRow < 1 || gridRow >= gridRowCount() || column < 0 || column >= ColumnCount)
        return {};
    return m_rows[static_cast<size_t>(gridRow - 1)].cells[static_cast<size_t>(column)];
}

bool RecordGridModel::setCell(int gridRow, int column, const QString& text)
{
    if (gridRow < 1 || gridRow >= gridRowCount() || column < 0 || column >= ColumnCount)
        return false;
    Row& row = m_rows[static_cast<size_t>(gridRow - 1)];
    QString& cell = row.cells[static_cast<size_t>(column)];
    // An e-mail verdict tooltip describes the addresses it was computed for. Once the e-mail text
    // actually changes, the tooltip would be stale, so it is dropped. Writing the same text again
    // keeps it.
    const bool tooltipGone = column == Email && cell != text && !row.emailTooltip.isEmpty();
    cell = text;
    if (tooltipGone)
        row.emailTooltip.clear();
    const QModelIndex changed = index(gridRow - 1, column);
    // The tooltip role is signalled only when the tooltip was really cleared.
    if (tooltipGone)
        Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole, Qt::ToolTipRole});
    else
        Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
    return true;
}

std::array<QString, RecordGridModel::ColumnCount - RecordGridModel::FirstOptional>
RecordGridModel::optionalTexts(const PlaceExtras& extras, const QByteArray& details)
{
    // Columns whose source is missing or is not a JSON object stay empty, because fromJson then
    // yields an empty object.
    std::array<QString, ColumnCount - FirstOptional> texts;
    // The hours text is an object of day to list of ranges. For example,
    // {"Mon":["9:00–12:00","13:00–17:00"]} becomes "Mon 9:00–12:00, 13:00–17:00", and days are
    // joined with "; ". Days come in QJsonObject key order, which is sorted, not the reply's
    // order.
    if (!extras.openHours.isEmpty()) {
        const QJsonObject days = QJsonDocument::fromJson(extras.openHours.toUtf8()).object();
        QStringList parts;
        for (auto it = days.begin(); it != days.end(); ++it) {
            QStringList ranges;
            for (const QJsonValue range : it.value().toArray())
                ranges << range.toString();
            parts << it.key() + QLatin1Char(' ') + ranges.join(QStringLiteral(", "));
        }
        texts[Hours - FirstOptional] = parts.join(QStringLiteral("; "));
    }
    if (!details.isEmpty()) {
        const QJsonObject d = QJsonDocument::fromJson(details).object();
        const QJsonObject stars = d.value(QLatin1String("reviews_per_rating")).toObject();
        QStringList parts;
        // Stars 1 to 5 are listed in ascending order, and stars absent from reviews_per_rating are
        // skipped. For example, {"5":10,"1":2} gives "1★2 5★10".
        for (int star = 1; star <= 5; ++star)
            if (stars.contains(QString::number(star)))
                parts << QStringLiteral("%1★%2").arg(star).arg(stars.value(QString::number(star)).toInteger());
        texts[RatingSpread - FirstOptional] = parts.join(QLatin1Char(' '));
        texts[Owner - FirstOptional] = d.value(QLatin1String("owner")).toObject().value(QLatin1String("name")).toString();
    }
    if (!extras.completeAddress.isEmpty()) {
        const QJsonObject a = QJsonDocument::fromJson(extras.completeAddress.toUtf8()).object();
        texts[PostalCode - FirstOptional] = a.value(QLatin1String("postal_code")).toString();
        texts[City - FirstOptional] = a.value(QLatin1String("city")).toString();
        texts[Country - FirstOptional] = a.value(QLatin1String("country")).toString();
    }
    return texts;
}

bool RecordGridModel::setRow(int gridRow, const QStringList& columnsFromOne, const PlaceExtras& extras,
                             const QByteArray& details)
{
    // Record columns fill cells 1 to at most Email, so a list longer than Email is refused and
    // nothing changes. Cells past the list's end but before Rating keep their old text.
    if (gridRow < 1 || gridRow >= gridRowCount() || columnsFromOne.size() > Email)
        return false;
    Row& row = m_rows[static_cast<size_t>(gridRow - 1)];
    for (int i = 0; i < columnsFromOne.size(); ++i)
        row.cells[static_cast<size_t>(i + 1)] = columnsFromOne.at(i);
    // The rating and review count are always rewritten, and a missing value clears the cell.
    row.cells[Rating] = extras.rating ? QString::number(*extras.rating, 'f', 1) : QString(); // as the map shows it: 4.0
    row.cells[Reviews] = extras.reviewCount ? QString::number(*extras.reviewCount) : QString();
    const auto optional = optionalTexts(extras, details);
    for (int c = FirstOptional; c < ColumnCount; ++c)
        row.cells[static_cast<size_t>(c)] = optional[static_cast<size_t>(c - FirstOptional)];
    row.titleTooltip = placeTooltip(extras);
    // The verdict tooltip is built against the e-mail cell as it stands after the copy above, so
    // states and labels line up with the shown addresses.
    row.emailTooltip = extras.emailStates.isEmpty()
                           ? QString()
                           : emailVerdictTooltip(row.cells[Email], extras.emailStates, extras.emailLabels);
    // Column 0 is not among the signalled cells, because setRow never writes it.
    Q_EMIT dataChanged(index(gridRow - 1, 1), index(gridRow - 1, ColumnCount - 1), {Qt::DisplayRole, Qt::ToolTipRole});
    return true;
}

QString RecordGridModel::placeTooltip(const PlaceExtras& extras)
{
    QStringList lines;
    // Each line appears only when its value is present. Coordinates need both latitude and
    // longitude and are shown to 7 decimals.
    if (!extras.categories.isEmpty())
        lines << QCoreApplication::translate("RecordStore", "类别：") + extras.categories.join(QStringLiteral(", "));
    if (extras.latitude && extras.longitude)
        lines << QCoreApplication::translate("RecordStore", "坐标：") + QString::number(*extras.latitude, 'f', 7) +
                     QStringLiteral(", ") + QString::number(*extras.longitude, 'f', 7);
    if (!extras.openStatus.isEmpty())
        lines << QCoreApplication::translate("RecordStore", "营业状态：") + extras.openStatus;
    if (!extras.query.isEmpty())
        lines << QCoreApplication::translate("RecordStore", "搜索词：") + extras.query;
    return lines.join(QLatin1Char('\n'));
}

int RecordGridModel::setEmailVerdict(const QString& website, const QString& emails, const QString& states,
                                     const QString& labels)
{
    // Empty inputs match no row and report 0 changes.
    if (website.isEmpty() || emails.isEmpty())
        return 0;
    const QString tooltip = emailVerdictTooltip(emails, states, labels);
    int changed = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        // Only rows whose website and e-mail text both equal the checked values take the verdict.
        // A row whose e-mail was edited since the check therefore keeps no stale tooltip. Every
        // matching row is updated, and their number is returned.
        if (row.cells[Website] != website || row.cells[Email] != emails)
            continue;
        row.emailTooltip = tooltip;
        // The loop walks model rows, so i is already the model row, with no grid-row offset.
        const QModelIndex cell = index(static_cast<int>(i), Email);
        Q_EMIT dataChanged(cell, cell, {Qt::ToolTipRole});
        ++changed;
    }
    return changed;
}

void RecordGridModel::clear()
{
    beginResetModel();
    m_rows.assign(1, Row());
    endResetModel();
}

int RecordGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RecordGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    // Tooltips exist only for the title and e-mail columns. An empty tooltip falls through, and
    // for ToolTipRole that gives an empty variant.
    if (role == Qt::ToolTipRole && index.column() == Title && !row.titleTooltip.isEmpty())
        return row.titleTooltip;
    if (role == Qt::ToolTipRole && index.column() == Email && !row.emailTooltip.isEmpty())
        return row.emailTooltip;
    if (role != Qt::DisplayRole)
        return {};
    return row.cells[static_cast<size_t>(index.column())];
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    // Titles are stored untranslated and translated on each call under the "RecordStore" context,
    // so a language change shows up the next time the header is read.
    static const char* const titles[ColumnCount] = {
        "",
        QT_TRANSLATE_NOOP("RecordStore", "编号"),
        QT_TRANSLATE_NOOP("RecordStore", "客户公司名称"),
        QT_TRANSLATE_NOOP("RecordStore", "标签"),
        QT_TRANSLATE_NOOP("RecordStore", "电话"),
        QT_TRANSLATE_NOOP("RecordStore", "网址 (双击打开)"),
        QT_TRANSLATE_NOOP("RecordStore", "地址"),
        QT_TRANSLATE_NOOP("RecordStore", "邮箱"),
        QT_TRANSLATE_NOOP("RecordStore", "评分"),
        QT_TRANSLATE_NOOP("RecordStore", "评论数"),
        QT_TRANSLATE_NOOP("RecordStore", "营业时间"),
        QT_TRANSLATE_NOOP("RecordStore", "评分分布"),
        QT_TRANSLATE_NOOP("RecordStore", "业主"),
        QT_TRANSLATE_NOOP("RecordStore", "邮编"),
        QT_TRANSLATE_NOOP("RecordStore", "城市"),
        QT_TRANSLATE_NOOP("RecordStore", "国家"),
    };
    // Column 0 has no title, and its empty string is not passed to translate.
    return section == 0 ? QString() : QCoreApplication::translate("RecordStore", titles[section]);
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex& index) const
{
    // Cells can be selected but not edited.
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}
