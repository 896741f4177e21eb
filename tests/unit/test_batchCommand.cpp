#include "core/batch/batchOptions.h"
#include "core/batch/batchOutput.h"
#include "core/batch/batchRun.h"
#include "core/store/batchQueries.h"
#include "core/store/DBconn.h"
#include "core/store/recordReader.h"
#include "core/store/storeLocation.h"
#include "support/testFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class BatchCommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const char* name, const QByteArray& content)
    {
        const QString path = dir.filePath(QLatin1String(name));
        writeFile(path, content);
        return path;
    }
    static BatchCommandLine parse(const QStringList& args) { return batchOptions::parse(args, QStringLiteral("9.9")); }

    QTemporaryDir dir;
};

TEST_F(BatchCommandLineTest, BadUsageEndsWithTwoAndSaysWhy)
{
    const QString comments = file("comments.txt", "# only a comment\n\n   \n");
    const QString latin1 = file("latin1.txt", "caf\xe9\n");
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    struct Case
    {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("--bogus"), QStringLiteral("dentist")}, "Unknown option 'bogus'"},
        {{}, "no query given"},
        {{QStringLiteral("   ")}, "no query given"},
        {{QStringLiteral("--queries"), missing}, "cannot read the query file"},
        {{QStringLiteral("--queries"), comments}, "holds no line to use"},
        {{QStringLiteral("--queries"), latin1}, "is not UTF-8 text"},
        {{QStringLiteral("--locations"), missing, QStringLiteral("dentist")}, "cannot read the locations file"},
        {{QStringLiteral("--out"), QStringLiteral("records.pdf"), QStringLiteral("dentist")}, ".csv, .xlsx or .jsonl"},
        {{QStringLiteral("--out"), QStringLiteral("records"), QStringLiteral("dentist")}, ".csv, .xlsx or .jsonl"},
        {{QStringLiteral("--parallel"), QStringLiteral("0"), QStringLiteral("dentist")}, "--parallel takes a whole number"},
        {{QStringLiteral("--parallel"), QStringLiteral("two"), QStringLiteral("dentist")}, "--parallel takes"},
        {{QStringLiteral("--max-pages"), QStringLiteral("-1"), QStringLiteral("dentist")}, "--max-pages takes"},
        {{QStringLiteral("--delay"), QStringLiteral("1s"), QStringLiteral("dentist")}, "--delay takes"},
        {{QStringLiteral("--dedup"), QStringLiteral("phone"), QStringLiteral("dentist")}, "--dedup takes url or title-address"},
        {{QStringLiteral("--proxy"), QStringLiteral("proxyhost"), QStringLiteral("dentist")}, "--proxy takes HOST:PORT"},
        {{QStringLiteral("--proxy"), QStringLiteral("proxyhost:99999"), QStringLiteral("dentist")}, "--proxy takes"},
        {{QStringLiteral("--proxy"), QStringLiteral(":8080"), QStringLiteral("dentist")}, "--proxy takes"},
        {{QStringLiteral("--emails-only"), QStringLiteral("dentist")}, "takes no query"},
        {{QStringLiteral("--parallel")}, "Missing value after '--parallel'"},
    };
    for (const Case& c : cases) {
        const BatchCommandLine result = parse(c.args);
        ASSERT_TRUE(result.exitNow.has_value()) << c.says;
        EXPECT_EQ(*result.exitNow, 2) << c.says;
        EXPECT_TRUE(result.message.contains(QLatin1String(c.says))) << result.message.toStdString();
        EXPECT_TRUE(result.message.startsWith(QLatin1String("corvid-collect: "))) << result.message.toStdString();
    }
}

TEST_F(BatchCommandLineTest, QueriesComeFromArgumentsAndFilesEachOnceAndCrossEveryLocation)
{
    const QString queries = file("queries.txt", "# dental work\r\ndentist\r\n\r\n  bakery  \n#skipped\n牙医\ndentist\n");
    const QString places = file("places.txt", "Berlin\n\n# not this one\nSão Paulo\n");
    const BatchCommandLine result =
        parse({QStringLiteral("tea house"), QStringLiteral("--queries"), queries, QStringLiteral("--locations"), places});
    ASSERT_FALSE(result.exitNow) << result.message.toStdString();
    EXPECT_EQ(result.options.queries,
              (QStringList{QStringLiteral("tea house Berlin"), QStringLiteral("tea house São Paulo"),
                           QStringLiteral("dentist Berlin"), QStringLiteral("dentist São Paulo"),
                           QStringLiteral("bakery Berlin"), QStringLiteral("bakery São Paulo"),
                           QStringLiteral("牙医 Berlin"), QStringLiteral("牙医 São Paulo")}));
}

