// The mail-domain check's values in both stores: kept only for the addresses they were made of, cleared by new
// addresses, read back by the grid and the reader, gained by older stores.
#include "core/store/DBconn.h"
#include "core/store/pgDb.h"
#include "core/store/pgStore.h"
#include "core/store/recordGridModel.h"
#include "core/store/recordReader.h"
#include "core/store/sqliteDb.h"
#include "support/PgServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Two states joined by " ; ", in the same order as the two addresses of kTwo; the grid tip
// expected below pairs the first state with the first address and the second state with the
// second.
const QString kStates = QStringLiteral("可投递 ; 域名不存在");
// Labels sit in the same positions as the states; the expected tip shows the first label in
// parentheses after its state and nothing after the second.
const QString kLabels = QStringLiteral("角色邮箱 ; 无");
// Two addresses stored together for one website, so every record of that website carries both.
const QString kTwo = QStringLiteral("info@mueller-bau.de ; anna@mueller-bau.invalid");

// One record's address text, with the verdict values read back beside it for comparison.
struct Verdict
{
    QString email, states, labels;
};

// What the reader gives, by record id.
std::map<qint64, Verdict> readBack(const QString& location, RecordReader::Only only = RecordReader::Only::All)
{
    // Keyed by record id, so the tests reach records with at(), which throws std::out_of_range if
    // an id was never read back.
    std::map<qint64, Verdict> out;
    RecordReader reader(location, RecordReader::Extras::Read, only);
    StoredRecord r;
    // next fills r with each record in turn and returns false once none are left.
    while (reader.next(r))
        out[r.id] = {r.email, r.extras.emailStates, r.extras.emailLabels};
    // The count the reader reports must match the records it actually yields under the same
    // filter.
    EXPECT_EQ(reader.count(), static_cast<qint64>(out.size()));
    return out;
}

// The same steps against either engine: three records, two of one website.
void verdictsFollowTheirAddresses(DBconn& store, const QString& location)
{
    store.initDB();
    // A and A2 share a website but differ in title, so SameTitleAndAddress keeps both rows; the
    // three rows take ids 1, 2 and 3, which the checks below rely on.
    ASSERT_TRUE(store.addRow(QStringLiteral("A"), {}, QStringLiteral("http://a.example"), QStringLiteral("1"), {},
                             DedupeRule::SameTitleAndAddress));
    ASSERT_TRUE(store.addRow(QStringLiteral("A2"), {}, QStringLiteral("http://a.example"), QStringLiteral("2"), {},
                             DedupeRule::SameTitleAndAddress));
    ASSERT_TRUE(store.addRow(QStringLiteral("B"), {}, QStringLiteral("http://b.example"), QStringLiteral("3"), {},
                             DedupeRule::SameTitleAndAddress));
    store.updateEmail(kTwo, QStringLiteral("http://a.example"));
    store.updateEmail(QStringLiteral("x@b.example"), QStringLiteral("http://b.example"));

    // Nothing checked yet: every record with addresses is unchecked.
    EXPECT_EQ(readBack(location, RecordReader::Only::UncheckedEmails).size(), 3u);

    // A verdict of addresses the records no longer hold is not kept.
    store.updateEmailVerdict(QStringLiteral("http://a.example"), QStringLiteral("old@a.example"), kStates, kLabels);
    EXPECT_EQ(readBack(location).at(1).states, QString());

    // The address text now matches what the records hold, so both records of the website take the
    // verdict.
    store.updateEmailVerdict(QStringLiteral("http://a.example"), kTwo, kStates, kLabels);
    auto all = readBack(location);
    for (qint64 id : {1, 2}) {
        EXPECT_EQ(all.at(id).states, kStates) << id;
        EXPECT_EQ(all.at(id).labels, kLabels) << id;
    }
    EXPECT_EQ(all.at(3).states, QString());
    // Only record 3 still holds an address without a verdict.
    const auto unchecked = readBack(location, RecordReader::Only::UncheckedEmails);
    ASSERT_EQ(unchecked.size(), 1u);
    EXPECT_EQ(unchecked.begin()->first, 3);

    // The grid restored from the store shows them on the e-mail cell.
    RecordGridModel grid;
    int shown = 0;
    // Restores rows from offset 0, at most 10, into the grid and sets shown to how many it placed.
    store.recoverData(0, 10, grid, shown);
    ASSERT_EQ(shown, 3);
    // The tip puts each address on its own line with its state, adding the label in parentheses
    // except for the second address, whose label is 无.
    const QString tip = grid.data(grid.index(0, RecordGridModel::Email), Qt::ToolTipRole).toString();
    EXPECT_EQ(tip, QStringLiteral("info@mueller-bau.de：可投递（角色邮箱）\nanna@mueller-bau.invalid：域名不存在"));
    // A row without a verdict gives no tooltip at all, not an empty string.
    EXPECT_FALSE(grid.data(grid.index(2, RecordGridModel::Email), Qt::ToolTipRole).isValid());

    // New addresses for the website void the check of the old ones.
    store.updateEmail(QStringLiteral("info@mueller-bau.de"), QStringLiteral("http://a.example"));
    all = readBack(location);
    EXPECT_EQ(all.at(1).states, QString());
    EXPECT_EQ(all.at(2).labels, QString());
    // With the verdicts cleared, all three records count as unchecked again.
    EXPECT_EQ(readBack(location, RecordReader::Only::UncheckedEmails).size(), 3u);
}

