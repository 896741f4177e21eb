#include "core/store/DBconn.h"
#include "core/store/recordGridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The contents of a model as another party knows them when it learns of changes only from the model's signals,
// the way a view or the grid's duplicate index does. A change the model makes without telling, or tells for the
// wrong cells, leaves this copy behind.
class SignalMirror
{
public:
    explicit SignalMirror(const QAbstractItemModel& model) : m_model(model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             // Rows the mirror never heard of stay unknown; the row count tells.
                             const int last = qMin(bottomRight.row(), static_cast<int>(m_rows.size()) - 1);
                             for (int row = qMax(topLeft.row(), 0); row <= last; ++row) {
                                 QStringList& cells = m_rows[static_cast<size_t>(row)];
                                 const int lastColumn = qMin(bottomRight.column(), int(cells.size()) - 1);
                                 for (int column = qMax(topLeft.column(), 0); column <= lastColumn; ++column)
                                     cells[column] = read(row, column);
                             }
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted, &m_context, [this](const QModelIndex&, int first, int last) {
                for (int row = qMax(first, 0); row <= last && row <= static_cast<int>(m_rows.size()); ++row)
                    m_rows.insert(m_rows.begin() + row, readRow(row));
            });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex&, int first, int last) {
                             if (first >= 0 && first <= last && last < static_cast<int>(m_rows.size()))
                                 m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [this] { readAll(); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &m_context, [this] { readAll(); });
        readAll();
    }

    // Where the copy and the model part, empty when they agree.
    std::string differences() const
    {
        std::string out;
        if (static_cast<int>(m_rows.size()) != m_model.rowCount())
            out += "rows: mirrored " + std::to_string(m_rows.size()) + ", model " + std::to_string(m_model.rowCount()) +
                   "\n";
        const int rows = qMin(static_cast<int>(m_rows.size()), m_model.rowCount());
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < m_model.columnCount(); ++column)
                if (m_rows[static_cast<size_t>(row)].value(column) != read(row, column))
                    out += "cell " + std::to_string(row) + "," + std::to_string(column) + ": mirrored \"" +
                           m_rows[static_cast<size_t>(row)].value(column).toStdString() + "\", model \"" +
                           read(row, column).toStdString() + "\"\n";
        return out;
    }

private:
    QString read(int row, int column) const { return m_model.data(m_model.index(row, column)).toString(); }
    QStringList readRow(int row) const
    {
        QStringList cells;
        for (int column = 0; column < m_model.columnCount(); ++column)
            cells << read(row, column);
        return cells;
    }
    void readAll()
    {
        m_rows.clear();
        for (int row = 0; row < m_model.rowCount(); ++row)
            m_rows.push_back(readRow(row));
    }

    const QAbstractItemModel& m_model;
    QObject m_context;
    std::vector<QStringList> m_rows;
};

// Every test watches the grid with Qt's model tester (which reports a broken model contract as a warning in
// category qt.modeltest) and with a mirror kept from the signals alone; either one's complaint fails the test.
class RecordGridModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_contractFailures.clear();
        s_previousHandler = qInstallMessageHandler(&collectContractFailures);
        tester =
            std::make_unique<QAbstractItemModelTester>(&grid, QAbstractItemModelTester::FailureReportingMode::Warning);
        mirror = std::make_unique<SignalMirror>(grid);
    }
    void TearDown() override
    {
        expectMirrored();
        mirror.reset();
        tester.reset();
        qInstallMessageHandler(s_previousHandler);
        EXPECT_TRUE(s_contractFailures.isEmpty()) << s_contractFailures.join(QLatin1Char('\n')).toStdString();
    }
    void expectMirrored() { EXPECT_EQ(mirror->differences(), ""); }

    // Writes records numbered 1.. the way intake and the store's restore do: record n into grid row n, a row
    // appended only once n has reached the grid's row count.
    void fill(int& shown, const QStringList& titles)
    {
        for (const QString& title : titles) {
            ++shown;
            if (grid.gridRowCount() <= shown)
                grid.appendGridRow();
            ASSERT_TRUE(grid.setRow(shown, {QString::number(shown), title, QStringLiteral("label"),
                                            QStringLiteral("555"), QStringLiteral("http://%1.example").arg(title),
                                            QStringLiteral("Road %1").arg(shown)}));
            expectMirrored();
        }
    }

    RecordGridModel grid;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<SignalMirror> mirror;

private:
    static void collectContractFailures(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && qstrcmp(context.category, "qt.modeltest") == 0)
            s_contractFailures << text;
        else if (s_previousHandler)
            s_previousHandler(type, context, text);
    }
    static inline QStringList s_contractFailures;
    static inline QtMessageHandler s_previousHandler = nullptr;
};

