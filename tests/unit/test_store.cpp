#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/store/DBlite.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Stored
{
    qint64 id;
    QString title, phone, url, address;
    QString email; // "<null>" when NULL
    QString procedFlag;
    QString xlabel;
};

// A store in a fresh folder, and a second, independent connection to look at what reached the file.
class Store : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("dwz.db"));
        store = std::make_unique<DBconn>(path);
        store->initDB();
    }

    std::vector<Stored> rows()
    {
        sqlite::Database db(path);
        sqlite::Statement q = db.prepare(
            QStringLiteral("SELECT id,title,phone,url,address,email,procedFlag,xlabel FROM ditudata ORDER BY id"));
        std::vector<Stored> result;
        const auto nullable = [&](int column) { return q.isNull(column) ? QStringLiteral("<null>") : q.text(column); };
        while (q.step())
            result.push_back(
                {q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), nullable(5), nullable(6), q.text(7)});
        return result;
    }

    QString scalar(const QString& sql)
    {
        sqlite::Database db(path);
        sqlite::Statement q = db.prepare(sql);
        return q.step() ? q.text(0) : QString();
    }

    void add(const QString& title, const QString& url, DedupeRule rule = DedupeRule::SameTitleAndAddress,
             const QString& address = QStringLiteral("addr"), const QString& phone = QStringLiteral("phone"))
    {
        store->addRow(title, phone, url, address, QStringLiteral("label"), rule);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DBconn> store;
};

TEST_F(Store, CreatesTheTableOnceWithItsExactTextAndTheIndexes)
{
    QString created = DBconn::createTableSql;
    created.chop(1); // SQLite keeps the statement without its semicolon
    EXPECT_EQ(scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='ditudata'")), created);
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                                    "WHERE type='index' AND tbl_name='ditudata' AND sql IS NOT NULL ORDER BY name)")),
              QStringLiteral("ditudata_title_address,ditudata_url"));
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    add(QStringLiteral("kept"), QStringLiteral("u"));
    store->initDB(); // an existing table stays as it is
    EXPECT_EQ(store->getTotalCountDitudata(), 1);
}

TEST(StoreFile, AnOlderFileGainsTheIndexesAndKeepsItsTable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    {
        sqlite::Database db(path);
        db.exec(QStringLiteral("CREATE TABLE DITUDATA ([id] INTEGER PRIMARY KEY AUTOINCREMENT, [title] VARCHAR(100),"
                               "[phone] VARCHAR(60),[url] VARCHAR(60),[address] VARCHAR(100),[email] VARCHAR(60),"
                               "[procedFlag] VARCHAR(2),[xlabel] VARCHAR(60), extra TEXT)"));
        db.exec(
            QStringLiteral("INSERT INTO DITUDATA(title,phone,url,address,xlabel) VALUES('dA==','p','u','YQ==','l')"));
    }
    DBconn store(path);
    store.initDB(); // the name differs in case only: no second table
    EXPECT_EQ(store.getTotalCountDitudata(), 1);
    store.close();
    sqlite::Database db(path);
    sqlite::Statement q = db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                                                    "name IN ('ditudata_url','ditudata_title_address')"));
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer(0), 2);
}

TEST_F(Store, DuplicateTestsUseTheIndexes)
{
    sqlite::Database db(path);
    const QString insert =
        QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) SELECT ?1,?2,?3,?4,?5 ");
    const struct
    {
        QString clause;
        QString index;
    } cases[] = {
        {QStringLiteral("WHERE NOT EXISTS(SELECT 1 FROM ditudata WHERE url=?3)"), QStringLiteral("ditudata_url")},
        {QStringLiteral("WHERE NOT EXISTS(SELECT 1 FROM ditudata WHERE title=?1 AND address=?4)"),
         QStringLiteral("ditudata_title_address")},
    };
    // The place-id test rides along with either rule, on the side table's partial index.
    const QString samePlace =
        QStringLiteral(" AND NOT EXISTS(SELECT 1 FROM ditudata_extra WHERE place_id=?6 AND place_id<>'')");
    for (const auto& c : cases) {
        sqlite::Statement plan = db.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + insert + c.clause + samePlace);
        QString details;
        while (plan.step())
            details += plan.text(3) + QLatin1Char('\n');
        EXPECT_TRUE(details.contains(c.index)) << details.toStdString();
        EXPECT_TRUE(details.contains(QStringLiteral("ditudata_extra_place_id"))) << details.toStdString();
        EXPECT_FALSE(details.contains(QStringLiteral("SCAN ditudata"))) << details.toStdString();
    }
}

