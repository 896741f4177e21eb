/*
 * Drives the record store into failures on a real SQLite file and checks how each one is reported
 * and what is left behind. Most tests use the StoreFaults fixture from storeTestKit.h, with its
 * path, store, fill(), add(), scalar() and expectIntact(); a few make their own QTemporaryDir. The
 * faults are made from outside the store: file permissions, a second sqlite::Database connection
 * that holds a lock or adds a RAISE trigger, bytes overwritten in the file, a missing folder, or a
 * table of another layout. Each failure must surface as a StoreError with a SQLite primary code
 * and a message. The tests then check that nothing was half stored and that the store still works,
 * or that the file was not touched at all.
 */
#include "storeTestKit.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace storeTests;

// A connection opened after the file became unwritable: each of the four calls in writes[] must
// throw a StoreError with a non-empty message. Once write access is back, the records stored by
// fill() must all still be there.
TEST_F(StoreFaults, ReadOnlyFileRefusesWritesAndKeepsItsRecords)
{
    fill();
    // The skip covers a user or file system for which taking away the write bit does not stop
    // writes, since the test would then prove nothing.
    if (!makeUnwritable(path, true))
        GTEST_SKIP() << "cannot make a file read-only for this user on this file system";
    // The connection is opened only after the permission change, so it meets the read-only file
    // from its first step.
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
            // Either code counts as the refusal, so a failure at opening for writing and a failure
            // at the write itself both pass.
            EXPECT_TRUE(e.primaryCode() == SQLITE_READONLY || e.primaryCode() == SQLITE_CANTOPEN) << e.what();
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    // Only calls that threw are counted, so any call that returned normally makes this fall short
    // of 4.
    EXPECT_EQ(caught, 4);
    // The connection is closed before the permission is given back, and the permission is given
    // back before expectIntact reads the file.
    readOnly.close();
    ASSERT_TRUE(makeUnwritable(path, false));
    expectIntact(50);
}

// An old store that cannot be written still opens and shows its records; a write says why it cannot be done.
TEST(StoreFile, AnOldStoreThatCannotBeWrittenStillOpens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    // writeOldStore leaves a store in the older layout holding one record titled Old, as the
    // checks below expect.
    writeOldStore(path);
    if (!makeUnwritable(path, true))
        GTEST_SKIP() << "cannot make a file read-only for this user on this file system";
    {
        DBconn store(path);
        RecordGridModel grid;
        int shown = 0;
        // Reading an old store normally adds the side table to the file, as
        // AnOldStoreGainsTheSideTableOnOpenAndKeepsItsRecords shows; here nothing can be written,
        // and reading must still succeed.
        EXPECT_NO_THROW(store.recoverData(0, 10, grid, shown));
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("Old"));
        EXPECT_EQ(store.getTotalCountDitudata(), 1);
        try {
            // The write must throw; reaching ADD_FAILURE means it returned normally.
            store.addRow(QStringLiteral("New"), {}, QStringLiteral("http://new"), {}, {}, DedupeRule::SameWebsite);
            ADD_FAILURE() << "no error";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.primaryCode(), SQLITE_READONLY) << e.what();
        }
    }
    // The permission is given back only after the block's end has closed the store's connection.
    ASSERT_TRUE(makeUnwritable(path, false));
}

// A record and its side row are stored together or not at all: a trigger in the file makes one of the two
// inserts fail for one place.
TEST_F(StoreFaults, ARecordAndItsSideRowAreStoredTogetherOrNotAtAll)
{
    // Each case adds a trigger named refuse that aborts one of the two inserts addRow makes for a
    // record with a place: the side row in ditudata_extra, matched by its place_id, or the record
    // in ditudata, matched by its xlabel.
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
        // Each round starts from the same 50 filled records, so the counts below compare against
        // fixed numbers.
        store->clearData();
        fill();
        {
            // The trigger is added through a second connection that closes at the end of its
            // block. DROP IF EXISTS keeps the name free from round to round.
            sqlite::Database db(path);
            db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
            db.exec(QString::fromUtf8(c.trigger));
        }
        try {
            store->addRow(QStringLiteral("bad"), {}, QStringLiteral("http://bad"), {}, QStringLiteral("bad"),
                          DedupeRule::SameWebsite, place("ChIJbad"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const StoreError& e) {
            // The text given to RAISE(ABORT, ...) reaches the StoreError message, which shows the
            // trigger and not some other fault refused the add.
            EXPECT_TRUE(e.message().contains(QStringLiteral("refused"))) << e.what();
        }
        // Both tables still hold exactly 50 rows, whichever of the two inserts was refused, so
        // neither half of the failed add was kept.
        expectIntact(50);
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata_extra")), QStringLiteral("50")) << c.name;
        // The store goes on; the refused place was not stored, so it is no duplicate now.
        {
            sqlite::Database db(path);
            db.exec(QStringLiteral("DROP TRIGGER refuse"));
        }
        // If the side row of the refused add had been kept, its place id would make this add a
        // duplicate and addRow would return false.
        EXPECT_TRUE(store->addRow(QStringLiteral("bad"), {}, QStringLiteral("http://bad"), {}, QStringLiteral("bad"),
                                  DedupeRule::SameWebsite, place("ChIJbad")))
            << c.name;
        // 51 joined rows show that the new record and its side row went in with the same id.
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata d JOIN ditudata_extra x USING(id)")),
                  QStringLiteral("51"))
            << c.name;
    }
}