TEST_F(RecordGridModelTest, StartsWithHeaderAndOnePlaceholderRow)
{
    EXPECT_EQ(grid.gridRowCount(), 2);
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.columnCount(), 10);
    for (int column = 0; column < 10; ++column)
        EXPECT_TRUE(grid.cell(1, column).isEmpty());
    const char* const headers[] = {"",     "编号", "客户公司名称", "标签", "电话", "网址 (双击打开)",
                                   "地址", "邮箱", "评分",         "评论数"};
    for (int column = 0; column < 10; ++column) {
        EXPECT_EQ(grid.headerData(column, Qt::Horizontal).toString(), QString::fromUtf8(headers[column]));
        EXPECT_EQ(grid.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                  static_cast<int>(Qt::AlignCenter));
    }
    EXPECT_FALSE(grid.headerData(10, Qt::Horizontal).isValid());
    EXPECT_FALSE(grid.flags(grid.index(0, 1)).testFlag(Qt::ItemIsEditable));
}

// The first record fills the placeholder, each later one appends a row; grid row n is model row n - 1.
TEST_F(RecordGridModelTest, FirstRecordFillsThePlaceholderAndLaterOnesAppend)
{
    QSignalSpy inserted(&grid, &QAbstractItemModel::rowsInserted);
    int shown = 0;
    fill(shown, {QStringLiteral("first")});
    EXPECT_EQ(grid.gridRowCount(), 2);
    EXPECT_EQ(inserted.count(), 0);

    fill(shown, {QStringLiteral("second"), QStringLiteral("third")});
    EXPECT_EQ(grid.gridRowCount(), 4);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(grid.data(grid.index(0, RecordGridModel::Title)).toString(), QStringLiteral("first"));
    EXPECT_EQ(grid.data(grid.index(2, RecordGridModel::Number)).toString(), QStringLiteral("3"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Website), QStringLiteral("http://second.example"));
    EXPECT_TRUE(grid.cell(3, RecordGridModel::Email).isEmpty());
}

// The e-mail pass writes column 7 of every row showing the website it read; nothing else in those rows moves.
TEST_F(RecordGridModelTest, EmailColumnUpdatesReachWhoeverWatches)
{
    int shown = 0;
    fill(shown, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    ASSERT_TRUE(grid.setCell(3, RecordGridModel::Website, QStringLiteral("http://a.example")));
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    for (int row = 1; row < grid.gridRowCount(); ++row) {
        if (grid.cell(row, RecordGridModel::Website) == QLatin1String("http://a.example")) {
            EXPECT_TRUE(grid.setCell(row, RecordGridModel::Email, QStringLiteral("x@a.example,y@a.example")));
        }
    }
    expectMirrored();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(grid.cell(1, RecordGridModel::Email), QStringLiteral("x@a.example,y@a.example"));
    EXPECT_TRUE(grid.cell(2, RecordGridModel::Email).isEmpty());
    EXPECT_EQ(grid.cell(3, RecordGridModel::Email), QStringLiteral("x@a.example,y@a.example"));
    EXPECT_EQ(grid.cell(3, RecordGridModel::Title), QStringLiteral("c"));

    // A shorter row write leaves the columns beyond it as they were.
    ASSERT_TRUE(grid.setRow(2, {QStringLiteral("2"), QStringLiteral("b2")}));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Title), QStringLiteral("b2"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Website), QStringLiteral("http://b.example"));
}

