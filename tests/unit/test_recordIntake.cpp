#include "core/base/MyFunction.h"
#include "core/collect/gridDuplicateIndex.h"
#include "core/collect/recordIntake.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// A grid, its index, a real store file and the intake over them, as the main window holds them.
class Intake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store.initDB();
    }

    bool add(const char* title, const char* phone, const char* site, const char* address, const char* label = "L")
    {
        return intake.addRowToTable(view, QString::fromUtf8(title), QString::fromUtf8(phone), QString::fromUtf8(site),
                                    QString::fromUtf8(address), QString::fromUtf8(label));
    }

    QTemporaryDir dir;
    DBconn store{dir.filePath(QStringLiteral("dwz.db"))};
    RecordGridModel grid;
    GridDuplicateIndex index{grid};
    int shownRowCount = 0;
    RecordIntake intake{grid, index, store, shownRowCount};
    IntakeView view{false, false, DedupeRule::SameTitleAndAddress, QStringLiteral("0"), QStringLiteral("  ")};
};

TEST_F(Intake, EdgeCases)
{
    struct Step
    {
        const char* what;
        bool noPhone, noWebsite;
        DedupeRule rule;
        const char *title, *phone, *site, *address;
        bool kept;
        const char* status; // expected status line afterwards
    };
    const auto T = DedupeRule::SameTitleAndAddress;
    const auto W = DedupeRule::SameWebsite;
    const Step steps[] = {
        {"both empty on an empty grid equals the placeholder row", false, false, T, " ", "1", "", " ", false, "去重："},
        {"both filters: no phone is reported first", true, true, T, "A", " ", "", "x", false, "过滤没有电话的数据：A"},
        {"no website", false, true, T, "B", "1", "", "x", false, "过滤没有网址的数据：B"},
        {"kept: trimmed in the grid", false, false, T, " Acme ", "b ", " http://a.example ", "1 St", true,
         "过滤没有网址的数据：B"},
        {"same title and address, other phone", false, false, T, "Acme", "9", "http://other.example", "1 St", false,
         "去重：Acme"},
        {"same website under the website rule", false, false, W, "Other", "1", "http://a.example", "2 St", false,
         "去重：Other"},
        {"website differing in case is kept", false, false, W, "Other", "1", "http://A.example", "2 St", true,
         "去重：Other"},
        {"no website under the website rule: dropped silently", false, false, W, "Quiet", "1", "", "3 St", false,
         "去重：Other"},
        {"placeholder row no longer empty: empty pair now kept", false, false, T, "", "1", "", "", true,
         "去重：Other"},
    };
    for (const Step& s : steps) {
        view.refuseWithoutPhone = s.noPhone;
        view.refuseWithoutWebsite = s.noWebsite;
        view.rule = s.rule;
        EXPECT_EQ(add(s.title, s.phone, s.site, s.address), s.kept) << s.what;
        EXPECT_EQ(view.statusText, QString::fromUtf8(s.status)) << s.what;
    }
    // Three kept, in rows 1..3, numbered; the first row keeps its own phone.
    EXPECT_EQ(shownRowCount, 3);
    EXPECT_EQ(view.counterText, QStringLiteral("3"));
    EXPECT_EQ(grid.gridRowCount(), 4);
    EXPECT_EQ(grid.cell(1, RecordGridModel::Number), QStringLiteral("1"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Title), QStringLiteral("Acme"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Phone), QStringLiteral("b"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Website), QStringLiteral("http://a.example"));
    EXPECT_EQ(grid.cell(2, RecordGridModel::Website), QStringLiteral("http://A.example"));
    EXPECT_EQ(grid.cell(3, RecordGridModel::Number), QStringLiteral("3"));
    EXPECT_EQ(store.getTotalCountDitudata(), 3);
}

