// Cost of one record insert with de-duplication as the store grows, against the old way of
// storing (a connection per insert, no index, synchronous off) and against a plain insert
// without any duplicate test under the store's own durability settings: a search reply's listings
// in one commit (kReply of them) against plain inserts committed kReply at a time, and beside them
// one commit per listing against plain inserts committed one at a time. The stores are pre-filled
// with one bulk transaction of plain inserts (10k / 100k / 1M records), then opened as the program opens them;
// the first use of a connection, which reads the stored keys into memory, is measured apart (BM_StoreFirstUse).
//
// Run a Release build: bench_store --benchmark_min_time=1

#include "core/base/MyFunction.h"
#include "core/store/storedText.h"
#include "core/store/DBconn.h"
#include "core/store/sqliteDb.h"
#include "core/store/storedKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

namespace {

// A bijection on 64-bit numbers: distinct record numbers give distinct, well spread names, so new
// records land all over the indexes as real company names would.
quint64 spread(quint64 x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

struct Record
{
    QString title, phone, url, address, xlabel;
};

Record record(quint64 n)
{
    const QString key = QString::number(spread(n), 16);
    return {QStringLiteral("Company %1 Trading Ltd").arg(key), QStringLiteral("+1 555 %1").arg(n % 10000000),
            QStringLiteral("http://www.%1.example/").arg(key),
            QStringLiteral("%1 Harbour Road, District %2, Springfield").arg(key).arg(n % 97),
            QStringLiteral("Wholesaler")};
}

enum class Layout
{
    Store,
    PlainTable
};

// Pre-filled files, built once per size and layout, in one transaction each.
class Fixtures
{
public:
    static Fixtures& instance()
    {
        static Fixtures fixtures;
        return fixtures;
    }

    // `variant` keeps files apart that the benchmarks change differently (each rule's records).
    QString file(qint64 records, Layout layout, int variant = 0)
    {
        const auto key = std::make_tuple(records, layout, variant);
        auto found = m_files.find(key);
        if (found != m_files.end())
            return found->second;
        const QString path =
            m_dir.filePath(QStringLiteral("dwz-%1-%2-%3.db").arg(records).arg(static_cast<int>(layout)).arg(variant));
        {
            sqlite::Database db(path);
            db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            db.exec(DBconn::createTableSql);
            db.exec(QStringLiteral("BEGIN"));
            sqlite::Statement insert = db.prepare(
                QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
            for (qint64 n = 0; n < records; ++n) {
                const Record r = record(static_cast<quint64>(n));
                insert.reset();
                insert.bind(1, storedText::toBase64Text(r.title))
                    .bind(2, r.phone)
                    .bind(3, r.url)
                    .bind(4, storedText::toBase64Text(r.address))
                    .bind(5, r.xlabel);
                insert.run();
            }
            db.exec(QStringLiteral("COMMIT"));
        }
        if (layout == Layout::Store) {
            DBconn store(path); // adds the side table, as on first open of an older file
            store.initDB();
            // variant 1: a store used under the website rule, 2: under the title rule.
            if (variant > 0) {
                const Record r = record(nextRecord());
                store.addRow(r.title, r.phone, r.url, r.address, r.xlabel,
                             variant == 1 ? DedupeRule::SameWebsite : DedupeRule::SameTitleAndAddress);
            }
        }
        m_files.emplace(key, path);
        return path;
    }

    // A next record number no fixture has used.
    quint64 nextRecord() { return m_next++; }

private:
    QTemporaryDir m_dir;
    std::map<std::tuple<qint64, Layout, int>, QString> m_files;
    quint64 m_next = 1ULL << 40;
};

DedupeRule ruleOf(const benchmark::State& state)
{
    return state.range(1) == 0 ? DedupeRule::SameWebsite : DedupeRule::SameTitleAndAddress;
}

// The store's first use on a connection reads the stored keys once (BM_StoreFirstUse measures that); the program
// keeps its connection open, so the steady cost is measured after it.
void firstUse(DBconn& store, DedupeRule rule)
{
    const Record r = record(Fixtures::instance().nextRecord());
    store.addRow(r.title, r.phone, r.url, r.address, r.xlabel, rule);
}

// The store as built: one connection, WAL, synchronous NORMAL, duplicate tests against the stored keys.
void BM_StoreAddRow(benchmark::State& state)
{
    const QString path = Fixtures::instance().file(state.range(0), Layout::Store, 1 + static_cast<int>(state.range(1)));
    DBconn store(path);
    const DedupeRule rule = ruleOf(state);
    firstUse(store, rule);
    for (auto _ : state) {
        const Record r = record(Fixtures::instance().nextRecord());
        store.addRow(r.title, r.phone, r.url, r.address, r.xlabel, rule);
    }
    state.SetItemsProcessed(state.iterations());
}

// Listings per search reply: a full result page.
constexpr int kReply = 20;

// The store as the collection uses it: the listings of one reply in one commit.
void BM_StoreAddReply(benchmark::State& state)
{
    const QString path = Fixtures::instance().file(state.range(0), Layout::Store, 1 + static_cast<int>(state.range(1)));
    DBconn store(path);
    const DedupeRule rule = ruleOf(state);
    firstUse(store, rule);
    std::vector<ListingRow> rows(kReply);
    for (auto _ : state) {
        for (ListingRow& row : rows) {
            const Record r = record(Fixtures::instance().nextRecord());
            row = {r.title, r.phone, r.url, r.address, r.xlabel, {}};
        }
        benchmark::DoNotOptimize(store.addReply(rows, rule));
    }
    state.SetItemsProcessed(state.iterations() * kReply);
}

// The first reply of a connection reads the stored keys of its rule and the place ids whole: the time of that
// reading (the file opened as the store opens it) and keys_mb, the memory the keys in memory take.
void BM_StoreFirstUse(benchmark::State& state)
{
    const QString path = Fixtures::instance().file(state.range(0), Layout::Store, 1 + static_cast<int>(state.range(1)));
    const DedupeRule rule = ruleOf(state);
    double megabytes = 0;
    for (auto _ : state) {
        sqlite::Database db(path);
        db.exec(QStringLiteral("PRAGMA mmap_size=1073741824"));
        db.exec(QStringLiteral("PRAGMA cache_size=-32768"));
        StoredKeys keys(db);
        sqlite::Transaction transaction(db, sqlite::Transaction::Lock::Immediate);
        const auto start = std::chrono::steady_clock::now();
        keys.begin(rule);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        megabytes = static_cast<double>(keys.bytes()) / (1 << 20);
    }
    state.counters["keys_mb"] = megabytes;
    sqlite::Database db(path);
    sqlite::Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM ditudata"));
    state.counters["records"] = count.step() ? static_cast<double>(count.integer(0)) : 0;
}

// The old way: open and close per insert, synchronous off, rollback journal, the duplicate test
// as NOT EXISTS over a table without index.
void BM_LiteralAddRow(benchmark::State& state)
{
    QString path = Fixtures::instance().file(state.range(0), Layout::PlainTable);
    // The fixture is in WAL mode; the old program never was.
    {
        sqlite::Database db(path);
        db.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    }
    const QByteArray file = QFile::encodeName(path);
    const bool byWebsite = ruleOf(state) == DedupeRule::SameWebsite;
    const char* sql = byWebsite ? "INSERT INTO ditudata(title,phone,url,address,xlabel) SELECT ?1,?2,?3,?4,?5 "
                                  "WHERE NOT EXISTS(SELECT 1 FROM ditudata WHERE url=?3)"
                                : "INSERT INTO ditudata(title,phone,url,address,xlabel) SELECT ?1,?2,?3,?4,?5 "
                                  "WHERE NOT EXISTS(SELECT 1 FROM ditudata WHERE title=?1 AND address=?4)";
    for (auto _ : state) {
        const Record r = record(Fixtures::instance().nextRecord());
        const QByteArray title = storedText::toBase64Text(MyFunction::stripQuotes(r.title)).toUtf8();
        const QByteArray address = storedText::toBase64Text(MyFunction::stripQuotes(r.address)).toUtf8();
        const QByteArray phone = r.phone.toUtf8(), url = r.url.toUtf8(), xlabel = r.xlabel.toUtf8();
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, title.constData(), static_cast<int>(title.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, phone.constData(), static_cast<int>(phone.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, url.constData(), static_cast<int>(url.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, address.constData(), static_cast<int>(address.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, xlabel.constData(), static_cast<int>(xlabel.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations());
    {
        sqlite::Database db(path);
        db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    }
}

// The floor: a plain prepared INSERT into the table without extra indexes, no duplicate test, one connection,
// WAL with synchronous NORMAL. range(1) == 1: into the store's file as used under the title rule (with whatever
// index the store made there: none now).
void BM_FloorInsert(benchmark::State& state)
{
    const Layout layout = state.range(1) == 1 ? Layout::Store : Layout::PlainTable;
    // The indexed table is the store as used under the title rule.
    const QString path = Fixtures::instance().file(state.range(0), layout, state.range(1) == 1 ? 2 : 0);
    sqlite::Database db(path);
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sqlite::Statement insert =
        db.prepare(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
    for (auto _ : state) {
        const Record r = record(Fixtures::instance().nextRecord());
        // The same text work as the store does, so only the database part differs.
        const QString title = storedText::toBase64Text(MyFunction::stripQuotes(r.title));
        const QString address = storedText::toBase64Text(MyFunction::stripQuotes(r.address));
        insert.reset();
        insert.bind(1, title).bind(2, r.phone).bind(3, r.url).bind(4, address).bind(5, r.xlabel);
        insert.run();
    }
    insert.reset();
    state.SetItemsProcessed(state.iterations());
}

// The floor of a reply: kReply plain prepared INSERTs into the table without extra indexes in one transaction,
// with the same text work as the store does.
void BM_FloorInsertReply(benchmark::State& state)
{
    const QString path = Fixtures::instance().file(state.range(0), Layout::PlainTable);
    sqlite::Database db(path);
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sqlite::Statement insert =
        db.prepare(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
    for (auto _ : state) {
        sqlite::Transaction transaction(db, sqlite::Transaction::Lock::Immediate);
        for (int i = 0; i < kReply; ++i) {
            const Record r = record(Fixtures::instance().nextRecord());
            const QString title = storedText::toBase64Text(MyFunction::stripQuotes(r.title));
            const QString address = storedText::toBase64Text(MyFunction::stripQuotes(r.address));
            insert.reset();
            insert.bind(1, title).bind(2, r.phone).bind(3, r.url).bind(4, address).bind(5, r.xlabel);
            insert.run();
        }
        insert.reset();
        transaction.commit();
    }
    state.SetItemsProcessed(state.iterations() * kReply);
}

} // namespace

// First, while the files hold only what they were filled with (the others add records to them).
BENCHMARK(BM_StoreFirstUse)
    ->ArgNames({"stored", "byTitle"})
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAddReply)
    ->ArgNames({"stored", "byTitle"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorInsertReply)
    ->ArgNames({"stored"})
    ->Args({10000})
    ->Args({100000})
    ->Args({1000000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiteralAddRow)
    ->ArgNames({"stored", "byTitle"})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreAddRow)
    ->ArgNames({"stored", "byTitle"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorInsert)
    ->ArgNames({"stored", "indexed"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
