#include "core/base/Browser.h"
#include "core/batch/batchPage.h"
#include "core/collect/mapService.h"
#include "mapsimData.h"
#include "support/TestServer.h"
#include "support/testFiles.h"
#include "support/waitFor.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <functional>

namespace {

// A map page without an engine: loads end at once, scripts answer what the test says, and the page's search
// requests are sent by the test as a page would send them.
class ScriptedPage : public Browser
{
public:
    // The default answers every script with an invalid QVariant, so scripts a test does not cover
    // get no usable value.
    std::function<QVariant(const QString& script)> answer = [](const QString&) { return QVariant(); };
    QStringList loads;
    // Holds both executed and evaluated scripts in call order, so in these tests index 0 is the
    // library and index 1 the typed query.
    QStringList scripts;
    bool loadOk = true;

    void loadUrl(const QUrl& url) override
    {
        loads << url.toString();
        // loadEnded is emitted on a later event-loop turn, never inside loadUrl, and loadOk is
        // read only when it fires.
        QTimer::singleShot(0, this, [this, url] { Q_EMIT loadEnded(url, loadOk); });
    }
    void executeScript(const QString& script) override { scripts << script; }
    void evaluateScript(const QString& script, ResultVisitor visitor) override
    {
        scripts << script;
        // The answer is computed when the queued call runs, so a pager state the test changes
        // afterwards is seen by later evaluations.
        QTimer::singleShot(0, this, [this, script, visitor] { visitor(answer(script)); });
    }
    void requestSource(SourceVisitor) override {}
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
    QUrl currentUrl() const override { return {}; }
    // The page's cookies: known to the program only once it reads them again when `lateCookies`.
    QByteArray cookieHeader(const QUrl&) const override { return cookiesRead ? cookies : QByteArray(); }
    void refreshCookies(std::function<void()> done) override
    {
        // Once a refresh happens with lateCookies set, cookiesRead stays true; without lateCookies
        // a refresh never reveals the cookies.
        cookiesRead = cookiesRead || lateCookies;
        QTimer::singleShot(0, this, std::move(done));
    }
    QByteArray cookies;
    bool cookiesRead = false;
    bool lateCookies = false;

    void sendSearch(const QString& url) { Q_EMIT requestSeen(QUrl(url)); }
    // Counts only scripts exactly equal to the next-page script, so each one is one button press.
    int clicks() const { return static_cast<int>(scripts.count(TOBJGoogle::nextPageScript)); }
};

class BatchPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.isValid());
        writeFile(library.filePath(QStringLiteral("libs/jqlite")), "window.$ = function () {};");
        // The handler runs on the server's thread, which is why the counters it touches are
        // atomic.
        server.server().Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            // Every request is counted, including ones that hang, fail or are sent to the wall.
            ++refetches;
            if (req.get_param_value("q") == "slow") {
                // A service that takes its time: answered when the test ends.
                while (!ending)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // Reached only after TearDown sets ending, so the server thread can finish.
                res.status = 504;
                return;
            }
            // The wall applies only when the Cookie header lacks "SOCS="; the redirect goes to an
            // unreachable host and port.
            if (req.get_param_value("q") == "walled" && req.get_header_value("Cookie").find("SOCS=") == std::string::npos) {
                // The service sends a search without its consent cookie to the wall.
                res.set_redirect("http://consent.localhost:9/ml?continue=x");
                return;
            }
            if (req.get_param_value("q") == "broken") {
                res.status = 502;
                return;
            }
            // Pages of 20 from start, so start=20 gives the second twenty listings for that query.
            const auto all = mapsim::listingsFor(QString::fromStdString(req.get_param_value("q")), server.baseUrl());
            res.set_content(mapsim::reply(all, std::stoi(req.get_param_value("start")), 20, mapsim::ReplyForm::Classic)
                                .toStdString(),
                            "application/json");
        });
        server.start();
        // Points the variable at this server's /search path, which every URL built by search()
        // shares.
        qputenv("CORVID_SEARCH_MATCH", QStringLiteral("127.0.0.1:%1/search").arg(server.port()).toUtf8());
        settings.mapUrl = QUrl(server.url(QStringLiteral("/maps")));
        settings.library = library.filePath(QStringLiteral("libs/jqlite"));
        // Short limits keep the failing cases, which wait for them to run out, quick.
        settings.delayMs = 0;
        settings.idleLimitMs = 600;
        settings.searchBoxLimitMs = 1500;
    }
    void TearDown() override
    {
        // Releases the "slow" handler's wait loop; the variable is cleared so it does not leak
        // into other tests.
        ending = true;
        qunsetenv("CORVID_SEARCH_MATCH");
    }

    QString search(const char* q, int start) const
    {
        // The query is inserted without percent-encoding, so only plain ASCII queries fit.
        return server.url(QStringLiteral("/search?tbm=map&q=%1&start=%2").arg(QLatin1String(q)).arg(start));
    }

    // The page answers: a search box, and a next-page button while `pagerState` says so.
    void behave(const char* box, const QString* pagerState)
    {
        // pagerState is read through its pointer on every evaluation, so the test flips the button
        // by changing its own QString, which must outlive the batch.
        page.answer = [box, pagerState](const QString& script) -> QVariant {
            // Any script mentioning the box selector gets the box text ("button", "enter" or
            // "nobox").
            if (script.contains(QLatin1String("#searchboxinput")))
                return QString::fromLatin1(box);
            if (script == BatchPage::pagerStateScript())
                return *pagerState;
            return {};
        };
    }

    QTemporaryDir library;
    TestServer server;
    std::atomic<int> refetches{0};
    std::atomic<bool> ending{false};
    ScriptedPage page;
    BatchPage::Settings settings;
    // Keeps every record, so each listing counts as taken in.
    std::function<IntakeVerdict(const PlaceRecord&)> keepAll = [](const PlaceRecord&) { return IntakeVerdict::Kept; };
};