TEST(EmailVerdictStore, FileKeepsVerdictsOnlyForTheAddressesChecked)
{
    // The temporary directory and the store file in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    // The same DBconn type takes a file path here and a server location in the next test.
    DBconn store(path);
    verdictsFollowTheirAddresses(store, path);
}

TEST(EmailVerdictStore, TeamStoreKeepsVerdictsOnlyForTheAddressesChecked)
{
    PgServer server;
    // failure() carries the reason printed when the server could not be used.
    ASSERT_TRUE(server.ok()) << server.failure().toStdString();
    const QString location = server.database(QStringLiteral("verdicts"));
    // Checked again because creating the database can fail on its own.
    ASSERT_TRUE(server.ok()) << server.failure().toStdString();
    DBconn store(location);
    verdictsFollowTheirAddresses(store, location);
}

// A side table as the version before the check made it: the place values and the profiles, no verdict columns.
void writeStoreWithoutVerdictColumns(const QString& path)
{
    // Written directly through sqlite::Database rather than DBconn, so the side table keeps its
    // columns without the verdict ones.
    sqlite::Database db(path);
    db.exec(DBconn::createTableSql);
    db.exec(QStringLiteral("CREATE TABLE ditudata_extra (id INTEGER PRIMARY KEY, rating REAL, review_count INTEGER, "
                           "latitude REAL, longitude REAL, data_id TEXT, place_id TEXT, categories TEXT, "
                           "price_range TEXT, open_status TEXT, time_zone TEXT, phone_intl TEXT, query TEXT, "
                           "first_stored TEXT, facebook TEXT, instagram TEXT, linkedin TEXT, twitter TEXT, "
                           "youtube TEXT, tiktok TEXT)"));
    // This first row gets id 1, which the side-table row below refers to.
    db.exec(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,email,xlabel) "
                           "VALUES('T2xk','1','http://old','','info@old.example','l')"));
    // Only rating and facebook are filled, so the test can check later that adding columns leaves
    // them intact.
    db.exec(QStringLiteral("INSERT INTO ditudata_extra(id,rating,facebook) VALUES(1,4.5,'https://facebook.com/old')"));
}