TEST_F(Store, StoresEncodedTitleAndAddressWithoutApostrophes)
{
    store->addRow(QStringLiteral("Joe's Diner"), QStringLiteral("0'1"), QStringLiteral("http://joe's.example"),
                  QStringLiteral("1 King's Road"), QStringLiteral("café's"), DedupeRule::SameTitleAndAddress);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].title, MyFunction::toBase64Text(QStringLiteral("Joes Diner")));
    EXPECT_EQ(stored[0].address, MyFunction::toBase64Text(QStringLiteral("1 Kings Road")));
    EXPECT_EQ(stored[0].phone, QStringLiteral("0'1"));
    EXPECT_EQ(stored[0].url, QStringLiteral("http://joe's.example"));
    EXPECT_EQ(stored[0].xlabel, QStringLiteral("café's"));
    EXPECT_EQ(stored[0].email, QStringLiteral("<null>"));
    EXPECT_EQ(stored[0].procedFlag, QStringLiteral("<null>"));

    RecordGridModel grid;
    int shown = 0;
    store->recoverData(0, 5000, grid, shown);
    EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("Joes Diner"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Address), QStringLiteral("1 Kings Road"));
}

TEST_F(Store, DuplicateRules)
{
    struct Record
    {
        const char* title;
        const char* url;
        const char* address;
        const char* phone;
    };
    struct Case
    {
        const char* name;
        DedupeRule rule;
        Record first, second;
        int expectedCount;
    };
    const auto web = DedupeRule::SameWebsite;
    const auto ta = DedupeRule::SameTitleAndAddress;
    const Case cases[] = {
        {"same site, other name, site rule", web, {"A", "http://a", "x", "1"}, {"B", "http://a", "y", "2"}, 1},
        {"same site, other name, title rule", ta, {"A", "http://a", "x", "1"}, {"B", "http://a", "y", "2"}, 2},
        {"site differs in case only", web, {"A", "http://a", "x", "1"}, {"A", "http://A", "x", "1"}, 2},
        {"site differs by trailing blank", web, {"A", "http://a", "x", "1"}, {"A", "http://a ", "x", "1"}, 2},
        {"both sites empty, site rule", web, {"A", "", "x", "1"}, {"B", "", "y", "2"}, 1},
        {"same title and address, other phone", ta, {"A", "u1", "x", "1"}, {"A", "u2", "x", "2"}, 1},
        {"apostrophe-only difference", ta, {"Joe's", "u1", "King's Rd", "1"}, {"Joes", "u2", "Kings Rd", "2"}, 1},
        {"same title, other address", ta, {"A", "u1", "x", "1"}, {"A", "u2", "y", "1"}, 2},
        {"title in other case", ta, {"Acme", "u1", "x", "1"}, {"ACME", "u1", "x", "1"}, 2},
        {"long titles equal",
         ta,
         {"长长长长长长长长长长长长长长长长长长长长长长长", "u", "x", "1"},
         {"长长长长长长长长长长长长长长长长长长长长长长长", "v", "x", "1"},
         1},
    };
    for (const Case& c : cases) {
        store->clearData();
        std::vector<bool> stored;
        for (const Record& r : {c.first, c.second})
            stored.push_back(store->addRow(QString::fromUtf8(r.title), QString::fromUtf8(r.phone),
                                           QString::fromUtf8(r.url), QString::fromUtf8(r.address),
                                           QStringLiteral("label"), c.rule));
        EXPECT_EQ(store->getTotalCountDitudata(), c.expectedCount) << c.name;
        // The store says which of the two it kept.
        EXPECT_EQ(stored, (std::vector<bool>{true, c.expectedCount == 2})) << c.name;
        // The first record is the one that stays.
        EXPECT_EQ(rows().front().phone, QString::fromUtf8(c.first.phone)) << c.name;
    }
}

TEST_F(Store, IdsAreNeverReusedAfterClearing)
{
    add(QStringLiteral("a"), QStringLiteral("1"));
    add(QStringLiteral("b"), QStringLiteral("2"));
    add(QStringLiteral("c"), QStringLiteral("3"));
    store->clearData();
    EXPECT_EQ(store->getTotalCountDitudata(), 0);
    add(QStringLiteral("d"), QStringLiteral("4"));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, 4);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='ditudata'")), QStringLiteral("1"));
}

TEST(StoreFile, LivesInTheProgramFolderNotTheWorkingFolder)
{
    QTemporaryDir program, working;
    DBconn store(Paths{program.path(), working.path()});
    store.initDB();
    store.close();
    EXPECT_TRUE(QFileInfo::exists(program.filePath(QStringLiteral("dwz.db"))));
    EXPECT_FALSE(QFileInfo::exists(working.filePath(QStringLiteral("dwz.db"))));
}