TEST_F(Intake, StoreKeepsUntrimmedTitleAndAddressAndGridRowsAfterClear)
{
    ASSERT_TRUE(add(" Lead ", "1", "http://x.example", " Addr "));
    RecordGridModel restored;
    int restoredCount = 0;
    store.recoverData(0, 10, restored, restoredCount);
    EXPECT_EQ(restored.cell(1, RecordGridModel::Title), QStringLiteral(" Lead "));
    EXPECT_EQ(restored.cell(1, RecordGridModel::Address), QStringLiteral(" Addr "));

    // After clearing, the first kept listing fills row 1 without appending, the second appends row 2.
    grid.clear();
    shownRowCount = 0;
    ASSERT_TRUE(add("One", "1", "http://1.example", "a"));
    EXPECT_EQ(grid.gridRowCount(), 2);
    ASSERT_TRUE(add("Two", "1", "http://2.example", "b"));
    EXPECT_EQ(grid.gridRowCount(), 3);
    EXPECT_EQ(grid.cell(2, RecordGridModel::Number), QStringLiteral("2"));
}

// After a restart the grid shows only part of the store, and what it shows has lost its apostrophes:
// a listing the store refuses must be handled like a grid duplicate, so the counter stays equal to the store.
TEST_F(Intake, ListingsTheStoreRefusesAddNoRowAndNoCount)
{
    struct Case
    {
        const char* what;
        DedupeRule rule;
        const char *title, *site, *address;
        int restoredRows; // of the two stored records, how many the grid shows
    };
    const Case cases[] = {
        {"apostrophe in the title", DedupeRule::SameTitleAndAddress, "Joe's Diner", "http://joe.example", "1 Main St",
         2},
        {"apostrophe in the address", DedupeRule::SameTitleAndAddress, "Bar", "http://bar.example", "O'Connell St", 2},
        {"beyond the restored rows, title rule", DedupeRule::SameTitleAndAddress, "Late", "http://late.example",
         "9 End Rd", 1},
        {"beyond the restored rows, website rule", DedupeRule::SameWebsite, "Late", "http://late.example", "9 End Rd",
         1},
    };
    for (const Case& c : cases) {
        store.clearData();
        store.addRow(QStringLiteral("First"), {}, QStringLiteral("http://first.example"), QStringLiteral("a"), {},
                     c.rule);
        ASSERT_TRUE(store.addRow(QString::fromUtf8(c.title), QStringLiteral("1"), QString::fromUtf8(c.site),
                                 QString::fromUtf8(c.address), QStringLiteral("L"), c.rule));
        grid.clear();
        shownRowCount = 0;
        store.recoverData(0, c.restoredRows, grid, shownRowCount);
        view.rule = c.rule;
        view.counterText = QString::number(shownRowCount);
        view.statusText.clear();

        EXPECT_FALSE(add(c.title, "1", c.site, c.address)) << c.what;
        EXPECT_EQ(view.statusText, QStringLiteral("去重：") + QString::fromUtf8(c.title)) << c.what;
        EXPECT_EQ(shownRowCount, c.restoredRows) << c.what;
        EXPECT_EQ(grid.gridRowCount(), c.restoredRows + 1) << c.what;
        EXPECT_EQ(view.counterText, QString::number(c.restoredRows)) << c.what;
        EXPECT_EQ(store.getTotalCountDitudata(), 2) << c.what;
    }
}

