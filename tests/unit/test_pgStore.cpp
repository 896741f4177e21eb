#include "core/base/MyFunction.h"
#include "core/store/DBconn.h"
#include "core/store/pgDb.h"
#include "core/store/pgStore.h"
#include "core/store/recordReader.h"
#include "core/store/storedText.h"
#include "core/store/recordGridModel.h"
#include "core/store/storeLocation.h"
#include "core/store/batchQueries.h"
#include "support/PgServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// A real PostgreSQL 15 server of its own, and a fresh database on it.
class TeamStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << server.failure().toStdString();
        location = server.database(QStringLiteral("team"));
        ASSERT_TRUE(server.ok()) << server.failure().toStdString();
    }

    static bool add(PgStore& store, const QString& title, const QString& url, const QString& address, DedupeRule rule,
                    const QString& placeId = {})
    {
        PlaceExtras e;
        e.placeId = placeId;
        e.rating = 4.5;
        e.categories = {QStringLiteral("Bakery"), QStringLiteral("Café \"Central\"")};
        e.query = QStringLiteral("bakery");
        return store.addRow(storedText::toBase64Text(MyFunction::stripQuotes(title)), QStringLiteral("+30 1"), url,
                            storedText::toBase64Text(MyFunction::stripQuotes(address)), QStringLiteral("Shop"), rule, e);
    }

    PgServer server;
    QString location;
};