TEST_F(StoreFaults, GarbageFileIsReportedAndLeftAlone)
{
    // The fixture's store is closed and its file removed, so the same path can hold a file that is
    // no database.
    store->close();
    QFile::remove(path);
    QByteArray garbage;
    // 8192 bytes of a fixed, repeatable pattern, so the file can be compared byte for byte at the
    // end.
    for (int i = 0; i < 8192; ++i)
        garbage.append(static_cast<char>((i * 7919) % 251));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    // Constructing DBconn must not throw here; only initDB is expected to report the bad file.
    DBconn bad(path);
    try {
        bad.initDB();
        ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("not a database"))) << e.what();
    }
    // After the failed initDB the connection stays unusable: a read throws instead of returning a
    // count.
    EXPECT_THROW(bad.getTotalCountDitudata(), StoreError);
    bad.close();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is byte for byte as written, so the failed open, the read and close wrote nothing
    // into it.
    EXPECT_EQ(f.readAll(), garbage);
}

// The whole-file check before a batch writes: a page overwritten is named, a sound file, a missing one and one that
// is no database at all (its opening says so) pass; the check changes no file and makes none beside the store,
// also while another connection has the store open.
TEST_F(StoreFaults, TheWholeFileCheckNamesADamagedPageAndChangesNothing)
{
    struct Case
    {
        const char* what;
        bool damaged;
        bool heldOpen; // another connection has the store open meanwhile (its -wal and -shm are there)
        const char* says;
    };
    // An empty says means the check must report nothing; otherwise the report must contain that
    // text.
    const Case cases[] = {
        {"sound", false, false, ""},
        {"sound, held open", false, true, ""},
        {"a page of records overwritten", true, false, "Page "},
        {"a page of records overwritten, held open", true, true, "Page "},
    };
    // Takes every file in the temporary directory by name and content, so a changed, added or
    // removed file (the store, its -wal or -shm) shows up as a difference between two snapshots.
    const auto files = [this] {
        std::map<QString, QByteArray> out;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            out[name] = f.readAll();
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->close();
        // All files are removed, so each case starts from a new store with no -wal or -shm left by
        // the case before.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(dir.filePath(name)));
        store = std::make_unique<DBconn>(path);
        store->initDB();
        // 400 records with long titles fill several leaf pages of ditudata, so a third leaf page
        // exists to overwrite.
        for (int i = 0; i < 400; ++i)
            add(QStringLiteral("kept %1 with a longer title to fill pages").arg(i), QStringLiteral("http://%1").arg(i));
        store->close();
        if (c.damaged) {
            qint64 page = 0, pageSize = 0;
            {
                sqlite::Database db(path);
                // dbstat lists the pages of the table's b-tree; OFFSET 2 picks its third leaf
                // page, which holds records.
                sqlite::Statement q = db.prepare(QStringLiteral(
                    "SELECT pageno FROM dbstat WHERE name = 'ditudata' AND pagetype = 'leaf' LIMIT 1 OFFSET 2"));
                ASSERT_TRUE(q.step());
                page = q.integer(0);
                sqlite::Statement size = db.prepare(QStringLiteral("PRAGMA page_size"));
                ASSERT_TRUE(size.step());
                pageSize = size.integer(0);
            }
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Pages are numbered from 1, so page p starts at byte (p - 1) * pageSize; for example,
            // page 5 with 4096-byte pages starts at byte 16384.
            ASSERT_TRUE(f.seek((page - 1) * pageSize));
            // The whole page is overwritten with one repeated byte after the store was closed, so
            // the damage sits in the main file only.
            f.write(QByteArray(static_cast<int>(pageSize), '\x5a'));
        }
        std::optional<sqlite::Database> other;
        if (c.heldOpen) {
            // The query makes the read-only connection read the schema, so it is really using the
            // file while the check runs.
            other.emplace(path, sqlite::Database::Mode::ReadOnly);
            other->exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        }
        const std::map<QString, QByteArray> before = files();
        // sqlite::damage returns an empty string for a sound file and otherwise one line naming
        // what is wrong.
        const QString fault = sqlite::damage(path);
        // Together with the next check: the report is empty exactly when no damage is expected,
        // and when there is damage it contains "Page ".
        EXPECT_EQ(fault.isEmpty(), QString::fromLatin1(c.says).isEmpty()) << fault.toStdString();
        EXPECT_TRUE(fault.contains(QLatin1String(c.says))) << fault.toStdString();
        EXPECT_FALSE(fault.contains(QLatin1Char('\n')));
        // Equal snapshots show the check changed neither the store nor its -wal or -shm and left
        // no new file beside them.
        EXPECT_EQ(files(), before);
    }
    // A path with no file behind it yields no report.
    EXPECT_EQ(sqlite::damage(dir.filePath(QStringLiteral("missing.db"))), QString());
    QFile notADatabase(path);
    // Truncate removes every page of the old store, so only the text written below is in the file;
    // reporting such a file is left to opening, which gives SQLITE_NOTADB as
    // GarbageFileIsReportedAndLeftAlone shows.
    ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notADatabase.write(QByteArray("no database here\n").repeated(500));
    notADatabase.close();
    EXPECT_EQ(sqlite::damage(path), QString()) << "opening it says what it is";
}

