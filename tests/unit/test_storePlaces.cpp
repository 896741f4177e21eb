/*
 * Checks how the store keeps place data in ditudata_extra, a side table joined to ditudata by id.
 * The tests cover dedupe by place id, exact storage and restore of each value, side rows leaving
 * along with their records, and the upgrade of an old store when it is opened. Each test writes
 * through DBconn::addRow, then reads the file directly through sqlite::Database or scalar(), or
 * restores into a RecordGridModel with recoverData as a restart would. The Store fixture and
 * helpers such as place() and writeOldStore() come from storeTestKit.h.
 */
#include "storeTestKit.h"

namespace {

using namespace storeTests;

// The same place found by two searches under other titles and websites is stored once, under either rule.
TEST_F(Store, APlaceIdAlreadyStoredIsADuplicateUnderEitherRule)
{
    // Each case stores two records that differ in title, website, address and label, so only their
    // place ids can make the second a duplicate.
    struct Case
    {
        const char* name;
        DedupeRule rule;
        const char *firstPlace, *secondPlace;
        bool secondStored;
    };
    const auto web = DedupeRule::SameWebsite;
    const auto ta = DedupeRule::SameTitleAndAddress;
    // The cases show that ids differing only in letter case are two places, that empty ids never
    // match each other, and that an id on only one side never matches.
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
        // The store is cleared between cases, so each starts empty.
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
        // Both tables must grow together: 2 rows each when the second record was stored, 1
        // otherwise.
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
    // Coordinates with more digits than a float can hold, so any storage narrower than a double
    // would change them.
    full.latitude = 39.90421123456789;
    full.longitude = -116.40739812345679;
    full.dataId = QStringLiteral("0x35f05296e7142cb9:0xb9625620af0fa98a");
    full.placeId = QStringLiteral("ChIJ2eUgeAK6j4ARbn5u_wAGqWA");
    // Categories in several scripts, with quotes, a backslash, a tab and a control character, to
    // test both JSON escaping and keeping non-ASCII text as it is.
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
    // A tiny non-zero value, which must stay apart from 0.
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
    // One second of slack on each side, since first_stored is kept in whole seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    int n = 0;
    for (const Case& c : cases) {
        // Titles t0, t1, … and websites u0, u1, … differ, so no case is a duplicate under the site
        // rule.
        ASSERT_TRUE(store->addRow(QStringLiteral("t%1").arg(n), {}, QStringLiteral("u%1").arg(n), {}, {},
                                  DedupeRule::SameWebsite, c.extras))
            << c.name;
        ++n;
    }
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    RecordGridModel grid;
    int shown = 0;
    // A new DBconn reads the file, so the grid's values come from storage and not from the writing
    // connection.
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
        // The side row shares its record's id, and ids count from 1 in the order of insertion.
        EXPECT_EQ(q.integer(0), i + 1) << c.name; // the record's own id
        EXPECT_EQ(q.text(1), QString::fromUtf8(c.types)) << c.name;
        // A missing value reads back as 0 here; the typeof string above is what tells it apart
        // from a stored 0.
        EXPECT_EQ(q.real(2), c.extras.rating.value_or(0.0)) << c.name;
        EXPECT_EQ(q.integer(3), c.extras.reviewCount.value_or(0)) << c.name;
        EXPECT_EQ(q.real(4), c.extras.latitude.value_or(0.0)) << c.name; // bit for bit
        EXPECT_EQ(q.real(5), c.extras.longitude.value_or(0.0)) << c.name;
        // Column 7 is first_stored, kept in UTC as YYYY-MM-DDTHH:MM:SSZ with no fraction of a
        // second.
        const QString stored = q.text(7);
        EXPECT_TRUE(isoSeconds.match(stored).hasMatch()) << stored.toStdString();
        const QDateTime firstStored = QDateTime::fromString(stored, Qt::ISODate);
        EXPECT_TRUE(before <= firstStored && firstStored <= after) << stored.toStdString();
        // Text columns that were never given a value read back empty and so match the defaults of
        // the extras.
        const QStringList texts = {q.text(8), q.text(9), q.text(10), q.text(11), q.text(12), q.text(13)};
        EXPECT_EQ(texts, (QStringList{c.extras.dataId, c.extras.priceRange, c.extras.openStatus, c.extras.timeZone,
                                      c.extras.phoneInternational, c.extras.query}))
            << c.name;

        // Restored into the grid as intake showed it.
        RecordGridModel fresh;
        // A fresh grid filled straight from the extras shows what intake displays; the restored
        // row must match it.
        fresh.setRow(1, {QString()}, c.extras);
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Rating), fresh.cell(1, RecordGridModel::Rating)) << c.name;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Reviews), fresh.cell(1, RecordGridModel::Reviews)) << c.name;
        // index() counts rows from 0 while cell() counts them from 1, so row i here is cell row i
        // + 1.
        EXPECT_EQ(grid.data(grid.index(i, RecordGridModel::Title), Qt::ToolTipRole).toString(),
                  RecordGridModel::placeTooltip(c.extras))
            << c.name;
    }
    // A JSON array that any reader parses back, with the texts as they are, not as \u escapes.
    const QString categories = scalar(QStringLiteral("SELECT categories FROM ditudata_extra WHERE id=1"));
    // The stored text begins with the first three categories in their own letters, with only the
    // quotes escaped.
    EXPECT_TRUE(categories.startsWith(QStringLiteral("[\"咖啡馆\",\"Καφετέρια\",\"Bakery \\\"& more\\\"\",")))
        << categories.toStdString();
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(categories.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << categories.toStdString();
    // Parsing it back gives the same four strings, including the backslash, tab and control
    // character.
    EXPECT_EQ(parsed.array().toVariantList(), QVariant(full.categories).toList());
    // A stored review count of 0 shows as "0", while a missing count shows as an empty cell.
    EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QStringLiteral("4.7"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Reviews), QStringLiteral("0"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Reviews), QString());
}