struct Ended
{
    BatchPage::Outcome outcome;
    int pages;
    QString reason;
};

Ended endedOf(QSignalSpy& spy)
{
    // takeFirst removes the emission it reads; arguments 1 to 3 are outcome, pages and reason, and
    // argument 0 is not used.
    const QList<QVariant> args = spy.takeFirst();
    return {args.at(1).value<BatchPage::Outcome>(), args.at(2).toInt(), args.at(3).toString()};
}

TEST_F(BatchPageTest, ASearchIsTypedTurnedPageByPageAndEndsWithoutAnEnabledButton)
{
    QString pager = QStringLiteral("enabled");
    behave("button", &pager);
    BatchPage batch(page, keepAll, settings);
    QSignalSpy taken(&batch, &BatchPage::pageTaken);
    QSignalSpy ended(&batch, &BatchPage::ended);
    batch.start(QStringLiteral("tea"), 0);
    ASSERT_TRUE(waitFor([&] { return page.scripts.size() >= 2; })); // library, then the typed query
    EXPECT_TRUE(page.scripts.at(1).contains(QLatin1String("[\"tea\"][0]"))) << page.scripts.at(1).toStdString();
    // Three result pages at start 0, 20 and 40.
    for (int start = 0; start < 60; start += 20) {
        page.sendSearch(search("tea", start));
        // For start=40 this waits for the third pageTaken.
        ASSERT_TRUE(waitFor([&] { return taken.size() == start / 20 + 1; }));
        if (start == 40)
            pager = QStringLiteral("disabled"); // the last page has no way on
        else
            ASSERT_TRUE(waitFor([&] { return page.clicks() == start / 20 + 1; }));
    }
    ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
    const Ended e = endedOf(ended);
    EXPECT_EQ(e.outcome, BatchPage::Outcome::Finished);
    EXPECT_EQ(e.pages, 3);
    EXPECT_EQ(page.clicks(), 2);
    EXPECT_EQ(taken.at(0).at(2).toInt(), 20); // every listing of the page reached intake
    // One request per page sent; none beyond the three.
    EXPECT_EQ(refetches, 3);
}

