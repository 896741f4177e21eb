/*
 * Tests the record store DBconn on a temporary SQLite file: the table it creates, and the older
 * files it accepts as they are. It also covers the duplicate rules that decide whether addRow
 * stores a listing, and the hash table IdsByHash that keeps record ids for those rules in memory.
 * Further tests check how titles and addresses are encoded, how peakOneUrl hands out records with
 * a website one at a time, and how recoverData fills a RecordGridModel page by page. The Store
 * fixture supplies an open store on path; rows and scalar read the file so the checks see what the
 * store committed.
 */
#include "storeTestKit.h"
#include "core/store/storedKeys.h"
#include "core/store/storedText.h"

#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>

namespace {

using namespace storeTests;

// The table's stored SQL must equal the statement character for character. No index may appear
// from creating the table, adding records under either rule, or the e-mail writes. The file must
// use WAL journaling.
TEST_F(Store, CreatesTheTableOnceWithItsExactTextAndOnlyTheIndexesItsUseNeeds)
{
    QString created = DBconn::createTableSql;
    created.chop(1); // SQLite keeps the statement without its semicolon
    EXPECT_EQ(scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='ditudata'")), created);
    const auto indexes = [&] {
        return scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                                     "WHERE type='index' AND tbl_name='ditudata' AND sql IS NOT NULL ORDER BY name)"));
    };
    EXPECT_EQ(indexes(), QString()); // every index costs each insert its upkeep: none before it is needed
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    add(QStringLiteral("kept"), QStringLiteral("u"));
    store->initDB(); // an existing table stays as it is
    EXPECT_EQ(store->getTotalCountDitudata(), 1);
    // The second record, id 2, on website v.
    store->addRow(QStringLiteral("other"), {}, QStringLiteral("v"), QStringLiteral("a"), {}, DedupeRule::SameWebsite);
    EXPECT_EQ(indexes(), QString()) << "the duplicate tests need no index on the file";
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")),
              QStringLiteral("0"));
    // Nor do the writes by website.
    store->updateEmail(QStringLiteral("a@v.example"), QStringLiteral("v"));
    store->updateEmailVerdict(QStringLiteral("v"), QStringLiteral("a@v.example"), QStringLiteral("s"), QStringLiteral("l"));
    EXPECT_EQ(indexes(), QString());
    EXPECT_EQ(scalar(QStringLiteral("SELECT email_state FROM ditudata_extra WHERE id=2")), QStringLiteral("s"));
}

// A file from an earlier layout has an upper-case DITUDATA, bracketed column names, an extra
// column and an index on title and address. initDB must treat it as the same table, and the title
// rule must find the row already there.
TEST(StoreFile, AnOlderFileKeepsItsTableAndItsIndexServesTheTitleRule)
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
        // Earlier versions made this index on every store.
        db.exec(QStringLiteral("CREATE INDEX ditudata_title_address ON DITUDATA(title,address)"));
    }
    DBconn store(path);
    store.initDB(); // the name differs in case only: no second table
    EXPECT_EQ(store.getTotalCountDitudata(), 1);
    // The offered title and address match the forms the row has on file, so the title rule refuses
    // it and addRow returns false.
    EXPECT_FALSE(store.addRow(QStringLiteral("t"), {}, QStringLiteral("x"), QStringLiteral("a"), {},
                              DedupeRule::SameTitleAndAddress));
    store.close();
    sqlite::Database db(path);
    // lower(tbl_name) finds the index whatever case the table name has. sql IS NOT NULL leaves out
    // the indexes SQLite makes on its own, whose sql is NULL.
    sqlite::Statement q = db.prepare(QStringLiteral("SELECT group_concat(name) FROM sqlite_master WHERE type='index' "
                                                    "AND lower(tbl_name)='ditudata' AND sql IS NOT NULL"));
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), QStringLiteral("ditudata_title_address")) << "no second index for the same rule";
}

