// A team's PostgreSQL store shared by several corvid-collect processes and the window: a real server of the
// test's own, the real programs.
#include "app/Corvid.h"
#include "core/store/storedText.h"
#include "core/Domain.h"
#include "core/store/batchQueries.h"
#include "core/store/pgStore.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"
#include "e2e/collectKit.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/mainWindow.h"
#include "support/PgServer.h"
#include "support/waitFor.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

using namespace collectTests;

class TeamStoreRuns : public CollectKit
{
protected:
    void SetUp() override
    {
        CollectKit::SetUp();
        ASSERT_TRUE(pg.ok()) << pg.failure().toStdString();
        db = pg.database(QStringLiteral("team"));
        ASSERT_TRUE(pg.ok()) << pg.failure().toStdString();
    }

    // Starts corvid-collect processes at once, one per query list, and waits for all.
    std::vector<Finished> collectAtOnce(const std::vector<QStringList>& lists, const QStringList& extra = {})
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QStringList& queries : lists) {
            processes.push_back(std::make_unique<QProcess>());
            launch(*processes.back(), QStringList(queries) << QStringLiteral("--db") << db << extra);
        }
        std::vector<Finished> out;
        for (auto& p : processes)
            out.push_back(finish(*p, 180000));
        return out;
    }

    // Websites for the e-mail pass: records of the farm's sites, none visited yet.
    void addFarmRecords(int count)
    {
        PgStore team(db);
        for (int k = 0; k < count; ++k)
            ASSERT_TRUE(team.addRow(storedText::toBase64Text(QStringLiteral("Company %1").arg(k)), {},
                                    server.url(QStringLiteral("/site/%1").arg(k)),
                                    storedText::toBase64Text(QStringLiteral("%1 Road").arg(k)), {},
                                    DedupeRule::SameTitleAndAddress, {}));
    }

    // Waits until the program has reported `count` lines holding `marker` (one a line without a terminal).
    static bool waitForLines(QProcess& process, const QString& marker, int count)
    {
        QString err;
        QElapsedTimer clock;
        clock.start();
        while (err.count(marker) < count && process.state() == QProcess::Running && clock.elapsed() < 120000) {
            process.waitForReadyRead(500);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.count(marker) >= count;
    }

    // What a run of searches or of the e-mail pass leaves in the store when it went right.
    struct Work
    {
        const char* what;
        QStringList args;
        int farmRecords;      // records with the farm's websites stored before the run
        const char* progress; // a line the run prints for each step it took
    };
    static std::vector<Work> works()
    {
        return {
            {"searches",
             {QStringLiteral("dentist"), QStringLiteral("bakery"), QStringLiteral("florist"),
              QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--delay"), QStringLiteral("300")},
             0,
             " page "},
            {"e-mail pass", {QStringLiteral("--emails-only")}, 30, "e-mail "},
        };
    }
    void expectWorkDone(const Work& work)
    {
        if (work.farmRecords == 0) {
            const QStringList queries = work.args.mid(0, 3);
            expectStoreHolds(expected(queries, DedupeRule::SameTitleAndAddress), DedupeRule::SameTitleAndAddress);
            return;
        }
        const std::vector<StoredRecord> records = stored();
        EXPECT_EQ(static_cast<int>(records.size()), work.farmRecords);
        for (const StoredRecord& r : records)
            EXPECT_EQ(r.email, farmAddress(r.url)) << r.url.toStdString();
    }

    PgServer pg;
};

// Four machines with overlapping batches: each search runs on one of them, each listing is stored once.
TEST_F(TeamStoreRuns, FourProcessesShareTheSearchesAndStoreEveryListingOnceUnderEachRule)
{
    const std::vector<QStringList> lists = {
        {QStringLiteral("dentist"), QStringLiteral("bakery")},
        {QStringLiteral("bakery"), QStringLiteral("florist")},
        {QStringLiteral("florist"), QStringLiteral("plumber")},
        {QStringLiteral("plumber"), QStringLiteral("dentist")},
    };
    const QStringList all = {QStringLiteral("dentist"), QStringLiteral("bakery"), QStringLiteral("florist"),
                             QStringLiteral("plumber")};
    for (const DedupeRule rule : {DedupeRule::SameTitleAndAddress, DedupeRule::SameWebsite}) {
        const bool byUrl = rule == DedupeRule::SameWebsite;
        SCOPED_TRACE(byUrl ? "website rule" : "title and address rule");
        if (byUrl) {
            db = pg.database(QStringLiteral("team_by_url"));
            std::lock_guard<std::mutex> lock(mutex);
            refetches.clear();
        }
        const auto runs = collectAtOnce(lists, {QStringLiteral("--delay"), QStringLiteral("300"), QStringLiteral("--dedup"),
                                                byUrl ? QStringLiteral("url") : QStringLiteral("title-address")});
        int stored = 0;
        for (const Finished& f : runs) {
            EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
            stored += f.summary().section(QStringLiteral("stored "), 1).section(QLatin1Char(','), 0, 0).toInt();
        }
        expectStoreHolds(expected(all, rule), rule);
        EXPECT_EQ(stored, static_cast<int>(expected(all, rule).size())) << "the summaries add up to the store";
        // No search ran on two machines: every result page was fetched once.
        const auto counts = refetchCounts();
        EXPECT_EQ(counts.size(), 20u);
        for (const auto& [page, n] : counts)
            EXPECT_EQ(n, 1) << page;
    }
}

TEST_F(TeamStoreRuns, ALocalStoreMovesInOnceWithItsAddresses)
{
    const QString local = workingDir.filePath(QStringLiteral("mine.db"));
    {
        DBconn store(local);
        store.initDB();
        for (int k = 0; k < 30; ++k) {
            PlaceExtras e;
            e.placeId = QStringLiteral("place-%1").arg(k);
            e.query = QStringLiteral("bakery");
            ASSERT_TRUE(store.addRow(QStringLiteral("O'Brien's Bakery %1").arg(k), QStringLiteral("+30 %1").arg(k),
                                     QStringLiteral("http://bakery%1.test").arg(k), QStringLiteral("%1 King's Rd").arg(k),
                                     QStringLiteral("Bakery"), DedupeRule::SameTitleAndAddress, e));
        }
        store.updateEmail(QStringLiteral("info@bakery3.test"), QStringLiteral("http://bakery3.test"));
        // Two more whose texts the team server would alter: an address with a NUL byte (it would be cut to "n"
        // and the record marked visited), a category that is not UTF-8.
        for (int k : {30, 31})
            ASSERT_TRUE(store.addRow(QStringLiteral("Odd %1").arg(k), {}, QStringLiteral("http://odd%1.test").arg(k),
                                     QStringLiteral("%1 Odd Rd").arg(k), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress));
    }
    {
        sqlite::Database raw(local);
        raw.exec(QStringLiteral("UPDATE ditudata SET email = CAST(X'6E006C40782E74657374' AS TEXT) WHERE url = 'http://odd30.test'"));
        raw.exec(QStringLiteral("UPDATE ditudata SET xlabel = CAST(X'436166E9' AS TEXT) WHERE url = 'http://odd31.test'"));
    }
    // The team store holds one of them already, found by a colleague.
    {
        PgStore team(db);
        PlaceExtras e;
        e.placeId = QStringLiteral("place-7");
        ASSERT_TRUE(team.addRow(storedText::toBase64Text(QStringLiteral("Bakery Seven")), {}, QStringLiteral("http://seven.test"),
                                storedText::toBase64Text(QStringLiteral("7 Kings Rd")), {}, DedupeRule::SameTitleAndAddress, e));
    }
    const auto import = [&] {
        QProcess process;
        launch(process, {QStringLiteral("--import-store"), local, QStringLiteral("--db"), db});
        return finish(process, 60000);
    };
    const Finished first = import();
    EXPECT_EQ(first.exitCode, 1) << first.err.toStdString(); // not everything went in
    EXPECT_EQ(first.summary(), QStringLiteral("imported 29, duplicates 1, refused 2"));
    EXPECT_TRUE(first.err.contains(QStringLiteral("record 31 not imported: its email holds a NUL byte"))) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QStringLiteral("record 32 not imported: its category is not UTF-8 text"))) << first.err.toStdString();
    const Finished again = import();
    EXPECT_EQ(again.summary(), QStringLiteral("imported 0, duplicates 30, refused 2"));
    int withAddress = 0;
    for (const StoredRecord& r : stored()) {
        if (r.url == QLatin1String("http://bakery3.test")) {
            EXPECT_EQ(r.email, QStringLiteral("info@bakery3.test"));
            ++withAddress;
        }
        if (r.url.startsWith(QLatin1String("http://bakery"))) {
            EXPECT_TRUE(r.title.startsWith(QLatin1String("OBriens Bakery"))) << r.title.toStdString();
            EXPECT_EQ(r.extras.query, QStringLiteral("bakery"));
            EXPECT_TRUE(r.extras.firstStored.isValid());
        }
    }
    EXPECT_EQ(withAddress, 1);
    EXPECT_EQ(stored().size(), 30u);
    // A visited website is not taken again by the e-mail pass.
    PgStore team(db);
    QString url;
    int taken = 0;
    while (!(url = team.peakOneUrl({})).isEmpty()) {
        EXPECT_NE(url, QStringLiteral("http://bakery3.test"));
        ++taken;
    }
    EXPECT_EQ(taken, 29);
}

