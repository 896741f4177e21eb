/*
 * Checks that the exporter writes a store's per-place values, social profiles, mail-check values
 * and fetched details into CSV, Excel and JSON-lines output, each in its own block of columns
 * after the records' own. Each test starts from the fixture's store at dbPath, writes extra rows
 * straight into SQLite or through DBconn, then exports and parses the output back with the kit's
 * readers. CSV rows are lists of 43 texts. Excel rows are sparse arrays of cell objects, each
 * keyed by its "col" index. Place values fill columns 7 to 17, profiles 18 to 23 and the two
 * mail-check values 24 and 25.
 */
#include "exportTestKit.h"

#include "core/store/sqliteStore.h"

#include <memory>

namespace {

using namespace exportTests;

// Local time for the first-stored column, fixed for the test: UTC+8 all year (a POSIX rule, no zone files needed).
class LocalTimeZone
{
public:
    // Sets TZ for the object's lifetime and puts the previous value back afterwards, so the test's
    // local-time formatting does not depend on the machine.
    explicit LocalTimeZone(const char* rule)
    {
        // An unset TZ leaves m_old empty, which makes the destructor unset TZ rather than set it
        // to an empty value.
        if (const char* old = std::getenv("TZ"))
            m_old = QByteArray(old);
        qputenv("TZ", rule);
        // The C library reads TZ only when tzset runs, so without this call the new rule would not
        // take effect in this process.
        tzset();
    }
    ~LocalTimeZone()
    {
        if (m_old)
            qputenv("TZ", *m_old);
        else
            qunsetenv("TZ");
        // Rereads the restored TZ so tests that run later format local times as before.
        tzset();
    }

private:
    std::optional<QByteArray> m_old;
};

// Builds a UTC time from its parts, so a case's expected first-stored value does not depend on the
// local zone.
QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// One record's row in the side table (the SQL values after the id; empty: the record has no row), what the
// reader makes of it and the place's eleven columns as both Excel and CSV show them. In the workbook the first
// four are number cells, a missing one no cell at all; the rest text cells.
struct PlaceCase
{
    // Case label, streamed into every failure message.
    const char* what;
    // Holds the VALUES text that follows the id in the INSERT.
    QString sideRow;
    // The PlaceExtras the reader must return for this row; a default-constructed one means every
    // value is missing.
    PlaceExtras read;
    // Holds eleven expected texts in export order: rating, review count, latitude, longitude,
    // categories, price, open status, place id, map link, search text, first stored.
    QStringList columns;
};

// Returns the five cases in the order storePlaceRows pairs them with records. Each expected
// PlaceExtras holds only the fields its SQL row gives a usable value.
std::vector<PlaceCase> placeCases()
{
    PlaceExtras full;
    full.rating = 4.5;
    full.reviewCount = 1234;
    full.latitude = 39.9087243123456;
    full.longitude = 116.39748;
    full.dataId = QStringLiteral("0x35f052e5e7d2e1c3:0x9e2d4f1b6a0b7c11");
    full.placeId = QStringLiteral("ChIJAbc-123_xyz");
    full.categories = QStringList{QStringLiteral("超市"), QStringLiteral("便利店")};
    full.priceRange = QStringLiteral("¥50–100");
    full.openStatus = QStringLiteral("营业中 ⋅ 22:00 关门");
    full.timeZone = QStringLiteral("Asia/Shanghai");
    full.phoneInternational = QStringLiteral("+861065001234");
    full.query = QStringLiteral("北京 超市");
    // Stored as 05:10Z; under the test's UTC+8 the export shows 2026-12-13 13:10:00.
    full.firstStored = utc(2026, 12, 13, 5, 10);

    PlaceExtras greek;
    // Greek case: the SQL row gives place_id as '', and this object sets no place id, so empty
    // text reads as missing and no map link is exported.
    greek.latitude = -37.8136276;
    greek.longitude = -0.0001234;
    greek.categories = QStringList{QStringLiteral("Καφετέρια"), QStringLiteral("Ζαχαροπλαστείο")};
    greek.openStatus = QStringLiteral("Ανοιχτό ⋅ Κλείνει 23:00");
    greek.timeZone = QStringLiteral("Europe/Athens");
    greek.query = QStringLiteral("καφές Αθήνα");
    // The SQL text 18:00+02:00 is 16:00Z; at UTC+8 that is 00:00 on the next day, so the export
    // shows 2027-01-01 00:00:00.
    greek.firstStored = utc(2026, 12, 31, 16, 0);

    PlaceExtras zeros;
    // Zero case: review count 0 and coordinates 0 must read and export as "0", not as missing
    // cells.
    zeros.rating = 3;
    zeros.reviewCount = 0;
    zeros.latitude = 0;
    zeros.longitude = 0;
    zeros.placeId = QStringLiteral("ChIJ0");
    zeros.categories = QStringList{QStringLiteral("Bar \"Zur Post\""), QStringLiteral("Café")};
    zeros.priceRange = QStringLiteral("$$");
    // The search text looks like a formula; the CSV check expects it with a leading apostrophe,
    // and the Excel check expects a plain text cell.
    zeros.query = QStringLiteral("=SUM(A1)");

    // Each map-link column is this prefix followed by the case's place id.
    const QString link = QStringLiteral("https://www.google.com/maps/place/?q=place_id:");
    return {
        {"every value, Chinese texts, a coordinate with many digits",
         QStringLiteral(
             "4.5, 1234, 39.9087243123456, 116.39748, '0x35f052e5e7d2e1c3:0x9e2d4f1b6a0b7c11', "
             "'ChIJAbc-123_xyz', '[\"超市\",\"便利店\"]', '¥50–100', '营业中 ⋅ 22:00 关门', 'Asia/Shanghai', "
             "'+861065001234', '北京 超市', '2026-12-13T05:10:00Z'"),
         full,
         {"4.5", "1234", "39.9087243123456", "116.39748", "超市, 便利店", "¥50–100", "营业中 ⋅ 22:00 关门",
          "ChIJAbc-123_xyz", link + "ChIJAbc-123_xyz", "北京 超市", "2026-12-13 13:10:00"}},
        {"Greek texts; no rating, no review count, no place id and so no map link; small negative coordinates; "
         "a first-stored time with an offset",
         QStringLiteral("NULL, NULL, -37.8136276, -0.0001234, NULL, '', '[\"Καφετέρια\",\"Ζαχαροπλαστείο\"]', NULL, "
                        "'Ανοιχτό ⋅ Κλείνει 23:00', 'Europe/Athens', NULL, 'καφές Αθήνα', '2026-12-31T18:00:00+02:00'"),
         greek,
         {"", "", "-37.8136276", "-0.0001234", "Καφετέρια, Ζαχαροπλαστείο", "", "Ανοιχτό ⋅ Κλείνει 23:00", "", "",
          "καφές Αθήνα", "2027-01-01 00:00:00"}},
        {"zero reviews and zero coordinates are values, not missing ones; categories with quotes",
         QStringLiteral(
             "3, 0, 0.0, 0.0, NULL, 'ChIJ0', '[\"Bar \\\"Zur Post\\\"\", \"Café\"]', '$$', NULL, NULL, NULL, "
             "'=SUM(A1)', NULL"),
         zeros,
         {"3", "0", "0", "0", "Bar \"Zur Post\", Café", "$$", "", "ChIJ0", link + "ChIJ0", "=SUM(A1)", ""}},
        {"a record stored before the side table had a row for it", QString(), PlaceExtras(),
         QStringList(11, QString())},
        {"values stored in a form we do not expect read as missing",
         QStringLiteral("'abc', 'many', 'north', X'00', NULL, NULL, 'not json', NULL, NULL, NULL, NULL, NULL, "
                        "'yesterday'"),
         PlaceExtras(), QStringList(11, QString())},
    };
}

// Gives the fixture's records their side rows: the records in id order take the cases in order.
void storePlaceRows(const QString& dbPath, const std::vector<PlaceCase>& cases)
{
    // Creates the side table before deleting and inserting, since the fixture's store may not have
    // it yet.
    sqlite::Database db(dbPath);
    for (const QString& statement : extrasTable::createStatements())
        db.exec(statement);
    // Records are paired with cases by ascending id, so the first case goes to the lowest id.
    sqlite::Statement ids = db.prepare(QStringLiteral("SELECT id FROM ditudata ORDER BY id"));
    std::vector<qint64> recordIds;
    while (ids.step())
        recordIds.push_back(ids.integer(0));
    // Inside a void helper, this ASSERT leaves only the helper; the test goes on with fewer rows
    // stored.
    ASSERT_EQ(recordIds.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString id = QString::number(recordIds[i]);
        // The store may have written a row of its own for the record; the case's row replaces it.
        db.exec(QStringLiteral("DELETE FROM ditudata_extra WHERE id=") + id);
        // An empty sideRow leaves the record with no side row at all, which is the fourth case.
        if (!cases[i].sideRow.isEmpty())
            db.exec(QStringLiteral("INSERT INTO ditudata_extra(id, rating, review_count, latitude, longitude, data_id, "
                                   "place_id, categories, price_range, open_status, time_zone, phone_intl, query, "
                                   "first_stored) VALUES(%1, %2)")
                        .arg(id, cases[i].sideRow));
    }
}

TEST_F(Export, PlaceValuesAreReadFromTheSideTableAndExportedAfterTheRecordsColumns)
{
    // The first-stored column is exported in local time, so the expected times assume UTC+8 (CST-8
    // is the POSIX rule for it).
    const LocalTimeZone zone("CST-8");
    const std::vector<PlaceCase> cases = placeCases();
    storePlaceRows(dbPath, cases);

    {
        // The reader is scoped so it is closed before the exports open the same store.
        RecordReader reader(dbPath);
        StoredRecord r;
        for (size_t i = 0; i < cases.size(); ++i) {
            ASSERT_TRUE(reader.next(r));
            EXPECT_EQ(r.title, expected[i].title) << cases[i].what;
            // PlaceExtras equality alone prints no values, so the next two lines compare the list
            // and the time on their own, where a failure shows both sides.
            EXPECT_TRUE(r.extras == cases[i].read) << cases[i].what;
            EXPECT_EQ(r.extras.categories, cases[i].read.categories) << cases[i].what;
            EXPECT_EQ(r.extras.firstStored, cases[i].read.firstStored) << cases[i].what;
        }
        // After every case, the reader must report no further record.
        EXPECT_FALSE(reader.next(r));
    }

    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("p.csv")));
    // Skips the first three bytes of the file before decoding and parsing; the first row is the
    // captions.
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("p.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), cases.size() + 1);
    EXPECT_EQ(csv[0], allCaptions());

    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("p.xlsx")));
    const QJsonArray sheets = readXlsx(target(QStringLiteral("p.xlsx")));
    ASSERT_EQ(sheets.size(), 1);
    // Excel row 0 is the caption row, so the data row for case i is at index i + 1.
    const QJsonArray rows = sheets.at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), static_cast<int>(cases.size()) + 1);

    for (size_t i = 0; i < cases.size(); ++i) {
        const PlaceCase& c = cases[i];
        // CSV: every value as text; a search text that reads as a formula gets the guard like any other field.
        QStringList csvWant = c.columns;
        // Index 9 is the search text.
        if (csvWant[9].startsWith(QLatin1Char('=')))
            csvWant[9].prepend(QLatin1Char('\''));
        ASSERT_EQ(csv[i + 1].size(), 43) << c.what;
        EXPECT_EQ(csv[i + 1].mid(7, 11), csvWant) << c.what;
        // Column 0 numbers the rows from 1 in export order.
        EXPECT_EQ(csv[i + 1].value(0), QString::number(i + 1)) << c.what;

        // A cell's position comes from its "col" value, not its place in the array, because absent
        // values write no cell; a col of 43 or more throws from at().
        std::vector<std::optional<QJsonObject>> cells(43);
        for (const QJsonValue cell : rows.at(static_cast<int>(i) + 1).toArray())
            cells.at(static_cast<size_t>(cell[QStringLiteral("col")].toInt())) = cell.toObject();
        for (int p = 0; p < 11; ++p) {
            const std::optional<QJsonObject>& cell = cells.at(static_cast<size_t>(7 + p));
            const QString want = c.columns[p];
            const std::string where = std::string(c.what) + " / " + allCaptions().at(7 + p).toStdString();
            if (want.isEmpty()) {
                // An absent value must write no cell at all, not an empty text cell.
                EXPECT_FALSE(cell) << where << ": a missing value is an empty cell";
                continue;
            }
            ASSERT_TRUE(cell) << where;
            const QString type = cell->value(QStringLiteral("type")).toString();
            const QString text = cell->value(QStringLiteral("text")).toString();
            // No value may become a formula cell, including the search text that starts with "=".
            EXPECT_FALSE(cell->value(QStringLiteral("formula")).toBool()) << where;
            if (p < 4) {
                EXPECT_EQ(type, QStringLiteral("n")) << where;
                // Compared as doubles, so the cell text may differ in form from the expected text,
                // such as "0.0" against "0", and still match.
                EXPECT_EQ(text.toDouble(), want.toDouble()) << where << " " << text.toStdString();
            } else {
                EXPECT_NE(type, QStringLiteral("n")) << where;
                EXPECT_EQ(text, want) << where;
            }
        }
    }
}