// The duplicate tests are answered from memory once the store has read its keys: what another connection does to
// the file in between counts as if the tests read the file each time. `store` stores record A (and, in some cases,
// A's twin: the same title and address under another website), then another connection changes the file, then
// `store` is offered a listing.
TEST_F(Store, WhatAnotherConnectionDidCountsForTheNextDuplicateTest)
{
    struct Listing
    {
        const char *title, *url, *address, *placeId;
    };
    struct Case
    {
        const char* name;
        DedupeRule rule;
        bool twin;          // A's twin is stored too (under the website rule)
        const char* change; // SQL on the other connection; %T and %A: stored forms of "T2" and "A2"
        Listing offered;
        bool stored;
    };
    const auto web = DedupeRule::SameWebsite;
    const auto ta = DedupeRule::SameTitleAndAddress;
    const Listing sameKeys = {"A", "http://a", "1 St", "PA"};
    // Place ids count under both rules. A listing with A's place id PA is refused even with
    // another title, website and address, and under the title rule PB or PN alone refuses a
    // listing. An edit on the other connection frees the old key and takes the new one.
    const Case cases[] = {
        {"nothing changed, title rule", ta, false, "", {"A", "http://x", "1 St", ""}, false},
        {"nothing changed, website rule", web, false, "", {"X", "http://a", "9 St", ""}, false},
        {"nothing changed, place id", web, false, "", {"X", "http://x", "9 St", "PA"}, false},
        {"A deleted, title rule", ta, false, "DELETE FROM ditudata", sameKeys, true},
        {"A deleted, website rule", web, false, "DELETE FROM ditudata", sameKeys, true},
        {"A deleted, its twin stays", ta, true, "DELETE FROM ditudata WHERE url='http://a'",
         {"A", "http://x", "1 St", ""}, false},
        {"B added, title rule", ta, false,
         "INSERT INTO ditudata(title,url,address) VALUES('%T','http://b','%A')", {"T2", "http://x", "A2", ""}, false},
        {"B added, website rule", web, false, "INSERT INTO ditudata(title,url,address) VALUES('t','http://b','a')",
         {"X", "http://b", "9 St", ""}, false},
        {"B added with its place id", ta, false,
         "INSERT INTO ditudata(title,url,address) VALUES('t','http://b','a');"
         "INSERT INTO ditudata_extra(id,place_id) SELECT max(id),'PB' FROM ditudata",
         {"X", "http://x", "9 St", "PB"}, false},
        {"A's title edited: the old key is free", ta, false, "UPDATE ditudata SET title='%T'",
         {"A", "http://a", "1 St", ""}, true},
        {"A's title edited: the new key is taken", ta, false, "UPDATE ditudata SET title='%T'",
         {"T2", "http://x", "1 St", ""}, false},
        {"A's website edited: the new one is taken", web, false, "UPDATE ditudata SET url='http://n'",
         {"X", "http://n", "9 St", ""}, false},
        {"A's place id edited: the new one is taken", ta, false, "UPDATE ditudata_extra SET place_id='PN'",
         {"X", "http://x", "9 St", "PN"}, false},
        {"A's place id edited: the old one is free", ta, false, "UPDATE ditudata_extra SET place_id='PN'",
         {"X", "http://x", "9 St", "PA"}, true},
    };
    for (const Case& c : cases) {
        // The file is emptied between cases, and A is stored with place id PA under the case's
        // rule.
        store->clearData();
        ASSERT_TRUE(store->addRow(QStringLiteral("A"), {}, QStringLiteral("http://a"), QStringLiteral("1 St"), {}, c.rule,
                                  place("PA")))
            << c.name;
        if (c.twin) {
            ASSERT_TRUE(store->addRow(QStringLiteral("A"), {}, QStringLiteral("http://twin"), QStringLiteral("1 St"), {},
                                      DedupeRule::SameWebsite))
                << c.name;
        }
        {
            // The other connection closes at the end of this block, before the store is offered
            // the listing.
            sqlite::Database other(path);
            // Waits up to a second if the store holds a lock on the file, instead of failing at
            // once.
            other.setBusyTimeout(1000);
            QString change = QString::fromUtf8(c.change);
            // Titles and addresses are kept on file as base64 text, so the SQL carries the forms
            // the store itself would write for T2 and A2.
            change.replace(QStringLiteral("%T"), storedText::toBase64Text(QStringLiteral("T2")))
                .replace(QStringLiteral("%A"), storedText::toBase64Text(QStringLiteral("A2")));
            // An empty change leaves the file as the store wrote it.
            if (!change.isEmpty())
                other.exec(change);
        }
        const Listing& l = c.offered;
        EXPECT_EQ(store->addRow(QString::fromUtf8(l.title), {}, QString::fromUtf8(l.url), QString::fromUtf8(l.address),
                                {}, c.rule, place(l.placeId)),
                  c.stored)
            << c.name;
    }
}