// A store in a folder that does not exist: initDB throws SQLITE_CANTOPEN with the full path in its
// message, and the folder is not created.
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
        // No statement is attached, since the failure comes at opening, before any SQL ran.
        EXPECT_TRUE(e.statement().isEmpty());
    }
    // Opening must not create the missing folder on its way.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST_F(StoreFaults, AFailedStatementLeavesTheStoreUsable)
{
    fill();
    {
        // Another program holds the write lock: the insert fails after the busy wait...
        sqlite::Database other(path);
        // BEGIN IMMEDIATE takes the write lock at once rather than at a first write, and keeps it
        // until ROLLBACK.
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        EXPECT_THROW(add(QStringLiteral("blocked"), QStringLiteral("http://blocked")), StoreError);
        // The lock is released, and the connection closed at the end of its block, before the
        // store is used again.
        other.exec(QStringLiteral("ROLLBACK"));
    }
    // ...and nothing of it was kept; the next operation works.
    expectIntact(50);
    add(QStringLiteral("after"), QStringLiteral("http://after"));
    // 51 records: the later add went in, and the blocked one left nothing behind.
    expectIntact(51);
}

// Another program's table under the same name: refused at open, and not a table or column added to the file.
TEST_F(StoreFaults, AForeignLayoutIsRefusedAndNothingIsAdded)
{
    // A file whose ditudata table has other columns and one row, made with no store involved.
    const QString foreign = dir.filePath(QStringLiteral("foreign.db"));
    {
        sqlite::Database db(foreign);
        db.exec(QStringLiteral("CREATE TABLE ditudata (id INTEGER PRIMARY KEY, name TEXT, city TEXT)"));
        db.exec(QStringLiteral("INSERT INTO ditudata(name, city) VALUES ('x', 'y')"));
    }
    // Returns every CREATE statement in the file joined by ';', so any new table, column, index or
    // trigger changes the string.
    const auto schema = [&] {
        sqlite::Database db(foreign);
        sqlite::Statement q = db.prepare(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master"));
        return q.step() ? q.text(0) : QString();
    };
    const QString before = schema();
    DBconn foreignStore(foreign);
    try {
        foreignStore.initDB();
        ADD_FAILURE() << "a foreign table was taken for a record store";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("another layout"))) << e.what();
    }
    // Even after the refused open, a write must throw rather than add a table, column or row.
    EXPECT_THROW(foreignStore.addRow(QStringLiteral("t"), {}, QStringLiteral("http://t.test"), QStringLiteral("a"), {},
                              DedupeRule::SameTitleAndAddress),
                 StoreError);
    foreignStore.close();
    // The schema is unchanged, so neither initDB nor addRow created or altered anything.
    EXPECT_EQ(schema(), before);
}

