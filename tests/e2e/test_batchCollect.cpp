// corvid-collect as a user runs it: the real program, off screen, against the simulated map service.
#include "app/Corvid.h"
#include "core/base/MyFunction.h"
#include "core/Domain.h"
#include "core/collect/dituGoogle.h"
#include "core/store/batchQueries.h"
#include "core/store/DBconn.h"
#include "core/store/recordReader.h"
#include "core/store/sqliteDb.h"
#include "gui/collect/collectorWindow.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/mainwin/mainWindow.h"
#include "mapsimData.h"
#include "support/TestServer.h"
#include "support/testFiles.h"
#include "support/waitFor.h"
#include "e2e/collectKit.h"
#include "unit/exportTestKit.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace collectTests;
using BatchCollect = CollectKit;

const QStringList fiveQueries = {QStringLiteral("dentist"), QStringLiteral("bakery"), QStringLiteral("tea house"),
                                 QStringLiteral("牙医"), QStringLiteral("O'Brien's \"pub\"")};

TEST_F(BatchCollect, FiveSearchesOnThreePagesStoreEveryListingOnceWithItsPlace)
{
    const Finished run = collect(QStringList(fiveQueries) << QStringLiteral("--parallel") << QStringLiteral("3"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::set<Key> want = expected(fiveQueries, DedupeRule::SameTitleAndAddress);
    expectStoreHolds(want, DedupeRule::SameTitleAndAddress);
    // 97 listings a search; whatever was not stored was a duplicate.
    EXPECT_EQ(run.summary(), QStringLiteral("queries 5, pages 25, stored %1, duplicates %2, failed 0, emails 0")
                                 .arg(want.size())
                                 .arg(5 * 97 - static_cast<int>(want.size())));
    // Every result page of every search was fetched again once.
    const auto counts = refetchCounts();
    EXPECT_EQ(counts.size(), 25u);
    for (const auto& [page, n] : counts)
        EXPECT_EQ(n, 1) << page;

    // Each record carries its place's values and the search that found it, as the window stores them.
    std::map<std::pair<QString, Key>, PlaceExtras> places;
    for (const QString& q : fiveQueries)
        for (const mapsim::Listing& l : mapsim::listingsFor(q, server.baseUrl()))
            places.emplace(std::pair{q, Key{MyFunction::stripQuotes(l.title), MyFunction::stripQuotes(l.address)}},
                           l.extras);
    for (const StoredRecord& r : stored()) {
        const auto place = places.find({r.extras.query, Key{r.title, r.address}});
        ASSERT_NE(place, places.end()) << r.title.toStdString() << " / " << r.extras.query.toStdString();
        EXPECT_EQ(r.extras.placeId, place->second.placeId);
        EXPECT_EQ(r.extras.rating, place->second.rating);
        EXPECT_EQ(r.extras.reviewCount, place->second.reviewCount);
        EXPECT_EQ(r.extras.categories, place->second.categories);
        EXPECT_TRUE(r.extras.firstStored.isValid());
    }

    // The same command again finds every search finished and runs none.
    const Finished again = collect(fiveQueries);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.summary(), QStringLiteral("queries 5, pages 0, stored 0, duplicates 0, failed 0, emails 0"));
    EXPECT_EQ(refetchCounts().size(), 25u);
}

TEST_F(BatchCollect, WebsiteRuleAndPhoneFilterAsInTheWindow)
{
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("bakery")};
    const Finished run = collect(QStringList(queries) << QStringLiteral("--dedup") << QStringLiteral("url")
                                                      << QStringLiteral("--require-phone") << QStringLiteral("--delay")
                                                      << QStringLiteral("300"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    expectStoreHolds(expected(queries, DedupeRule::SameWebsite, true), DedupeRule::SameWebsite);
    for (const StoredRecord& r : stored())
        EXPECT_FALSE(r.phone.isEmpty());
}

TEST_F(BatchCollect, QueryAndLocationFilesAreCrossedAndThePageLimitHolds)
{
    const QString queries = workingDir.filePath(QStringLiteral("queries.txt"));
    const QString places = workingDir.filePath(QStringLiteral("places.txt"));
    writeFile(queries, "# what we sell to\ndentist\n\nbakery\n");
    writeFile(places, "Berlin\nParis\n");
    const Finished run = collect({QStringLiteral("--queries"), queries, QStringLiteral("--locations"), places,
                                  QStringLiteral("--max-pages"), QStringLiteral("1"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.trimmed().isEmpty() || !run.err.contains(QStringLiteral(" page "))) << run.err.toStdString();
    const std::set<std::string> searched = {"dentist Berlin@0", "dentist Paris@0", "bakery Berlin@0", "bakery Paris@0"};
    std::set<std::string> seen;
    for (const auto& [page, n] : refetchCounts())
        seen.insert(page);
    EXPECT_EQ(seen, searched);
    std::set<QString> queriesStored;
    for (const StoredRecord& r : stored())
        queriesStored.insert(r.extras.query);
    EXPECT_EQ(queriesStored, (std::set<QString>{QStringLiteral("dentist Berlin"), QStringLiteral("dentist Paris"),
                                                QStringLiteral("bakery Berlin"), QStringLiteral("bakery Paris")}));
    BatchQueryStore states(db);
    const BatchQueryState s = states.state(QStringLiteral("bakery Paris"));
    EXPECT_EQ(s.status, BatchQueryState::Status::Finished);
    EXPECT_EQ(s.pagesDone, 1);
}

TEST_F(BatchCollect, KilledMidRunTheSameCommandEndsWithTheStoreOfOneCleanRun)
{
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("bakery"), QStringLiteral("florist")};
    const QStringList args = QStringList(queries) << QStringLiteral("--delay") << QStringLiteral("300");
    {
        QProcess process;
        launch(process, QStringList(args) << QStringLiteral("--db") << db);
        waitForPages(process, 4);
        process.kill(); // SIGKILL: nothing of the program runs after it
        process.waitForFinished(10000);
    }
    const int before = static_cast<int>(stored().size());
    EXPECT_GT(before, 0);
    // Whole replies only, and the page marks agree with them: what a search holds is within its pages marked
    // done, and every listing of those pages is stored (under this search or, as a duplicate, an earlier one).
    {
        std::map<QString, std::set<Key>> byQuery;
        std::set<Key> all;
        for (const StoredRecord& r : stored()) {
            byQuery[r.extras.query].insert({r.title, r.address});
            all.insert({r.title, r.address});
        }
        BatchQueryStore states(db);
        int marked = 0;
        for (const QString& q : queries) {
            const int pages = states.state(q).pagesDone;
            marked += pages;
            std::set<Key> done;
            const std::vector<mapsim::Listing> listings = mapsim::listingsFor(q, server.baseUrl());
            for (size_t i = 0; i < listings.size() && i < size_t(pages) * mapsim::kPageSize; ++i)
                done.insert({MyFunction::stripQuotes(listings[i].title), MyFunction::stripQuotes(listings[i].address)});
            for (const Key& k : byQuery[q])
                EXPECT_TRUE(done.count(k)) << q.toStdString() << ": stored beyond its marked pages: "
                                           << k.first.toStdString();
            for (const Key& k : done)
                EXPECT_TRUE(all.count(k)) << q.toStdString() << ": a marked page lacks " << k.first.toStdString();
        }
        EXPECT_GT(marked, 0);
    }
    const Finished resumed = collect(args);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    expectStoreHolds(expected(queries, DedupeRule::SameTitleAndAddress), DedupeRule::SameTitleAndAddress);
    // Pages whose listings were committed before the kill were only turned, not fetched again.
    int pagesFetched = 0;
    for (const auto& [page, n] : refetchCounts())
        pagesFetched += n;
    EXPECT_LE(pagesFetched, 15 + 2) << "more than the pages in flight at the kill were fetched twice";
}

TEST_F(BatchCollect, InterruptFinishesThePageSaysWhatWasStoredAndTheNextRunCompletes)
{
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("bakery"), QStringLiteral("florist")};
    QProcess process;
    launch(process, QStringList(queries) << QStringLiteral("--db") << db);
    const QString before = waitForPages(process, 3);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    Finished stopped = finish(process, 30000);
    stopped.err.prepend(before);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err.toStdString();
    const QString summary = stopped.summary();
    ASSERT_TRUE(summary.startsWith(QStringLiteral("queries 3, pages "))) << summary.toStdString();
    const int storedNow = summary.section(QStringLiteral("stored "), 1).section(QLatin1Char(','), 0, 0).toInt();
    EXPECT_EQ(storedNow, static_cast<int>(stored().size())) << "the summary names what reached the store";
    EXPECT_LT(storedNow, static_cast<int>(expected(queries, DedupeRule::SameTitleAndAddress).size()));

    const Finished rest = collect(queries);
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    expectStoreHolds(expected(queries, DedupeRule::SameTitleAndAddress), DedupeRule::SameTitleAndAddress);
}

TEST_F(BatchCollect, BadUsageEndsWithTwoASentenceAndAnUntouchedStore)
{
    {
        DBconn store(db);
        store.initDB();
        ASSERT_TRUE(store.addRow(QStringLiteral("Kept"), QStringLiteral("1"), QStringLiteral("http://kept.test"),
                                 QStringLiteral("1 Road"), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress));
    }
    const QString garbage = workingDir.filePath(QStringLiteral("garbage.db"));
    writeFile(garbage, QByteArray("this is no database, just text that someone named .db\n").repeated(200));
    const QString emptyList = workingDir.filePath(QStringLiteral("empty.txt"));
    writeFile(emptyList, "# nothing yet\n\n");
    const QString fifo = workingDir.filePath(QStringLiteral("queries.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString storeLink = workingDir.filePath(QStringLiteral("records.jsonl"));
    ASSERT_TRUE(QFile::link(db, storeLink));
    const QString deviceLink = workingDir.filePath(QStringLiteral("null.csv"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), deviceLink));
    ASSERT_TRUE(QDir(workingDir.path()).mkpath(QStringLiteral("folder.jsonl")));
    const QStringList before = QDir(workingDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    const auto fingerprint = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
    };
    const QByteArray storeBefore = fingerprint(db);
    const QByteArray garbageBefore = fingerprint(garbage);
    struct Case
    {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("--bogus"), QStringLiteral("dentist"), QStringLiteral("--db"), db}, "Unknown option 'bogus'"},
        {{QStringLiteral("--queries"), emptyList, QStringLiteral("--db"), db}, "holds no line to use"},
        {{QStringLiteral("--out"), QStringLiteral("x.pdf"), QStringLiteral("dentist"), QStringLiteral("--db"), db},
         ".csv, .xlsx or .jsonl"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), garbage}, "cannot open the record store"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), workingDir.filePath(QStringLiteral("no/such/folder/x.db"))},
         "cannot open the record store"},
        // Checked before anything runs: no list that blocks or has no end, no query the map should not get.
        {{QStringLiteral("--queries"), fifo, QStringLiteral("--db"), db}, "is not a regular file"},
        {{QStringLiteral("--locations"), QStringLiteral("/dev/zero"), QStringLiteral("dentist"), QStringLiteral("--db"), db},
         "is not a regular file"},
        {{QStringLiteral("dentist"), QStringLiteral("a\x01b"), QStringLiteral("--db"), db}, "query 2 holds a control character"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), QString()}, "not an empty text"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), QStringLiteral("pgsql://ann:s3cretpw@127.0.0.1/x")}, "not a 'pgsql:'"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), QStringLiteral("host=127.0.0.1 password=s3cretpw")},
         "key=value"},
        // --out: checked before the store opens, never the store, never a device.
        {{QStringLiteral("dentist"), QStringLiteral("--db"), db, QStringLiteral("--out"), storeLink}, "is the record store"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), db, QStringLiteral("--out"), QStringLiteral("./records.jsonl")},
         "is the record store"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), db, QStringLiteral("--out"), deviceLink}, "is not a regular file"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), db, QStringLiteral("--out"), QStringLiteral("folder.jsonl")}, "is a folder"},
        {{QStringLiteral("dentist"), QStringLiteral("--db"), db, QStringLiteral("--out"), QStringLiteral("gone/x.csv")},
         "does not exist"},
    };
    for (const Case& c : cases) {
        QProcess process;
        launch(process, c.args);
        const Finished f = finish(process, 30000);
        EXPECT_EQ(f.exitCode, 2) << c.says;
        EXPECT_TRUE(f.err.contains(QLatin1String(c.says))) << f.err.toStdString();
        EXPECT_FALSE(f.err.contains(QLatin1String("s3cretpw"))) << f.err.toStdString();
    }
    // No file was made for an address taken as a path.
    EXPECT_EQ(QDir(workingDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    EXPECT_EQ(fingerprint(db), storeBefore);
    EXPECT_EQ(fingerprint(garbage), garbageBefore);
    EXPECT_TRUE(refetchCounts().empty());
}

// A store that opens but is damaged (garbage over one of its pages) is found before anything is written into it:
// exit 2 with one line saying so, every file of the store byte for byte as it was, no search started. The page
// hit differs: the records' table, a page of records amid it, the title index older versions made, the searches'
// states.
TEST_F(BatchCollect, ADamagedStoreIsRefusedBeforeAnythingIsWrittenIntoIt)
{
    struct Case
    {
        const char* hit;
        // Finds the page to overwrite in the sound store.
        const char* pageSql;
        QStringList args;
    };
    const Case cases[] = {
        {"the records' table root",
         "SELECT rootpage FROM sqlite_master WHERE name = 'ditudata'",
         {QStringLiteral("dentist")}},
        {"records amid the table",
         "SELECT pageno FROM dbstat WHERE name = 'ditudata' AND pagetype = 'leaf' LIMIT 1 OFFSET 3",
         {QStringLiteral("dentist"), QStringLiteral("--emails")}},
        {"the title index of an older version",
         "SELECT rootpage FROM sqlite_master WHERE name = 'ditudata_title'",
         {QStringLiteral("dentist")}},
        {"the searches' states",
         "SELECT rootpage FROM sqlite_master WHERE name = 'batch_query'",
         {QStringLiteral("bakery")}},
        {"records, for the e-mail pass alone",
         "SELECT pageno FROM dbstat WHERE name = 'ditudata' AND pagetype = 'leaf' LIMIT 1 OFFSET 1",
         {QStringLiteral("--emails-only")}},
    };
    const auto storeFiles = [this] {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(workingDir.path()).entryList(QDir::Files))
            if (name.startsWith(QFileInfo(db).fileName())) {
                QFile f(workingDir.filePath(name));
                EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                files[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
            }
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hit);
        for (const QString& name : QDir(workingDir.path()).entryList(QDir::Files)) {
            if (name.startsWith(QFileInfo(db).fileName())) {
                ASSERT_TRUE(QFile::remove(workingDir.filePath(name)));
            }
        }
        {
            DBconn store(db);
            store.initDB();
            for (int i = 0; i < 300; ++i)
                ASSERT_TRUE(store.addRow(QStringLiteral("Old shop %1").arg(i), QStringLiteral("1"),
                                         server.url(QStringLiteral("/site/%1").arg(i)),
                                         QStringLiteral("%1 Old Road").arg(i), QStringLiteral("Shop"),
                                         DedupeRule::SameTitleAndAddress));
            BatchQueryStore states(db);
            states.markFinished(QStringLiteral("tea house"), 3);
        }
        qint64 page = 0, pageSize = 0;
        {
            sqlite::Database raw(db);
            // The title index that stores of older versions hold (new ones test duplicates from memory).
            raw.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_title ON ditudata(title)"));
            raw.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            sqlite::Statement q = raw.prepare(QString::fromLatin1(c.pageSql));
            ASSERT_TRUE(q.step());
            page = q.integer(0);
            sqlite::Statement size = raw.prepare(QStringLiteral("PRAGMA page_size"));
            ASSERT_TRUE(size.step());
            pageSize = size.integer(0);
        }
        ASSERT_GT(page, 1);
        {
            QFile f(db);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek((page - 1) * pageSize));
            QByteArray garbage(static_cast<int>(pageSize), '\0');
            for (int i = 0; i < garbage.size(); ++i)
                garbage[i] = static_cast<char>((i * 7919 + page) % 251);
            f.write(garbage);
        }
        const std::map<QString, QByteArray> before = storeFiles();
        const Finished run = collect(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        const QStringList said =
            run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("corvid-collect:"));
        ASSERT_EQ(said.size(), 1) << run.err.toStdString();
        EXPECT_TRUE(said[0].contains(QStringLiteral("is damaged"))) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(QStringLiteral("nothing was written into it"))) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(QDir::toNativeSeparators(db))) << said[0].toStdString();
        EXPECT_EQ(storeFiles(), before) << "the damaged store was changed";
        EXPECT_TRUE(refetchCounts().empty());
        EXPECT_TRUE(siteFetchCounts().empty());
    }
}