// Stores that other programs (or earlier versions) filled: records with NULL keys match nothing, records with the
// same key as each other are all known, and a store opened afresh reads what is on the file.
TEST_F(Store, KeysOnTheFileAreReadWhenTheStoreOpens)
{
    {
        // Written before any DBconn reads the file: a row with NULL keys, two rows with the same
        // title, website and address, and a row whose website is the empty text.
        sqlite::Database other(path);
        other.exec(QStringLiteral("INSERT INTO ditudata(title,url,address) VALUES(NULL,NULL,NULL),('%1','http://a','%2'),"
                                  "('%1','http://a','%2'),('t','','a')")
                       .arg(storedText::toBase64Text(QStringLiteral("A")), storedText::toBase64Text(QStringLiteral("1 St"))));
    }
    struct Case
    {
        const char* name;
        DedupeRule rule;
        const char *title, *url, *address;
        bool stored;
    };
    const Case cases[] = {
        {"same title and address as two records", DedupeRule::SameTitleAndAddress, "A", "http://x", "1 St", false},
        {"same website as two records", DedupeRule::SameWebsite, "X", "http://a", "9 St", false},
        {"the empty website is a website", DedupeRule::SameWebsite, "X", "", "9 St", false},
        {"NULL title and address equal nothing", DedupeRule::SameTitleAndAddress, "", "http://n1", "", true},
    };
    for (const Case& c : cases) {
        // Each offer is made by a newly opened store, so its answer comes from the keys read at
        // opening. Only the last case stores, so earlier cases see the file unchanged.
        DBconn fresh(path);
        EXPECT_EQ(fresh.addRow(QString::fromUtf8(c.title), {}, QString::fromUtf8(c.url), QString::fromUtf8(c.address),
                               {}, c.rule),
                  c.stored)
            << c.name;
    }
}

// The id table against a plain multimap: many ids under few hashes (long runs that wrap around the table's end),
// removals from the middle of runs, growth while full, ids that do not fit its slots (zero, negative, past 2^32).
TEST(IdsByHash, FindsWhatAMultimapFinds)
{
    // A fixed seed makes every run take the same steps, so a failing step number can be replayed.
    std::mt19937_64 random(7);
    IdsByHash table;
    std::multimap<quint64, qint64> expected;
    const auto check = [&](quint64 hash) {
        std::vector<qint64> found;
        table.find(hash, found);
        std::vector<qint64> want;
        for (auto [it, end] = expected.equal_range(hash); it != end; ++it)
            want.push_back(it->second);
        std::sort(found.begin(), found.end());
        std::sort(want.begin(), want.end());
        return found == want;
    };
    qint64 nextId = 1;
    for (int step = 0; step < 40000; ++step) {
        // About 700 ids in a table of 1024 slots, then about 3000 after it grew: hashes 1..100 make long runs that
        // cover most of the table and wrap around its end; every hundredth hash is a large one that lands anywhere.
        const size_t target = step < 20000 ? 700 : 3000;
        // The large hash is made odd, so it is never 0; the other hashes fall in 1..100 and pile
        // up into long runs.
        const quint64 hash = step % 100 == 0 ? random() | 1 : 1 + random() % 100;
        // Below the target a step adds with chance 6 in 10, above it with 4 in 10. The size
        // therefore drifts to the target and hovers there while removals keep cutting into runs.
        const bool grow = expected.size() < target ? random() % 10 < 6 : random() % 10 < 4;
        if (grow || expected.empty()) {
            // Steps 7, 57, 107… add a negative id and steps 8, 58, 108… an id past 2^32. The rest
            // count up from 1, so no id repeats.
            const qint64 id = step % 50 == 7 ? -step : step % 50 == 8 ? (qint64(1) << 32) + step : nextId++;
            table.insert(hash, id);
            expected.emplace(hash, id);
        } else {
            // A uniformly chosen pair is removed, often from the middle of a run of equal hashes.
            auto victim = expected.begin();
            std::advance(victim, static_cast<long>(random() % expected.size()));
            table.remove(victim->first, victim->second);
            expected.erase(victim);
        }
        // After every step the sizes agree and the hash just touched finds exactly its ids. Every
        // tenth step also checks all hashes 1..100.
        ASSERT_EQ(table.size(), expected.size());
        ASSERT_TRUE(check(hash)) << "step " << step;
        if (step % 10 == 0) {
            for (quint64 h = 1; h <= 100; ++h)
                ASSERT_TRUE(check(h)) << "step " << step << " hash " << h;
        }
    }
    // The hash 0 and the id 0 are a hash and an id like any other.
    table.insert(0, 0);
    expected.emplace(0, 0);
    table.insert(0, 5);
    expected.emplace(0, 5);
    EXPECT_TRUE(check(0));
    table.remove(0, 0);
    expected.erase(expected.find(0));
    EXPECT_TRUE(check(0));
    table.remove(12345, 1); // neither there: nothing happens
    EXPECT_EQ(table.size(), expected.size());
}