// A store with neither the side table nor its trigger must still read and export, with every
// column from index 7 on empty, and the export must not create the table.
TEST_F(Export, AStoreWithoutTheSideTableStillExportsWithEmptyPlaceColumns)
{
    {
        // A store as older versions left it: no side table, no trigger.
        sqlite::Database db(dbPath);
        db.exec(QStringLiteral("DROP TRIGGER IF EXISTS ditudata_extra_follows"));
        db.exec(QStringLiteral("DROP TABLE IF EXISTS ditudata_extra"));
    }
    // Read-only on disk as well: the export must not need to add the table.
    ASSERT_TRUE(QFile::setPermissions(dbPath, QFileDevice::ReadOwner));

    {
        RecordReader reader(dbPath);
        EXPECT_EQ(reader.count(), static_cast<qint64>(expected.size()));
        StoredRecord r;
        // A value left from an earlier read must be cleared by next(), so every record must
        // compare equal to a default PlaceExtras.
        r.extras.placeId = QStringLiteral("left over from an earlier read");
        while (reader.next(r)) {
            EXPECT_FALSE(r.title.isEmpty());
            EXPECT_TRUE(r.extras == PlaceExtras()) << r.id;
        }
    }

    const Exporter::Result csvResult = Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("o.csv")));
    EXPECT_EQ(csvResult.written, 5);
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("o.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), 6u);
    EXPECT_EQ(csv[0], allCaptions());
    for (size_t i = 1; i < csv.size(); ++i) {
        ASSERT_EQ(csv[i].size(), 43);
        // All 36 columns after the record's own seven are empty, including the profile and
        // mail-check columns.
        EXPECT_EQ(csv[i].mid(7), QStringList(36, QString())) << i;
    }

    const Exporter::Result xlsxResult = Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("o.xlsx")));
    EXPECT_EQ(xlsxResult.written, 5);
    const QJsonArray rows = readXlsx(target(QStringLiteral("o.xlsx"))).at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), 6);
    // The caption row still has all 43 headers even though no data row fills the later columns.
    EXPECT_EQ(rows.at(0).toArray().size(), 43);
    for (int i = 1; i < rows.size(); ++i)
        for (const QJsonValue cell : rows.at(i).toArray())
            EXPECT_LT(cell[QStringLiteral("col")].toInt(), 7) << cell[QStringLiteral("ref")].toString().toStdString();

    // Write permission is restored before the final check opens the store.
    QFile::setPermissions(dbPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(sqlite::Database(dbPath).tableExists(QStringLiteral("ditudata_extra"))) << "the export added it";
}

} // namespace

