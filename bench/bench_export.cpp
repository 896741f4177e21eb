// Export of 100 000 stored records (each with its place values in the side table) to each kind, against the
// floor of reading the same records from the store and decoding them without writing anything. At the end it prints
// each kind's time as a multiple of the floor measured in the same run.
#include "core/store/storedText.h"
#include "core/export/exporter.h"
#include "core/store/DBconn.h"
#include "core/store/extrasTable.h"
#include "core/store/recordReader.h"
#include "core/store/sqliteDb.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int recordCount = 100000;

struct Fixture
{
    QTemporaryDir dir;
    QString db;
    QString out;

    Fixture()
    {
        db = dir.filePath(QStringLiteral("dwz.db"));
        out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        DBconn(db).initDB();
        // Filled the way intake and the e-mail pass fill it, in one transaction so it takes a moment.
        sqlite::Database database(db);
        database.exec(QStringLiteral("BEGIN"));
        sqlite::Statement insert = database.prepare(QStringLiteral(
            "INSERT INTO ditudata(title,phone,url,address,xlabel,email,procedFlag) VALUES(?1,?2,?3,?4,?5,?6,?7)"));
        for (int i = 0; i < recordCount; ++i) {
            const bool visited = i % 2 == 0;
            insert.reset();
            insert.bind(1, storedText::toBase64Text(QStringLiteral("北京华联第%1超市有限公司 Branch %1").arg(i)))
                .bind(2, QStringLiteral("+86 10 %1").arg(65000000 + i % 40000))
                .bind(3, i % 5 == 0 ? QString() : QStringLiteral("http://www.shop%1.example.com/").arg(i % 60000))
                .bind(4, storedText::toBase64Text(
                             QStringLiteral("中国北京市朝阳区建国路%1号, 华联大厦%2层").arg(i).arg(i % 30)))
                .bind(5, i % 3 == 0 ? QStringLiteral("超市") : QStringLiteral("Restaurant, Cafe"))
                .bind(6, visited ? QStringLiteral("info@shop%1.example.com ; sales@shop%1.example.com").arg(i % 60000)
                                 : QString())
                .bind(7, visited ? QStringLiteral("1") : QString());
            insert.run();
        }
        // Every record's place values in the side table, as a search stores them: a tenth without rating and
        // reviews, a third with a price range.
        for (const QString& statement : extrasTable::createStatements())
            database.exec(statement);
        database.exec(QStringLiteral(
            "INSERT OR REPLACE INTO ditudata_extra(id, rating, review_count, latitude, longitude, data_id, place_id, "
            "categories, price_range, open_status, time_zone, phone_intl, query, first_stored) "
            "SELECT id, CASE WHEN id % 10 = 0 THEN NULL ELSE 1.0 + (id % 41) / 10.0 END, "
            "CASE WHEN id % 10 = 0 THEN NULL ELSE (id * 37) % 20000 END, "
            "39.9087243 + (id % 9973) / 1e6, 116.39748 - (id % 7919) / 1e6, "
            "printf('0x35f052e5%08x:0x9e2d4f1b%08x', id, id * 7), printf('ChIJ%08dAbCdEfGhIjKlMnOp', id), "
            "'[\"超市\",\"便利店\",\"Supermarket\"]', CASE WHEN id % 3 = 0 THEN '¥50–100' END, "
            "'营业中 ⋅ 22:00 关门', 'Asia/Shanghai', printf('+8610%08d', id), '北京 超市', "
            "strftime('%Y-%m-%dT%H:%M:%SZ', 1765602600 + id, 'unixepoch') FROM ditudata"));
        database.exec(QStringLiteral("COMMIT"));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_readFloor(benchmark::State& state)
{
    qint64 records = 0;
    for (auto _ : state) {
        RecordReader reader(fixture().db);
        StoredRecord r;
        records = 0;
        while (reader.next(r)) {
            benchmark::DoNotOptimize(r.title.constData());
            benchmark::DoNotOptimize(r.address.constData());
            ++records;
        }
    }
    if (records != recordCount)
        state.SkipWithError("wrong number of records");
    state.counters["records"] = static_cast<double>(records);
}

void BM_export(benchmark::State& state, Exporter::Kind kind)
{
    const QString target = QDir(fixture().out).filePath(QStringLiteral("export.") + Exporter::fileSuffix(kind));
    Exporter::Result result;
    for (auto _ : state)
        result = Exporter::exportRecords(fixture().db, kind, target, {});
    if (result.records != recordCount)
        state.SkipWithError("wrong number of records");
    state.counters["records"] = static_cast<double>(result.records);
    state.counters["written"] = static_cast<double>(result.written);
    state.counters["MB"] = static_cast<double>(QFileInfo(target).size()) / 1e6;
}

// In milliseconds, each for at least two seconds; CPU time is the process's, as the workbook deflates on a thread
// of its own.
void timing(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
}

BENCHMARK(BM_readFloor)->Apply(timing);
BENCHMARK_CAPTURE(BM_export, xlsx, Exporter::Kind::Excel)->Apply(timing);
BENCHMARK_CAPTURE(BM_export, csv, Exporter::Kind::Csv)->Apply(timing);
BENCHMARK_CAPTURE(BM_export, txt, Exporter::Kind::Text)->Apply(timing);
BENCHMARK_CAPTURE(BM_export, emails, Exporter::Kind::Emails)->Apply(timing);
BENCHMARK_CAPTURE(BM_export, websites, Exporter::Kind::Websites)->Apply(timing);
BENCHMARK_CAPTURE(BM_export, phones, Exporter::Kind::Phones)->Apply(timing);

// Keeps every run's times so the ratios to the floor can be printed at the end; of a repeated benchmark, the
// median of its repetitions.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            m_times[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        Times floor;
        for (const auto& [name, times] : m_times)
            if (name.rfind("BM_readFloor", 0) == 0)
                floor = times;
        if (floor.real <= 0 || floor.cpu <= 0)
            return;
        std::printf("\n%d records; floor (read + decode, nothing written): %.1f ms (CPU %.1f ms)\n", recordCount,
                    floor.real, floor.cpu);
        for (const auto& [name, times] : m_times) {
            if (name.rfind("BM_export/", 0) != 0)
                continue;
            const std::string kind = name.substr(10, name.find('/', 10) - 10);
            const double limit = kind == "xlsx" ? 4.0 : 2.0;
            const double ratio = times.real / floor.real;
            std::printf("  %-9s %8.1f ms  %5.2fx floor, CPU %5.2fx  (target %.0fx: %s)\n", kind.c_str(), times.real,
                        ratio, times.cpu / floor.cpu, limit, ratio <= limit ? "met" : "NOT met");
        }
    }

private:
    struct Times
    {
        double real = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fixture(); // built once, before anything is timed
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