// Two websites whose hashes the id table cannot tell apart: each stays known after the other was looked up.
TEST_F(Store, WebsitesThatShareAHashAreBothKnown)
{
    std::unordered_map<quint32, QString> seen;
    QString first, second;
    // Tries site0.example, site1.example and so on until two fold to the same 32-bit value. With
    // 32 bits, a collision is expected after some tens of thousands of tries.
    for (int n = 0; first.isEmpty(); ++n) {
        const QString url = QStringLiteral("http://site%1.example").arg(n);
        // seen maps each folded hash to the first URL that gave it, so a failed emplace marks the
        // collision and names both sites.
        const auto [it, inserted] = seen.emplace(IdsByHash::fold(StoredKeys::keyHash(url.toUtf8())), url);
        if (!inserted) {
            first = it->second;
            second = url;
        }
    }
    const auto offer = [&](const QString& url, const char* title) {
        return store->addRow(QString::fromLatin1(title), {}, url, QStringLiteral("a"), {}, DedupeRule::SameWebsite);
    };
    ASSERT_TRUE(offer(first, "A"));
    ASSERT_TRUE(offer(second, "B"));
    // The two sites are offered in turn, second first, so each lookup follows one of the other
    // site.
    for (const QString& url : {second, first, second, first})
        EXPECT_FALSE(offer(url, "again")) << url.toStdString();
    EXPECT_EQ(store->getTotalCountDitudata(), 2);
}