// An installed program's folder cannot be written, not even by root when its file system is read-only:
// the store and the updater's files then live in the user's data folder.
TEST(StoreFile, MovesToTheUserDataFolderWhenTheProgramFolderCannotBeWritten)
{
    QTemporaryDir program, working, home;
    const QString userData = home.filePath(QStringLiteral("share/Corvid"));
    EXPECT_EQ(Paths::dataFolderFor(program.path(), userData), program.path());
    EXPECT_FALSE(QFileInfo::exists(userData));
    EXPECT_TRUE(QDir(program.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the write test leaves nothing behind";

    const QString readOnly = QStringLiteral("/proc/self"); // refused to everybody
    const Paths paths{readOnly, working.path(), Paths::dataFolderFor(readOnly, userData)};
    EXPECT_EQ(paths.dataDir, userData);
    EXPECT_TRUE(QFileInfo(userData).isDir());
    for (const QString& file : {paths.database(), paths.updateSettings(), paths.errorLog(), paths.stagingDir()})
        EXPECT_TRUE(file.startsWith(userData + QLatin1Char('/'))) << file.toStdString();
    DBconn store(paths);
    store.initDB();
    EXPECT_TRUE(store.addRow(QStringLiteral("t"), {}, QStringLiteral("u"), {}, {}, DedupeRule::SameWebsite));
    store.close();
    EXPECT_TRUE(QFileInfo::exists(QDir(userData).filePath(QStringLiteral("dwz.db"))));
}

TEST(StoreFile, ClearingWithoutATableDoesNothing)
{
    QTemporaryDir dir;
    DBconn store(dir.filePath(QStringLiteral("dwz.db")));
    EXPECT_NO_THROW(store.clearData());
}

TEST_F(Store, EmptyStore)
{
    EXPECT_EQ(store->getTotalCountDitudata(), 0);
    RecordGridModel grid;
    int shown = 0;
    store->recoverData(0, 5000, grid, shown);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(grid.gridRowCount(), 2);
    QStringList statuses;
    EXPECT_EQ(store->peakOneUrl([&](const QString& s) { statuses << s; }), QString());
    EXPECT_EQ(statuses, QStringList{QStringLiteral("待采集数据：0条")});
}

TEST_F(Store, PeakOneUrlTakesLowestPendingIdAndMarksIt)
{
    add(QStringLiteral("no site"), QString());
    add(QStringLiteral("one"), QStringLiteral("http://one"));
    add(QStringLiteral("two"), QStringLiteral("http://two"));
    add(QStringLiteral("one again"), QStringLiteral("http://one"));
    QStringList statuses;
    const StatusSink sink = [&](const QString& s) { statuses << s; };

    EXPECT_EQ(store->peakOneUrl(sink), QStringLiteral("http://one"));
    EXPECT_EQ(rows()[1].procedFlag, QStringLiteral("1")); // marked before anything is loaded
    store->updateEmail(QStringLiteral("a@one.example ; b@one.example"), QStringLiteral("http://one"));
    const auto afterEmail = rows();
    EXPECT_EQ(afterEmail[1].email, QStringLiteral("a@one.example ; b@one.example"));
    EXPECT_EQ(afterEmail[3].email, QStringLiteral("a@one.example ; b@one.example")); // not taken yet, written too
    EXPECT_EQ(afterEmail[3].procedFlag, QStringLiteral("<null>"));
    EXPECT_EQ(afterEmail[2].email, QStringLiteral("<null>"));

    EXPECT_EQ(store->peakOneUrl(sink), QStringLiteral("http://two"));
    EXPECT_EQ(store->peakOneUrl(sink), QStringLiteral("http://one")); // the second record of that site
    EXPECT_EQ(store->peakOneUrl(sink), QString());                    // the record without site never
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("待采集数据：3条"), QStringLiteral("待采集数据：2条"),
                                     QStringLiteral("待采集数据：1条"), QStringLiteral("待采集数据：0条")}));

    store->updateEmail(QStringLiteral("new@one.example"), QStringLiteral("http://one")); // overwrites
    EXPECT_EQ(rows()[1].email, QStringLiteral("new@one.example"));
}

TEST_F(Store, EmptyProcedFlagCountsAsPending)
{
    add(QStringLiteral("one"), QStringLiteral("http://one"));
    {
        sqlite::Database db(path);
        db.exec(QStringLiteral("UPDATE ditudata SET procedFlag=''"));
    }
    EXPECT_EQ(store->peakOneUrl(nullptr), QStringLiteral("http://one"));
    EXPECT_EQ(store->peakOneUrl(nullptr), QString());
}

