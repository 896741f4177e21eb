#include "core/base/AppState.h"
#include "core/base/Browser.h"
#include "core/store/DBconn.h"
#include "core/email/emailHarvester.h"
#include "core/store/recordGridModel.h"
#include "core/store/recordReader.h"
#include "core/email/socialLinks.h"
#include "core/store/sqliteDb.h"
#include "core/store/StoreError.h"
#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>


// Readable failure messages for a site's profiles.
inline void PrintTo(const SocialProfiles& p, std::ostream* os)
{
    *os << '{' << p.facebook.toStdString() << ' ' << p.instagram.toStdString() << ' ' << p.linkedin.toStdString()
        << ' ' << p.twitter.toStdString() << ' ' << p.youtube.toStdString() << ' ' << p.tiktok.toStdString() << '}';
}

namespace {

// A browser whose loads and source answers happen when the test says so.
class FakeBrowser : public Browser
{
public:
    void loadUrl(const QUrl& url) override { loads.append(url.toString()); }
    void executeScript(const QString& script) override { scripts.append(script); }
    void requestSource(SourceVisitor visitor) override { pending.push_back(std::move(visitor)); }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
    QUrl currentUrl() const override { return {}; }

    // Answers the oldest source request still open.
    void answer(const QString& src)
    {
        ASSERT_FALSE(pending.empty()) << "no source request open";
        SourceVisitor visitor = std::move(pending.front());
        pending.pop_front();
        visitor(src);
    }
    void endLoad(bool ok = true) { Q_EMIT loadEnded(QUrl(), ok); }

    QStringList loads;
    QStringList scripts;
    std::deque<SourceVisitor> pending;
};

class FakeView : public EmailPassView
{
public:
    void log(const QString& text) override { logs.append(text); }
    void setStatus(const QString& text) override { status = text; }
    void setLaneStatus(int lane, const QString& text) override { (lane == 1 ? status2 : status3) = text; }
    void showEmptyStoreBox(const QString& text) override { boxes.append(text); }

    QStringList logs;
    QString status, status2, status3;
    // The e-mail button's caption as the main window shows what the pass reports.
    QString caption = QStringLiteral("采集邮箱");
    QStringList boxes;
};

const QString kBlank = QStringLiteral("about:blank");
const QString kNone = QStringLiteral("<html><body><p>Nothing to see.</p></body></html>");

QString site(char name)
{
    return QStringLiteral("http://%1.test/").arg(QLatin1Char(name));
}

enum class Ev { Click, Tick, Load1, Load4, Src1, Src4 };

// One row of a run: the event (repeated `times`), then the lane states it must leave.
struct Row
{
    Ev event;
    int times;
    QString src;
    int step1;
    int step4;
};

class EmailPass : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DBconn>(dir.filePath(QStringLiteral("dwz.db")));
        store->initDB();
        pass = std::make_unique<EmailHarvester>(app, *store, grid, view, b1, b4);
        QObject::connect(pass.get(), &EmailHarvester::runningChanged, [this](bool running) {
            view.caption = running ? QStringLiteral("停止采集") : QStringLiteral("采集邮箱");
        });
    }

    // Stores one record per website (names differ, so equal websites are kept) and shows them all.
    void records(const QStringList& websites)
    {
        for (int i = 0; i < websites.size(); ++i)
            store->addRow(QStringLiteral("Company %1").arg(i), QStringLiteral("555"), websites[i],
                          QStringLiteral("Street %1").arg(i), QStringLiteral("Shop"), DedupeRule::SameTitleAndAddress);
        grid.clear();
        shown = 0;
        store->recoverData(0, 5000, grid, shown);
    }

    void apply(Ev event, const QString& src)
    {
        switch (event) {
        case Ev::Click: pass->Button6Click(); break;
        case Ev::Tick: pass->processEmail(); break;
        case Ev::Load1: b1.endLoad(); break;
        case Ev::Load4: b4.endLoad(); break;
        case Ev::Src1: b1.answer(src); break;
        case Ev::Src4: b4.answer(src); break;
        }
    }

    void run(const std::vector<Row>& rows)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            for (int t = 0; t < rows[i].times; ++t)
                apply(rows[i].event, rows[i].src);
            ASSERT_EQ(pass->state().lane1.step, rows[i].step1) << "after row " << i;
            ASSERT_EQ(pass->state().lane4.step, rows[i].step4) << "after row " << i;
        }
    }

    // The e-mail texts of all stored records, in id order.
    QStringList storedEmails()
    {
        RecordGridModel copy;
        int n = 0;
        store->recoverData(0, 5000, copy, n);
        QStringList out;
        for (int row = 1; row <= n; ++row)
            out.append(copy.cell(row, RecordGridModel::Email));
        return out;
    }
    QStringList gridEmails()
    {
        QStringList out;
        for (int row = 1; row <= shown; ++row)
            out.append(grid.cell(row, RecordGridModel::Email));
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<DBconn> store;
    RecordGridModel grid;
    int shown = 0;
    AppState app;
    FakeView view;
    FakeBrowser b1, b4;
    std::unique_ptr<EmailHarvester> pass;
};