// The road of a fetched listing: the coordinator's hand-over applies the choices set last, and only a refusal
// or a counter step reaches the window.
TEST_F(Intake, FetchedListingsFollowTheChoicesAndReportCounterAndRefusals)
{
    QStringList counters, statuses;
    QObject::connect(&intake, &RecordIntake::counterChanged, [&](const QString& t) { counters << t; });
    QObject::connect(&intake, &RecordIntake::statusChanged, [&](const QString& t) { statuses << t; });
    const auto hand = intake.listingIntake();
    const auto listing = [](const char* title, const char* phone, const char* site) {
        PlaceRecord r;
        r.title = QString::fromUtf8(title);
        r.phone = QString::fromUtf8(phone);
        r.website = QString::fromUtf8(site);
        r.address = QStringLiteral("1 St");
        return r;
    };
    hand(listing("Kept", "1", "http://kept.example"));
    intake.setChoices(true, false, DedupeRule::SameTitleAndAddress);
    hand(listing("No phone", "", "http://np.example"));
    intake.setChoices(false, false, DedupeRule::SameWebsite);
    hand(listing("Same site", "2", "http://kept.example"));
    hand(listing("Other", "3", "http://other.example"));

    EXPECT_EQ(counters, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(statuses,
              (QStringList{QStringLiteral("过滤没有电话的数据：No phone"), QStringLiteral("去重：Same site")}));
    EXPECT_EQ(intake.counterText(), QStringLiteral("2"));
    EXPECT_EQ(store.getTotalCountDitudata(), 2);
    EXPECT_EQ(grid.cell(2, RecordGridModel::Title), QStringLiteral("Other"));
}

// A place found again by another search, under another title, website and address, is a duplicate under
// either rule: no row, no count, "去重：". The kept listing's rating and review count show in its row, and its
// values reach the store.
TEST_F(Intake, APlaceFoundAgainUnderAnotherTitleIsADuplicate)
{
    QStringList statuses;
    QObject::connect(&intake, &RecordIntake::statusChanged, [&](const QString& t) { statuses << t; });
    const auto listing = [](const char* title, const char* site, const char* address, const char* placeId,
                            const char* query) {
        PlaceRecord r;
        r.title = QString::fromUtf8(title);
        r.phone = QStringLiteral("1");
        r.website = QString::fromUtf8(site);
        r.address = QString::fromUtf8(address);
        r.extras.placeId = QString::fromUtf8(placeId);
        r.extras.query = QString::fromUtf8(query);
        r.extras.rating = 4.5;
        r.extras.reviewCount = 0;
        return r;
    };
    for (const DedupeRule rule : {DedupeRule::SameWebsite, DedupeRule::SameTitleAndAddress}) {
        const int r = static_cast<int>(rule);
        store.clearData();
        grid.clear();
        shownRowCount = 0;
        intake.setCounterText(QStringLiteral("0"));
        statuses.clear();
        intake.setChoices(false, false, rule);
        const auto hand = intake.listingIntake();
        hand(listing("Ταβέρνα Ψαράς", "http://psaras.example", "Erechtheos 16", "ChIJpsaras", "taverna athens"));
        hand(
            listing("Psaras Taverna", "http://psaras.gr", "Erechtheos 16, Athina 105 56", "ChIJpsaras", "ψαροταβέρνα"));
        hand(listing("另一家", "http://other.example", "Plaka", "ChIJother", "taverna athens"));

        EXPECT_EQ(statuses, QStringList{QStringLiteral("去重：Psaras Taverna")}) << r;
        EXPECT_EQ(intake.counterText(), QStringLiteral("2")) << r;
        EXPECT_EQ(shownRowCount, 2) << r;
        EXPECT_EQ(store.getTotalCountDitudata(), 2) << r;
        EXPECT_EQ(grid.cell(2, RecordGridModel::Title), QStringLiteral("另一家")) << r;
        EXPECT_EQ(grid.cell(1, RecordGridModel::Rating), QStringLiteral("4.5")) << r;
        EXPECT_EQ(grid.cell(1, RecordGridModel::Reviews), QStringLiteral("0")) << r;
        EXPECT_TRUE(grid.data(grid.index(0, RecordGridModel::Title), Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("taverna athens")))
            << r;

        // After a restart the restored rows show the same values.
        RecordGridModel restored;
        int restoredCount = 0;
        store.recoverData(0, 10, restored, restoredCount);
        for (const int column : {RecordGridModel::Rating, RecordGridModel::Reviews})
            for (const int row : {1, 2})
                EXPECT_EQ(restored.cell(row, column), grid.cell(row, column)) << r << " " << row << "," << column;
    }
}

TEST_F(Intake, CounterIsRecountedFromTheStoreAtOneAndThreeThousand)
{
    struct Case
    {
        int shown;
        QString counter;
        QString after;
    };
    for (int i = 0; i < 5; ++i)
        store.addRow(QStringLiteral("stored %1").arg(i), {}, {}, {}, {}, DedupeRule::SameTitleAndAddress);
    // The store holds 5 records, then one more per case; a recount shows the store's total plus the new one.
    const Case cases[] = {{999, QStringLiteral("1200"), QStringLiteral("1201")},
                          {1000, QStringLiteral("1200"), QStringLiteral("8")},
                          {3000, QStringLiteral("1"), QStringLiteral("9")},
                          {2999, QString(), QStringLiteral("1")}};
    int n = 0;
    for (const Case& c : cases) {
        shownRowCount = c.shown;
        view.counterText = c.counter;
        ASSERT_TRUE(add(QByteArray("new ").append(QByteArray::number(n++)).constData(), "1", "", "a"));
        EXPECT_EQ(view.counterText, c.after) << c.shown;
    }
}

// The index gives exactly the answers of a linear scan over the grid's data rows, through intake, direct
// writes, restore and clearing.
TEST_F(Intake, IndexAgreesWithALinearScan)
{
    auto scanWebsite = [&](const QString& site) {
        for (int row = 1; row < grid.gridRowCount(); ++row)
            if (grid.cell(row, RecordGridModel::Website) == site)
                return true;
        return false;
    };
    auto scanPair = [&](const QString& t, const QString& a) {
        for (int row = 1; row < grid.gridRowCount(); ++row)
            if (grid.cell(row, RecordGridModel::Title) == t && grid.cell(row, RecordGridModel::Address) == a)
                return true;
        return false;
    };
    std::mt19937 random(7);
    auto pick = [&](int n) { return QString::number(static_cast<int>(random() % static_cast<unsigned>(n))); };
    for (int step = 0; step < 3000; ++step) {
        const unsigned action = random() % 100;
        if (action < 2) {
            grid.clear();
            shownRowCount = 0;
        } else if (action < 4) {
            store.recoverData(0, 20, grid, shownRowCount);
        } else if (action < 8 && shownRowCount > 0) {
            const int row = 1 + static_cast<int>(random() % static_cast<unsigned>(shownRowCount));
            grid.setCell(row, RecordGridModel::Email, pick(3)); // e-mail writes leave the keys alone
            grid.setCell(row, random() % 2 ? RecordGridModel::Website : RecordGridModel::Title, pick(40));
        } else {
            view.rule = random() % 2 ? DedupeRule::SameWebsite : DedupeRule::SameTitleAndAddress;
            add(pick(40).toUtf8().constData(), "1", pick(40).toUtf8().constData(), pick(3).toUtf8().constData());
        }
        const QString site = pick(40), title = pick(40), address = pick(3);
        ASSERT_EQ(index.hasWebsite(site), scanWebsite(site)) << step;
        ASSERT_EQ(index.hasTitleAndAddress(title, address), scanPair(title, address)) << step;
        ASSERT_EQ(index.hasTitleAndAddress(QString(), QString()), scanPair(QString(), QString())) << step;
    }
}

TEST(TrimControls, SpacesAndControlsOnly)
{
    EXPECT_EQ(MyFunction::trimControls(QStringLiteral(" \t\r\n\x01 a b \x1f ")), QStringLiteral("a b"));
    EXPECT_EQ(MyFunction::trimControls(QStringLiteral("\u3000全角\u3000")), QStringLiteral("\u3000全角\u3000"));
    EXPECT_EQ(MyFunction::trimControls(QStringLiteral("   ")), QString());
}

} // namespace

