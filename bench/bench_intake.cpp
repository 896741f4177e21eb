// Record intake: the duplicate test against the grid through the index, against the literal scan of every grid
// row, as the grid grows; and whole intake (filters, duplicate test, store, grid row) of 20 000 listings into a
// grid already holding 5000 rows and a store of 100 000 records, both ways. Then the cost of the side table:
// the intake of listings with all their place values against the intake as it was before the side table
// (the record alone, in its own statement, into a file without side table).
//
// Run a Release build: scripts/bench intake
#include "core/base/MyFunction.h"
#include "core/store/storedText.h"
#include "core/collect/gridDuplicateIndex.h"
#include "core/collect/recordIntake.h"
#include "core/store/DBconn.h"
#include "core/store/extrasTable.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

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
// Every value a reply can give, as long as real ones.
PlaceExtras extras(qint64 n)
{
    PlaceExtras e;
    e.rating = 3.0 + static_cast<double>(n % 21) / 10.0;
    e.reviewCount = n % 1500;
    e.latitude = 22.2793278 + static_cast<double>(n % 10007) * 1e-6;
    e.longitude = 114.1628131 - static_cast<double>(n % 9973) * 1e-6;
    e.dataId = QStringLiteral("0x3404007c2b1f6a4d:0x%1").arg(n * 2654435761 % 0xffffffffffLL, 0, 16);
    e.placeId = QStringLiteral("ChIJ%1Kx9lTqBAzQRz7Yc").arg(n * 7919, 10, 36, QLatin1Char('0'));
    e.categories = {QStringLiteral("Trading company"), QStringLiteral("Wholesaler")};
    e.priceRange = QStringLiteral("$$");
    e.openStatus = QStringLiteral("Open ⋅ Closes 6 PM");
    e.timeZone = QStringLiteral("Asia/Hong_Kong");
    e.phoneInternational = QStringLiteral("+85221234567");
    e.query = QStringLiteral("trading company hong kong");
    return e;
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
// With side rows, every stored record has one with all its place values; without, the file has only ditudata.
enum class Layout
{
    SideRows,
    RecordsOnly
};

struct Session
{
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DBconn> store;
    RecordGridModel grid;
    std::unique_ptr<GridDuplicateIndex> index;
    int shownRowCount = 0;

    explicit Session(Layout layout = Layout::SideRows)
    {
        path = dir.filePath(QStringLiteral("dwz.db"));
        {
            sqlite::Database db(path);
            db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            db.exec(DBconn::createTableSql);
            if (layout == Layout::SideRows)
                for (const QString& statement : extrasTable::createStatements())
                    db.exec(statement);
            db.exec(QStringLiteral("BEGIN"));
            sqlite::Statement insert = db.prepare(
                QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
            std::optional<sqlite::Statement> side;
            if (layout == Layout::SideRows)
                side.emplace(db, QStringLiteral("INSERT INTO ditudata_extra(id,rating,review_count,latitude,longitude,"
                                                "data_id,place_id,categories,price_range,open_status,time_zone,"
                                                "phone_intl,query,first_stored) VALUES(?1,?2,?3,?4,?5,?6,?7,"
                                                "'[\"Trading company\",\"Wholesaler\"]',?8,?9,?10,?11,?12,"
                                                "'2026-01-01T00:00:00Z')"));
            for (qint64 n = 1; n <= 100000; ++n) {
                insert.reset();
                insert.bind(1, storedText::toBase64Text(title(n)))
                    .bind(2, QStringLiteral("1"))
                    .bind(3, site(n))
                    .bind(4, storedText::toBase64Text(address(n)))
                    .bind(5, QStringLiteral("L"));
                insert.run();
                if (side) {
                    const PlaceExtras e = extras(n);
                    side->reset();
                    side->bind(1, n)
                        .bindReal(2, *e.rating)
                        .bind(3, *e.reviewCount)
                        .bindReal(4, *e.latitude)
                        .bindReal(5, *e.longitude)
                        .bind(6, e.dataId)
                        .bind(7, e.placeId)
                        .bind(8, e.priceRange)
                        .bind(9, e.openStatus)
                        .bind(10, e.timeZone)
                        .bind(11, e.phoneInternational)
                        .bind(12, e.query);
                    side->run();
                }
            }
            db.exec(QStringLiteral("COMMIT"));
        }
        index = std::make_unique<GridDuplicateIndex>(grid);
        if (layout == Layout::RecordsOnly) {
            fillGrid(grid, 5000); // the same rows recoverData shows, without creating the side table
            shownRowCount = 5000;
            return;
        }
        store = std::make_unique<DBconn>(path);
        store->initDB();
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
        intake.addRowToTable(view, title(k), QStringLiteral("1"), site(k), address(k), QStringLiteral("L"), extras(k));
        ++n;
    }
    state.counters["grid_rows_after"] = s.grid.gridRowCount() - 1;
}
BENCHMARK(BM_intake_indexed)->Iterations(kListings)->Unit(benchmark::kMicrosecond);

// The same listings taken as intake took them before the side table: the same steps (trimming, the index, the
// store's duplicate test, the grid row, the counter), the record alone in its own statement under the store's
// settings, the place values dropped. Building the listings' values is timed as above.
void BM_intake_withoutSideTable(benchmark::State& state)
{
    Session s(Layout::RecordsOnly);
    sqlite::Database db(s.path);
    db.setBusyTimeout(1000);
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_url ON ditudata(url)"));
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_title_address ON ditudata(title,address)"));
    sqlite::Statement insert =
        db.prepare(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) SELECT ?1,?2,?3,?4,?5 "
                                  "WHERE NOT EXISTS(SELECT 1 FROM ditudata WHERE title=?1 AND address=?4)"));
    QString counterText = QStringLiteral("0");
    qint64 n = 200000;
    for (auto _ : state) {
        const qint64 k = n % 4 == 0 ? (n % 5000) + 1 : n;
        ++n;
        const QString rawTitle = title(k), rawAddress = address(k), rawSite = site(k);
        const PlaceExtras dropped = extras(k);
        benchmark::DoNotOptimize(dropped);
        const QString t = MyFunction::trimControls(rawTitle), a = MyFunction::trimControls(rawAddress);
        const QString phone = MyFunction::trimControls(QStringLiteral("1")), url = MyFunction::trimControls(rawSite);
        const int counter = counterText.toInt();
        if (s.index->hasTitleAndAddress(t, a))
            continue;
        insert.reset();
        insert.bind(1, storedText::toBase64Text(MyFunction::stripQuotes(rawTitle)))
            .bind(2, phone)
            .bind(3, url)
            .bind(4, storedText::toBase64Text(MyFunction::stripQuotes(rawAddress)))
            .bind(5, QStringLiteral("L"));
        insert.run();
        insert.reset();
        if (db.changes() != 1)
            continue;
        ++s.shownRowCount;
        if (s.grid.gridRowCount() <= s.shownRowCount)
            s.grid.appendGridRow();
        s.grid.setRow(s.shownRowCount, {QString::number(s.shownRowCount), t, QStringLiteral("L"), phone, url, a});
        counterText = QString::number(counter + 1);
    }
    state.counters["grid_rows_after"] = s.grid.gridRowCount() - 1;
}
BENCHMARK(BM_intake_withoutSideTable)->Iterations(kListings)->Unit(benchmark::kMicrosecond);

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