namespace {

// The social profiles found on a record's website, after every other column, in both spreadsheet kinds.
TEST_F(Export, SocialProfilesAreTheLastColumns)
{
    // Instagram and YouTube are left empty, so those two columns stay empty even on the profiled
    // rows.
    const SocialProfiles found{QStringLiteral("https://www.facebook.com/Hualian"), QString(),
                               QStringLiteral("https://www.linkedin.com/company/hualian"), QStringLiteral("https://x.com/hualian"),
                               QString(), QStringLiteral("https://www.tiktok.com/@hualian")};
    // Stored by website, so every record with that URL gets the profiles; the count check below
    // expects two.
    DBconn(dbPath).updateSocial(inputs[0].url, found);
    // Expected column order: Facebook, Instagram, LinkedIn, Twitter, YouTube, TikTok.
    const QStringList want{found.facebook, found.instagram, found.linkedin, found.twitter, found.youtube, found.tiktok};

    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("s.csv")));
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("s.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), inputs.size() + 1);
    EXPECT_EQ(csv[0].mid(18, 6), allCaptions().mid(18, 6));
    int sameWebsite = 0; // every record of that website
    for (size_t i = 1; i < csv.size(); ++i) {
        // Column 4 holds the record's website.
        sameWebsite += csv[i].at(4) == inputs[0].url ? 1 : 0;
        ASSERT_EQ(csv[i].size(), 43);
        EXPECT_EQ(csv[i].mid(18, 6), csv[i].at(4) == inputs[0].url ? want : QStringList(6, QString())) << i;
    }

    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("s.xlsx")));
    const QJsonArray rows = readXlsx(target(QStringLiteral("s.xlsx"))).at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), static_cast<int>(inputs.size()) + 1);
    int withProfiles = 0;
    for (int i = 1; i < rows.size(); ++i) {
        // Absent cells leave empty strings, so a row without profiles reads as six empty texts.
        QStringList got(6);
        for (const QJsonValue cell : rows.at(i).toArray()) {
            const int col = cell[QStringLiteral("col")].toInt();
            if (col >= 18 && col < 24)
                got[col - 18] = cell[QStringLiteral("text")].toString();
        }
        if (got == want)
            ++withProfiles;
        else
            EXPECT_EQ(got, QStringList(6, QString())) << i;
    }
    EXPECT_EQ(sameWebsite, 2);
    // Excel must give profiles to exactly as many rows as CSV found with that website.
    EXPECT_EQ(withProfiles, sameWebsite);
}

} // namespace