// Clearing, or deleting a record by any means, takes the side rows along.
TEST_F(Store, ClearingAndDeletingEmptyTheSideTableToo)
{
    // Three records with ids 1 to 3, each with its own place id.
    for (int i = 0; i < 3; ++i)
        store->addRow(QStringLiteral("t%1").arg(i), {}, QStringLiteral("u%1").arg(i), {}, {}, DedupeRule::SameWebsite,
                      place(QStringLiteral("ChIJ%1").arg(i).toUtf8().constData()));
    {
        sqlite::Database other(path); // another program deletes one record
        other.exec(QStringLiteral("DELETE FROM ditudata WHERE id=2"));
    }
    // The side row of id 2 went with its record, although the delete came from a plain SQL
    // connection and not from the store.
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(id) FROM ditudata_extra")), QStringLiteral("1,3"));
    // The place of the deleted record may be stored again, the others not.
    EXPECT_FALSE(store->addRow(QStringLiteral("again"), {}, QStringLiteral("again"), {}, {}, DedupeRule::SameWebsite,
                               place("ChIJ2")));
    EXPECT_TRUE(store->addRow(QStringLiteral("again"), {}, QStringLiteral("again"), {}, {}, DedupeRule::SameWebsite,
                              place("ChIJ1")));
    store->clearData();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata")), QStringLiteral("0"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata_extra")), QStringLiteral("0"));
    // Ids are not reused: 1 to 3 and the one added above took 1 to 4, so after clearing, the next
    // record gets 5.
    EXPECT_TRUE(
        store->addRow(QStringLiteral("t0"), {}, QStringLiteral("u0"), {}, {}, DedupeRule::SameWebsite, place("ChIJ0")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(id) FROM ditudata_extra")), QStringLiteral("5"));
}

// An old store opened with recoverData alone gains the side table and its two companion objects,
// its ditudata definition matches DBconn::createTableSql, and it then takes place values.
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
    // The old record has no side row, so its rating cell is empty.
    EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QString());
    store.close();
    {
        sqlite::Database db(path);
        // Lists, sorted, every schema object whose name starts with ditudata_extra, so exactly
        // these three must exist.
        sqlite::Statement q =
            db.prepare(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                                      "WHERE name LIKE 'ditudata_extra%' ORDER BY name)"));
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.text(0), QStringLiteral("ditudata_extra,ditudata_extra_follows,ditudata_extra_key_edited"));
        sqlite::Statement table = db.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='ditudata'"));
        ASSERT_TRUE(table.step());
        // sqlite_master keeps a CREATE statement without its closing semicolon, hence the ';'
        // appended before comparing.
        EXPECT_EQ(table.text(0) + QLatin1Char(';'), DBconn::createTableSql);
    }
    PlaceExtras extras;
    extras.reviewCount = 12;
    EXPECT_TRUE(
        store.addRow(QStringLiteral("New"), {}, QStringLiteral("http://new"), {}, {}, DedupeRule::SameWebsite, extras));
    // The grid is cleared and shown reset, so the second restore starts from nothing and the new
    // record lands in row 2.
    grid.clear();
    shown = 0;
    store.recoverData(0, 10, grid, shown);
    EXPECT_EQ(grid.cell(2, RecordGridModel::Reviews), QStringLiteral("12"));
}

} // namespace