// A closed terminal (SIGHUP) stops the run as Ctrl-C does: at once, with the summary, resumable.
TEST_F(BatchCollect, HangUpStopsLikeAnInterruptWithTheSummary)
{
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("bakery")};
    QProcess process;
    launch(process, QStringList(queries) << QStringLiteral("--db") << db);
    waitForPages(process, 2);
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    const Finished stopped = finish(process, 30000);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err.toStdString();
    EXPECT_TRUE(stopped.summary().startsWith(QStringLiteral("queries 2, pages "))) << stopped.out.toStdString();
    const int storedNow = stopped.summary().section(QStringLiteral("stored "), 1).section(QLatin1Char(','), 0, 0).toInt();
    EXPECT_EQ(storedNow, static_cast<int>(stored().size())) << "the summary names what reached the store";
    BatchQueryStore states(db);
    for (const QString& q : queries)
        EXPECT_NE(states.state(q).status, BatchQueryState::Status::Failed) << q.toStdString();
    const Finished rest = collect(queries);
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    expectStoreHolds(expected(queries, DedupeRule::SameTitleAndAddress), DedupeRule::SameTitleAndAddress);
}

TEST_F(BatchCollect, AFailedSearchIsNamedWithItsReasonAndRunAgainNextTime)
{
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("broken search")};
    const QStringList args = QStringList(queries) << QStringLiteral("--max-pages") << QStringLiteral("2")
                                                  << QStringLiteral("--delay") << QStringLiteral("300");
    const Finished run = collect(args);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("\"broken search\""))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("HTTP status 500"))) << run.err.toStdString();
    EXPECT_TRUE(run.summary().endsWith(QStringLiteral("failed 1, emails 0"))) << run.summary().toStdString();
    {
        BatchQueryStore states(db);
        EXPECT_EQ(states.state(QStringLiteral("broken search")).status, BatchQueryState::Status::Failed);
        EXPECT_EQ(states.state(QStringLiteral("dentist")).status, BatchQueryState::Status::Finished);
    }
    failing = false; // the service is back
    const Finished again = collect(args);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.summary().startsWith(QStringLiteral("queries 2, pages 2, stored "))) << again.summary().toStdString();
    EXPECT_EQ(BatchQueryStore(db).state(QStringLiteral("broken search")).status, BatchQueryState::Status::Finished);
}