TEST_F(BatchPageTest, EachWayASearchEnds)
{
    const QString enabled = QStringLiteral("enabled");
    struct Case
    {
        const char* name;
        const char* box;
        const char* query;
        int pagesDone;     // taken in by an earlier run
        int maxPages;
        int searchesSent;  // result pages the page asks for
        BatchPage::Outcome outcome;
        int pages;
        const char* reason;
    };
    // In "page limit reached before", pagesDone 3 already equals maxPages 3, so no search is sent
    // and the outcome reports 3 pages.
    const Case cases[] = {
        {"no search box", "nobox", "tea", 0, 0, 0, BatchPage::Outcome::Failed, 0, "has no search box"},
        {"no reply at all", "button", "tea", 0, 0, 0, BatchPage::Outcome::Failed, 0, "no search reply within"},
        {"nothing new after a turn", "button", "tea", 0, 0, 1, BatchPage::Outcome::Finished, 1, ""},
        {"page limit", "button", "tea", 0, 2, 2, BatchPage::Outcome::Finished, 2, ""},
        {"page limit reached before", "button", "tea", 3, 3, 0, BatchPage::Outcome::Finished, 3, ""},
        {"a reply that fails", "enter", "broken", 0, 0, 1, BatchPage::Outcome::Failed, 0, "result page 1: HTTP status 502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.box, &enabled);
        // The shared page keeps scripts across cases; clearing makes the size and click checks
        // count this case only.
        page.scripts.clear();
        settings.maxPages = c.maxPages;
        BatchPage batch(page, keepAll, settings);
        QSignalSpy ended(&batch, &BatchPage::ended);
        batch.start(QString::fromLatin1(c.query), c.pagesDone);
        for (int i = 0; i < c.searchesSent; ++i) {
            // The first search goes out when the query has been typed, the others when the button was clicked.
            ASSERT_TRUE(waitFor([&] { return (i == 0 ? page.scripts.size() >= 2 : page.clicks() == i) || ended.size() == 1; }));
            page.sendSearch(search(c.query, 20 * i));
            // A fresh spy for each search, so size 1 means this search's page was taken in.
            QSignalSpy taken(&batch, &BatchPage::pageTaken);
            ASSERT_TRUE(waitFor([&] { return taken.size() == 1 || ended.size() == 1; }));
        }
        // Ten seconds, since the failing cases end only when their limits run out.
        ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }, std::chrono::seconds(10)));
        const Ended e = endedOf(ended);
        EXPECT_EQ(e.outcome, c.outcome);
        EXPECT_EQ(e.pages, c.pages);
        EXPECT_TRUE(e.reason.contains(QLatin1String(c.reason))) << e.reason.toStdString();
        EXPECT_FALSE(batch.busy());
    }
}

TEST_F(BatchPageTest, StoppedWhileAPageIsTakenInItFinishesThatPageFirst)
{
    QString pager = QStringLiteral("enabled");
    behave("button", &pager);
    int inIntake = 0;
    BatchPage* stopper = nullptr;
    BatchPage batch(
        page,
        [&](const PlaceRecord&) {
            // The stop comes at the fifth record, yet intake keeps going, as the count of 20 below
            // shows.
            if (++inIntake == 5)
                stopper->stop(); // Ctrl-C in the middle of the page
            // Every record is a duplicate, so pageTaken's argument 3 counts all 20.
            return IntakeVerdict::Duplicate;
        },
        settings);
    // Set after construction because the lambda cannot refer to batch earlier; intake is not
    // called before start.
    stopper = &batch;
    QSignalSpy taken(&batch, &BatchPage::pageTaken);
    QSignalSpy ended(&batch, &BatchPage::ended);
    batch.start(QStringLiteral("tea"), 0);
    ASSERT_TRUE(waitFor([&] { return page.scripts.size() >= 2; }));
    page.sendSearch(search("tea", 0));
    ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
    EXPECT_EQ(inIntake, 20);
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.at(0).at(3).toInt(), 20); // duplicates
    const Ended e = endedOf(ended);
    EXPECT_EQ(e.outcome, BatchPage::Outcome::Stopped);
    EXPECT_EQ(e.pages, 1);
    // No next-page click after a stop.
    EXPECT_EQ(page.clicks(), 0);
}