TEST_F(EmailPass, StartsWithTheInitialValues)
{
    const EmailPassState& s = pass->state();
    for (const EmailLane& lane : {s.lane1, s.lane4}) {
        EXPECT_EQ(lane.step, 0);
        EXPECT_EQ(lane.ticket, 100);
        EXPECT_EQ(lane.retryCount, 0);
        EXPECT_FALSE(lane.finalRead);
        EXPECT_TRUE(lane.laneUrl.isEmpty());
        EXPECT_EQ(lane.stepDeadDetect, 0);
        EXPECT_EQ(lane.lastStep, 0);
    }
    EXPECT_EQ(app.workMode, AppState::Idle);
}

TEST_F(EmailPass, AnEmptyStoreOnlyShowsTheBox)
{
    view.status = QStringLiteral("kept");
    pass->Button6Click();
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("请先打开浏览器采集数据，完了再采集邮箱")});
    EXPECT_EQ(app.workMode, AppState::Idle);
    EXPECT_EQ(pass->state().lane1.step, 0);
    EXPECT_EQ(view.status, QStringLiteral("kept"));
    EXPECT_EQ(view.caption, QStringLiteral("采集邮箱"));
}

TEST_F(EmailPass, AddressesFoundOnTheFirstReadEndTheVisit)
{
    records({site('a'), site('b')});
    view.status2 = QStringLiteral("old");
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Load4, 1, {}, 3, 3},
        {Ev::Tick, 1, {}, 101, 101},
        {Ev::Src1, 1, QStringLiteral("<p>Write to info@a.test today</p>"), 1, 101},
        {Ev::Src4, 1, kNone, 1, 3},
        {Ev::Tick, 1, {}, 99, 102},
        {Ev::Src4, 1, QStringLiteral("sales@b.test, sales@b.test or boss@b.test"), 99, 1},
        {Ev::Tick, 1, {}, 99, 99},
        {Ev::Tick, 1, {}, 99, 99},
    });
    EXPECT_EQ(app.workMode, AppState::EmailPass);
    EXPECT_TRUE(pass->clock().isActive()); // the pass holds its clock until the button
    EXPECT_EQ(pass->clock().interval(), 2000);
    EXPECT_TRUE(pass->isRunning());
    EXPECT_EQ(view.status, QStringLiteral("采集完成"));
    EXPECT_EQ(view.status2, QString());
    EXPECT_EQ(view.status3, QString());
    EXPECT_EQ(view.caption, QStringLiteral("采集邮箱"));
    EXPECT_EQ(b1.loads, (QStringList{site('a'), kBlank}));
    EXPECT_EQ(b4.loads, (QStringList{site('b'), kBlank}));
    EXPECT_TRUE(b1.scripts.isEmpty());
    const QStringList expected{QStringLiteral("info@a.test"), QStringLiteral("sales@b.test ; boss@b.test")};
    EXPECT_EQ(storedEmails(), expected);
    EXPECT_EQ(gridEmails(), expected);
}

TEST_F(EmailPass, WhileRunningTheLinesShowWhatIsPendingAndVisited)
{
    records({site('a'), site('b'), site('c')});
    pass->Button6Click();
    EXPECT_EQ(view.caption, QStringLiteral("停止采集"));
    pass->processEmail();
    EXPECT_EQ(view.status, QStringLiteral("待采集数据：2条")); // lane 4's count, the record it takes included
    EXPECT_EQ(view.status2, QStringLiteral("正在采集：") + site('a'));
    EXPECT_EQ(view.status3, QStringLiteral("正在采集：") + site('b'));
    EXPECT_EQ(view.logs.value(0), QStringLiteral("step14=1 1 retryCount14=0 0"));
    EXPECT_EQ(view.logs.value(1), QStringLiteral("detectDead() stepDeadDetect=0  stepDeadDetect4=0"));
}