namespace {

PlaceRecord replyListing(const char* title, const char* site, const char* address, const char* placeId = "")
{
    PlaceRecord r;
    r.title = QString::fromUtf8(title);
    r.phone = QStringLiteral("1");
    r.website = QString::fromUtf8(site);
    r.address = QString::fromUtf8(address);
    r.label = QStringLiteral("L");
    r.extras.placeId = QString::fromUtf8(placeId);
    return r;
}

} // namespace

// A listing of a reply meets the reply's earlier listings as it meets stored ones, under either rule and by its
// place id; the rows of the reply come onto the grid in reply order once the reply is committed.
TEST_F(Intake, AReplysListingsMeetTheReplysEarlierListings)
{
    struct Case
    {
        const char* what;
        DedupeRule rule;
        std::vector<PlaceRecord> reply;
        QStringList shown; // titles on the grid, in order
    };
    const Case cases[] = {
        {"same title and address twice", DedupeRule::SameTitleAndAddress,
         {replyListing("A", "http://a.example", "1 St"), replyListing("B", "http://b.example", "2 St"),
          replyListing("A", "http://other.example", "1 St")},
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"same website twice", DedupeRule::SameWebsite,
         {replyListing("A", "http://a.example", "1 St"), replyListing("B", "http://a.example", "2 St"),
          replyListing("C", "http://c.example", "3 St")},
         {QStringLiteral("A"), QStringLiteral("C")}},
        {"same place under another title", DedupeRule::SameTitleAndAddress,
         {replyListing("A", "http://a.example", "1 St", "P1"), replyListing("A2", "http://a2.example", "9 St", "P1")},
         {QStringLiteral("A")}},
        {"apostrophe makes no new listing", DedupeRule::SameTitleAndAddress,
         {replyListing("Joe's", "http://j.example", "1 St"), replyListing("Joes", "http://j.example", "1 St")},
         {QStringLiteral("Joe's")}},
    };
    for (const Case& c : cases) {
        store.clearData();
        grid.clear();
        shownRowCount = 0;
        intake.setCounterText(QStringLiteral("0"));
        intake.setChoices(false, false, c.rule);
        QStringList statuses;
        const QMetaObject::Connection spy =
            QObject::connect(&intake, &RecordIntake::statusChanged, [&](const QString& t) { statuses << t; });
        EXPECT_EQ(intake.takeReply(c.reply), c.shown.size()) << c.what;
        QObject::disconnect(spy);
        QStringList shown;
        for (int row = 1; row <= shownRowCount; ++row)
            shown << grid.cell(row, RecordGridModel::Title);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(intake.counterText(), QString::number(c.shown.size())) << c.what;
        EXPECT_EQ(store.getTotalCountDitudata(), c.shown.size()) << c.what;
        EXPECT_EQ(statuses.size(), static_cast<qsizetype>(c.reply.size()) - c.shown.size()) << c.what;
        for (const QString& s : statuses)
            EXPECT_TRUE(s.startsWith(QStringLiteral("去重："))) << c.what << " " << s.toStdString();
    }
}