TEST_F(BatchCommandLineTest, OptionsAndTheirDefaults)
{
    const BatchCommandLine plain = parse({QStringLiteral("dentist")});
    ASSERT_FALSE(plain.exitNow);
    EXPECT_EQ(plain.options.parallel, 2);
    EXPECT_EQ(plain.options.maxPages, 0);
    EXPECT_EQ(plain.options.delayMs, 1000);
    EXPECT_EQ(plain.options.rule, DedupeRule::SameTitleAndAddress); // as the window starts
    EXPECT_FALSE(plain.options.requirePhone || plain.options.requireWebsite);
    EXPECT_FALSE(plain.options.proxy.has_value()); // the window's setting
    EXPECT_EQ(plain.options.output, BatchOptions::Output::None);

    const BatchCommandLine all = parse(
        {QStringLiteral("--parallel"), QStringLiteral("4"), QStringLiteral("--max-pages"), QStringLiteral("3"),
         QStringLiteral("--delay"), QStringLiteral("250"), QStringLiteral("--require-phone"),
         QStringLiteral("--require-website"), QStringLiteral("--dedup"), QStringLiteral("url"), QStringLiteral("--proxy"),
         QStringLiteral("proxy.example:3128"), QStringLiteral("--emails"), QStringLiteral("--out"),
         QStringLiteral("Batch.XLSX"), QStringLiteral("--db"), QStringLiteral("team.db"), QStringLiteral("--quiet"),
         QStringLiteral("dentist")});
    ASSERT_FALSE(all.exitNow) << all.message.toStdString();
    const BatchOptions& o = all.options;
    EXPECT_EQ(o.parallel, 4);
    EXPECT_EQ(o.maxPages, 3);
    EXPECT_EQ(o.delayMs, 250);
    EXPECT_TRUE(o.requirePhone && o.requireWebsite && o.emails && o.quiet);
    EXPECT_EQ(o.rule, DedupeRule::SameWebsite);
    ASSERT_TRUE(o.proxy.has_value());
    EXPECT_EQ(o.proxy->host, QStringLiteral("proxy.example"));
    EXPECT_EQ(o.proxy->port, 3128);
    EXPECT_EQ(o.output, BatchOptions::Output::Excel);
    EXPECT_EQ(o.database, QStringLiteral("team.db"));

    const BatchCommandLine emailsOnly = parse({QStringLiteral("--emails-only")});
    ASSERT_FALSE(emailsOnly.exitNow) << emailsOnly.message.toStdString();
    EXPECT_TRUE(emailsOnly.options.emailsOnly);
}

TEST_F(BatchCommandLineTest, HelpNamesEveryOptionAndTheExitCodes)
{
    const BatchCommandLine help = parse({QStringLiteral("--help")});
    ASSERT_TRUE(help.exitNow);
    EXPECT_EQ(*help.exitNow, 0);
    EXPECT_TRUE(help.message.startsWith(QLatin1String("Usage: corvid-collect [options] QUERY...")))
        << help.message.toStdString();
    for (const char* option : {"--queries", "--locations", "--db", "--parallel", "--max-pages", "--delay",
                               "--require-phone", "--require-website", "--dedup", "--proxy", "--emails ",
                               "--emails-only", "--out", "--quiet", "CORVID_MAP_URL", "130 interrupted"})
        EXPECT_TRUE(help.message.contains(QLatin1String(option))) << option;
    const BatchCommandLine version = parse({QStringLiteral("--version")});
    ASSERT_TRUE(version.exitNow);
    EXPECT_EQ(version.message, QStringLiteral("corvid-collect 9.9\n"));
}

