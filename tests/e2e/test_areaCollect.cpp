// corvid-collect --area over the simulator's world (today's page: consent wall, results feed, answers by the
// viewport the search carries): every place inside found, bad areas refused before anything is touched, a sweep
// killed mid-way that the next run finishes as one clean run would, two machines sharing one area's cells.
#include "core/base/MyFunction.h"
#include "core/store/recordReader.h"
#include "core/store/sqliteDb.h"
#include "mapsimService.h"
#include "support/PgServer.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

using Key = std::pair<QString, QString>;

// About 4.4 x 4.5 km; the world a little larger, so places lie outside the area as well.
const QString kArea = QStringLiteral("37.95,23.70,37.99,23.75");
// The same bounds as kArea, kept apart for truthInside's inclusive test, so changing kArea means
// changing these too.
constexpr double kMinLat = 37.95, kMinLng = 23.70, kMaxLat = 37.99, kMaxLng = 23.75;

// Each test gets its own simulated map service on a free loopback port and runs corvid-collect as
// a child process against it, with the working folder as its current directory.
class AreaCollect : public ::testing::Test
{
protected:
    // exitCode is -1 when the process did not exit normally; summary is the last line of standard
    // output.
    struct Finished
    {
        int exitCode = -1;
        QString out, err;
        QString summary() const { return out.trimmed().section(QLatin1Char('\n'), -1); }
    };

    // The page library is copied into libs/ of the working folder the program is started in.
    void SetUp() override
    {
        ASSERT_TRUE(workingDir.isValid());
        ASSERT_TRUE(QDir(workingDir.path()).mkpath(QStringLiteral("libs")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"),
                                workingDir.filePath(QStringLiteral("libs/jqlite"))));
        // The default file store; tests may pass other stores to launch instead.
        db = workingDir.filePath(QStringLiteral("area.db"));
        mapsim::ServiceOptions options;
        options.page = mapsim::PageKind::Today;
        // The world's box reaches 0.005° past each edge of kArea, so there are places outside the
        // area that a sweep must not count as inside.
        options.world = std::make_shared<const mapsim::World>(1800, 5, mapsim::GeoBox{37.945, 23.695, 37.995, 23.755},
                                                              mapsim::WorldShape::City);
        world = options.world;
        http.new_task_queue = [] { return new httplib::ThreadPool(48); };
        const int port = http.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // The service registers its routes on the bound server before the listener thread starts,
        // so the first request already finds them.
        service = std::make_unique<mapsim::Service>(http, port, options);
        // Serves until TearDown stops the server.
        listener = std::thread([this] { http.listen_after_bind(); });
    }
    void TearDown() override
    {
        // stop makes listen_after_bind return, so the join below cannot wait forever.
        http.stop();
        if (listener.joinable())
            listener.join();
    }

