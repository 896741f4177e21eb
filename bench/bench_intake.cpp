// Record intake: the duplicate test against the grid through the index, against the literal scan of every grid
// row, as the grid grows; and whole intake (filters, duplicate test, store, grid row) of 20 000 listings into a
// grid already holding 5000 rows and a store of 100 000 records, both ways.
//
// Run a Release build: scripts/bench intake
#include "core/base/MyFunction.h"
#include "core/collect/gridDuplicateIndex.h"
#include "core/collect/recordIntake.h"
#include "core/store/DBlite.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString title(qint64 n)
{
    return QStringLiteral("Company %1 Trading Ltd").arg(n * 7919 % 1000003);
}
QString address(qint64 n)
{
    return QStringLiteral("%1 Harbour Road, District %2").arg(n).arg(n % 97);
}
QString site(qint64 n)
{
    return QStringLiteral("http://www.company%1.example").arg(n);
}

void fillGrid(RecordGridModel& grid, int rows)
{
    for (int n = 1; n <= rows; ++n) {
        if (grid.gridRowCount() <= n)
            grid.appendGridRow();
        grid.setRow(n, {QString::number(n), title(n), QStringLiteral("L"), QStringLiteral("1"), site(n), address(n)});
    }
}

// The duplicate test as the grid scan does it: every data row, in order.
bool scanTitleAndAddress(const RecordGridModel& grid, const QString& t, const QString& a)
{
    for (int row = 1; row < grid.gridRowCount(); ++row)
        if (grid.cell(row, RecordGridModel::Title) == t && grid.cell(row, RecordGridModel::Address) == a)
            return true;
    return false;
}

void BM_duplicateTest_index(benchmark::State& state)
{
    RecordGridModel grid;
    GridDuplicateIndex index(grid);
    fillGrid(grid, static_cast<int>(state.range(0)));
    qint64 n = 1 << 30;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.hasTitleAndAddress(title(n), address(n)));
        ++n;
    }
}
BENCHMARK(BM_duplicateTest_index)->Arg(1000)->Arg(5000)->Arg(25000);

void BM_duplicateTest_linearScan(benchmark::State& state)
{
    RecordGridModel grid;
    fillGrid(grid, static_cast<int>(state.range(0)));
    qint64 n = 1 << 30;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanTitleAndAddress(grid, title(n), address(n)));
        ++n;
    }
}
BENCHMARK(BM_duplicateTest_linearScan)->Arg(1000)->Arg(5000)->Arg(25000);

// A store of 100 000 records and a grid showing the first 5000, as after start-up.
struct Session
{
    QTemporaryDir dir;
    std::unique_ptr<DBconn> store;
    RecordGridModel grid;
    std::unique_ptr<GridDuplicateIndex> index;
    int shownRowCount = 0;

    Session()
    {
        const QString path = dir.filePath(QStringLiteral("dwz.db"));
        {
            sqlite::Database db(path);
            db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            db.exec(DBconn::createTableSql);
            db.exec(QStringLiteral("BEGIN"));
            sqlite::Statement insert = db.prepare(
                QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
            for (qint64 n = 1; n <= 100000; ++n) {
                insert.reset();
                insert.bind(1, MyFunction::toBase64Text(title(n)))
                    .bind(2, QStringLiteral("1"))
                    .bind(3, site(n))
                    .bind(4, MyFunction::toBase64Text(address(n)))
                    .bind(5, QStringLiteral("L"));
                insert.run();
            }
            db.exec(QStringLiteral("COMMIT"));
        }
        store = std::make_unique<DBconn>(path);
        store->initDB();
        index = std::make_unique<GridDuplicateIndex>(grid);
        store->recoverData(0, 5000, grid, shownRowCount);
    }
};

constexpr int kListings = 20000;

void BM_intake_indexed(benchmark::State& state)
{
    Session s;
    RecordIntake intake(s.grid, *s.index, *s.store, s.shownRowCount);
    IntakeView view;
    qint64 n = 200000;
    for (auto _ : state) {
        // Every fourth listing repeats one the grid shows, as search pages overlap.
        const qint64 k = n % 4 == 0 ? (n % 5000) + 1 : n;
        intake.addRowToTable(view, title(k), QStringLiteral("1"), site(k), address(k), QStringLiteral("L"));
        ++n;
    }
    state.counters["grid_rows_after"] = s.grid.gridRowCount() - 1;
}
BENCHMARK(BM_intake_indexed)->Iterations(kListings)->Unit(benchmark::kMicrosecond);

// The literal way: the same steps with the duplicate test scanning the grid.
void BM_intake_literalScan(benchmark::State& state)
{
    Session s;
    IntakeView view;
    qint64 n = 200000;
    for (auto _ : state) {
        const qint64 k = n % 4 == 0 ? (n % 5000) + 1 : n;
        const QString t = MyFunction::trimControls(title(k)), a = MyFunction::trimControls(address(k));
        ++n;
        if (scanTitleAndAddress(s.grid, t, a))
            continue;
        s.store->addRow(t, QStringLiteral("1"), site(k), a, QStringLiteral("L"), DedupeRule::SameTitleAndAddress);
        ++s.shownRowCount;
        if (s.grid.gridRowCount() <= s.shownRowCount)
            s.grid.appendGridRow();
        s.grid.setRow(s.shownRowCount,
                      {QString::number(s.shownRowCount), t, QStringLiteral("L"), QStringLiteral("1"), site(k), a});
    }
}
BENCHMARK(BM_intake_literalScan)->Iterations(kListings)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