TEST_F(BatchCollect, OutWritesTheBatchsRecordsInEachFormat)
{
    {
        DBconn store(db);
        store.initDB();
        PlaceExtras other;
        other.query = QStringLiteral("an older search");
        ASSERT_TRUE(store.addRow(QStringLiteral("Not of this batch"), QStringLiteral("1"), QStringLiteral("http://old.test"),
                                 QStringLiteral("1 Old Road"), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress,
                                 other));
    }
    const QStringList args = {QStringLiteral("bakery"), QStringLiteral("--max-pages"), QStringLiteral("1")};
    std::set<QString> titles;
    for (const QString& suffix : {QStringLiteral("csv"), QStringLiteral("jsonl"), QStringLiteral("xlsx")}) {
        const QString out = workingDir.filePath(QStringLiteral("batch.") + suffix);
        const Finished run = collect(QStringList(args) << QStringLiteral("--out") << out);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        if (titles.empty())
            for (const StoredRecord& r : stored())
                if (r.extras.query == QLatin1String("bakery"))
                    titles.insert(r.title);
        ASSERT_EQ(titles.size(), 20u - 1u); // one listing of the first page repeats
        std::set<QString> written;
        if (suffix == QLatin1String("csv")) {
            const auto rows = exportTests::parseCsv(QString::fromUtf8(exportTests::readAll(out).mid(3))); // after the BOM
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.front(), exportTests::allCaptions());
            for (size_t i = 1; i < rows.size(); ++i)
                written.insert(rows[i].value(1));
        } else if (suffix == QLatin1String("jsonl")) {
            for (const QString& line : exportTests::lines(exportTests::readAll(out)))
                written.insert(QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("title")).toString());
        } else {
            const QJsonArray rows = exportTests::readXlsx(out).at(0).toObject().value(QStringLiteral("rows")).toArray();
            for (qsizetype i = 1; i < rows.size(); ++i)
                written.insert(rows.at(i).toArray().at(1).toObject().value(QStringLiteral("text")).toString());
        }
        EXPECT_EQ(written, titles) << suffix.toStdString();
    }
}

