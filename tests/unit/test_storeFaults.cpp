#include "storeTestKit.h"

namespace {

using namespace storeTests;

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