#include "core/batch/batchOutput.h"

namespace {

// The mail-domain check's values come last, as stored (one per address, in the 邮箱 column's order); a record not
// checked has them empty; JSON lines carry them under their own keys.
TEST_F(Export, EmailStatesAndLabelsFollowTheProfilesAsStored)
{
    // Three states and three labels, one per address of sharedEmails, joined with " ; " as stored.
    const QString states = QStringLiteral("可投递 ; 可投递 ; 可投递");
    const QString labels = QStringLiteral("角色邮箱 ; 角色邮箱 ; 角色邮箱");
    // Keyed by website as well, so both records of inputs[0].url get the two values.
    DBconn(dbPath).updateEmailVerdict(inputs[0].url, sharedEmails, states, labels);
    const QStringList want{states, labels};
    const QStringList none(2, QString());

    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("v.csv")));
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("v.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), inputs.size() + 1);
    // The two mail-check captions directly follow the six profile columns.
    EXPECT_EQ(csv[0].mid(24, 2), (QStringList{QStringLiteral("邮箱状态"), QStringLiteral("邮箱标签")}));
    int checked = 0;
    for (size_t i = 1; i < csv.size(); ++i) {
        ASSERT_EQ(csv[i].size(), 43);
        const bool ofSite = csv[i].at(4) == inputs[0].url;
        checked += ofSite ? 1 : 0;
        EXPECT_EQ(csv[i].mid(24, 2), ofSite ? want : none) << i;
    }
    EXPECT_EQ(checked, 2);

    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("v.xlsx")));
    const QJsonArray rows = readXlsx(target(QStringLiteral("v.xlsx"))).at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), static_cast<int>(inputs.size()) + 1);
    int xlsxChecked = 0;
    for (int i = 1; i < rows.size(); ++i) {
        QStringList got(2);
        for (const QJsonValue cell : rows.at(i).toArray()) {
            const int col = cell[QStringLiteral("col")].toInt();
            if (col == 24 || col == 25)
                got[col - 24] = cell[QStringLiteral("text")].toString();
        }
        xlsxChecked += got == want ? 1 : 0;
        // Any row that lacks the values must have both cells empty or absent.
        if (got != want) {
            EXPECT_EQ(got, none) << i;
        }
    }
    EXPECT_EQ(xlsxChecked, 2);

    const QString jsonl = target(QStringLiteral("v.jsonl"));
    // Returns the number of records written; the fixture's store holds five.
    EXPECT_EQ(batchOutput::write(dbPath, BatchOptions::Output::JsonLines, jsonl, {}), 5);
    int jsonChecked = 0;
    for (const QString& line : QString::fromUtf8(readAll(jsonl)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("website")).toString() == inputs[0].url) {
            ++jsonChecked;
            EXPECT_EQ(o.value(QStringLiteral("email_states")).toString(), states);
            EXPECT_EQ(o.value(QStringLiteral("email_labels")).toString(), labels);
        } else {
            // Unchecked records leave out the keys entirely instead of writing empty strings.
            EXPECT_FALSE(o.contains(QStringLiteral("email_states"))) << line.toStdString();
        }
    }
    EXPECT_EQ(jsonChecked, 2);
}