TEST_F(Store, RecoverFillsAtMostTheAskedRowsNumberedAfterTheShownOnes)
{
    {
        // 6000 records written straight into the file, in one go.
        sqlite::Database db(path);
        db.exec(QStringLiteral("BEGIN"));
        sqlite::Statement insert =
            db.prepare(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
        for (int i = 1; i <= 6000; ++i) {
            insert.reset();
            insert.bind(1, MyFunction::toBase64Text(QStringLiteral("title %1").arg(i)))
                .bind(2, QStringLiteral("p%1").arg(i))
                .bind(3, QStringLiteral("http://%1").arg(i))
                .bind(4, MyFunction::toBase64Text(QStringLiteral("address %1").arg(i)))
                .bind(5, QStringLiteral("l%1").arg(i));
            insert.run();
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    RecordGridModel grid;
    int shown = 0;
    store->recoverData(0, 5000, grid, shown);
    EXPECT_EQ(shown, 5000);
    EXPECT_EQ(grid.gridRowCount(), 5001); // the placeholder took record 1
    EXPECT_EQ(store->getTotalCountDitudata(), 6000);
    for (const int row : {1, 2, 2500, 5000}) {
        const QStringList expected = {QString(),
                                      QString::number(row),
                                      QStringLiteral("title %1").arg(row),
                                      QStringLiteral("l%1").arg(row),
                                      QStringLiteral("p%1").arg(row),
                                      QStringLiteral("http://%1").arg(row),
                                      QStringLiteral("address %1").arg(row),
                                      QString()};
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(grid.cell(row, column), expected[column]) << row << "," << column;
    }

    // A later call numbers on from the rows shown and puts the prefix before the title.
    store->recoverDataWithPre(5998, 10, QStringLiteral("[old] "), grid, shown);
    EXPECT_EQ(shown, 5002);
    EXPECT_EQ(grid.gridRowCount(), 5003);
    EXPECT_EQ(grid.cell(5001, 1), QStringLiteral("5001"));
    EXPECT_EQ(grid.cell(5001, 2), QStringLiteral("[old] title 5999"));
    EXPECT_EQ(grid.cell(5002, 2), QStringLiteral("[old] title 6000"));

    store->recoverData(6000, 10, grid, shown); // nothing left: nothing changes
    EXPECT_EQ(shown, 5002);
}

TEST_F(Store, LongTitlesAreStoredWithLineBreaksAndShownWhole)
{
    const QString titles[] = {QString(19, QChar(0x9E26)), QString(20, QChar(0x9E26)), QString(10000, QChar(0x4E2D))};
    for (const QString& t : titles)
        add(t, t);
    const auto stored = rows();
    EXPECT_TRUE(stored[0].title.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(stored[0].title.size(), 78);
    EXPECT_TRUE(stored[1].title.contains(QStringLiteral("\r\n")));
    RecordGridModel grid;
    int shown = 0;
    DBconn(path).recoverData(0, 5000, grid, shown); // as after a restart
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Title), titles[i]);
}

TEST_F(Store, HostileValuesComeBackExactly)
{
    const QString hostile[] = {
        QStringLiteral("x'); DROP TABLE ditudata; --"),
        QStringLiteral("\" OR 1=1 --"),
        QStringLiteral("semi;colon;; -- comment /* open"),
        QStringLiteral("\x01\x02\x7f\u00ff\uFFFD binary-looking \xFE"),
        QStringLiteral("%s%n%x {0} $(rm -rf /) `id` \\ \\\\"),
        QString(10000, QLatin1Char('A')) + QStringLiteral("'end"),
        QStringLiteral("多字节 ünïcödé \U0001F600"),
    };
    int n = 0;
    for (const QString& v : hostile) {
        store->addRow(v, v, v + QString::number(n), v, v, DedupeRule::SameWebsite);
        ++n;
    }
    EXPECT_EQ(store->getTotalCountDitudata(), n);
    RecordGridModel grid;
    int shown = 0;
    store->recoverData(0, 100, grid, shown);
    for (int i = 0; i < n; ++i) {
        const QString& v = hostile[i];
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Title), MyFunction::stripQuotes(v)) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Address), MyFunction::stripQuotes(v)) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Phone), v) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Label), v) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Website), v + QString::number(i)) << i;
        store->updateEmail(v, v + QString::number(i));
    }
    grid.clear();
    shown = 0;
    store->recoverData(0, 100, grid, shown);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Email), hostile[i]) << i;
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

