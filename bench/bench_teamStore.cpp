// The team store on a real PostgreSQL server of its own (as the tests start one):
//  - one insert with the duplicate test (the store's one-step insert) against a plain INSERT into the same table;
//  - listings stored per minute by 1 and by 4 corvid-collect processes running the same batch into one store
//    (the searches are shared by claims), over the simulated map service answering after 400–1200 ms.
#include "core/store/storedText.h"
#include "core/store/pgDb.h"
#include "core/store/pgStore.h"
#include "mapsimData.h"
#include "slowMapService.h"
#include "support/PgServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

PgServer* g_pg = nullptr;
QString g_base;
QString g_collect;
int g_databases = 0;

QString freshDatabase()
{
    // The counter makes each call name a new database (bench1, bench2, …), so every benchmark and
    // every collect iteration starts on an empty store.
    return g_pg->database(QStringLiteral("bench%1").arg(++g_databases));
}

QString hexKey(quint64 n)
{
    // Each step can be undone (xor with a right shift, then multiplying by an odd number mod
    // 2^64), so different n give different keys and no two rows share a title, URL or address.
    n += 0x9E3779B97F4A7C15ULL;
    n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ULL;
    return QString::number(n ^ (n >> 31), 16);
}

// range(0) records stored first.
void BM_teamAddRow(benchmark::State& state)
{
    const QString location = freshDatabase();
    PgStore store(location);
    store.initDB();
    quint64 n = 0;
    // Pre-fills range(0) rows so the timed inserts have to run the duplicate test against a table
    // that already holds them; n carries on afterwards, so timed rows never repeat a pre-filled
    // key.
    for (; n < static_cast<quint64>(state.range(0)); ++n)
        store.addRow(storedText::toBase64Text(QStringLiteral("Company %1").arg(hexKey(n))), QStringLiteral("+1 555"),
                     QStringLiteral("http://www.%1.example/").arg(hexKey(n)),
                     storedText::toBase64Text(QStringLiteral("%1 Harbour Road").arg(hexKey(n))), QStringLiteral("Shop"),
                     DedupeRule::SameTitleAndAddress, {});
    for (auto _ : state) {
        ++n;
        store.addRow(storedText::toBase64Text(QStringLiteral("Company %1").arg(hexKey(n))), QStringLiteral("+1 555"),
                     QStringLiteral("http://www.%1.example/").arg(hexKey(n)),
                     storedText::toBase64Text(QStringLiteral("%1 Harbour Road").arg(hexKey(n))), QStringLiteral("Shop"),
                     DedupeRule::SameTitleAndAddress, {});
    }
    // Each iteration stores exactly one row, so items per second is rows per second.
    state.SetItemsProcessed(state.iterations());
}

// The floor: a plain INSERT into the same table, over the same kind of connection.
void BM_teamPlainInsert(benchmark::State& state)
{
    const QString location = freshDatabase();
    {
        PgStore store(location);
        store.initDB();
    }
    pg::Connection c(location);
    quint64 n = 1ULL << 40;
    const QString insert = QStringLiteral("INSERT INTO ditudata(title, phone, url, address, xlabel) VALUES ($1, $2, $3, $4, $5)");
    // Pre-fills the same number of rows as BM_teamAddRow, so both benchmarks insert into a table
    // of equal size.
    for (qint64 i = 0; i < state.range(0); ++i, ++n)
        c.exec(insert, {storedText::toBase64Text(QStringLiteral("Company %1").arg(hexKey(n))), "+1 555",
                        QStringLiteral("http://www.%1.example/").arg(hexKey(n)),
                        storedText::toBase64Text(QStringLiteral("%1 Harbour Road").arg(hexKey(n))), "Shop"});
    for (auto _ : state) {
        ++n;
        c.exec(insert, {storedText::toBase64Text(QStringLiteral("Company %1").arg(hexKey(n))), "+1 555",
                        QStringLiteral("http://www.%1.example/").arg(hexKey(n)),
                        storedText::toBase64Text(QStringLiteral("%1 Harbour Road").arg(hexKey(n))), "Shop"});
    }
    state.SetItemsProcessed(state.iterations());
}

// The same batch of searches on range(0) processes at once, into one team store.
void BM_teamCollect(benchmark::State& state)
{
    QStringList queries;
    for (const char* q : {"dentist", "bakery", "florist", "plumber", "lawyer", "optician", "bookshop", "tailor",
                          "barber", "butcher", "jeweller", "locksmith", "baker", "cobbler", "dentist Berlin", "dentist Paris"})
        queries << QLatin1String(q);
    for (auto _ : state) {
        // A new database for each iteration, so the summed "stored" counts cover only this run's
        // listings.
        const QString location = freshDatabase();
        {
            PgStore store(location);
            store.initDB();
        }
        // Every process starts in this directory, which holds a copy of libs/jqlite from the
        // source tree.
        QTemporaryDir workingDir;
        QDir(workingDir.path()).mkpath(QStringLiteral("libs"));
        QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"), workingDir.filePath(QStringLiteral("libs/jqlite")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVID_MAP_URL"), g_base + QStringLiteral("/maps"));
        env.insert(QStringLiteral("CORVID_SEARCH_MATCH"), g_base.mid(7) + QStringLiteral("/search"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        std::vector<std::unique_ptr<QProcess>> processes;
        QElapsedTimer clock;
        // The clock starts before the first process is launched, so process start-up counts toward
        // the measured time.
        clock.start();
        // All processes are started before any is waited on, so they run concurrently against the
        // same store.
        for (int i = 0; i < state.range(0); ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(workingDir.path());
            p->start(g_collect, QStringList(queries) << QStringLiteral("--db") << location << QStringLiteral("--quiet"));
            processes.push_back(std::move(p));
        }
        int stored = 0;
        for (auto& p : processes) {
            // Waiting in turn still measures until the last process ends, because all of them were
            // already running; each wait allows up to ten minutes.
            p->waitForFinished(10 * 60 * 1000);
            if (p->exitCode() != 0) {
                state.SkipWithError("corvid-collect failed");
                return;
            }
            const QString summary = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
            // Takes the text after the first "stored " up to the next comma. For example, "…
            // stored 37, …" adds 37; a summary without "stored " adds 0.
            stored += summary.section(QStringLiteral("stored "), 1).section(QLatin1Char(','), 0, 0).toInt();
        }
        const double seconds = clock.elapsed() / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["listings"] = stored;
        // For example, 120 listings in 90 s gives 120 / 1.5 = 80 per minute.
        state.counters["listings_per_minute"] = stored / (seconds / 60.0);
    }
}

BENCHMARK(BM_teamAddRow)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_teamPlainInsert)->Arg(10000)->Unit(benchmark::kMicrosecond);
// One iteration per process count, timed by SetIterationTime rather than by the framework's own
// clock.
BENCHMARK(BM_teamCollect)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The server lives until main returns, so g_pg stays valid for every benchmark.
    PgServer pg;
    if (!pg.ok()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(pg.failure()));
        return 1;
    }
    g_pg = &pg;
    // The collector is expected one directory above this benchmark's executable.
    g_collect = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../corvid-collect"));

    // The map service is declared before the benchmarks run, so it answers the collectors for the
    // whole run; g_base carries its address to them.
    SlowMapService service;
    g_base = service.base();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