// A side table of an older version gains the three value columns when the store opens; details stored for a data
// id reach every record of the place, replace the search reply's hours and address, and export after the other
// columns: flat values as text, nested ones as compact JSON. A record without details keeps its own values.
TEST_F(Export, DetailsReachEveryRecordOfThePlaceAndExportAfterTheOtherColumns)
{
    // Starts from an empty file so the side table below has the old layout, without the value
    // columns.
    QFile::remove(dbPath);
    {
        sqlite::Database db(dbPath);
        db.exec(SqliteStore::createTableSql);
        db.exec(QStringLiteral("CREATE TABLE ditudata_extra (id INTEGER PRIMARY KEY, rating REAL, review_count INTEGER, "
                               "latitude REAL, longitude REAL, data_id TEXT, place_id TEXT, categories TEXT, "
                               "price_range TEXT, open_status TEXT, time_zone TEXT, phone_intl TEXT, query TEXT, "
                               "first_stored TEXT)"));
    }
    DBconn store(dbPath);
    store.initDB();
    PlaceExtras a;
    a.dataId = QStringLiteral("0x1:0xa");
    a.openHours = QStringLiteral(R"({"Monday":["9 AM–5 PM"]})");
    a.completeAddress = QStringLiteral(
        R"({"borough":"","street":"Skoufa 1","city":"Athens","postal_code":"106 73","state":"","country":"GR"})");
    // b differs from a only in its data id, so A and B are distinct places with the same hours and
    // address.
    PlaceExtras b = a;
    b.dataId = QStringLiteral("0x2:0xb");
    // A and "A again" have different websites, so SameWebsite keeps both, and both belong to place
    // 0x1:0xa.
    store.addRow(QStringLiteral("A"), QString(), QStringLiteral("http://a.example"), QStringLiteral("1 St"), QString(),
                 DedupeRule::SameWebsite, a);
    store.addRow(QStringLiteral("A again"), QString(), QStringLiteral("http://a2.example"), QStringLiteral("2 St"),
                 QString(), DedupeRule::SameWebsite, a);
    store.addRow(QStringLiteral("B"), QString(), QStringLiteral("http://b.example"), QStringLiteral("3 St"), QString(),
                 DedupeRule::SameWebsite, b);
    EXPECT_TRUE(extrasTable::hasValueColumns(extrasTable::presentColumns(*std::make_unique<sqlite::Database>(dbPath))));
    // Lists the data ids that have no stored details yet, one per place even though two records
    // share 0x1:0xa.
    EXPECT_EQ(store.detailsPending(), QStringList({"0x1:0xa", "0x2:0xb"}));

    PlaceDetails details;
    details.openHours = QStringLiteral(R"({"Monday":["9 AM–5 PM"],"Saturday":["10 AM–1 PM"]})");
    // plus_code is flat, so it exports as plain text; owner is nested, so it exports as compact
    // JSON in its own column.
    details.values = R"({"plus_code":"8G9F+2X","owner":{"id":"7","name":"N","link":"https://www.google.com/maps/contrib/7"}})";
    store.storeDetails(QStringLiteral("0x1:0xa"), details);
    EXPECT_EQ(store.detailsPending(), QStringList({"0x2:0xb"}));
    // Limited to the ids of the two A records, whose place now has details, so nothing is pending.
    EXPECT_EQ(store.detailsPending(QList<qint64>{1, 2}), QStringList());

    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("d.csv")));
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("d.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), 4u);
    const QStringList captions = csv[0];
    // Columns are found by caption because the detail columns come after the fixed ones; a missing
    // caption gives index -1, which value() turns into an empty string.
    const auto column = [&](size_t row, const char* key) { return csv[row].value(captions.indexOf(QLatin1String(key))); };
    for (size_t row : {size_t(1), size_t(2)}) {
        EXPECT_EQ(column(row, "data_id"), "0x1:0xa");
        EXPECT_EQ(column(row, "plus_code"), "8G9F+2X");
        EXPECT_EQ(column(row, "open_hours"), details.openHours);
        // The details give no address, so the address stored with the record stays.
        EXPECT_EQ(column(row, "complete_address"), a.completeAddress) << "kept: the place reply had none";
        EXPECT_EQ(QJsonDocument::fromJson(column(row, "owner").toUtf8()).object().value("name").toString(), "N");
    }
    EXPECT_EQ(column(3, "data_id"), "0x2:0xb");
    // B has no details, so it keeps the hours stored with its record, not those fetched for A.
    EXPECT_EQ(column(3, "open_hours"), a.openHours);
    EXPECT_TRUE(column(3, "plus_code").isEmpty());
    EXPECT_TRUE(column(3, "owner").isEmpty());
    // The store's own columns come first, as before.
    EXPECT_EQ(captions.mid(0, 26), allCaptions().mid(0, 26));
}

} // namespace