// A password given on the command line is blanked there at once (any local user can read a command line), with
// one warning that names the other ways.
TEST_F(TeamStoreRuns, APasswordOnTheCommandLineIsBlankedThereAndWarnedOfOnce)
{
    ASSERT_TRUE(db.contains(QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(PgServer::password())) + QLatin1Char('@')));
    QProcess process;
    launch(process, {QStringLiteral("dentist"), QStringLiteral("--max-pages"), QStringLiteral("1"), QStringLiteral("--db"), db});
    QString err;
    while (!err.contains(QStringLiteral("warning")) && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    EXPECT_FALSE(shown.contains(QUrl::toPercentEncoding(PgServer::password()))) << shown.toStdString();
    EXPECT_TRUE(shown.contains("--db")) << shown.toStdString();
    Finished f = finish(process, 120000);
    f.err.prepend(err);
    EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
    EXPECT_EQ(f.err.count(QStringLiteral("warning")), 1) << f.err.toStdString();
    EXPECT_TRUE(f.err.contains(QStringLiteral("~/.pgpass or PGPASSWORD"))) << f.err.toStdString();
    EXPECT_FALSE(f.err.contains(PgServer::password())) << f.err.toStdString();
}

// Two machines harvesting one team store at once: each website visited by one of them.
TEST_F(TeamStoreRuns, TwoEmailPassesAtOnceTakeEveryRecordOnce)
{
    {
        PgStore team(db);
        for (int k = 0; k < 60; ++k)
            ASSERT_TRUE(team.addRow(storedText::toBase64Text(QStringLiteral("Company %1").arg(k)), {},
                                    server.url(QStringLiteral("/site/%1").arg(k)),
                                    storedText::toBase64Text(QStringLiteral("%1 Road").arg(k)), {},
                                    DedupeRule::SameTitleAndAddress, {}));
    }
    std::vector<std::unique_ptr<QProcess>> passes;
    for (int i = 0; i < 2; ++i) {
        passes.push_back(std::make_unique<QProcess>());
        launch(*passes.back(), {QStringLiteral("--emails-only"), QStringLiteral("--db"), db});
    }
    int emails = 0;
    for (auto& p : passes) {
        const Finished f = finish(*p, 180000);
        EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
        emails += f.summary().section(QStringLiteral("emails "), 1).toInt();
    }
    int withAddress = 0;
    for (const StoredRecord& r : stored()) {
        EXPECT_EQ(r.email, farmAddress(r.url)) << r.url.toStdString();
        withAddress += farmAddress(r.url).isEmpty() ? 0 : 1;
    }
    EXPECT_EQ(emails, withAddress) << "the two summaries add up to the records that got an address";
    const auto fetched = siteFetchCounts();
    for (int k = 0; k < 60; ++k)
        EXPECT_EQ(fetched.count(QStringLiteral("/site/%1").arg(k).toStdString()) ? fetched.at(QStringLiteral("/site/%1").arg(k).toStdString()) : 0, 1)
            << "website " << k << " visited by both machines, or by none";
}