TEST_F(BatchCommandLineTest, ListsQueriesAndStoreAddressesThatCannotWorkAreRefusedBeforeAnythingRuns)
{
    const QString fifo = dir.filePath(QStringLiteral("queries.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge.txt"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(batchOptions::kMaxListBytes + 1)); // sparse, nothing to write
    }
    QByteArray many, places;
    for (int i = 0; i < 400; ++i)
        many += "query " + QByteArray::number(i) + '\n';
    for (int i = 0; i < 300; ++i)
        places += "place " + QByteArray::number(i) + '\n';
    const QString manyFile = file("many.txt", many);
    const QString placesFile = file("places.txt", places);
    const QString nulLine = file("nul.txt", QByteArray("dentist\na\0b\n", 12));
    const QString tabLine = file("tab.txt", "dentist\nbakery\tBerlin\n");
    const QString dentist = QStringLiteral("dentist");
    struct Case
    {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("--queries"), fifo}, "is not a regular file"},
        {{QStringLiteral("--locations"), QStringLiteral("/dev/zero"), dentist}, "is not a regular file"},
        {{QStringLiteral("--queries"), QStringLiteral("/tmp")}, "is not a regular file"},
        {{QStringLiteral("--queries"), huge}, "is larger than 16 MB"},
        {{QStringLiteral("--queries"), manyFile, QStringLiteral("--locations"), placesFile},
         "400 queries x 300 locations make more than 100000 searches"},
        {{QStringLiteral("--queries"), nulLine}, "line 2 of the query file"},
        {{QStringLiteral("--queries"), tabLine}, "holds a control character (U+0009)"},
        {{dentist, QStringLiteral("a") + QChar(0) + QStringLiteral("b")}, "query 2 holds a control character (U+0000)"},
        {{QStringLiteral("caf") + QChar(QChar::ReplacementCharacter)}, "query 1 is not UTF-8 text"},
        {{QStringLiteral("bell\x07")}, "query 1 holds a control character"},
        {{QStringLiteral("--db"), QString(), dentist}, "not an empty text"},
        {{QStringLiteral("--db"), QStringLiteral("   "), dentist}, "not an empty text"},
        {{QStringLiteral("--db"), QStringLiteral("pgsql://ann:s3cretpw@db.test/corvid"), dentist}, "not a 'pgsql:' address"},
        {{QStringLiteral("--db"), QStringLiteral("postgresq://ann:s3cretpw@db.test/corvid"), dentist}, "not a 'postgresq:'"},
        {{QStringLiteral("--db"), QStringLiteral("postgresql:/ann:s3cretpw@db.test/corvid"), dentist}, "not a 'postgresql:'"},
        {{QStringLiteral("--db"), QStringLiteral(" http://ann:s3cretpw@db.test/"), dentist}, "not a 'http:'"},
        {{QStringLiteral("--db"), QStringLiteral("host=db.test user=ann password=s3cretpw dbname=corvid"), dentist},
         "not as key=value settings"},
    };
    for (const Case& c : cases) {
        const BatchCommandLine result = parse(c.args);
        ASSERT_TRUE(result.exitNow.has_value()) << c.says;
        EXPECT_EQ(*result.exitNow, 2) << c.says;
        EXPECT_TRUE(result.message.contains(QLatin1String(c.says))) << result.message.toStdString();
        EXPECT_FALSE(result.message.contains(QLatin1String("s3cretpw"))) << result.message.toStdString();
        EXPECT_EQ(result.message.count(QLatin1Char('\n')), 1) << "one line of reason, one of advice";
    }

    // A server address is trimmed and its scheme lower-cased, which the server library needs; a file stays.
    const BatchCommandLine upper = parse({QStringLiteral("--db"), QStringLiteral("  POSTGRESQL://ann@db.test/Corvid\t"), dentist});
    ASSERT_FALSE(upper.exitNow) << upper.message.toStdString();
    EXPECT_EQ(upper.options.database, QStringLiteral("postgresql://ann@db.test/Corvid"));
    const BatchCommandLine local = parse({QStringLiteral("--db"), QStringLiteral("./my:store.db"), dentist});
    ASSERT_FALSE(local.exitNow) << local.message.toStdString();
    EXPECT_EQ(local.options.database, QStringLiteral("./my:store.db"));
}