    // Starts the program against the simulator, with the store given by `--db` after the caller's
    // arguments.
    void launch(QProcess& process, const QStringList& args, const QString& store) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These two variables point the program's map page and search requests at the simulator.
        env.insert(QStringLiteral("CORVID_MAP_URL"), service->mapUrl());
        env.insert(QStringLiteral("CORVID_SEARCH_MATCH"), service->searchMatch());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        // The test's own proxy variables are dropped, since readSessionProxy takes the first
        // non-empty one of these and would send loopback requests through it.
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QLatin1String(proxy));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingDir.path());
        // The QStringList copy leaves the caller's `args` unchanged.
        process.start(QStringLiteral(CORVID_COLLECT_EXE), QStringList(args) << QStringLiteral("--db") << store);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    static Finished finish(QProcess& process)
    {
        // On timeout the expectation fails, but whatever output exists is still read and returned.
        EXPECT_TRUE(process.waitForFinished(240000)) << "corvid-collect did not end";
        Finished f;
        f.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        f.out = QString::fromUtf8(process.readAllStandardOutput());
        f.err = QString::fromUtf8(process.readAllStandardError());
        return f;
    }

    Finished collect(const QStringList& args, const QString& store)
    {
        QProcess process;
        launch(process, args, store);
        return finish(process);
    }

    // The standard sweep of kArea for cafe with no delay and quiet output; `more` is appended,
    // e.g. sweep({"--max-pages", "1"}).
    static QStringList sweep(const QStringList& more = {})
    {
        return QStringList{QStringLiteral("--area"), kArea, QStringLiteral("cafe"), QStringLiteral("--delay"),
                           QStringLiteral("0"), QStringLiteral("--quiet")} +
               more;
    }

    // Place ids of the category's places inside the area: the truth.
    std::set<QString> truthInside() const
    {
        // The bounds are inclusive: a place exactly on an edge counts as inside.
        std::set<QString> ids;
        // The place id comes from the same listing extras that stored records carry, so truth and
        // found ids compare directly.
        for (const auto* p : world->truth(QStringLiteral("cafe")))
            if (p->lat >= kMinLat && p->lat <= kMaxLat && p->lng >= kMinLng && p->lng <= kMaxLng)
                ids.insert(world->listing(*p, service->siteBase()).extras.placeId);
        return ids;
    }

    // Collects (title, address) keys; a duplicate key fails the test but reading goes on, and
    // `placeIds` is filled only when given.
    static std::set<Key> records(const QString& store, std::set<QString>* placeIds = nullptr)
    {
        std::set<Key> keys;
        RecordReader reader(store);
        StoredRecord r;
        while (reader.next(r)) {
            // insert's second member is false when the key was already present.
            EXPECT_TRUE(keys.insert({r.title, r.address}).second) << "stored twice: " << r.title.toStdString();
            if (placeIds)
                placeIds->insert(r.extras.placeId);
        }
        return keys;
    }

    // cell → state of the file store's cells
    static std::map<QString, QString> cellStates(const QString& store)
    {
        // Reads the batch_cell table directly, so this works for a file store only.
        std::map<QString, QString> out;
        sqlite::Database file(store);
        sqlite::Statement select(file, QStringLiteral("SELECT cell, state FROM batch_cell WHERE query = 'cafe'"));
        while (select.step())
            out[select.text(0)] = select.text(1);
        return out;
    }

    QTemporaryDir workingDir;
    QString db;
    httplib::Server http;
    std::thread listener;
    std::unique_ptr<mapsim::Service> service;
    std::shared_ptr<const mapsim::World> world;
};

TEST_F(AreaCollect, TheSweepFindsEveryPlaceInsideAndSaysSo)
{
    const Finished run = collect(sweep(), db);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::set<QString> found;
    records(db, &found);
    const std::set<QString> truth = truthInside();
    // With this few places, a single search would never fill a cell, and no split would be
    // exercised.
    ASSERT_GT(truth.size(), 200u) << "the world's centre holds more than one search shows";
    // missing counts true places not stored; inside counts stored places that lie in the area,
    // leaving out those found outside it.
    int missing = 0, inside = 0;
    for (const QString& id : truth)
        missing += found.count(id) ? 0 : 1;
    for (const QString& id : found)
        inside += truth.count(id) ? 1 : 0;
    // Integer division: 250 true places allow at most 2 missing.
    EXPECT_LE(missing, int(truth.size() / 100)) << "coverage under 99%";

    // The summary's cells, splits and listings inside, as the store holds them.
    const std::map<QString, QString> cells = cellStates(db);
    // A "full" cell counts both as searched and as a split; "finished" counts only as searched;
    // "split" counts only as a split.
    int searched = 0, splits = 0;
    for (const auto& [cell, state] : cells) {
        // After a complete sweep no cell may remain pending or running.
        EXPECT_TRUE(state == QLatin1String("finished") || state == QLatin1String("full") || state == QLatin1String("split"))
            << cell.toStdString() << " " << state.toStdString();
        searched += state == QLatin1String("finished") || state == QLatin1String("full") ? 1 : 0;
        splits += state == QLatin1String("full") || state == QLatin1String("split") ? 1 : 0;
    }
    EXPECT_GT(splits, 0);
    // The summary's last fields must match the store exactly, e.g. ", cells 40, splits 9, inside
    // 260".
    EXPECT_TRUE(run.summary().endsWith(QStringLiteral(", cells %1, splits %2, inside %3").arg(searched).arg(splits).arg(inside)))
        << run.summary().toStdString();
    // Each cell's result pages were asked for once, each at the viewport of its own cell.
    for (const auto& [where, n] : service->viewportRefetches())
        EXPECT_EQ(n, 1) << where;
    // The consent wall is answered with reject exactly once over the whole run.
    EXPECT_EQ(service->consentChoices("reject"), 1);

    // Run again: nothing is left to search.
    const auto before = service->viewportRefetches().size();
    // A second run on the same store requests no new viewport pages and reports no pages and
    // nothing stored.
    const Finished again = collect(sweep(), db);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(service->viewportRefetches().size(), before);
    EXPECT_TRUE(again.summary().startsWith(QStringLiteral("queries 1, pages 0, stored 0"))) << again.summary().toStdString();
}