TEST_F(Store, EveryOperationIsCommittedWhenItReturns)
{
    add(QStringLiteral("seen"), QStringLiteral("http://seen"));
    // Another connection sees it while the store's own connection is still open.
    EXPECT_EQ(rows().size(), 1u);
    store->peakOneUrl(nullptr);
    EXPECT_EQ(rows()[0].procedFlag, QStringLiteral("1"));
}

TEST(StoreFile, OperationsBeforeTheTableExistsRaiseWithTheStatement)
{
    QTemporaryDir dir;
    DBconn store(dir.filePath(QStringLiteral("dwz.db")));
    try {
        store.addRow(QStringLiteral("t"), QString(), QString(), QString(), QString(), DedupeRule::SameWebsite);
        ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_ERROR);
        EXPECT_TRUE(e.message().contains(QStringLiteral("no such table"))) << e.what();
        EXPECT_TRUE(e.statement().startsWith(QStringLiteral("INSERT INTO ditudata"))) << e.what();
        EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos);
    }
    store.initDB(); // the store recovers by itself
    store.addRow(QStringLiteral("t"), QString(), QString(), QString(), QString(), DedupeRule::SameWebsite);
    EXPECT_EQ(store.getTotalCountDitudata(), 1);
}

// ---- the side table ---------------------------------------------------------------------

PlaceExtras place(const char* placeId, const char* query = "coffee")
{
    PlaceExtras e;
    e.placeId = QString::fromUtf8(placeId);
    e.query = QString::fromUtf8(query);
    return e;
}

// The same place found by two searches under other titles and websites is stored once, under either rule.
TEST_F(Store, APlaceIdAlreadyStoredIsADuplicateUnderEitherRule)
{
    struct Case
    {
        const char* name;
        DedupeRule rule;
        const char *firstPlace, *secondPlace;
        bool secondStored;
    };
    const auto web = DedupeRule::SameWebsite;
    const auto ta = DedupeRule::SameTitleAndAddress;
    const Case cases[] = {
        {"same place, site rule", web, "ChIJsame", "ChIJsame", false},
        {"same place, title rule", ta, "ChIJsame", "ChIJsame", false},
        {"other place, site rule", web, "ChIJone", "ChIJtwo", true},
        {"other place, title rule", ta, "ChIJone", "ChIJtwo", true},
        {"place id in other case", ta, "ChIJabc", "ChIJABC", true},
        {"no place ids", web, "", "", true},
        {"only the first has one", ta, "ChIJone", "", true},
        {"only the second has one", web, "", "ChIJtwo", true},
    };
    for (const Case& c : cases) {
        store->clearData();
        EXPECT_TRUE(store->addRow(QStringLiteral("Café Central"), QStringLiteral("1"), QStringLiteral("http://a"),
                                  QStringLiteral("Herrengasse 14"), QStringLiteral("Café"), c.rule,
                                  place(c.firstPlace, "cafe vienna")))
            << c.name;
        EXPECT_EQ(store->addRow(QStringLiteral("Central Cafe Wien"), QStringLiteral("2"), QStringLiteral("http://b"),
                                QStringLiteral("Herreng. 14, 1010 Wien"), QStringLiteral("Coffee shop"), c.rule,
                                place(c.secondPlace, "coffee")),
                  c.secondStored)
            << c.name;
        const QString expected = QString::number(c.secondStored ? 2 : 1);
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata")), expected) << c.name;
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata_extra")), expected) << c.name;
        // The place keeps the search that found it first.
        EXPECT_EQ(scalar(QStringLiteral("SELECT query FROM ditudata_extra ORDER BY id LIMIT 1")),
                  QStringLiteral("cafe vienna"))
            << c.name;
    }
}