TEST_F(BatchCollect, EmailsAfterCollectingVisitTheBatchsWebsitesOnly)
{
    {
        DBconn store(db);
        store.initDB();
        PlaceExtras other;
        other.query = QStringLiteral("an older search");
        ASSERT_TRUE(store.addRow(QStringLiteral("Not of this batch"), QStringLiteral("1"), server.url(QStringLiteral("/site/3")),
                                 QStringLiteral("1 Old Road"), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress, other));
    }
    const Finished run = collect({QStringLiteral("bakery"), QStringLiteral("--max-pages"), QStringLiteral("2"),
                                  QStringLiteral("--emails")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    int withAddress = 0;
    for (const StoredRecord& r : stored()) {
        if (r.extras.query != QLatin1String("bakery")) {
            EXPECT_TRUE(r.email.isEmpty()) << "a record of another search was visited";
            continue;
        }
        const QString want = r.url.isEmpty() ? QString() : farmAddress(r.url);
        EXPECT_EQ(r.email, want) << r.url.toStdString();
        withAddress += want.isEmpty() ? 0 : 1;
    }
    EXPECT_GT(withAddress, 0);
    EXPECT_TRUE(run.summary().endsWith(QStringLiteral("emails %1").arg(withAddress))) << run.summary().toStdString();
    // Every website's home page was fetched once.
    for (const auto& [path, n] : siteFetchCounts())
        EXPECT_EQ(n, 1) << path;
}

// The window collecting while a batch writes the same store: neither refuses the other, and nothing is stored twice.
// Websites stored with white space or control characters around or in them: the address goes to the visited
// record and is counted, and the progress lines carry no control character.
TEST_F(BatchCollect, OddlyStoredWebsitesGetTheirAddressesAndKeepTheProgressLinesWhole)
{
    const QString padded = QStringLiteral("   ") + server.url(QStringLiteral("/site/3")) + QStringLiteral("\t\n");
    const QString escaped = server.url(QStringLiteral("/site/4")) + QStringLiteral("\x1b[2J\r");
    {
        DBconn store(db);
        store.initDB();
        for (const QString& website : {padded, escaped})
            ASSERT_TRUE(store.addRow(QStringLiteral("Shop ") + website.trimmed(), QStringLiteral("1"), website,
                                     QStringLiteral("Road"), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress));
    }
    const Finished run = collect({QStringLiteral("--emails-only")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::map<QString, QString> emails;
    for (const StoredRecord& r : stored())
        emails[r.url] = r.email;
    ASSERT_EQ(emails.count(padded), 1u) << "the store trimmed the website";
    EXPECT_EQ(emails.at(padded), farmAddress(server.url(QStringLiteral("/site/3"))));
    EXPECT_TRUE(run.summary().endsWith(QStringLiteral("emails 1"))) << run.summary().toStdString();
    for (const char control : {'\x1b', '\r', '\t'})
        EXPECT_FALSE(run.err.contains(QLatin1Char(control))) << int(control) << run.err.toStdString();
}

// A website whose small page pulls huge resources into its browser lane: the lane gives it up at its memory budget,
// the run says so on a line of its own and goes on with the other websites.
TEST_F(BatchCollect, AWebsiteGivenUpInItsBrowserLaneIsNamedAndTheRunGoesOn)
{
    TestServer heavy;
    heavy.serveHeavyPage("/heavy", 48u * 1024 * 1024);
    heavy.start();
    const QString heavySite = heavy.url(QStringLiteral("/heavy"));
    const QString farmSite = server.url(QStringLiteral("/site/3"));
    {
        DBconn store(db);
        store.initDB();
        for (const QString& website : {heavySite, farmSite})
            ASSERT_TRUE(store.addRow(QStringLiteral("Shop ") + website, QStringLiteral("1"), website,
                                     QStringLiteral("Road"), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress));
    }
    const Finished run = collect({QStringLiteral("--emails-only"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList said = run.err.split(QLatin1Char('\n')).filter(QStringLiteral("given up"));
    ASSERT_EQ(said.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("e-mail %1: given up, its page took ").arg(heavySite)))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith(QStringLiteral("MB in the browser (a site may take 512 MB)")))
        << said[0].toStdString();
    std::map<QString, QString> emails;
    for (const StoredRecord& r : stored())
        emails[r.url] = r.email;
    EXPECT_EQ(emails.at(heavySite), QString());
    EXPECT_EQ(emails.at(farmSite), farmAddress(farmSite));
    EXPECT_TRUE(run.summary().endsWith(QStringLiteral("emails 1"))) << run.summary().toStdString();
}

TEST_F(BatchCollect, TheWindowAndABatchWriteOneStoreAtOnce)
{
    QTemporaryDir programDir;
    qputenv("CORVID_MAP_URL", server.url(QStringLiteral("/maps")).toUtf8());
    qputenv("CORVID_SEARCH_MATCH", QStringLiteral("127.0.0.1:%1/search").arg(server.port()).toUtf8());
    auto corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
    db = corvid->paths().database();
    corvid->Form2()->show();
    corvid->domain().tobjGoogle().pagingClock()->setInterval(600);
    const QStringList batch = {QStringLiteral("dentist"), QStringLiteral("florist")};
    QProcess process;
    launch(process, QStringList(batch) << QStringLiteral("--db") << db << QStringLiteral("--delay")
                                       << QStringLiteral("300"));

    corvid->Form2()->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    QSignalSpy loaded(corvid->Form1()->browser(), &Browser::loadEnded);
    corvid->Form1()->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
    ASSERT_TRUE(loaded.wait(20000));
    corvid->Form1()->browser()->executeScript(QStringLiteral("document.getElementById('searchboxinput').value='bakery';"
                                                             "document.getElementById('searchbox-searchbutton').click();"));
    const auto counter = [&] { return corvid->Form2()->findChild<QLabel*>(QStringLiteral("resultCountLabel"))->text(); };
    // The window pages through all five pages of its search (chains the batch stored first are duplicates to it).
    ASSERT_TRUE(waitFor([&] { return refetchCounts().count("bakery@80") == 1; }, std::chrono::seconds(60)))
        << counter().toStdString();
    QTest::qWait(1500); // the last page's listings reach the store
    EXPECT_GE(counter().toInt(), 85);
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60)))
        << process.readAllStandardError().toStdString();
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString status = corvid->Form2()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    EXPECT_FALSE(status.contains(QStringLiteral("database is locked"))) << status.toStdString();
    corvid.reset();
    expectStoreHolds(expected(QStringList(batch) << QStringLiteral("bakery"), DedupeRule::SameTitleAndAddress),
                     DedupeRule::SameTitleAndAddress);

    // The window's next start shows what the batch stored.
    Corvid next(Paths{programDir.path(), workingDir.path()});
    QString failure;
    ASSERT_TRUE(next.domain().openStore(failure)) << failure.toStdString();
    EXPECT_EQ(next.Form2()->findChild<QLabel*>(QStringLiteral("resultCountLabel"))->text(),
              QString::number(stored().size()));
}

} // namespace
