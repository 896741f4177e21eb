#pragma once

#include "core/store/placeExtras.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// The data of the main window's record grid `StringGrid1`: 10 columns, the same numbering the window
// uses (0 the unused fixed column, 1 row number, 2 title, 3 label, 4 phone, 5 website, 6 address,
// 7 e-mail), then what a search reply adds: 8 rating, 9 review count. The title's tooltip shows the
// place's other values (categories, coordinates, open status, search text); the e-mail's tooltip each address's
// mail-domain state and labels once they are checked.
//
// Rows. The window counts grid rows with the header as row 0, data rows from 1. Here the header
// row is this model's horizontal header, so grid row n (n >= 1) is model row n - 1, and
// gridRowCount() == rowCount() + 1. A new or cleared grid holds one empty data row, the placeholder
// (grid row 1, model row 0): gridRowCount() is then 2. Whoever fills the grid writes record number n
// into grid row n and appends a row only when n has reached gridRowCount(), so the first record
// fills the placeholder and the second appends grid row 2. The grid-row functions below take and
// answer grid rows; the Qt model functions speak model rows as usual.
class RecordGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 10;
    enum Column
    {
        Fixed = 0,
        Number,
        Title,
        Label,
        Phone,
        Website,
        Address,
        Email,
        Rating,
        Reviews
    };

    explicit RecordGridModel(QObject* parent = nullptr);

    // Header row included.
    int gridRowCount() const { return static_cast<int>(m_rows.size()) + 1; }
    void appendGridRow();
    // Empty text outside the grid and for the header row's data.
    QString cell(int gridRow, int column) const;
    // Writes a data row's cell; false (and nothing changes) outside the data rows and columns. New e-mail text
    // drops the e-mail tooltip: the check it showed was of other addresses.
    bool setCell(int gridRow, int column, const QString& text);
    // Writes columns 1.. of a data row in one go (at most up to the e-mail column); the place's further values
    // fill the rating and review columns and the title's tooltip.
    bool setRow(int gridRow, const QStringList& columnsFromOne, const PlaceExtras& extras = {});
    // The title's tooltip for a place: one line per value it has.
    static QString placeTooltip(const PlaceExtras& extras);
    // The mail-domain check of `emails` came (states and labels joined like the 邮箱 column): every row of this
    // website whose e-mail cell still shows exactly those addresses gets its tooltip. Answers how many did.
    int setEmailVerdict(const QString& website, const QString& emails, const QString& states, const QString& labels);
    // Back to the header and one empty data row.
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row
    {
        std::array<QString, ColumnCount> cells;
        QString titleTooltip;
        QString emailTooltip; // empty while the addresses are unchecked
    };
    std::vector<Row> m_rows; // data rows; m_rows[0] is grid row 1
};