TEST_F(Store, StoresEncodedTitleAndAddressWithoutApostrophes)
{
    // Apostrophes are placed in every field, so the test shows which fields drop them and which
    // keep them.
    store->addRow(QStringLiteral("Joe's Diner"), QStringLiteral("0'1"), QStringLiteral("http://joe's.example"),
                  QStringLiteral("1 King's Road"), QStringLiteral("café's"), DedupeRule::SameTitleAndAddress);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    // Title and address are stored as base64 of the text with apostrophes removed, while phone,
    // website and label keep theirs.
    EXPECT_EQ(stored[0].title, storedText::toBase64Text(QStringLiteral("Joes Diner")));
    EXPECT_EQ(stored[0].address, storedText::toBase64Text(QStringLiteral("1 Kings Road")));
    EXPECT_EQ(stored[0].phone, QStringLiteral("0'1"));
    EXPECT_EQ(stored[0].url, QStringLiteral("http://joe's.example"));
    EXPECT_EQ(stored[0].xlabel, QStringLiteral("café's"));
    // rows() shows NULL as <null>, so a new record has no e-mail and no processed flag.
    EXPECT_EQ(stored[0].email, QStringLiteral("<null>"));
    EXPECT_EQ(stored[0].procedFlag, QStringLiteral("<null>"));

    RecordGridModel grid;
    int shown = 0;
    store->recoverData(0, 5000, grid, shown);
    // The grid shows the decoded title and address, still without apostrophes; records start at
    // grid row 1.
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
    // Websites compare as exact text: another letter case or a trailing blank makes another
    // website, while two empty websites are the same. Titles compare with case kept after
    // apostrophes are removed, and the long titles still match each other.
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
        // Offers the two records in order under the case's rule, with the same label for both.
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
    // Deleting all records does not restart the ids: the fourth record ever added gets 4 though it
    // is alone, and clearing keeps the one table instead of making a new one.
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
    // Paths takes the program folder first and the working folder second; dwz.db goes into the
    // first.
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
    // A writable program folder is its own data folder. The check creates neither the user folder
    // nor a leftover file in the program folder.
    EXPECT_EQ(Paths::dataFolderFor(program.path(), userData), program.path());
    EXPECT_FALSE(QFileInfo::exists(userData));
    EXPECT_TRUE(QDir(program.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the write test leaves nothing behind";

    const QString readOnly = QStringLiteral("/proc/self"); // refused to everybody
    // Paths also takes the chosen data folder. For a folder that cannot be written, that is the
    // user folder, created by dataFolderFor.
    const Paths paths{readOnly, working.path(), Paths::dataFolderFor(readOnly, userData)};
    EXPECT_EQ(paths.dataDir, userData);
    EXPECT_TRUE(QFileInfo(userData).isDir());
    // The database, update settings, error log and staging folder all follow the data folder.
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
    // clearData on a file without the table returns without throwing.
    EXPECT_NO_THROW(store.clearData());
}

// The e-mail pass writes by the record it took: that record, and every other whose website is the same text, white
// space and all; never a record whose website is only the same once trimmed.
TEST_F(Store, WritesByRecordReachTheRecordAndThoseWithTheSameWebsiteText)
{
    const QString padded = QStringLiteral("   http://host/ok\t\n");
    // Records 0 and 2 share the padded website, record 1 has it trimmed, record 3 has none and
    // record 4 has another. Their titles R0..R4 differ, so the title rule stores all five.
    const QStringList websites = {padded, QStringLiteral("http://host/ok"), padded, QString(), QStringLiteral("http://other")};
    for (int i = 0; i < websites.size(); ++i)
        store->addRow(QStringLiteral("R%1").arg(i), {}, websites[i], QStringLiteral("a"), {}, DedupeRule::SameTitleAndAddress);
    struct Case
    {
        const char* name;
        int taken; // index into websites
        QStringList emails;
    };
    const QString x = QStringLiteral("x@host.example");
    const Case cases[] = {
        {"padded website", 0, {x, "<null>", x, "<null>", "<null>"}},
        {"trimmed website", 1, {"<null>", x, "<null>", "<null>", "<null>"}},
        {"no website", 3, {"<null>", "<null>", "<null>", x, "<null>"}},
    };
    for (const Case& c : cases) {
        // Reset before each case, so only that case's write shows.
        sqlite::Database(path).exec(QStringLiteral("UPDATE ditudata SET email=NULL"));
        const qint64 record = rows()[static_cast<size_t>(c.taken)].id;
        // Writes by record id; the e-mail and the facebook profile must reach the same records.
        store->updateRecordEmail(record, x);
        SocialProfiles social;
        social.facebook = QStringLiteral("https://facebook.com/%1").arg(record);
        store->updateRecordSocial(record, social);
        QStringList emails, facebook;
        for (const Stored& r : rows()) {
            emails << r.email;
            facebook << scalar(QStringLiteral("SELECT facebook FROM ditudata_extra WHERE id=%1").arg(r.id));
        }
        EXPECT_EQ(emails, c.emails) << c.name;
        for (int i = 0; i < emails.size(); ++i)
            EXPECT_EQ(facebook[i] == social.facebook, emails[i] == x) << c.name << " record " << i;
    }
    // A record that is gone: nothing is written.
    sqlite::Database(path).exec(QStringLiteral("UPDATE ditudata SET email=NULL"));
    store->updateRecordEmail(9999, x);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata WHERE email IS NOT NULL")), QStringLiteral("0"));
}

TEST_F(Store, EmptyStore)
{
    EXPECT_EQ(store->getTotalCountDitudata(), 0);
    RecordGridModel grid;
    int shown = 0;
    // An empty store shows no record, but the grid still has its two rows.
    store->recoverData(0, 5000, grid, shown);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(grid.gridRowCount(), 2);
    QStringList statuses;
    // peakOneUrl reports 0 pending through the sink and returns an empty string.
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

    // The lowest id with a website and a pending flag comes first, and the record without a
    // website is passed over.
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
    // The reported count falls by one per call: 3, 2, 1, 0.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("待采集数据：3条"), QStringLiteral("待采集数据：2条"),
                                     QStringLiteral("待采集数据：1条"), QStringLiteral("待采集数据：0条")}));

    // A later write for the website replaces the earlier text.
    store->updateEmail(QStringLiteral("new@one.example"), QStringLiteral("http://one")); // overwrites
    EXPECT_EQ(rows()[1].email, QStringLiteral("new@one.example"));
}