TEST_F(TeamStore, DuplicatesUnderEitherRuleAndByPlaceAreRefused)
{
    PgStore store(location);
    store.initDB();
    const auto web = DedupeRule::SameWebsite;
    const auto ta = DedupeRule::SameTitleAndAddress;
    EXPECT_TRUE(add(store, QStringLiteral("O'Brien's"), QStringLiteral("http://a.test"), QStringLiteral("1 Road"), ta, QStringLiteral("p1")));
    struct Case
    {
        const char* name;
        const char *title, *url, *address;
        DedupeRule rule;
        const char* place;
        bool stored;
    };
    const Case cases[] = {
        {"same title and address, apostrophes aside", "OBriens", "http://b.test", "1 Road", ta, "", false},
        {"same title, other address", "OBriens", "http://c.test", "2 Road", ta, "", true},
        {"same website under the website rule", "Other", "http://a.test", "9 Road", web, "", false},
        {"same website under the title rule", "Other", "http://a.test", "9 Road", ta, "", true},
        {"same place id, other texts", "New", "http://d.test", "5 Road", web, "p1", false},
        {"same title and address under the website rule", "OBriens", "http://e.test", "1 Road", web, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(add(store, QLatin1String(c.title), QLatin1String(c.url), QLatin1String(c.address), c.rule,
                      QLatin1String(c.place)),
                  c.stored)
            << c.name;
    EXPECT_EQ(store.count(), 4);

    // The records come back as the SQLite store gives them: decoded texts and the place's values.
    RecordGridModel grid;
    int shown = 0;
    DBconn(location).recoverData(0, 10, grid, shown);
    ASSERT_EQ(shown, 4);
    EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("OBriens"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Address), QStringLiteral("1 Road"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QStringLiteral("4.5"));
    store.clearData();
    EXPECT_EQ(store.count(), 0);
}

// The e-mail pass writes by the record it took: that record, and every other whose website is the same text, white
// space and all; never a record whose website is only the same once trimmed. Its claim ends by record.
TEST_F(TeamStore, WritesByRecordReachTheRecordAndThoseWithTheSameWebsiteText)
{
    PgStore store(location);
    store.initDB();
    const QString padded = QStringLiteral("   http://host/ok\t\n");
    const QStringList websites = {padded, QStringLiteral("http://host/ok"), padded, QString(), QStringLiteral("http://other")};
    for (int i = 0; i < websites.size(); ++i)
        ASSERT_TRUE(add(store, QStringLiteral("R%1").arg(i), websites[i], QStringLiteral("a"),
                        DedupeRule::SameTitleAndAddress));
    pg::Connection c(location);
    const auto column = [&](const char* sql) {
        QStringList out;
        const pg::Result r = c.exec(QString::fromLatin1(sql));
        for (int row = 0; row < r.rows(); ++row)
            out << r.text(row, 0);
        return out;
    };
    const QStringList ids = column("SELECT id FROM ditudata ORDER BY id");
    struct Case
    {
        const char* name;
        int taken; // index into websites
        QStringList emails;
    };
    const QString x = QStringLiteral("x@host.example");
    const Case cases[] = {
        {"padded website", 0, {x, "", x, "", ""}},
        {"trimmed website", 1, {"", x, "", "", ""}},
        {"no website", 3, {"", "", "", x, ""}},
        {"a record that is gone", -1, {"", "", "", "", ""}},
    };
    for (const Case& cs : cases) {
        c.exec(QStringLiteral("UPDATE ditudata SET email = NULL"));
        c.exec(QStringLiteral("UPDATE ditudata_extra SET facebook = NULL"));
        const qint64 record = cs.taken < 0 ? 999999 : ids[cs.taken].toLongLong();
        store.updateRecordEmail(record, x);
        SocialProfiles social;
        social.facebook = QStringLiteral("https://facebook.com/r");
        store.updateRecordSocial(record, social);
        EXPECT_EQ(column("SELECT coalesce(email, '') FROM ditudata ORDER BY id"), cs.emails) << cs.name;
        QStringList facebook = cs.emails;
        facebook.replaceInStrings(x, social.facebook);
        EXPECT_EQ(column("SELECT coalesce(e.facebook, '') FROM ditudata d LEFT JOIN ditudata_extra e ON e.id = d.id "
                         "ORDER BY d.id"),
                  facebook)
            << cs.name;
    }

    // Taking the padded record and finishing it ends its claim only; the others stay pending.
    const TakenWebsite taken = store.takeWebsite(std::nullopt, {});
    EXPECT_EQ(taken.record, ids[0].toLongLong());
    EXPECT_EQ(taken.url, padded);
    store.recordDone(taken.record);
    EXPECT_EQ(column("SELECT id FROM ditudata_claim WHERE done ORDER BY id"), QStringList{ids[0]});
}

// Four writers at once, each with its own connection, storing overlapping listings under both rules: every
// listing once.
// The three values of the search reply go in with the listing; details go to every record of the data id, replace
// the search reply's hours, and read back through the store and the record reader; a team store of the previous
// schema gains the columns and the table.
TEST_F(TeamStore, PlaceValuesAndDetailsAreStoredAndReadBack)
{
    {
        pg::Connection c(location);
        c.exec(QStringLiteral("CREATE TABLE ditudata (id bigserial PRIMARY KEY, title text, phone text, url text, "
                              "address text, email text, procedflag text, xlabel text)"));
        c.exec(QStringLiteral("CREATE TABLE ditudata_extra (id bigint PRIMARY KEY REFERENCES ditudata(id) ON DELETE "
                              "CASCADE, rating double precision, review_count bigint, latitude double precision, "
                              "longitude double precision, data_id text, place_id text, categories text, price_range "
                              "text, open_status text, time_zone text, phone_intl text, query text, first_stored text)"));
        c.exec(QStringLiteral("CREATE TABLE corvid_schema (version integer NOT NULL)"));
        c.exec(QStringLiteral("INSERT INTO corvid_schema VALUES (3)"));
    }
    PgStore store(location);
    store.initDB();
    PlaceExtras e;
    e.dataId = QStringLiteral("0x1:0xa");
    e.openHours = QStringLiteral(R"({"Monday":["9 AM–5 PM"]})");
    e.completeAddress = QStringLiteral(R"({"borough":"","street":"S 1","city":"Athens","postal_code":"106","state":"","country":"GR"})");
    e.about = QStringLiteral(R"([{"id":"g","name":"G","options":[{"name":"Wi-Fi","enabled":true}]}])");
    PlaceExtras other = e;
    other.dataId = QStringLiteral("0x2:0xb");
    const auto put = [&](const char* title, const PlaceExtras& x) {
        return store.addRow(storedText::toBase64Text(QString::fromUtf8(title)), QString(), QString::fromUtf8(title),
                            storedText::toBase64Text(QStringLiteral("1 Road")), QString(), DedupeRule::SameWebsite, x);
    };
    ASSERT_TRUE(put("http://a.test", e));
    ASSERT_TRUE(put("http://a2.test", e));
    ASSERT_TRUE(put("http://b.test", other));
    EXPECT_EQ(store.detailsPending(std::nullopt), QStringList({"0x1:0xa", "0x2:0xb"}));

    PlaceDetails d;
    d.openHours = QStringLiteral(R"({"Saturday":["10 AM–1 PM"]})");
    d.values = R"({"plus_code":"8G9F+2X"})";
    store.storeDetails(QStringLiteral("0x1:0xa"), d);
    EXPECT_EQ(store.detailsPending(std::nullopt), QStringList({"0x2:0xb"}));
    EXPECT_EQ(store.detailsPending(QList<qint64>{1, 2}), QStringList());

    const std::vector<StoredRecord> records = store.records(0, 10);
    ASSERT_EQ(records.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(records[i].extras.openHours, d.openHours);
        EXPECT_EQ(records[i].extras.completeAddress, e.completeAddress);
        EXPECT_EQ(records[i].extras.about, e.about);
        EXPECT_EQ(records[i].details, d.values);
        EXPECT_TRUE(records[i].detailsFetched.isValid());
    }
    EXPECT_EQ(records[2].extras.openHours, e.openHours);
    EXPECT_TRUE(records[2].details.isEmpty());
    RecordReader reader(location);
    StoredRecord r;
    ASSERT_TRUE(reader.next(r));
    EXPECT_EQ(r.details, d.values);
}

TEST_F(TeamStore, ConcurrentWritersNeverStoreAListingTwice)
{
    {
        PgStore first(location);
        first.initDB(); // the others make the schema at the same moment below, too
    }
    constexpr int kWriters = 4, kListings = 150;
    std::atomic<int> stored{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            try {
                PgStore store(location);
                for (int i = 0; i < kListings; ++i) {
                    // Writers 0 and 1 share every listing; 2 and 3 half of theirs with them; odd writers use the website rule.
                    const int k = w < 2 ? i : (i % 2 ? i : i + 1000 * w);
                    const DedupeRule rule = w % 2 ? DedupeRule::SameWebsite : DedupeRule::SameTitleAndAddress;
                    if (add(store, QStringLiteral("Shop %1").arg(k), QStringLiteral("http://shop%1.test").arg(k),
                            QStringLiteral("%1 Main St").arg(k), rule, QStringLiteral("place-%1").arg(k)))
                        ++stored;
                }
            } catch (const StoreError& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    // Distinct listings: 0..149 shared, plus the even ones of writers 2 and 3 under their own numbers.
    const int distinct = kListings + 2 * (kListings / 2);
    EXPECT_EQ(stored, distinct);
    PgStore check(location);
    EXPECT_EQ(check.count(), distinct);
}

TEST_F(TeamStore, NoMachineStartsOnAnEmptyDatabaseWithAFailure)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> machines;
    for (int m = 0; m < 6; ++m)
        machines.emplace_back([&] {
            try {
                PgStore store(location);
                store.initDB();
            } catch (const StoreError& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : machines)
        t.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(TeamStore, AWebsiteIsTakenByOneMachineAndAgainOnlyWhenItsLeaseRanOut)
{
    qputenv("CORVID_CLAIM_LEASE_S", "1");
    PgStore a(location), b(location);
    for (int k = 0; k < 40; ++k)
        ASSERT_TRUE(add(a, QStringLiteral("Shop %1").arg(k), QStringLiteral("http://shop%1.test").arg(k),
                        QStringLiteral("%1 Road").arg(k), DedupeRule::SameTitleAndAddress));
    // Two machines taking at once: never the same website.
    std::vector<QString> takenA, takenB;
    std::thread ta([&] {
        for (TakenWebsite t; (t = a.takeWebsite(std::nullopt, {})).record != 0;) {
            takenA.push_back(t.url);
            a.recordDone(t.record);
        }
    });
    std::thread tb([&] {
        for (QString url; !(url = b.peakOneUrl({})).isEmpty();)
            takenB.push_back(url); // b dies before it is done with them
    });
    ta.join();
    tb.join();
    std::set<QString> all(takenA.begin(), takenA.end());
    for (const QString& url : takenB)
        EXPECT_TRUE(all.insert(url).second) << "taken twice: " << url.toStdString();
    EXPECT_EQ(all.size(), 40u);
    ASSERT_FALSE(takenB.empty());

    // b's claims run out: its websites are pending again for a; a's finished ones are not.
    QString status;
    EXPECT_TRUE(a.peakOneUrl([&](const QString& s) { status = s; }).isEmpty());
    EXPECT_EQ(status, QStringLiteral("待采集数据：0条"));
    QThread::msleep(1300);
    std::set<QString> retaken;
    for (TakenWebsite t; (t = a.takeWebsite(std::nullopt, {})).record != 0;) {
        retaken.insert(t.url);
        a.recordDone(t.record);
    }
    EXPECT_EQ(retaken, std::set<QString>(takenB.begin(), takenB.end()));
    qunsetenv("CORVID_CLAIM_LEASE_S");
}

TEST_F(TeamStore, TheServerGoneFailsTheStepNamesItWithoutThePasswordAndComesBack)
{
    PgStore store(location);
    ASSERT_TRUE(add(store, QStringLiteral("A"), QStringLiteral("http://a.test"), QStringLiteral("1"),
                    DedupeRule::SameTitleAndAddress));
    server.stop();
    try {
        add(store, QStringLiteral("B"), QStringLiteral("http://b.test"), QStringLiteral("2"), DedupeRule::SameTitleAndAddress);
        ADD_FAILURE() << "a store without its server stored a record";
    } catch (const StoreError& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1"))) << e.what();
        EXPECT_FALSE(text.contains(PgServer::password())) << e.what();
    }
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    // The next step connects again; nothing was stored twice.
    EXPECT_TRUE(add(store, QStringLiteral("B"), QStringLiteral("http://b.test"), QStringLiteral("2"),
                    DedupeRule::SameTitleAndAddress));
    EXPECT_FALSE(add(store, QStringLiteral("A"), QStringLiteral("http://a.test"), QStringLiteral("1"),
                     DedupeRule::SameTitleAndAddress));
    EXPECT_EQ(store.count(), 2);

    // A wrong password is refused with the server named and neither password shown.
    QString wrong = location;
    wrong.replace(QString::fromLatin1(QUrl::toPercentEncoding(PgServer::password())), QStringLiteral("not-the-pw-4711"));
    try {
        PgStore(wrong).count();
        ADD_FAILURE() << "a wrong password was let in";
    } catch (const StoreError& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("not-the-pw-4711"))) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("postgresql://corvid@127.0.0.1"))) << e.what();
    }
}

// A transaction that a failure leaves is rolled back: nothing of it stays, and the connection takes the next
// statement instead of refusing everything until the end of a transaction that never comes.
TEST_F(TeamStore, ATransactionLeftByAFailureLeavesNothingAndTheConnectionGoesOn)
{
    pg::Connection c(location);
    c.exec(QStringLiteral("CREATE TABLE kept (x integer)"));
    try {
        pg::Transaction transaction(c);
        c.exec(QStringLiteral("INSERT INTO kept VALUES (1)"));
        c.exec(QStringLiteral("INSERT INTO kept VALUES ('not a number')"));
        transaction.commit();
        ADD_FAILURE() << "the bad insert did not fail";
    } catch (const StoreError&) {
    }
    EXPECT_EQ(c.exec(QStringLiteral("SELECT count(*) FROM kept")).integer(0, 0), 0);
    {
        pg::Transaction transaction(c);
        c.exec(QStringLiteral("INSERT INTO kept VALUES (2)"));
        transaction.commit();
    }
    EXPECT_EQ(c.exec(QStringLiteral("SELECT count(*) FROM kept")).integer(0, 0), 1);
}

// The password need not stand in the address (nor in app.ini): libpq's password file holds it.
TEST_F(TeamStore, APasswordFileTakesThePasswordsPlace)
{
    QTemporaryDir home;
    const QString passFile = home.filePath(QStringLiteral("pgpass"));
    QFile f(passFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("127.0.0.1:%1:team:%2:%3\n").arg(server.port()).arg(PgServer::user(), PgServer::password()).toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    PgStore store(QStringLiteral("postgresql://%1@127.0.0.1:%2/team").arg(PgServer::user()).arg(server.port()));
    EXPECT_NO_THROW(store.initDB());
    EXPECT_EQ(store.count(), 0);
    qunsetenv("PGPASSFILE");
}

// The server restarted between two steps: the step after it goes through on a fresh connection, for the
// records, the searches' states and a transaction alike.
TEST_F(TeamStore, AServerRestartBetweenStepsIsNotAFailure)
{
    PgStore store(location);
    BatchQueryStore searches(location);
    ASSERT_TRUE(add(store, QStringLiteral("A"), QStringLiteral("http://a.test"), QStringLiteral("1"), DedupeRule::SameTitleAndAddress));
    ASSERT_TRUE(searches.claim(QStringLiteral("dentist")).has_value());
    server.stop();
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    EXPECT_NO_THROW(searches.setPagesDone(QStringLiteral("dentist"), 2));
    EXPECT_EQ(searches.state(QStringLiteral("dentist")).pagesDone, 2);
    server.stop();
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    bool added = false;
    EXPECT_NO_THROW(added = add(store, QStringLiteral("B"), QStringLiteral("http://b.test"), QStringLiteral("2"),
                                DedupeRule::SameTitleAndAddress));
    EXPECT_TRUE(added);
    EXPECT_EQ(store.count(), 2);
}

// A run that ends hands back what it claimed and did not settle: another machine takes it at once, not after
// the lease (a minute by default).
TEST_F(TeamStore, ClaimsAreReleasedWhenARunEnds)
{
    PgStore a(location), b(location);
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(add(a, QStringLiteral("Shop %1").arg(k), QStringLiteral("http://shop%1.test").arg(k),
                        QStringLiteral("%1 Road").arg(k), DedupeRule::SameTitleAndAddress));
    const TakenWebsite finished = a.takeWebsite(std::nullopt, {});
    a.recordDone(finished.record);
    const QString done = finished.url;
    const QString left = a.peakOneUrl({});
    ASSERT_FALSE(left.isEmpty());
    BatchQueryStore mine(location), theirs(location);
    ASSERT_TRUE(mine.claim(QStringLiteral("dentist")).has_value());
    ASSERT_TRUE(mine.claim(QStringLiteral("bakery")).has_value());
    mine.markFinished(QStringLiteral("bakery"), 1);
    EXPECT_FALSE(theirs.claim(QStringLiteral("dentist")).has_value()); // its lease runs

    a.releaseClaims();
    mine.releaseClaims();
    std::set<QString> taken;
    for (QString url; !(url = b.peakOneUrl({})).isEmpty();)
        taken.insert(url);
    EXPECT_TRUE(taken.count(left)) << "the unfinished website is pending again";
    EXPECT_FALSE(taken.count(done)) << "a finished website is never taken again";
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(theirs.claim(QStringLiteral("dentist")), std::optional<int>(0));
    EXPECT_FALSE(theirs.claim(QStringLiteral("bakery")).has_value());
}

// Addresses the server library cannot take apart: its error text quotes what it could not read, the password
// included; the message shown never holds it. An upper-case scheme reaches the server as an address.
TEST(StoreLocation, MalformedAddressesNeverShowTheirPassword)
{
    const char* const addresses[] = {
        "postgresql://ann:hunter22%zz@127.0.0.1:1/team",
        "postgresql://ann:hunter22@[::1/team",
        "postgresql://ann:hunter22@127.0.0.1:1/team?sslmode",
        "postgresql://127.0.0.1:1/team?password=hunter22%zz",
        "postgresql://127.0.0.1:1/team?password=hunter22&sslmode=bogus",
        "POSTGRESQL://ann:hunter22@127.0.0.1:1/team",
    };
    for (const char* address : addresses) {
        try {
            pg::Connection c{QLatin1String(address)};
            ADD_FAILURE() << "connected: " << address;
        } catch (const StoreError& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_FALSE(text.contains(QLatin1String("hunter22"))) << text.toStdString();
            if (QByteArray(address).startsWith("POSTGRESQL")) {
                EXPECT_TRUE(text.contains(QLatin1String("127.0.0.1"))) << "taken for a database name: " << text.toStdString();
            }
        }
    }
}

TEST(StoreLocation, ServerAddressesAreShownWithoutPasswords)
{
    struct Case
    {
        const char* location;
        bool server;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://sales:pa%40ss@db.example:5433/leads", true, "postgresql://sales@db.example:5433/leads"},
        {"postgres://sales:secret@db.example/leads?sslmode=require&password=other", true,
         "postgres://sales@db.example/leads"},
        {"POSTGRESQL://db.example/leads", true, "postgresql://db.example/leads"},
        {"/home/me/dwz.db", false, "/home/me/dwz.db"},
        {"postgresql://sales:sec ret@[bad/leads", true, "postgresql://…"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storeLocation::isServer(QLatin1String(c.location)), c.server) << c.location;
        EXPECT_EQ(storeLocation::forDisplay(QLatin1String(c.location)), QString::fromUtf8(c.shown)) << c.location;
    }
}

} // namespace

namespace {

// The storing of one reply on the team store: five listings of which the last meets the second again.
std::vector<ListingRow> teamReply()
{
    std::vector<ListingRow> rows;
    for (int i = 1; i <= 4; ++i) {
        PlaceExtras e;
        e.placeId = QStringLiteral("team-%1").arg(i);
        e.query = QStringLiteral("tea");
        rows.push_back({storedText::toBase64Text(QStringLiteral("Tea %1").arg(i)), QStringLiteral("1"),
                        QStringLiteral("http://tea%1.test").arg(i), storedText::toBase64Text(QStringLiteral("%1 Rd").arg(i)),
                        QStringLiteral("L"), e});
    }
    rows.push_back(rows[1]);
    return rows;
}

} // namespace

// A reply is one transaction on the server too: a listing meets the reply's earlier ones, the batch's page mark
// goes with the records, and a failure halfway (here the server refuses the third record) leaves none of them and
// no mark.
TEST_F(TeamStore, AReplyAndItsPageMarkAreOneTransaction)
{
    PgStore store(location);
    store.initDB();
    pg::Connection c(location);
    c.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "RAISE EXCEPTION 'could not extend file: No space left on device'; END $$"));
    c.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ditudata FOR EACH ROW WHEN (new.url = "
                          "'http://tea3.test') EXECUTE FUNCTION refuse()"));
    const PageMark mark{QStringLiteral("tea"), 2, store.worker(), 300};
    try {
        store.addRows(teamReply(), DedupeRule::SameTitleAndAddress, mark);
        ADD_FAILURE() << "the refused record did not fail the reply";
    } catch (const StoreError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("No space left"))) << e.what();
    }
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(c.exec(QStringLiteral("SELECT count(*) FROM batch_query")).integer(0, 0), 0);

    c.exec(QStringLiteral("DROP TRIGGER refuse ON ditudata"));
    EXPECT_EQ(store.addRows(teamReply(), DedupeRule::SameTitleAndAddress, mark),
              (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(store.count(), 4);
    const pg::Result q = c.exec(QStringLiteral("SELECT state, pages, worker FROM batch_query WHERE query = 'tea'"));
    ASSERT_EQ(q.rows(), 1);
    EXPECT_EQ(q.text(0, 0), QStringLiteral("running"));
    EXPECT_EQ(q.integer(0, 1), 2);
    EXPECT_EQ(q.text(0, 2), store.worker());
}

// Machines storing replies that share listings in other orders take turns and never deadlock: every listing is
// stored once, and no reply fails.
TEST_F(TeamStore, RepliesSharingListingsInOtherOrdersNeverDeadlock)
{
    {
        PgStore first(location);
        first.initDB();
    }
    constexpr int kWriters = 4, kReplies = 15, kPerReply = 10, kPool = 60;
    std::atomic<int> stored{0}, failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            try {
                PgStore store(location);
                for (int reply = 0; reply < kReplies; ++reply) {
                    std::vector<ListingRow> rows;
                    for (int i = 0; i < kPerReply; ++i) {
                        // Odd writers walk the pool backwards, so two replies meet the same keys in opposite order.
                        const int step = reply * kPerReply + i;
                        const int k = (w % 2 ? kPool * 3 - 1 - step : step) % kPool;
                        PlaceExtras e;
                        e.placeId = QStringLiteral("pool-%1").arg(k);
                        rows.push_back({storedText::toBase64Text(QStringLiteral("Pool %1").arg(k)), QString(),
                                        QStringLiteral("http://pool%1.test").arg(k),
                                        storedText::toBase64Text(QStringLiteral("%1 Pool Rd").arg(k)), QString(), e});
                    }
                    for (const bool s : store.addRows(rows, w % 2 ? DedupeRule::SameWebsite
                                                                  : DedupeRule::SameTitleAndAddress,
                                                      std::nullopt))
                        stored += s;
                }
            } catch (const StoreError& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(stored, kPool);
    PgStore check(location);
    EXPECT_EQ(check.count(), kPool);
}