TEST_F(EmailPass, ThreeEmptyReadsThenTheContactLinkThenOneFinalRead)
{
    records({site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 99},
        {Ev::Load1, 1, {}, 3, 99},
        {Ev::Tick, 1, {}, 101, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 102, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 103, 99},
        {Ev::Src1, 1, kNone, 5, 99},
        {Ev::Tick, 1, {}, 6, 99},
        {Ev::Tick, 1, {}, 104, 99},
        {Ev::Src1, 1, kNone, 1, 99},
        {Ev::Tick, 1, {}, 99, 99},
        {Ev::Tick, 1, {}, 99, 99},
    });
    EXPECT_EQ(b1.scripts, QStringList{EmailHarvester::contactLinkScript()});
    EXPECT_EQ(b1.loads, (QStringList{site('a'), kBlank}));
    EXPECT_EQ(storedEmails(), QStringList{QString()});
    EXPECT_EQ(view.status, QStringLiteral("采集完成"));
}

TEST_F(EmailPass, TheReadAfterTheContactClickCanFindTheAddress)
{
    records({site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 99},
        {Ev::Load1, 1, {}, 3, 99},
        {Ev::Tick, 1, {}, 101, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 102, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 103, 99},
        {Ev::Src1, 1, kNone, 5, 99},
        {Ev::Tick, 1, {}, 6, 99},
        {Ev::Load1, 1, {}, 6, 99}, // the contact page's load end changes no state
        {Ev::Tick, 1, {}, 104, 99},
        {Ev::Src1, 1, QStringLiteral("<h1>Contact</h1>hello@a.test"), 1, 99},
    });
    EXPECT_EQ(storedEmails(), QStringList{QStringLiteral("hello@a.test")});
    EXPECT_TRUE(pass->state().lane1.finalRead);
}

TEST_F(EmailPass, AnAddressOnTheThirdReadStillRunsTheContactStepOnTheBlankPage)
{
    records({site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 99},
        {Ev::Load1, 1, {}, 3, 99},
        {Ev::Tick, 1, {}, 101, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 102, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 103, 99},
        {Ev::Src1, 1, QStringLiteral("late@a.test"), 5, 99},
        {Ev::Load1, 1, {}, 5, 99},
        {Ev::Tick, 1, {}, 6, 99},
        {Ev::Tick, 1, {}, 104, 99},
        {Ev::Src1, 1, QStringLiteral("<html><head></head><body></body></html>"), 1, 99},
    });
    EXPECT_EQ(storedEmails(), QStringList{QStringLiteral("late@a.test")});
    EXPECT_EQ(b1.loads, (QStringList{site('a'), kBlank, kBlank}));
}

TEST_F(EmailPass, AStaleAnswerAfterStallDetectionIsIgnored)
{
    records({site('a'), site('b'), site('c'), site('d')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Load4, 1, {}, 3, 3},
        {Ev::Tick, 1, {}, 101, 101},
        {Ev::Tick, 10, {}, 101, 101}, // no answer comes
        {Ev::Tick, 1, {}, 2, 2},      // given up on: the next websites are taken in the same tick
        {Ev::Src1, 1, QStringLiteral("info@a.test"), 2, 2},
        {Ev::Src4, 1, QStringLiteral("info@b.test"), 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Tick, 1, {}, 102, 2},
    });
    EXPECT_TRUE(view.logs.contains(QStringLiteral("dead step1=101")));
    EXPECT_TRUE(view.logs.contains(QStringLiteral("dead step4=101")));
    EXPECT_EQ(b1.loads, (QStringList{site('a'), site('c')}));
    EXPECT_EQ(b4.loads, (QStringList{site('b'), site('d')}));
    EXPECT_EQ(storedEmails(), (QStringList{{}, {}, {}, {}}));
}