// What a reply said of a place comes back from the file exactly; what it did not say is NULL there and
// missing after restore.
TEST_F(Store, PlaceValuesAreStoredInTheirFormsAndRestoredExactly)
{
    PlaceExtras full;
    full.rating = 4.7;
    full.reviewCount = 0; // a count of nought is a count
    full.latitude = 39.90421123456789;
    full.longitude = -116.40739812345679;
    full.dataId = QStringLiteral("0x35f05296e7142cb9:0xb9625620af0fa98a");
    full.placeId = QStringLiteral("ChIJ2eUgeAK6j4ARbn5u_wAGqWA");
    full.categories = {QStringLiteral("咖啡馆"), QStringLiteral("Καφετέρια"), QStringLiteral("Bakery \"& more\""),
                       QStringLiteral("back\\slash\ttab\x01")};
    full.priceRange = QStringLiteral("¥50–100");
    full.openStatus = QStringLiteral("营业中 ⋅ 22:00 停止营业");
    full.timeZone = QStringLiteral("Asia/Shanghai");
    full.phoneInternational = QStringLiteral("+861012345678");
    full.query = QStringLiteral("Αθήνα 咖啡");

    PlaceExtras ratingOnly;
    ratingOnly.rating = 3.0;
    PlaceExtras reviewsOnly;
    reviewsOnly.reviewCount = 1234567;
    reviewsOnly.latitude = 0.0; // on the equator, not missing
    reviewsOnly.longitude = 1e-9;

    struct Case
    {
        const char* name;
        PlaceExtras extras;
        const char* types; // typeof() of rating, review_count, latitude, longitude, place_id, categories
    };
    const Case cases[] = {
        {"every value", full, "real,integer,real,real,text,text"},
        {"nothing", PlaceExtras(), "null,null,null,null,null,null"},
        {"rating only", ratingOnly, "real,null,null,null,null,null"},
        {"reviews and coordinates", reviewsOnly, "null,integer,real,real,null,null"},
    };
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(store->addRow(QStringLiteral("t%1").arg(n), {}, QStringLiteral("u%1").arg(n), {}, {},
                                  DedupeRule::SameWebsite, c.extras))
            << c.name;
        ++n;
    }
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    RecordGridModel grid;
    int shown = 0;
    DBconn(path).recoverData(0, 100, grid, shown); // as after a restart
    ASSERT_EQ(shown, n);
    sqlite::Database db(path);
    sqlite::Statement q = db.prepare(
        QStringLiteral("SELECT x.id, typeof(rating)||','||typeof(review_count)||','||typeof(latitude)||','||"
                       "typeof(longitude)||','||typeof(place_id)||','||typeof(categories), rating, review_count, "
                       "latitude, longitude, categories, first_stored, data_id, price_range, open_status, time_zone, "
                       "phone_intl, query FROM ditudata d JOIN ditudata_extra x ON x.id = d.id ORDER BY d.id"));
    const QRegularExpression isoSeconds(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(q.step()) << c.name;
        EXPECT_EQ(q.integer(0), i + 1) << c.name; // the record's own id
        EXPECT_EQ(q.text(1), QString::fromUtf8(c.types)) << c.name;
        EXPECT_EQ(q.real(2), c.extras.rating.value_or(0.0)) << c.name;
        EXPECT_EQ(q.integer(3), c.extras.reviewCount.value_or(0)) << c.name;
        EXPECT_EQ(q.real(4), c.extras.latitude.value_or(0.0)) << c.name; // bit for bit
        EXPECT_EQ(q.real(5), c.extras.longitude.value_or(0.0)) << c.name;
        const QString stored = q.text(7);
        EXPECT_TRUE(isoSeconds.match(stored).hasMatch()) << stored.toStdString();
        const QDateTime firstStored = QDateTime::fromString(stored, Qt::ISODate);
        EXPECT_TRUE(before <= firstStored && firstStored <= after) << stored.toStdString();
        const QStringList texts = {q.text(8), q.text(9), q.text(10), q.text(11), q.text(12), q.text(13)};
        EXPECT_EQ(texts, (QStringList{c.extras.dataId, c.extras.priceRange, c.extras.openStatus, c.extras.timeZone,
                                      c.extras.phoneInternational, c.extras.query}))
            << c.name;

        // Restored into the grid as intake showed it.
        RecordGridModel fresh;
        fresh.setRow(1, {QString()}, c.extras);
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Rating), fresh.cell(1, RecordGridModel::Rating)) << c.name;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Reviews), fresh.cell(1, RecordGridModel::Reviews)) << c.name;
        EXPECT_EQ(grid.data(grid.index(i, RecordGridModel::Title), Qt::ToolTipRole).toString(),
                  RecordGridModel::placeTooltip(c.extras))
            << c.name;
    }
    // A JSON array that any reader parses back, with the texts as they are, not as \u escapes.
    const QString categories = scalar(QStringLiteral("SELECT categories FROM ditudata_extra WHERE id=1"));
    EXPECT_TRUE(categories.startsWith(QStringLiteral("[\"咖啡馆\",\"Καφετέρια\",\"Bakery \\\"& more\\\"\",")))
        << categories.toStdString();
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(categories.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << categories.toStdString();
    EXPECT_EQ(parsed.array().toVariantList(), QVariant(full.categories).toList());
    EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QStringLiteral("4.7"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Reviews), QStringLiteral("0"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Reviews), QString());
}