// Every bad input must end with exit code 2 and a message naming the reason, whether the store
// exists or not.
TEST_F(AreaCollect, BadInputEndsWithTwoAndTheReasonAndTouchesNoStore)
{
    struct Case
    {
        QStringList args;
        const char* says;
    };
    // A one-line locations file, so that --locations is refused for its combination with --area
    // and not for a missing file.
    QFile locations(workingDir.filePath(QStringLiteral("places.txt")));
    ASSERT_TRUE(locations.open(QIODevice::WriteOnly));
    locations.write("Athens\n");
    locations.close();
    // In order: wrong separators, latitude past 90, longitude past 180, minimum not below maximum,
    // radius 0, crossing the 180° line, an area too large for the default cell limit, an explicit
    // --max-cells too small, --locations with --area, and no query.
    const Case cases[] = {
        {{QStringLiteral("--area"), QStringLiteral("37.9;23.6;38;23.7"), QStringLiteral("cafe")}, "takes MINLAT"},
        {{QStringLiteral("--area"), QStringLiteral("91,23.6,92,23.7"), QStringLiteral("cafe")}, "off the globe"},
        {{QStringLiteral("--area"), QStringLiteral("37.9,181,38,182"), QStringLiteral("cafe")}, "off the globe"},
        {{QStringLiteral("--area"), QStringLiteral("38,23.6,37.9,23.7"), QStringLiteral("cafe")}, "not below"},
        {{QStringLiteral("--area"), QStringLiteral("37.98,23.72,0"), QStringLiteral("cafe")}, "radius"},
        {{QStringLiteral("--area"), QStringLiteral("10,179,11,-179"), QStringLiteral("cafe")}, "180° line"},
        {{QStringLiteral("--area"), QStringLiteral("30,-10,60,30"), QStringLiteral("cafe")}, "--max-cells"},
        {{QStringLiteral("--area"), kArea, QStringLiteral("--max-cells"), QStringLiteral("100"), QStringLiteral("cafe")}, "--max-cells"},
        {{QStringLiteral("--area"), kArea, QStringLiteral("--locations"), locations.fileName(), QStringLiteral("cafe")}, "--locations"},
        {{QStringLiteral("--area"), kArea}, "no query"},
    };
    // A store that exists already stays as it was, byte for byte; one that does not is not made.
    const Finished first = collect(sweep({QStringLiteral("--max-pages"), QStringLiteral("1")}), db);
    // A first small run creates the store, so there is an existing file whose bytes can be
    // compared.
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const QString fresh = workingDir.filePath(QStringLiteral("fresh.db"));
    // Each case runs against both the existing store and the not-yet-existing one.
    for (const Case& c : cases) {
        for (const QString& store : {db, fresh}) {
            const Finished f = collect(c.args, store);
            EXPECT_EQ(f.exitCode, 2) << c.says;
            EXPECT_TRUE(f.err.contains(QString::fromUtf8(c.says))) << f.err.toStdString();
        }
        // A refused run must not create the fresh store.
        EXPECT_FALSE(QFileInfo::exists(fresh)) << c.says;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The existing store must be unchanged byte for byte after each refused run.
        EXPECT_EQ(file.readAll(), bytes) << c.says;
        file.close();
    }
}