TEST_F(EmailPass, TenUnchangedTicksMoveALaneToTheNextWebsite)
{
    records({site('a'), site('b'), site('c'), site('d')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load4, 1, {}, 2, 3},
        {Ev::Tick, 1, {}, 2, 101},
        {Ev::Src4, 1, QStringLiteral("x@b.test"), 2, 1},
        {Ev::Tick, 1, {}, 2, 2},  // lane 1: the first unchanged comparison
        {Ev::Tick, 8, {}, 2, 2},  // lane 1: nine in all
        {Ev::Tick, 1, {}, 2, 2},  // lane 1: the tenth: given up, takes d; lane 4 waits on c
        {Ev::Load1, 1, {}, 3, 2},
    });
    EXPECT_EQ(b1.loads, (QStringList{site('a'), site('d')}));
    EXPECT_EQ(b4.loads, (QStringList{site('b'), kBlank, site('c')}));
    EXPECT_TRUE(view.logs.contains(QStringLiteral("dead step1=2")));
    EXPECT_FALSE(view.logs.contains(QStringLiteral("dead step4=2")));
    EXPECT_EQ(pass->state().lane1.stepDeadDetect, 0);
}

TEST_F(EmailPass, ALoadEndResetsTheStallCountInAnyState)
{
    records({site('a'), site('b')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Tick, 1, {}, 101, 2},
        {Ev::Tick, 5, {}, 101, 2},
    });
    EXPECT_EQ(pass->state().lane1.stepDeadDetect, 4);
    EXPECT_EQ(pass->state().lane4.stepDeadDetect, 5);
    b1.endLoad();
    b4.endLoad();
    EXPECT_EQ(pass->state().lane1.stepDeadDetect, 0);
    EXPECT_EQ(pass->state().lane4.stepDeadDetect, 0);
    EXPECT_EQ(pass->state().lane1.step, 101); // only state 2 moves on a load end
    EXPECT_EQ(pass->state().lane4.step, 3);
}

TEST_F(EmailPass, BothLanesAt99ShowCompletionOnEveryLaterTickUntilTheButton)
{
    records({site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 99},
        {Ev::Load1, 1, {}, 3, 99},
        {Ev::Tick, 1, {}, 101, 99},
        {Ev::Src1, 1, QStringLiteral("a@a.test"), 1, 99},
        {Ev::Tick, 1, {}, 99, 99},
    });
    for (int tick = 0; tick < 3; ++tick) {
        view.status = view.status2 = view.status3 = QStringLiteral("something else");
        view.caption = QStringLiteral("停止采集");
        const int logged = static_cast<int>(view.logs.size());
        pass->processEmail();
        EXPECT_EQ(view.status, QStringLiteral("采集完成"));
        EXPECT_EQ(view.status2, QString());
        EXPECT_EQ(view.status3, QString());
        EXPECT_EQ(view.caption, QStringLiteral("采集邮箱"));
        EXPECT_EQ(view.logs.size(), logged + 1); // no stall check on the completion tick
        EXPECT_EQ(app.workMode, AppState::EmailPass);
    }
    view.caption = QStringLiteral("采集邮箱");
    pass->Button6Click(); // stops the finished pass
    EXPECT_EQ(app.workMode, AppState::MapCollection);
    EXPECT_FALSE(pass->clock().isActive());
    EXPECT_FALSE(pass->isRunning());
    EXPECT_EQ(pass->state().lane1.step, 99);
    pass->Button6Click(); // a new pass
    EXPECT_EQ(app.workMode, AppState::EmailPass);
    EXPECT_EQ(pass->state().lane1.step, 1);
    EXPECT_EQ(pass->state().lane4.step, 1);
    EXPECT_EQ(view.caption, QStringLiteral("停止采集"));
}