// A stop while the service has not answered a result page yet is not held up by it: the search ends stopped at
// once (resumable, not failed by the fetch's time-out).
TEST_F(BatchPageTest, StoppedWhileTheServiceHasNotAnsweredItStopsAtOnce)
{
    QString pager = QStringLiteral("enabled");
    behave("button", &pager);
    BatchPage batch(page, keepAll, settings);
    QSignalSpy ended(&batch, &BatchPage::ended);
    batch.start(QStringLiteral("slow"), 1);
    ASSERT_TRUE(waitFor([&] { return page.scripts.size() >= 2; }));
    page.sendSearch(search("slow", 0)); // taken in before: only turned
    ASSERT_TRUE(waitFor([&] { return page.clicks() == 1; }));
    page.sendSearch(search("slow", 20));
    // One request means the start=20 fetch is now stuck in the "slow" handler.
    ASSERT_TRUE(waitFor([&] { return refetches == 1; }));
    QElapsedTimer clock;
    clock.start();
    batch.stop();
    // Checked right after stop with no waiting, so ended must be emitted inside stop.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_LT(clock.elapsed(), 100);
    const Ended e = endedOf(ended);
    EXPECT_EQ(e.outcome, BatchPage::Outcome::Stopped);
    // Only the page taken in before counts; the unanswered one does not.
    EXPECT_EQ(e.pages, 1);
    EXPECT_FALSE(batch.busy());
}

TEST_F(BatchPageTest, AResumedSearchTurnsItsStoredPagesWithoutFetchingThem)
{
    QString pager = QStringLiteral("enabled");
    behave("button", &pager);
    BatchPage batch(page, keepAll, settings);
    QSignalSpy taken(&batch, &BatchPage::pageTaken);
    // Two pages already taken in, so the first two searches are only turned.
    batch.start(QStringLiteral("tea"), 2);
    ASSERT_TRUE(waitFor([&] { return page.scripts.size() >= 2; }));
    for (int start = 0; start <= 40; start += 20) {
        // Before each search the clicks so far equal its page index: 0, then 1, then 2.
        ASSERT_TRUE(waitFor([&] { return page.clicks() == start / 20; }));
        page.sendSearch(search("tea", start));
    }
    ASSERT_TRUE(waitFor([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken.at(0).at(1).toInt(), 3); // the first page fetched is the third
    // Only the search at start=40 reaches the server.
    EXPECT_EQ(refetches, 1);
}

} // namespace

// A refetch sent to the consent wall is asked once more with the cookies the page holds read again: the page is
// past the wall, only the program had not learnt its cookie yet. Where the page holds none, the search fails.
TEST_F(BatchPageTest, ARefetchSentToTheWallIsAskedOnceMoreWithThePagesCookiesReadAgain)
{
    struct Case
    {
        const char* what;
        bool lateCookies;
        BatchPage::Outcome outcome;
        int refetches;
    };
    const Case cases[] = {
        {"the cookie reaches the program late", true, BatchPage::Outcome::Finished, 2},
        {"the page holds no such cookie", false, BatchPage::Outcome::Failed, 2},
    };
    // A disabled pager keeps each case to one page.
    const QString pager = QStringLiteral("disabled");
    behave("button", &pager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refetches = 0;
        // The cookie carries SOCS=, so once the program can read it the server answers instead of
        // redirecting.
        page.cookies = "SOCS=CAE";
        // Reset per case because the page is shared between cases.
        page.cookiesRead = false;
        page.lateCookies = c.lateCookies;
        BatchPage batch(page, keepAll, settings);
        QSignalSpy ended(&batch, &BatchPage::ended);
        batch.start(QStringLiteral("walled"), 0);
        ASSERT_TRUE(waitFor([&] { return page.scripts.size() >= 2; }));
        page.sendSearch(search("walled", 0));
        ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
        const Ended e = endedOf(ended);
        EXPECT_EQ(e.outcome, c.outcome) << e.reason.toStdString();
        if (c.outcome == BatchPage::Outcome::Failed) {
            EXPECT_TRUE(e.reason.contains(QStringLiteral("consent wall"))) << e.reason.toStdString();
        }
        // Two requests in both cases: the first is sent to the wall, the second goes with the
        // cookies read again and passes only if they were revealed.
        EXPECT_EQ(refetches, c.refetches);
        // Cleared so the next case's wait for two scripts counts its own scripts.
        page.scripts.clear();
    }
}