// A commit that fails (here the store refuses the reply's third record) stores none of the reply: no row, no
// count, and the status line says why; the next reply is stored as usual.
TEST_F(Intake, AFailedCommitStoresNoneOfTheReplyAndSaysWhy)
{
    ASSERT_TRUE(intake.takeReply({replyListing("Before", "http://before.example", "0 St")}) == 1);
    {
        sqlite::Database raw(dir.filePath(QStringLiteral("dwz.db")));
        raw.exec(QStringLiteral("CREATE TRIGGER refuse_third BEFORE INSERT ON ditudata WHEN "
                                "(SELECT count(*) FROM ditudata) >= 3 BEGIN SELECT RAISE(ABORT, 'database or disk is "
                                "full'); END"));
    }
    QStringList statuses, counters;
    QObject::connect(&intake, &RecordIntake::statusChanged, [&](const QString& t) { statuses << t; });
    QObject::connect(&intake, &RecordIntake::counterChanged, [&](const QString& t) { counters << t; });
    const std::vector<PlaceRecord> reply = {replyListing("A", "http://a.example", "1 St"),
                                            replyListing("B", "http://b.example", "2 St"),
                                            replyListing("C", "http://c.example", "3 St")};
    EXPECT_THROW(intake.takeReply(reply), StoreError);
    EXPECT_EQ(store.getTotalCountDitudata(), 1);
    EXPECT_EQ(shownRowCount, 1);
    EXPECT_EQ(intake.counterText(), QStringLiteral("1"));
    EXPECT_TRUE(counters.isEmpty());
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses.first().startsWith(QStringLiteral("保存失败"))) << statuses.first().toStdString();
    EXPECT_TRUE(statuses.first().contains(QStringLiteral("database or disk is full"))) << statuses.first().toStdString();

    // Within what the store allows, the next reply goes in whole.
    EXPECT_EQ(intake.takeReply({reply[0], reply[1]}), 2);
    EXPECT_EQ(store.getTotalCountDitudata(), 3);
    EXPECT_EQ(grid.cell(3, RecordGridModel::Title), QStringLiteral("B"));
    EXPECT_EQ(intake.counterText(), QStringLiteral("3"));
}