// Programs opening a store that does not exist yet, all at once: each finds it made, none fails.
TEST(StoreFile, ANewStoreOpenedByManyAtOnceIsMadeOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Five rounds, each on a new file name, so a race that misses in one round can show in
    // another.
    for (int round = 0; round < 5; ++round) {
        const QString path = dir.filePath(QStringLiteral("new%1.db").arg(round));
        std::atomic<int> failures{0};
        // go holds all six threads at the start until every one exists, so they open the new file
        // as close together as possible.
        std::atomic<bool> go{false};
        std::vector<std::thread> openers;
        for (int k = 0; k < 6; ++k)
            openers.emplace_back([&, k] {
                while (!go)
                    std::this_thread::yield();
                try {
                    DBconn store(path);
                    store.initDB();
                    store.addRow(QStringLiteral("shop %1").arg(k), {}, QStringLiteral("http://s%1.test").arg(k),
                                 QStringLiteral("road"), {}, DedupeRule::SameTitleAndAddress);
                } catch (const StoreError& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            });
        go = true;
        for (auto& t : openers)
            t.join();
        // No thread saw an error, whichever of them made the file.
        EXPECT_EQ(failures, 0);
        sqlite::Database db(path);
        sqlite::Statement q = db.prepare(QStringLiteral("SELECT count(*) FROM ditudata"));
        ASSERT_TRUE(q.step());
        // All six records are in the one file.
        EXPECT_EQ(q.integer(0), 6);
    }
}

} // namespace

namespace {

using namespace storeTests;

std::vector<ListingRow> replyOf(int first, int count)
{
    std::vector<ListingRow> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back({QStringLiteral("Reply %1").arg(i), QStringLiteral("1"), QStringLiteral("http://r%1.test").arg(i),
                        QStringLiteral("%1 Reply Rd").arg(i), QStringLiteral("L"), place(QStringLiteral("ChIJr%1").arg(i).toUtf8().constData())});
    return rows;
}

} // namespace

// A reply's records and its page mark are one commit: a record the file refuses halfway (a full disk, here a
// trigger on the third) leaves none of the reply and no mark; the same reply later goes in whole, with its mark.
TEST_F(StoreFaults, AReplyAndItsPageMarkAreStoredTogetherOrNotAtAll)
{
    fill();
    {
        sqlite::Database db(path);
        // The batch_query table is made from batchQueryRow's own SQL, so the page mark has a table
        // to go into.
        db.exec(batchQueryRow::sqliteTableSql());
        // The trigger aborts the insert of the third reply row, after rows with r1 and r2 were
        // already inserted in the same call.
        db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ditudata WHEN new.url='http://r3.test' "
                               "BEGIN SELECT RAISE(ABORT,'database or disk is full'); END"));
    }
    // The mark stored with the reply; once stored, its batch_query row reads "running 1".
    const PageMark mark{QStringLiteral("tea"), 1, QString(), 300};
    EXPECT_THROW(store->addReply(replyOf(1, 5), DedupeRule::SameWebsite, mark), StoreError);
    // The first two rows inserted before the abort are gone as well, and no batch_query row was
    // written.
    expectIntact(50);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata_extra")), QStringLiteral("50"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM batch_query")), QStringLiteral("0"));
    {
        sqlite::Database db(path);
        db.exec(QStringLiteral("DROP TRIGGER refuse"));
    }
    std::vector<ListingRow> reply = replyOf(1, 5);
    // A copy of the second row is added as a sixth row, so dedupe must also catch a row stored
    // earlier in the same call.
    reply.push_back(reply[1]); // met again within the reply
    // addReply returns one flag per input row: the five new rows stored, the repeated one refused.
    EXPECT_EQ(store->addReply(reply, DedupeRule::SameWebsite, mark),
              (std::vector<bool>{true, true, true, true, true, false}));
    // 55 joined rows: the 50 filled records plus the five new ones, each with its side row.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata d JOIN ditudata_extra x USING(id)")),
              QStringLiteral("55"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT state || ' ' || pages FROM batch_query WHERE query='tea'")),
              QStringLiteral("running 1"));
}