// Clearing, or deleting a record by any means, takes the side rows along.
TEST_F(Store, ClearingAndDeletingEmptyTheSideTableToo)
{
    for (int i = 0; i < 3; ++i)
        store->addRow(QStringLiteral("t%1").arg(i), {}, QStringLiteral("u%1").arg(i), {}, {}, DedupeRule::SameWebsite,
                      place(QStringLiteral("ChIJ%1").arg(i).toUtf8().constData()));
    {
        sqlite::Database other(path); // another program deletes one record
        other.exec(QStringLiteral("DELETE FROM ditudata WHERE id=2"));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(id) FROM ditudata_extra")), QStringLiteral("1,3"));
    // The place of the deleted record may be stored again, the others not.
    EXPECT_FALSE(store->addRow(QStringLiteral("again"), {}, QStringLiteral("again"), {}, {}, DedupeRule::SameWebsite,
                               place("ChIJ2")));
    EXPECT_TRUE(store->addRow(QStringLiteral("again"), {}, QStringLiteral("again"), {}, {}, DedupeRule::SameWebsite,
                              place("ChIJ1")));
    store->clearData();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata")), QStringLiteral("0"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata_extra")), QStringLiteral("0"));
    EXPECT_TRUE(
        store->addRow(QStringLiteral("t0"), {}, QStringLiteral("u0"), {}, {}, DedupeRule::SameWebsite, place("ChIJ0")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(id) FROM ditudata_extra")), QStringLiteral("5"));
}

// A store written before the side table existed: only ditudata, as the first versions created it.
void writeOldStore(const QString& path)
{
    sqlite::Database db(path);
    db.exec(DBconn::createTableSql);
    db.exec(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES('T2xk','1','http://old','',"
                           "'l')"));
}

TEST(StoreFile, AnOldStoreGainsTheSideTableOnOpenAndKeepsItsRecords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    writeOldStore(path);
    DBconn store(path);
    RecordGridModel grid;
    int shown = 0;
    store.recoverData(0, 10, grid, shown); // opening is enough, no initDB
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("Old"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QString());
    store.close();
    {
        sqlite::Database db(path);
        sqlite::Statement q =
            db.prepare(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                                      "WHERE name LIKE 'ditudata_extra%' ORDER BY name)"));
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.text(0), QStringLiteral("ditudata_extra,ditudata_extra_follows,ditudata_extra_place_id"));
        sqlite::Statement table = db.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='ditudata'"));
        ASSERT_TRUE(table.step());
        EXPECT_EQ(table.text(0) + QLatin1Char(';'), DBconn::createTableSql);
    }
    PlaceExtras extras;
    extras.reviewCount = 12;
    EXPECT_TRUE(
        store.addRow(QStringLiteral("New"), {}, QStringLiteral("http://new"), {}, {}, DedupeRule::SameWebsite, extras));
    grid.clear();
    shown = 0;
    store.recoverData(0, 10, grid, shown);
    EXPECT_EQ(grid.cell(2, RecordGridModel::Reviews), QStringLiteral("12"));
}

// ---- faults -----------------------------------------------------------------------------