TEST(EmailVerdictStore, AnOlderFileIsReadAsUncheckedAndGainsTheColumnsWhenOpenedForWriting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    writeStoreWithoutVerdictColumns(path);
    // A reader (read-only) takes it as it is: the record is unchecked, its other values intact.
    {
        // The reader opens the file without changing the schema and treats the missing verdict
        // columns as empty, so the record counts as unchecked.
        RecordReader reader(path, RecordReader::Extras::Read, RecordReader::Only::UncheckedEmails);
        EXPECT_EQ(reader.count(), 1);
        StoredRecord r;
        ASSERT_TRUE(reader.next(r));
        EXPECT_EQ(r.email, QStringLiteral("info@old.example"));
        EXPECT_EQ(r.extras.social.facebook, QStringLiteral("https://facebook.com/old"));
        EXPECT_EQ(r.extras.emailStates, QString());
    }
    DBconn store(path);
    EXPECT_EQ(store.getTotalCountDitudata(), 1); // opening for writing adds the columns
    // This write needs the columns that opening for writing added.
    store.updateEmailVerdict(QStringLiteral("http://old"), QStringLiteral("info@old.example"), QStringLiteral("可投递"),
                             QStringLiteral("角色邮箱"));
    // Closed before the file is opened through a second connection for the direct query.
    store.close();
    {
        sqlite::Database db(path);
        // Raw SQL reads the old values and the new columns from the same row of the side table.
        sqlite::Statement q = db.prepare(QStringLiteral("SELECT rating,facebook,email_state,email_labels FROM ditudata_extra"));
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.real(0), 4.5);
        EXPECT_EQ(q.text(1), QStringLiteral("https://facebook.com/old"));
        EXPECT_EQ(q.text(2), QStringLiteral("可投递"));
        EXPECT_EQ(q.text(3), QStringLiteral("角色邮箱"));
    }
    // With the verdict now stored for the record's address, nothing is left unchecked.
    EXPECT_TRUE(readBack(path, RecordReader::Only::UncheckedEmails).empty());
}

TEST(EmailVerdictStore, AnOlderTeamStoreGainsTheColumnsAndImportCarriesVerdicts)
{
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.failure().toStdString();
    const QString location = server.database(QStringLiteral("older"));
    ASSERT_TRUE(server.ok()) << server.failure().toStdString();
    {
        // The schema as the previous version left it.
        pg::Connection c(location);
        // Tables built by hand without the verdict columns, so PgStore has to add them itself.
        c.exec(QStringLiteral("CREATE TABLE ditudata (id bigserial PRIMARY KEY, title text, phone text, url text, "
                              "address text, email text, procedflag text, xlabel text)"));
        c.exec(QStringLiteral("CREATE TABLE ditudata_extra (id bigint PRIMARY KEY REFERENCES ditudata(id) ON DELETE "
                              "CASCADE, rating double precision, review_count bigint, latitude double precision, "
                              "longitude double precision, data_id text, place_id text, categories text, price_range "
                              "text, open_status text, time_zone text, phone_intl text, query text, first_stored text, "
                              "facebook text, instagram text, linkedin text, twitter text, youtube text, tiktok text)"));
        c.exec(QStringLiteral("CREATE TABLE corvid_schema (version integer NOT NULL)"));
        c.exec(QStringLiteral("INSERT INTO corvid_schema(version) VALUES (3)"));
        // This row gets id 1 from the bigserial.
        c.exec(QStringLiteral("INSERT INTO ditudata(title,url,email) VALUES ('T2xk','http://old','a@old.example')"));
    }
    PgStore team(location);
    // initDB on the existing tables must add the verdict columns; the verdict write that follows
    // depends on them.
    team.initDB();
    team.updateEmailVerdict(QStringLiteral("http://old"), QStringLiteral("a@old.example"), QStringLiteral("可投递"),
                            QStringLiteral("无"));
    StoredRecord moved;
    moved.title = QStringLiteral("Moved");
    moved.url = QStringLiteral("http://moved");
    moved.email = kTwo;
    moved.extras.emailStates = kStates;
    moved.extras.emailLabels = kLabels;
    ASSERT_TRUE(team.importRecord(moved, DedupeRule::SameWebsite));
    const auto all = readBack(location);
    ASSERT_EQ(all.size(), 2u);
    // The verdict written before the import stays on record 1.
    EXPECT_EQ(all.at(1).states, QStringLiteral("可投递"));
    EXPECT_EQ(all.at(2).email, kTwo);
    EXPECT_EQ(all.at(2).states, kStates);
    EXPECT_EQ(all.at(2).labels, kLabels);
}

} // namespace