// A sweep killed with SIGKILL is resumed by a second run, which must leave the store as a single
// uninterrupted run would.
TEST_F(AreaCollect, ARunKilledMidSweepIsFinishedByTheNextAsOneCleanRun)
{
    const QString clean = workingDir.filePath(QStringLiteral("clean.db"));
    // The same arguments serve both stores, so clean.db is the reference the resumed store must
    // equal.
    const QStringList args = {QStringLiteral("--area"), kArea, QStringLiteral("cafe"), QStringLiteral("--delay"),
                              QStringLiteral("0"), QStringLiteral("--parallel"), QStringLiteral("1")};
    // The uninterrupted reference run on its own store.
    const Finished once = collect(args, clean);
    ASSERT_EQ(once.exitCode, 0) << once.err.toStdString();

    QProcess killed;
    launch(killed, args, db);
    QString err;
    // Reads standard error until 14 reported result pages have appeared, or until the process ends
    // on its own.
    while (err.count(QStringLiteral(" page ")) < 14 && killed.state() == QProcess::Running) {
        killed.waitForReadyRead(500);
        err += QString::fromUtf8(killed.readAllStandardError());
    }
    // A sweep that finished before the kill could not show resuming.
    ASSERT_EQ(killed.state(), QProcess::Running) << "the sweep ended before it could be killed";
    ::kill(pid_t(killed.processId()), SIGKILL);
    // Reaps the killed child before its store is read.
    killed.waitForFinished(10000);
    // Cells left pending or running show that the kill interrupted the sweep.
    int open = 0;
    for (const auto& [cell, state] : cellStates(db))
        open += state == QLatin1String("pending") || state == QLatin1String("running") ? 1 : 0;
    EXPECT_GT(open, 0) << "killed before the sweep was done";

    // The resumed run must succeed, and its records and cell states must equal the clean run's.
    const Finished rest = collect(args, db);
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    EXPECT_EQ(records(db), records(clean));
    EXPECT_EQ(cellStates(db), cellStates(clean));
}

// Two programs sweep the same area at once into one team store and must share its cells without
// overlap.
TEST_F(AreaCollect, TwoMachinesOnATeamStoreSearchEachCellOnce)
{
    PgServer pg;
    ASSERT_TRUE(pg.ok()) << pg.failure().toStdString();
    // The database connection string from PgServer; its failure is checked again after creation.
    const QString team = pg.database(QStringLiteral("area"));
    ASSERT_TRUE(pg.ok()) << pg.failure().toStdString();
    // Both are started before either is awaited, so the two sweeps run concurrently.
    QProcess a, b;
    launch(a, sweep(), team);
    launch(b, sweep(), team);
    const Finished fa = finish(a), fb = finish(b);
    ASSERT_EQ(fa.exitCode, 0) << fa.err.toStdString();
    ASSERT_EQ(fb.exitCode, 0) << fb.err.toStdString();
    // Every cell's pages asked for once, by one of the two.
    const auto asked = service->viewportRefetches();
    // A non-empty map keeps the once-each check below from passing vacuously.
    ASSERT_FALSE(asked.empty());
    for (const auto& [where, n] : asked)
        EXPECT_EQ(n, 1) << "asked twice: " << where;
    // Parses the pages count from a summary such as "queries 1, pages 12, stored ..." to give 12.
    const int pagesA = fa.summary().section(QStringLiteral("pages "), 1).section(QLatin1Char(','), 0, 0).toInt();
    const int pagesB = fb.summary().section(QStringLiteral("pages "), 1).section(QLatin1Char(','), 0, 0).toInt();
    // Each machine must have done part of the work.
    EXPECT_GT(pagesA, 0);
    EXPECT_GT(pagesB, 0);
    // Every viewport was asked for once, so the two page counts must add up to the number of
    // viewports asked for.
    EXPECT_EQ(pagesA + pagesB, int(asked.size()));
    std::set<QString> found;
    records(team, &found);
    int missing = 0;
    const std::set<QString> truth = truthInside();
    for (const QString& id : truth)
        missing += found.count(id) ? 0 : 1;
    // The shared store must meet the same 99% coverage as a single run.
    EXPECT_LE(missing, int(truth.size() / 100));
}

} // namespace