TEST_F(EmailPass, StopAndRestartResetLanesAndRetriesButNotTicketsOrStallCounts)
{
    records({site('a'), site('b'), site('c'), site('d')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Load4, 1, {}, 3, 3},
        {Ev::Tick, 1, {}, 101, 101},
        {Ev::Src1, 1, kNone, 3, 101},
        {Ev::Tick, 1, {}, 102, 101},
        {Ev::Tick, 3, {}, 102, 101},
        {Ev::Src1, 1, kNone, 3, 101},
        {Ev::Click, 1, {}, 3, 101}, // stop: the lanes freeze
    });
    EXPECT_EQ(app.workMode, AppState::MapCollection);
    EXPECT_EQ(view.caption, QStringLiteral("采集邮箱"));
    EXPECT_FALSE(pass->clock().isActive());
    EXPECT_EQ(pass->state().lane1.retryCount, 2);
    // A late answer is still handled after the stop.
    b4.answer(QStringLiteral("found@b.test"));
    EXPECT_EQ(pass->state().lane4.step, 1);
    const int deadCount1 = pass->state().lane1.stepDeadDetect;
    const int deadCount4 = pass->state().lane4.stepDeadDetect;
    EXPECT_EQ(deadCount4, 3);

    pass->Button6Click(); // start again
    EXPECT_EQ(app.workMode, AppState::EmailPass);
    EXPECT_EQ(view.caption, QStringLiteral("停止采集"));
    EXPECT_TRUE(pass->clock().isActive());
    EXPECT_EQ(pass->clock().interval(), 2000);
    EXPECT_EQ(pass->state().lane1.step, 1);
    EXPECT_EQ(pass->state().lane4.step, 1);
    EXPECT_EQ(pass->state().lane1.retryCount, 0);
    EXPECT_EQ(pass->state().lane4.retryCount, 0);
    EXPECT_EQ(pass->state().lane1.ticket, 102);
    EXPECT_EQ(pass->state().lane4.ticket, 101);
    EXPECT_EQ(pass->state().lane1.stepDeadDetect, deadCount1);
    EXPECT_EQ(pass->state().lane4.stepDeadDetect, deadCount4);
    run({
        {Ev::Tick, 1, {}, 2, 2}, // the websites taken before the stop are not visited again
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Tick, 1, {}, 103, 2},
    });
    EXPECT_EQ(b1.loads, (QStringList{site('a'), site('c')}));
    EXPECT_EQ(b4.loads, (QStringList{site('b'), kBlank, site('d')}));
    EXPECT_EQ(storedEmails(), (QStringList{{}, QStringLiteral("found@b.test"), {}, {}}));
}

TEST_F(EmailPass, AStoreOfEmptyWebsitesEndsAtOnce)
{
    records({QString(), QString()});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 99, 99},
    });
    EXPECT_EQ(view.status, QStringLiteral("待采集数据：0条"));
    EXPECT_EQ(view.status2, QStringLiteral("正在采集："));
    EXPECT_TRUE(b1.loads.isEmpty() && b4.loads.isEmpty());
    pass->processEmail();
    EXPECT_EQ(view.status, QStringLiteral("采集完成"));
}

TEST_F(EmailPass, AWebsiteTextThatIsNoWebAddressIsNeverLoaded)
{
    records({QStringLiteral("file:///etc/passwd"), QStringLiteral("www.c.test"), site('d')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 1, 2},
        {Ev::Tick, 1, {}, 2, 2},
    });
    EXPECT_EQ(b4.loads, QStringList{QStringLiteral("http://www.c.test")});
    EXPECT_EQ(b1.loads, QStringList{site('d')});
}

TEST_F(EmailPass, SameWebsiteInTwoRecordsFillsBothAndTheLaterVisitOverwrites)
{
    records({site('a'), site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Load4, 1, {}, 3, 3},
        {Ev::Tick, 1, {}, 101, 101},
        {Ev::Src1, 1, QStringLiteral("first@a.test"), 1, 101},
    });
    EXPECT_EQ(gridEmails(), (QStringList{QStringLiteral("first@a.test"), QStringLiteral("first@a.test")}));
    b4.answer(QStringLiteral("second@a.test"));
    EXPECT_EQ(storedEmails(), (QStringList{QStringLiteral("second@a.test"), QStringLiteral("second@a.test")}));
    EXPECT_EQ(gridEmails(), storedEmails());
}

// A website stored with white space or control characters around it: the addresses go to the visited record and its
// grid row, not to the record whose website is the trimmed text; the lane line shows the website without them.
TEST_F(EmailPass, AnAddressGoesToTheVisitedRecordWhateverSpaceItsWebsiteHolds)
{
    records({QStringLiteral("   \r\n") + site('a') + QStringLiteral("\t\n"), site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
    });
    EXPECT_EQ(view.status2, QStringLiteral("正在采集：") + site('a'));
    EXPECT_EQ(view.status3, QStringLiteral("正在采集：") + site('a'));
    run({
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Load4, 1, {}, 3, 3},
        {Ev::Tick, 1, {}, 101, 101},
        {Ev::Src1, 1, QStringLiteral("info@a.test"), 1, 101},
    });
    EXPECT_EQ(storedEmails(), (QStringList{QStringLiteral("info@a.test"), QString()}));
    EXPECT_EQ(gridEmails(), storedEmails());
}