// Makes a file unwritable for this process, also for root (through the immutable flag); answers
// false when that is not possible here.
bool makeUnwritable(const QString& file, bool on)
{
    const QByteArray name = QFile::encodeName(file);
    ::chmod(name.constData(), on ? 0444 : 0644);
    if (::geteuid() == 0) {
        const int fd = ::open(name.constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        if (!done)
            return false;
    }
    const int probe = ::open(name.constData(), O_WRONLY);
    if (probe >= 0) {
        ::close(probe);
        return !on;
    }
    return on;
}

class StoreFaults : public Store
{
protected:
    void fill()
    {
        for (int i = 0; i < 50; ++i)
            add(QStringLiteral("kept %1").arg(i), QStringLiteral("http://%1").arg(i));
        store->close(); // everything into the main file
    }
    void expectIntact(int count)
    {
        EXPECT_EQ(scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata")), QString::number(count));
    }
};

TEST_F(StoreFaults, ReadOnlyFileRefusesWritesAndKeepsItsRecords)
{
    fill();
    if (!makeUnwritable(path, true))
        GTEST_SKIP() << "cannot make a file read-only for this user on this file system";
    DBconn readOnly(path);
    int caught = 0;
    const std::function<void()> writes[] = {
        [&] { readOnly.addRow(QStringLiteral("new"), {}, QStringLiteral("new"), {}, {}, DedupeRule::SameWebsite); },
        [&] { readOnly.updateEmail(QStringLiteral("e"), QStringLiteral("http://1")); },
        [&] { readOnly.clearData(); },
        [&] { readOnly.peakOneUrl(nullptr); },
    };
    for (const auto& write : writes) {
        try {
            write();
        } catch (const StoreError& e) {
            ++caught;
            EXPECT_TRUE(e.primaryCode() == SQLITE_READONLY || e.primaryCode() == SQLITE_CANTOPEN) << e.what();
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    EXPECT_EQ(caught, 4);
    readOnly.close();
    ASSERT_TRUE(makeUnwritable(path, false));
    expectIntact(50);
}

// An old store that cannot be written still opens and shows its records; a write says why it cannot be done.
TEST(StoreFile, AnOldStoreThatCannotBeWrittenStillOpens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    writeOldStore(path);
    if (!makeUnwritable(path, true))
        GTEST_SKIP() << "cannot make a file read-only for this user on this file system";
    {
        DBconn store(path);
        RecordGridModel grid;
        int shown = 0;
        EXPECT_NO_THROW(store.recoverData(0, 10, grid, shown));
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("Old"));
        EXPECT_EQ(store.getTotalCountDitudata(), 1);
        try {
            store.addRow(QStringLiteral("New"), {}, QStringLiteral("http://new"), {}, {}, DedupeRule::SameWebsite);
            ADD_FAILURE() << "no error";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.primaryCode(), SQLITE_READONLY) << e.what();
        }
    }
    ASSERT_TRUE(makeUnwritable(path, false));
}

// A record and its side row are stored together or not at all: a trigger in the file makes one of the two
// inserts fail for one place.
TEST_F(StoreFaults, ARecordAndItsSideRowAreStoredTogetherOrNotAtAll)
{
    struct Case
    {
        const char* name;
        const char* trigger;
    };
    const Case cases[] = {
        {"the side row fails", "CREATE TRIGGER refuse BEFORE INSERT ON ditudata_extra WHEN new.place_id='ChIJbad' "
                               "BEGIN SELECT RAISE(ABORT,'refused side row'); END"},
        {"the record fails", "CREATE TRIGGER refuse BEFORE INSERT ON ditudata WHEN new.xlabel='bad' "
                             "BEGIN SELECT RAISE(ABORT,'refused record'); END"},
    };
    for (const Case& c : cases) {
        store->clearData();
        fill();
        {
            sqlite::Database db(path);
            db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
            db.exec(QString::fromUtf8(c.trigger));
        }
        try {
            store->addRow(QStringLiteral("bad"), {}, QStringLiteral("http://bad"), {}, QStringLiteral("bad"),
                          DedupeRule::SameWebsite, place("ChIJbad"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("refused"))) << e.what();
        }
        expectIntact(50);
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata_extra")), QStringLiteral("50")) << c.name;
        // The store goes on; the refused place was not stored, so it is no duplicate now.
        {
            sqlite::Database db(path);
            db.exec(QStringLiteral("DROP TRIGGER refuse"));
        }
        EXPECT_TRUE(store->addRow(QStringLiteral("bad"), {}, QStringLiteral("http://bad"), {}, QStringLiteral("bad"),
                                  DedupeRule::SameWebsite, place("ChIJbad")))
            << c.name;
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata d JOIN ditudata_extra x USING(id)")),
                  QStringLiteral("51"))
            << c.name;
    }
}

TEST_F(StoreFaults, GarbageFileIsReportedAndLeftAlone)
{
    store->close();
    QFile::remove(path);
    QByteArray garbage;
    for (int i = 0; i < 8192; ++i)
        garbage.append(static_cast<char>((i * 7919) % 251));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    DBconn bad(path);
    try {
        bad.initDB();
        ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("not a database"))) << e.what();
    }
    EXPECT_THROW(bad.getTotalCountDitudata(), StoreError);
    bad.close();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
}

TEST_F(StoreFaults, MissingFolderIsReportedWithItsPath)
{
    const QString missing = dir.filePath(QStringLiteral("missing/dwz.db"));
    DBconn nowhere(missing);
    try {
        nowhere.initDB();
        ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_CANTOPEN) << e.what();
        EXPECT_TRUE(e.message().contains(missing)) << e.what();
        EXPECT_TRUE(e.statement().isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST_F(StoreFaults, AFailedStatementLeavesTheStoreUsable)
{
    fill();
    {
        // Another program holds the write lock: the insert fails after the busy wait...
        sqlite::Database other(path);
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        EXPECT_THROW(add(QStringLiteral("blocked"), QStringLiteral("http://blocked")), StoreError);
        other.exec(QStringLiteral("ROLLBACK"));
    }
    // ...and nothing of it was kept; the next operation works.
    expectIntact(50);
    add(QStringLiteral("after"), QStringLiteral("http://after"));
    expectIntact(51);
}

} // namespace