TEST_F(TeamStoreRuns, TheServerGoneMidRunFailsTheSearchAndTheNextRunCompletesWithoutDuplicates)
{
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("bakery")};
    // The dead run could not even say it failed: its claim must run out before another run takes the search.
    extraEnvironment.insert(QStringLiteral("CORVID_CLAIM_LEASE_S"), QStringLiteral("3"));
    QProcess process;
    launch(process, QStringList(queries) << QStringLiteral("--db") << db << QStringLiteral("--parallel")
                                         << QStringLiteral("1"));
    waitForPages(process, 2);
    pg.stop();
    const Finished broken = finish(process, 60000);
    EXPECT_EQ(broken.exitCode, 1) << broken.err.toStdString();
    // The search that failed with the server is counted though its failure could not be recorded.
    EXPECT_FALSE(broken.summary().contains(QStringLiteral("failed 0"))) << broken.summary().toStdString();
    EXPECT_TRUE(broken.err.contains(QStringLiteral("127.0.0.1"))) << broken.err.toStdString();
    EXPECT_FALSE(broken.err.contains(PgServer::password())) << broken.err.toStdString();
    ASSERT_TRUE(pg.start()) << pg.failure().toStdString();
    const Finished rest = collect(queries);
    EXPECT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    expectStoreHolds(expected(queries, DedupeRule::SameTitleAndAddress), DedupeRule::SameTitleAndAddress);
}