TEST(StoreAddress, EveryPasswordAMessageMayQuoteIsMasked)
{
    const QString address = QStringLiteral("postgresql://ann:p%40ss%zzword@db.test:5432/corvid?sslmode=require");
    struct Case
    {
        QString text;
        QString location;
        QString want;
    };
    const Case cases[] = {
        {QStringLiteral("could not connect to postgresql://ann:hunter22@db.test/corvid"), {},
         QStringLiteral("could not connect to postgresql://ann:***@db.test/corvid")},
        {QStringLiteral("bad address \"pgsql://ann:p@ss@word@host/x\""), {}, QStringLiteral("bad address \"pgsql://ann:***@host/x\"")},
        {QStringLiteral("invalid connection option host=x password=hunter22 user=ann"), {},
         QStringLiteral("invalid connection option host=x password=*** user=ann")},
        {QStringLiteral("in password='two words' end"), {}, QStringLiteral("in password=*** end")},
        {QStringLiteral("postgresql://h/db?user=ann&Password=hunter22&x=1"), {},
         QStringLiteral("postgresql://h/db?user=ann&Password=***&x=1")},
        // The server library quotes a bad value alone: the password of the address is found anywhere.
        {QStringLiteral("invalid percent-encoded token: \"p%40ss%zzword\""), address,
         QStringLiteral("invalid percent-encoded token: \"***\"")},
        {QStringLiteral("nothing secret in here: postgresql://ann@db.test/corvid"), address,
         QStringLiteral("nothing secret in here: postgresql://ann@db.test/corvid")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storeLocation::maskSecrets(c.text, c.location), c.want) << c.text.toStdString();
    EXPECT_TRUE(storeLocation::holdsSecret(address));
    EXPECT_FALSE(storeLocation::holdsSecret(QStringLiteral("postgresql://ann@db.test/corvid")));
    EXPECT_FALSE(storeLocation::forDisplay(address).contains(QLatin1String("ss")));
}

// ---- the --out target -------------------------------------------------------------------------------------------

TEST_F(BatchCommandLineTest, OutTargetsThatWouldLoseDataOrFailLaterAreNamedBeforeTheRun)
{
    const QString store = dir.filePath(QStringLiteral("dwz.db"));
    writeFile(store, "a store");
    writeFile(store + QLatin1String("-wal"), "its log");
    ASSERT_TRUE(QFile::link(store, dir.filePath(QStringLiteral("link.jsonl"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("null.jsonl"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling.csv"))));
    ASSERT_EQ(::link(QFile::encodeName(store).constData(), QFile::encodeName(dir.filePath(QStringLiteral("hard.jsonl"))).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("folder.csv")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    struct Case
    {
        QString out;
        const char* says; // empty: accepted
    };
    const Case cases[] = {
        {store, "is the record store"},
        {dir.path() + QStringLiteral("/sub/../dwz.db"), "is the record store"},
        {dir.filePath(QStringLiteral("link.jsonl")), "is the record store"},
        {dir.filePath(QStringLiteral("hard.jsonl")), "is the record store"},
        {store + QLatin1String("-wal"), "is the record store"},
        {store + QLatin1String("-shm"), "is the record store"}, // not there yet, still refused
        {dir.filePath(QStringLiteral("null.jsonl")), "is not a regular file"},
        {QStringLiteral("/dev/full"), "is not a regular file"},
        {dir.filePath(QStringLiteral("dangling.csv")), "is a link to nothing"},
        {dir.filePath(QStringLiteral("folder.csv")), "is a folder"},
        {dir.filePath(QStringLiteral("no/such/folder/out.csv")), "does not exist"},
        {dir.filePath(QStringLiteral("sub/out.jsonl")), ""},
        {dir.filePath(QStringLiteral("out.xlsx")), ""},
    };
    for (const Case& c : cases) {
        const QString why = batchOutput::targetProblem(c.out, store);
        if (*c.says == 0)
            EXPECT_TRUE(why.isEmpty()) << c.out.toStdString() << ": " << why.toStdString();
        else
            EXPECT_TRUE(why.contains(QLatin1String(c.says))) << c.out.toStdString() << ": " << why.toStdString();
    }
    // Through ./ from the store's folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_TRUE(batchOutput::targetProblem(QStringLiteral("./dwz.db"), QStringLiteral("dwz.db")).contains(QLatin1String("is the record store")));
    QDir::setCurrent(before);
    // A team store has no file to protect.
    EXPECT_TRUE(batchOutput::targetProblem(dir.filePath(QStringLiteral("team.jsonl")), QStringLiteral("postgresql://h/db")).isEmpty());
    if (::geteuid() != 0) { // the superuser may write anywhere
        ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("sub")), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        EXPECT_TRUE(batchOutput::targetProblem(dir.filePath(QStringLiteral("sub/out.csv")), store).contains(QLatin1String("not writable")));
        QFile::setPermissions(dir.filePath(QStringLiteral("sub")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

// ---- the searches' states in the store ----------------------------------------------------------------------

PlaceExtras foundBy(const QString& query, const char* placeId)
{
    PlaceExtras e;
    e.query = query;
    e.placeId = QLatin1String(placeId);
    return e;
}

TEST(BatchQueries, EverySearchKeepsItsStateAcrossConnectionsAndNeverTouchesTheRecords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    DBconn store(path);
    store.initDB();
    const QString odd = QStringLiteral("O'Brien's \"best\" pub; DROP TABLE ditudata; --");
    {
        BatchQueryStore states(path);
        EXPECT_EQ(states.state(odd).status, BatchQueryState::Status::Pending);
        EXPECT_EQ(states.state(odd).pagesDone, 0);
        states.markRunning(odd);
        states.setPagesDone(odd, 3);
        states.markRunning(QStringLiteral("dentist"));
        states.markFailed(QStringLiteral("dentist"), 1, QStringLiteral("result page 2: HTTP status 500"));
        states.markFinished(QStringLiteral("bakery"), 5);
    }
    BatchQueryStore again(path);
    const BatchQueryState resumed = again.state(odd);
    EXPECT_EQ(resumed.status, BatchQueryState::Status::Running);
    EXPECT_EQ(resumed.pagesDone, 3);
    // Running again keeps the pages already done.
    again.markRunning(odd);
    EXPECT_EQ(again.state(odd).pagesDone, 3);
    const BatchQueryState failed = again.state(QStringLiteral("dentist"));
    EXPECT_EQ(failed.status, BatchQueryState::Status::Failed);
    EXPECT_EQ(failed.pagesDone, 1);
    EXPECT_EQ(failed.reason, QStringLiteral("result page 2: HTTP status 500"));
    EXPECT_EQ(again.state(QStringLiteral("bakery")).status, BatchQueryState::Status::Finished);
    EXPECT_EQ(store.getTotalCountDitudata(), 0);

    // The records a batch's searches found, whatever their texts hold.
    ASSERT_TRUE(store.addRow(QStringLiteral("A"), {}, QStringLiteral("http://a"), QStringLiteral("1"), {},
                             DedupeRule::SameTitleAndAddress, foundBy(odd, "p1")));
    ASSERT_TRUE(store.addRow(QStringLiteral("B"), {}, QStringLiteral("http://b"), QStringLiteral("2"), {},
                             DedupeRule::SameTitleAndAddress, foundBy(QStringLiteral("dentist"), "p2")));
    ASSERT_TRUE(store.addRow(QStringLiteral("C"), {}, QStringLiteral("http://c"), QStringLiteral("3"), {},
                             DedupeRule::SameTitleAndAddress, foundBy(odd, "p3")));
    ASSERT_TRUE(store.addRow(QStringLiteral("D"), {}, QStringLiteral("http://d"), QStringLiteral("4"), {},
                             DedupeRule::SameTitleAndAddress, foundBy(QStringLiteral("牙医 \\ Berlin\t"), "p4")));
    EXPECT_EQ(again.recordIds({odd}), (QList<qint64>{1, 3}));
    EXPECT_EQ(again.recordIds({QStringLiteral("牙医 \\ Berlin\t"), QStringLiteral("dentist")}), (QList<qint64>{2, 4}));
    EXPECT_TRUE(again.recordIds({QStringLiteral("O'Brien")}).isEmpty());
    EXPECT_EQ(store.getTotalCountDitudata(), 4);
}

// ---- what a batch prints and writes ---------------------------------------------------------------------------

TEST(BatchReport, LinesCarryTheCountsRateAndEstimate)
{
    BatchStats s;
    s.queries = 5;
    s.queriesDone = 3; // one of them finished by an earlier run
    s.pages = 12;
    s.stored = 230;
    s.duplicates = 17;
    s.failed = 1;
    s.elapsedMs = 120000;
    EXPECT_EQ(batchReport::progressLine(s, 2), QStringLiteral("queries 3/5, pages 12, stored 230, duplicates 17, "
                                                              "115/min, 0:02:00 elapsed, 0:02:00 left"));
    EXPECT_TRUE(batchReport::progressLine(s, 0).endsWith(QLatin1String("? left")));
    EXPECT_EQ(batchReport::summaryLine(s, 40),
              QStringLiteral("queries 5, pages 12, stored 230, duplicates 17, failed 1, emails 40"));
    EXPECT_EQ(batchReport::duration(3723000), QStringLiteral("1:02:03"));
}

TEST(BatchOutput, JsonLinesCarryThePlaceValuesThatAreThere)
{
    StoredRecord full;
    full.id = 7;
    full.title = QStringLiteral("王记 \"Bakery\"");
    full.phone = QStringLiteral("+30 21 1234");
    full.url = QStringLiteral("http://bakery.test/");
    full.address = QStringLiteral("朝阳路1号");
    full.email = QStringLiteral("a@b.test ; c@d.test");
    full.extras.rating = 4.5;
    full.extras.reviewCount = 0;
    full.extras.latitude = 37.98;
    full.extras.longitude = 23.72;
    full.extras.placeId = QStringLiteral("ChIJx");
    full.extras.categories = {QStringLiteral("Bakery"), QStringLiteral("Cafe")};
    full.extras.query = QStringLiteral("bakery");
    full.extras.firstStored = QDateTime(QDate(2026, 12, 13), QTime(6, 30), Qt::UTC);
    const QJsonObject o = QJsonDocument::fromJson(batchOutput::jsonLine(full)).object();
    EXPECT_EQ(o.value(QStringLiteral("title")).toString(), full.title);
    EXPECT_EQ(o.value(QStringLiteral("address")).toString(), full.address);
    EXPECT_EQ(o.value(QStringLiteral("rating")).toDouble(), 4.5);
    EXPECT_EQ(o.value(QStringLiteral("reviews")).toInt(-1), 0); // a real zero stays
    EXPECT_EQ(o.value(QStringLiteral("categories")).toArray().size(), 2);
    EXPECT_EQ(o.value(QStringLiteral("map_link")).toString(), mapLink(full.extras));
    EXPECT_EQ(o.value(QStringLiteral("first_stored")).toString(), QStringLiteral("2026-12-13T06:30:00Z"));
    EXPECT_FALSE(batchOutput::jsonLine(full).contains('\n'));

    StoredRecord bare;
    bare.id = 8;
    bare.title = QStringLiteral("Old record");
    const QJsonObject b = QJsonDocument::fromJson(batchOutput::jsonLine(bare)).object();
    for (const char* missing : {"rating", "reviews", "latitude", "place_id", "map_link", "query", "first_stored"})
        EXPECT_FALSE(b.contains(QLatin1String(missing))) << missing;
    EXPECT_EQ(b.value(QStringLiteral("phone")).toString(QStringLiteral("x")), QString());
}

// A disk that fills while the file is written (the file size limit stands in for it, in a child process): the
// writer fails with the reason, and neither a cut file nor a left-over temporary stays behind.
TEST(BatchOutput, AFullDiskFailsTheOutputAndLeavesNoCutFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("store.db"));
    {
        DBconn store(db);
        store.initDB();
        PlaceExtras e;
        e.query = QStringLiteral("bakery");
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE(store.addRow(QStringLiteral("Bakery number %1 with a long enough name").arg(i), QStringLiteral("1"),
                                     QStringLiteral("http://b%1.test/").arg(i), QStringLiteral("%1 Long Road, Some Town").arg(i),
                                     QStringLiteral("Bakery"), DedupeRule::SameTitleAndAddress, e));
    }
    for (const auto kind : {BatchOptions::Output::JsonLines, BatchOptions::Output::Csv}) {
        const QString out = dir.filePath(kind == BatchOptions::Output::Csv ? QStringLiteral("out.csv") : QStringLiteral("out.jsonl"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                batchOutput::write(db, kind, out, {});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                _exit(QString::fromUtf8(e.what()).contains(QLatin1String("cannot write")) ? 10 : 11);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 10) << out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << out.toStdString();
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeIf([](const QString& name) { return name.startsWith(QLatin1String("store.db")); });
        EXPECT_EQ(left, QStringList()) << "a cut or temporary file stayed";
        // Without the limit the same call writes every record.
        EXPECT_EQ(batchOutput::write(db, kind, out, {}), 600);
        QFile::remove(out);
    }
}

} // namespace