TEST_F(EmailPass, AFailedLoadIsReadAsAPageWithoutAddresses)
{
    records({site('a'), site('b')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load4, 1, {}, 2, 3},
        {Ev::Tick, 1, {}, 2, 101},
    });
    b1.endLoad(false); // the engine shows its error page, which carries an address of its own
    b4.endLoad(false);
    EXPECT_EQ(pass->state().lane1.step, 3);
    run({
        {Ev::Src4, 1, QStringLiteral("<p>engine@error.page</p>"), 3, 3},
        {Ev::Tick, 1, {}, 101, 102},
        {Ev::Src1, 1, QStringLiteral("<p>engine@error.page</p>"), 3, 102},
        {Ev::Load1, 1, {}, 3, 102}, // a later good load is read again
        {Ev::Tick, 1, {}, 102, 102},
        {Ev::Src1, 1, QStringLiteral("<p>real@a.test</p>"), 1, 102},
    });
    EXPECT_EQ(storedEmails(), (QStringList{QStringLiteral("real@a.test"), QString()}));
}

TEST_F(EmailPass, TicketsWrapFrom89999To100)
{
    records({site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 99},
        {Ev::Load1, 1, {}, 3, 99},
    });
    pass->lane(1).ticket = 89998;
    run({
        {Ev::Tick, 1, {}, 89999, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 100, 99},
        {Ev::Src1, 1, kNone, 3, 99},
        {Ev::Tick, 1, {}, 101, 99},
    });
}

TEST_F(EmailPass, ABlankSourceCountsAsAReadWithoutTouchingTheStore)
{
    records({site('a')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 99},
        {Ev::Load1, 1, {}, 3, 99},
        {Ev::Tick, 1, {}, 101, 99},
        {Ev::Src1, 1, QString::fromUtf8(" \x01\t\n\x1f "), 3, 99},
    });
    EXPECT_EQ(pass->state().lane1.retryCount, 1);
    EXPECT_EQ(b1.loads, QStringList{site('a')});
}

TEST_F(EmailPass, StoreErrorsWhileReadingShowInTheLaneLineAndFromPeakOneUrlTravelOut)
{
    records({site('a'), site('b'), site('c')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Tick, 1, {}, 101, 2},
    });
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    sqlite::Database(path).exec(QStringLiteral("ALTER TABLE ditudata RENAME TO hidden"));

    b1.answer(QStringLiteral("info@a.test"));
    EXPECT_TRUE(view.status2.startsWith(QStringLiteral("保存邮箱出错："))) << view.status2.toStdString();
    EXPECT_TRUE(view.status2.contains(QStringLiteral("ditudata"))) << view.status2.toStdString();
    EXPECT_EQ(pass->state().lane1.step, 101); // stays on its ticket
    EXPECT_EQ(grid.cell(1, RecordGridModel::Email), QString());
    EXPECT_EQ(b1.loads, QStringList{site('a')});

}

TEST_F(EmailPass, AStoreErrorFromPeakOneUrlEndsTheTickAndStallDetectionRetries)
{
    records({site('a')});
    pass->Button6Click();
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    sqlite::Database(path).exec(QStringLiteral("ALTER TABLE ditudata RENAME TO hidden"));
    EXPECT_THROW(pass->processEmail(), StoreError);
    EXPECT_EQ(pass->state().lane1.step, 2); // already waiting for a page that never comes
    EXPECT_EQ(pass->state().lane4.step, 1); // its steps wait for the next tick
    sqlite::Database(path).exec(QStringLiteral("ALTER TABLE hidden RENAME TO ditudata"));
    run({
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Tick, 9, {}, 2, 2},
        {Ev::Tick, 1, {}, 99, 2}, // lane 1 given up on and finds nothing left
    });
    EXPECT_EQ(b4.loads, QStringList{site('a')});
    EXPECT_TRUE(b1.loads.isEmpty());
}

