#include "core/store/recordGridModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(RecordGridModel, StartsWithHeaderAndOnePlaceholderRow)
{
    RecordGridModel grid;
    EXPECT_EQ(grid.gridRowCount(), 2);
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.columnCount(), 8);
    for (int column = 0; column < 8; ++column)
        EXPECT_TRUE(grid.cell(1, column).isEmpty());
    const char* const headers[] = {"", "编号", "客户公司名称", "标签", "电话", "网址 (双击打开)", "地址", "邮箱"};
    for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(grid.headerData(column, Qt::Horizontal).toString(), QString::fromUtf8(headers[column]));
        EXPECT_EQ(grid.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                  static_cast<int>(Qt::AlignCenter));
    }
    EXPECT_FALSE(grid.headerData(8, Qt::Horizontal).isValid());
    EXPECT_FALSE(grid.flags(grid.index(0, 1)).testFlag(Qt::ItemIsEditable));
}

TEST(RecordGridModel, GridRowNIsModelRowNMinusOne)
{
    RecordGridModel grid;
    QSignalSpy inserted(&grid, &QAbstractItemModel::rowsInserted);
    EXPECT_TRUE(grid.setCell(1, RecordGridModel::Title, QStringLiteral("first")));
    grid.appendGridRow();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_TRUE(grid.setRow(2, {QStringLiteral("2"), QStringLiteral("second"), QStringLiteral("label")}));
    EXPECT_EQ(grid.gridRowCount(), 3);
    EXPECT_EQ(grid.data(grid.index(0, 2)).toString(), QStringLiteral("first"));
    EXPECT_EQ(grid.data(grid.index(1, 1)).toString(), QStringLiteral("2"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Label), QStringLiteral("label"));
}

TEST(RecordGridModel, WritesOutsideTheDataRowsChangeNothing)
{
    struct Case
    {
        int row;
        int column;
    };
    const Case cases[] = {{0, 1}, {2, 1}, {-1, 1}, {1, 8}, {1, -1}};
    RecordGridModel grid;
    for (const Case& c : cases) {
        EXPECT_FALSE(grid.setCell(c.row, c.column, QStringLiteral("x"))) << c.row << "," << c.column;
        EXPECT_TRUE(grid.cell(c.row, c.column).isEmpty());
    }
    EXPECT_FALSE(grid.setRow(1, QStringList(8, QStringLiteral("too many"))));
    EXPECT_EQ(grid.gridRowCount(), 2);
}

TEST(RecordGridModel, ClearLeavesHeaderAndOneEmptyRow)
{
    RecordGridModel grid;
    grid.setCell(1, 2, QStringLiteral("a"));
    for (int i = 0; i < 5; ++i)
        grid.appendGridRow();
    QSignalSpy reset(&grid, &QAbstractItemModel::modelReset);
    grid.clear();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(grid.gridRowCount(), 2);
    EXPECT_TRUE(grid.cell(1, 2).isEmpty());
}

} // namespace