TEST_F(Store, EmptyProcedFlagCountsAsPending)
{
    add(QStringLiteral("one"), QStringLiteral("http://one"));
    {
        sqlite::Database db(path);
        // An empty string in procedFlag is as pending as NULL. After the one record is taken,
        // nothing remains, and a null sink is accepted.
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
        // One transaction for all 6000 inserts.
        db.exec(QStringLiteral("BEGIN"));
        sqlite::Statement insert =
            db.prepare(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,?5)"));
        for (int i = 1; i <= 6000; ++i) {
            insert.reset();
            insert.bind(1, storedText::toBase64Text(QStringLiteral("title %1").arg(i)))
                .bind(2, QStringLiteral("p%1").arg(i))
                .bind(3, QStringLiteral("http://%1").arg(i))
                .bind(4, storedText::toBase64Text(QStringLiteral("address %1").arg(i)))
                .bind(5, QStringLiteral("l%1").arg(i));
            insert.run();
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    RecordGridModel grid;
    int shown = 0;
    // Starts at offset 0 and asks for 5000 of the 6000 records, so shown becomes 5000.
    store->recoverData(0, 5000, grid, shown);
    EXPECT_EQ(shown, 5000);
    EXPECT_EQ(grid.gridRowCount(), 5001); // the placeholder took record 1
    EXPECT_EQ(store->getTotalCountDitudata(), 6000);
    for (const int row : {1, 2, 2500, 5000}) {
        // Grid columns: 0 empty, 1 running number, 2 title, 3 label, 4 phone, 5 website, 6
        // address, 7 empty. Title and address come back decoded.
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

    // Offset 6000 is past the last record.
    store->recoverData(6000, 10, grid, shown); // nothing left: nothing changes
    EXPECT_EQ(shown, 5002);
}

TEST_F(Store, LongTitlesAreStoredWithLineBreaksAndShownWhole)
{
    // With 19 characters the stored title ends in a line break; with 20 it holds one. The
    // 10000-character title is shown whole as well.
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
        // Each website gets its index appended, so the SameWebsite rule stores all seven values.
        store->addRow(v, v, v + QString::number(n), v, v, DedupeRule::SameWebsite);
        ++n;
    }
    EXPECT_EQ(store->getTotalCountDitudata(), n);
    RecordGridModel grid;
    int shown = 0;
    store->recoverData(0, 100, grid, shown);
    for (int i = 0; i < n; ++i) {
        const QString& v = hostile[i];
        // Title and address lose their quotes as stripQuotes removes them, while phone, label and
        // website come back exactly as given.
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Title), MyFunction::stripQuotes(v)) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Address), MyFunction::stripQuotes(v)) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Phone), v) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Label), v) << i;
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Website), v + QString::number(i)) << i;
        // Each value is then written as the e-mail of its own website and read back unchanged.
        store->updateEmail(v, v + QString::number(i));
    }
    grid.clear();
    shown = 0;
    store->recoverData(0, 100, grid, shown);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(grid.cell(i + 1, RecordGridModel::Email), hostile[i]) << i;
    // SQLite's integrity check must still report ok after all these writes.
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

TEST_F(Store, EveryOperationIsCommittedWhenItReturns)
{
    add(QStringLiteral("seen"), QStringLiteral("http://seen"));
    // Another connection sees it while the store's own connection is still open.
    EXPECT_EQ(rows().size(), 1u);
    // The flag set by peakOneUrl is also visible to the other connection at once.
    store->peakOneUrl(nullptr);
    EXPECT_EQ(rows()[0].procedFlag, QStringLiteral("1"));
}

TEST(StoreFile, OperationsBeforeTheTableExistsRaiseWithTheStatement)
{
    QTemporaryDir dir;
    DBconn store(dir.filePath(QStringLiteral("dwz.db")));
    try {
        // Before initDB the insert fails. The StoreError carries SQLite's primary code, its
        // message and the statement that failed.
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

} // namespace