// The mail-domain check reaches the e-mail cells of the website's rows that still show the addresses checked, as
// their tooltip; new addresses in a cell drop it.
TEST_F(RecordGridModelTest, EmailVerdictsBecomeTheEmailTooltipUntilTheAddressesChange)
{
    int shown = 0;
    fill(shown, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QString site = QStringLiteral("http://a.example");
    const QString two = QStringLiteral("info@a.example ; x@gone.example");
    for (int row : {1, 2, 3})
        ASSERT_TRUE(grid.setCell(row, RecordGridModel::Website, site));
    ASSERT_TRUE(grid.setCell(1, RecordGridModel::Email, two));
    ASSERT_TRUE(grid.setCell(2, RecordGridModel::Email, two));
    ASSERT_TRUE(grid.setCell(3, RecordGridModel::Email, QStringLiteral("other@a.example")));
    const auto tip = [this](int gridRow) {
        return grid.data(grid.index(gridRow - 1, RecordGridModel::Email), Qt::ToolTipRole).toString();
    };

    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(grid.setEmailVerdict(site, two, QStringLiteral("可投递 ; 域名不存在"), QStringLiteral("角色邮箱 ; 无")), 2);
    EXPECT_EQ(changed.count(), 2);
    const QString want = QStringLiteral("info@a.example：可投递（角色邮箱）\nx@gone.example：域名不存在");
    EXPECT_EQ(tip(1), want);
    EXPECT_EQ(tip(2), want);
    EXPECT_EQ(tip(3), QString()) << "a row showing other addresses";
    EXPECT_EQ(grid.data(grid.index(0, RecordGridModel::Title), Qt::ToolTipRole).toString(), QString());

    ASSERT_TRUE(grid.setCell(1, RecordGridModel::Email, two)); // the same text again keeps it
    EXPECT_EQ(tip(1), want);
    ASSERT_TRUE(grid.setCell(1, RecordGridModel::Email, QStringLiteral("new@a.example")));
    EXPECT_EQ(tip(1), QString());
    EXPECT_EQ(tip(2), want);
    expectMirrored();
}

// A place's further values: rating and review count in their columns (a missing one stays empty, never 0), the
// rest in the title's tooltip.
TEST_F(RecordGridModelTest, PlaceValuesFillRatingReviewsAndTheTitleTooltip)
{
    struct Case
    {
        const char* what;
        PlaceExtras extras;
        const char *rating, *reviews, *tooltip;
    };
    PlaceExtras full;
    full.rating = 4.5;
    full.reviewCount = 1287;
    full.latitude = 52.520006599999995;
    full.longitude = 13.404954;
    full.categories = QStringList{QStringLiteral("牙医"), QStringLiteral("Οδοντίατρος")};
    full.openStatus = QStringLiteral("Open ⋅ Closes 6 PM");
    full.query = QStringLiteral("dentist Berlin");
    PlaceExtras noReviews;
    noReviews.rating = 5.0;
    PlaceExtras zeroReviews;
    zeroReviews.reviewCount = 0;
    const Case cases[] = {
        {"everything", full, "4.5", "1287",
         "类别：牙医, Οδοντίατρος\n坐标：52.5200066, 13.4049540\n营业状态：Open ⋅ Closes 6 PM\n搜索词：dentist Berlin"},
        {"rating without reviews", noReviews, "5.0", "", ""},
        {"a real zero is shown", zeroReviews, "", "0", ""},
        {"nothing", PlaceExtras{}, "", "", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(grid.setRow(1, {QStringLiteral("1"), QStringLiteral("t")}, c.extras)) << c.what;
        EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QString::fromUtf8(c.rating)) << c.what;
        EXPECT_EQ(grid.cell(1, RecordGridModel::Reviews), QString::fromUtf8(c.reviews)) << c.what;
        const QVariant tip = grid.data(grid.index(0, RecordGridModel::Title), Qt::ToolTipRole);
        EXPECT_EQ(tip.toString(), QString::fromUtf8(c.tooltip)) << c.what;
        EXPECT_EQ(tip.isValid(), *c.tooltip != 0) << c.what;
    }
}

TEST_F(RecordGridModelTest, WritesOutsideTheDataRowsChangeNothing)
{
    struct Case
    {
        int row;
        int column;
    };
    const Case cases[] = {{0, 1}, {2, 1}, {-1, 1}, {1, 10}, {1, -1}};
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    for (const Case& c : cases) {
        EXPECT_FALSE(grid.setCell(c.row, c.column, QStringLiteral("x"))) << c.row << "," << c.column;
        EXPECT_TRUE(grid.cell(c.row, c.column).isEmpty());
    }
    EXPECT_FALSE(grid.setRow(1, QStringList(8, QStringLiteral("too many"))));
    EXPECT_FALSE(grid.setRow(2, {QStringLiteral("1")}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(grid.gridRowCount(), 2);
}

TEST_F(RecordGridModelTest, ClearLeavesHeaderAndOneEmptyRow)
{
    int shown = 0;
    fill(shown, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    QSignalSpy reset(&grid, &QAbstractItemModel::modelReset);
    grid.clear();
    expectMirrored();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(grid.gridRowCount(), 2);
    for (int column = 0; column < RecordGridModel::ColumnCount; ++column)
        EXPECT_TRUE(grid.cell(1, column).isEmpty()) << column;

    // Filling starts over in the placeholder.
    shown = 0;
    fill(shown, {QStringLiteral("again")});
    EXPECT_EQ(grid.gridRowCount(), 2);
}

// The main window's sequence on a real store: restore, clear, restore again, with e-mails already found.
TEST_F(RecordGridModelTest, RestoredFromTheStoreClearedAndRestoredAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DBconn store(dir.filePath(QStringLiteral("dwz.db")));
    store.initDB();
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(store.addRow(QStringLiteral("Company %1").arg(i), QStringLiteral("55%1").arg(i),
                                 QStringLiteral("http://c%1.example").arg(i), QStringLiteral("Street %1").arg(i),
                                 QStringLiteral("L"), DedupeRule::SameTitleAndAddress));
    store.updateEmail(QStringLiteral("info@c2.example"), QStringLiteral("http://c2.example"));

    int shown = 0;
    store.recoverData(0, 5000, grid, shown);
    expectMirrored();
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(grid.gridRowCount(), 4);
    EXPECT_EQ(grid.cell(2, RecordGridModel::Email), QStringLiteral("info@c2.example"));

    grid.clear();
    shown = 0;
    store.recoverData(1, 5000, grid, shown);
    expectMirrored();
    EXPECT_EQ(grid.gridRowCount(), 3);
    EXPECT_EQ(grid.cell(1, RecordGridModel::Number), QStringLiteral("1"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("Company 2"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Address), QStringLiteral("Street 3"));
}

} // namespace