// The pass's own clock drives it while workMode is 2; the collector's 进入map (workMode 1) suspends it without a
// word to the button, and the next click starts a new pass.
TEST_F(EmailPass, TheClockTicksThePassUntilMapCollectionSuspendsIt)
{
    records({site('a'), site('b'), site('c'), site('d')});
    pass->setPassInterval(20);
    pass->Button6Click();
    EXPECT_EQ(pass->clock().interval(), 20);
    ASSERT_TRUE(waitFor([&] { return b1.loads.size() == 1 && b4.loads.size() == 1; }));
    EXPECT_EQ(pass->state().lane1.step, 2);
    ASSERT_TRUE(waitFor([&] { return pass->state().lane1.stepDeadDetect >= 2; })) << "the clock keeps ticking";

    app.workMode = AppState::MapCollection;
    ASSERT_TRUE(waitFor([&] { return !pass->clock().isActive(); }));
    EXPECT_FALSE(pass->isRunning());
    const int stalls = pass->state().lane1.stepDeadDetect;
    QTest::qWait(100);
    EXPECT_EQ(pass->state().lane1.stepDeadDetect, stalls);
    EXPECT_EQ(view.caption, QStringLiteral("停止采集"));

    pass->Button6Click();
    EXPECT_EQ(app.workMode, AppState::EmailPass);
    EXPECT_EQ(pass->state().lane1.step, 1);
    ASSERT_TRUE(waitFor([&] { return b1.loads.size() == 2; }));
    EXPECT_EQ(b1.loads.last(), site('c'));
}

// A tick's store error is reported, not thrown out of the clock; while its receiver shows it (a box with its own
// event loop) further ticks do nothing, and afterwards the clock goes on.
TEST_F(EmailPass, AFailedTickIsReportedAndTicksDuringItsReportAreSkipped)
{
    records({site('a')});
    pass->setPassInterval(10);
    QStringList failures;
    int logsAfterBox = -1;
    QObject::connect(pass.get(), &EmailHarvester::tickFailed, [&](const QString& text) {
        failures.append(text);
        if (failures.size() > 1)
            return;
        const int logged = static_cast<int>(view.logs.size());
        QEventLoop box;
        QTimer::singleShot(150, &box, &QEventLoop::quit);
        box.exec();
        logsAfterBox = static_cast<int>(view.logs.size()) - logged;
    });
    pass->Button6Click();
    sqlite::Database(dir.filePath(QStringLiteral("dwz.db"))).exec(QStringLiteral("ALTER TABLE ditudata RENAME TO hidden"));
    ASSERT_TRUE(waitFor([&] { return failures.size() >= 2; }));
    EXPECT_EQ(logsAfterBox, 0);
    EXPECT_TRUE(failures.first().contains(QStringLiteral("ditudata"))) << failures.first().toStdString();
    EXPECT_TRUE(pass->clock().isActive());
}

} // namespace

namespace {

// The browser pass keeps the social profiles of every page it reads, also of reads that find no address.
TEST_F(EmailPass, ProfileLinksOfTheReadPagesAreStoredBesideTheRecord)
{
    records({site('a'), site('b')});
    run({
        {Ev::Click, 1, {}, 1, 1},
        {Ev::Tick, 1, {}, 2, 2},
        {Ev::Load1, 1, {}, 3, 2},
        {Ev::Load4, 1, {}, 3, 3},
        {Ev::Tick, 1, {}, 101, 101},
        {Ev::Src1, 1,
         QStringLiteral("<p>info@a.test</p><a href=\"https://twitter.com/intent/tweet?url=x\">Tweet</a>"
                        "<a href=\"https://www.youtube.com/@CompanyA\">YouTube</a>"),
         1, 101},
        {Ev::Src4, 1, QStringLiteral("<p>No address.</p><a href=\"https://www.tiktok.com/@companyb\">TikTok</a>"), 1, 3},
    });
    RecordReader reader(dir.filePath(QStringLiteral("dwz.db")));
    StoredRecord r;
    std::vector<SocialProfiles> got;
    while (reader.next(r))
        got.push_back(r.extras.social);
    SocialProfiles a;
    a.youtube = QStringLiteral("https://www.youtube.com/@CompanyA");
    SocialProfiles b;
    b.tiktok = QStringLiteral("https://www.tiktok.com/@companyb");
    EXPECT_EQ(got, (std::vector<SocialProfiles>{a, b}));
}

} // namespace