// The team server restarted while a run goes on: the run's next statement finds its connection dead, connects
// again and the run ends as if nothing had happened. The run is held (SIGSTOP) across the restart, so that the
// restart falls between two of its statements, as it does while a run waits for the map or a website; a server
// gone in the middle of a statement fails that step (above).
TEST_F(TeamStoreRuns, AServerRestartedBetweenTwoStatementsIsConnectedToAgainAndTheRunGoesOn)
{
    for (const Work& work : works()) {
        SCOPED_TRACE(work.what);
        db = pg.database(QStringLiteral("restart_%1").arg(work.farmRecords));
        {
            std::lock_guard<std::mutex> lock(mutex);
            refetches.clear();
            siteFetches.clear();
        }
        addFarmRecords(work.farmRecords);
        QProcess process;
        launch(process, QStringList(work.args) << QStringLiteral("--db") << db);
        ASSERT_TRUE(waitForLines(process, QLatin1String(work.progress), 3));
        const auto pid = static_cast<pid_t>(process.processId());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        pg.stop();
        const bool started = pg.start();
        ::kill(pid, SIGCONT);
        ASSERT_TRUE(started) << pg.failure().toStdString();
        const Finished run = finish(process, 180000);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.summary().contains(QStringLiteral(", failed 0,"))) << run.summary().toStdString();
        expectWorkDone(work);
        // Nothing was done twice: every result page and every website was fetched once.
        for (const auto& [page, n] : refetchCounts())
            EXPECT_EQ(n, 1) << page;
        for (const auto& [path, n] : siteFetchCounts()) {
            if (path.find("/contact") == std::string::npos) {
                EXPECT_EQ(n, 1) << path;
            }
        }
    }
}

// A run that ends (here by Ctrl-C, halfway) hands back what it had claimed: the same command started at once
// takes it up without waiting for the claims' lease (300 s) to run out.
TEST_F(TeamStoreRuns, AnImmediateRerunFindsTheEndedRunsClaimsReleased)
{
    extraEnvironment.insert(QStringLiteral("CORVID_CLAIM_LEASE_S"), QStringLiteral("300"));
    for (const Work& work : works()) {
        SCOPED_TRACE(work.what);
        db = pg.database(QStringLiteral("rerun_%1").arg(work.farmRecords));
        addFarmRecords(work.farmRecords);
        QProcess process;
        launch(process, QStringList(work.args) << QStringLiteral("--db") << db);
        ASSERT_TRUE(waitForLines(process, QLatin1String(work.progress), 2));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        const Finished stopped = finish(process, 60000);
        ASSERT_EQ(stopped.exitCode, 130) << stopped.err.toStdString();
        QElapsedTimer clock;
        clock.start();
        const Finished rest = collect(work.args);
        EXPECT_EQ(rest.exitCode, 0) << rest.err.toStdString();
        EXPECT_LT(clock.elapsed(), 150000) << "the rerun waited for the lease";
        expectWorkDone(work);
    }
}

// The window on a team store: what the team stored shows at start; a server that cannot be reached is named
// without its password and collection waits.
TEST_F(TeamStoreRuns, TheWindowShowsTheTeamsRecordsAndNamesAnUnreachableServer)
{
    const QStringList queries = {QStringLiteral("dentist")};
    ASSERT_EQ(collect(QStringList(queries) << QStringLiteral("--max-pages") << QStringLiteral("2")).exitCode, 0);
    const int teamRecords = static_cast<int>(stored().size());
    ASSERT_GT(teamRecords, 0);

    QTemporaryDir programDir;
    Boxes::clearRecords();
    qputenv("CORVID_STORE", db.toUtf8());
    {
        Corvid corvid(Paths{programDir.path(), workingDir.path()});
        corvid.Form2()->show();
        auto* counter = corvid.Form2()->findChild<QLabel*>(QStringLiteral("resultCountLabel"));
        ASSERT_TRUE(waitFor([&] { return counter->text() == QString::number(teamRecords); })) << counter->text().toStdString();
        EXPECT_EQ(corvid.domain().grid().gridRowCount(), teamRecords + 1);
        EXPECT_TRUE(Boxes::records().isEmpty());
        EXPECT_FALSE(QFile::exists(QDir(programDir.path()).filePath(QStringLiteral("dwz.db"))))
            << "a window on a team store makes no local store";
    }

    pg.stop();
    Boxes::clearRecords();
    {
        Corvid corvid(Paths{programDir.path(), workingDir.path()});
        corvid.Form2()->show();
        ASSERT_TRUE(waitFor([] { return Boxes::records().size() == 1; }, std::chrono::seconds(30)));
        const Boxes::Record box = Boxes::records().front();
        EXPECT_EQ(box.caption, QStringLiteral("提示"));
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("无法连接数据服务器：postgresql://corvid@127.0.0.1:%1/team")
                                            .arg(pg.port())))
            << box.text.toStdString();
        EXPECT_FALSE(box.text.contains(PgServer::password())) << box.text.toStdString();
        EXPECT_TRUE(corvid.Form2()->isVisible());
    }
    qunsetenv("CORVID_STORE");
}

} // namespace
