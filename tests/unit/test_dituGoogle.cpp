/*
 * Tests TOBJGoogle's fetching of search replies from a simulated map service, its paging clock,
 * and the store's handling of a place the user opens. The Fetch fixture serves /search, which can
 * fail its first request, /hang, which blocks until released, and /endless, which streams blocks
 * until stopped. Tests call processUrl, wait for fetchFinished and check what reached the intake
 * callback, in what order, on which thread, and how many requests were made. Other tests cover
 * proxy use, bounded memory on an endless reply, quick shutdown with hanging fetches, no hand-over
 * after destruction, paging clicks, and place details stored through Domain.
 */
#include "core/base/AppState.h"
#include "core/base/Browser.h"
#include "core/Domain.h"
#include "core/base/Paths.h"
#include "core/collect/dituGoogle.h"
#include "core/collect/placeReply.h"
#include "core/store/recordReader.h"
#include "mapsimData.h"
#include "support/RecordingProxy.h"
#include "support/TestServer.h"
#include "support/waitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <stdexcept>

namespace {

// A simulated map service whose search replies the fetches read.
class Fetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs on the server's thread; the counters and flags it reads are atomic for that reason.
        server.server().Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            // Only the very first request fails, so a retry shows up as two requests.
            if (failFirst && requests == 1) {
                res.status = 503;
                return;
            }
            // Thirty listings whose links point at an unreachable port; the reply holds the first
            // 20.
            const auto all = mapsim::listingsFor(QString::fromStdString(req.get_param_value("q")),
                                                 QStringLiteral("http://127.0.0.1:1"), 30);
            res.set_content(mapsim::reply(all, 0, 20, mapsim::ReplyForm::Classic).toStdString(), "application/json");
        });
        server.server().Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // Holds the request open until TearDown sets releaseHang.
            while (!releaseHang)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content("{}", "application/json");
        });
        // An endless reply as fast as the client reads, until the test pulls the plug.
        server.server().Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // Each call writes a 256 KiB block; returning false ends the stream once stopEndless
            // is set or a write fails.
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                static const std::string block(256 * 1024, ' ');
                return !stopEndless && sink.write(block.data(), block.size());
            });
        });
        server.start();
    }
    void TearDown() override
    {
        // Both flags release server threads that would otherwise never finish.
        releaseHang = true;
        stopEndless = true;
    }

    // No start parameter is given.
    QString url(const char* query) const { return server.url(QStringLiteral("/search?tbm=map&q=%1").arg(QLatin1String(query))); }

    TestServer server;
    std::atomic<int> requests{0};
    std::atomic<bool> failFirst{false};
    std::atomic<bool> releaseHang{false};
    std::atomic<bool> stopEndless{false};
};

// A figure of /proc/self/status in MB ("VmRSS", "VmHWM"), -1 when absent.
long statusMegabytes(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Gives -1 where the file cannot be opened, as on systems without /proc.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The first token after "field:" is read in kB and divided by 1024 with truncation, so "VmRSS:
    // 204800 kB" gives 200.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

TEST_F(Fetch, ListingsReachIntakeOnTheMainThreadInReplyOrder)
{
    std::vector<PlaceRecord> taken;
    bool offMainThread = false;
    TOBJGoogle google([&](const PlaceRecord& r) {
        // |= makes one call off the main thread stick for the whole walk.
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        taken.push_back(r);
    });
    QSignalSpy finished(&google, &TOBJGoogle::fetchFinished);
    failFirst = true; // the first attempt fails, the second is read
    google.processUrl(url("bakery"), {});
    ASSERT_TRUE(finished.wait(15000));
    // The failed attempt plus the retry that was read.
    EXPECT_EQ(requests.load(), 2);
    EXPECT_FALSE(offMainThread);
    const auto expected = mapsim::listingsFor(QStringLiteral("bakery"), QStringLiteral("http://127.0.0.1:1"), 30);
    ASSERT_EQ(taken.size(), 20u);
    for (size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(taken[i].title, expected[i].title) << i;
    // fetchFinished's argument 1 is the number of listings taken in.
    EXPECT_EQ(finished.first().at(1).toInt(), 20);
}

// The listings reach intake with the reply's further values and the search text of the address they came from.
TEST_F(Fetch, ListingsCarryTheirExtrasAndTheSearchText)
{
    struct Case
    {
        const char* path;
        QString query; // as the user typed it; the server reads the same
    };
    // '+' and %20 stand for spaces and %2B for a plus, as the expected queries show; the last path
    // has no q, so its query is empty.
    const Case cases[] = {
        {"/search?tbm=map&hl=zh-CN&q=caf%C3%A9+%E5%8C%97%E4%BA%AC%2B1&start=0", QStringLiteral("café 北京+1")},
        {"/search?q=%CE%BA%CE%B1%CF%86%CE%AD%CF%82%20athens&tbm=map", QStringLiteral("καφές athens")},
        {"/search?tbm=map&start=0", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<PlaceRecord> taken;
        TOBJGoogle google([&](const PlaceRecord& r) { taken.push_back(r); });
        QSignalSpy finished(&google, &TOBJGoogle::fetchFinished);
        google.processUrl(server.url(QString::fromLatin1(c.path)), {});
        ASSERT_TRUE(finished.wait(15000));
        const auto expected = mapsim::listingsFor(c.query, QStringLiteral("http://127.0.0.1:1"), 30);
        ASSERT_EQ(taken.size(), 20u);
        int rated = 0;
        for (size_t i = 0; i < taken.size(); ++i) {
            PlaceExtras want = expected[i].extras;
            want.query = c.query;
            EXPECT_EQ(taken[i].extras.query, c.query) << i;
            EXPECT_EQ(taken[i].extras.placeId, want.placeId) << i;
            EXPECT_EQ(taken[i].extras, want) << i;
            EXPECT_EQ(taken[i].title, expected[i].title) << i;
            // Adds 1 for each record with a rating; at least one must have one.
            rated += taken[i].extras.rating.has_value();
        }
        EXPECT_GT(rated, 0);
    }
}

TEST_F(Fetch, AnIntakeErrorEndsThatWalkOnly)
{
    int calls = 0;
    TOBJGoogle google([&](const PlaceRecord&) {
        // The third listing throws, so intake sees three calls and the fetch reports none taken
        // in.
        if (++calls == 3)
            throw std::runtime_error("disk full");
    });
    QSignalSpy finished(&google, &TOBJGoogle::fetchFinished);
    google.processUrl(url("a"), {});
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_EQ(calls, 3);
    // The reply was not taken in: none of its listings counts.
    EXPECT_EQ(finished.first().at(1).toInt(), 0);
}

TEST_F(Fetch, FailedAttemptsGiveNothing)
{
    int calls = 0;
    TOBJGoogle google([&](const PlaceRecord&) { ++calls; });
    QSignalSpy finished(&google, &TOBJGoogle::fetchFinished);
    // The fixture has no handler for this path.
    google.processUrl(server.url(QStringLiteral("/missing")), {});
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_EQ(calls, 0);
}

TEST_F(Fetch, ProxyIsUsedOnlyWithHostAndPort)
{
    RecordingProxy proxy;
    struct Case
    {
        FetchProxy fetchProxy;
        bool throughProxy;
    };
    // The proxy is used only when both host and a nonzero port are given.
    const Case cases[] = {
        {{QStringLiteral("127.0.0.1"), proxy.port()}, true},
        {{QStringLiteral("127.0.0.1"), 0}, false},
        {{QString(), proxy.port()}, false},
    };
    for (const Case& c : cases) {
        const size_t before = proxy.forwarded().size();
        int calls = 0;
        TOBJGoogle google([&](const PlaceRecord&) { ++calls; });
        QSignalSpy finished(&google, &TOBJGoogle::fetchFinished);
        google.processUrl(url("proxy"), c.fetchProxy);
        ASSERT_TRUE(finished.wait(15000));
        EXPECT_EQ(calls, 20);
        // Counted as a difference because the same proxy serves every case.
        EXPECT_EQ(proxy.forwarded().size() - before, c.throughProxy ? 1u : 0u) << c.fetchProxy.port;
    }
    ASSERT_FALSE(proxy.forwarded().empty());
    // The proxy saw the request path with its query.
    EXPECT_NE(proxy.forwarded().front().find("/search?tbm=map&q=proxy"), std::string::npos);
}

TEST_F(Fetch, AnEndlessReplyEndsTheFetchWithinBoundedMemory)
{
    constexpr long kLimitMb = 200;
    int calls = 0;
    TOBJGoogle google([&](const PlaceRecord&) { ++calls; });
    QSignalSpy finished(&google, &TOBJGoogle::fetchFinished);
    google.processUrl(server.url(QStringLiteral("/endless?tbm=map&q=x")), {});
    // The fetch must end by itself; the plug is pulled only when memory runs past the limit or time is up.
    long peakRss = 0;
    QElapsedTimer clock;
    clock.start();
    // Samples resident memory about every 20 ms for up to a minute, stopping the stream once it
    // passes the limit.
    while (finished.isEmpty() && clock.elapsed() < 60000) {
        peakRss = std::max(peakRss, statusMegabytes("VmRSS"));
        if (peakRss > kLimitMb)
            stopEndless = true;
        finished.wait(20);
    }
    // True only if the fetch finished before the test had to stop the stream.
    const bool endedByItself = !finished.isEmpty() && !stopEndless;
    stopEndless = true;
    // The stream is stopped in any case, so the fetch is made to finish before the checks.
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(endedByItself);
    EXPECT_LE(peakRss, kLimitMb);
    // VmHWM is the peak resident size, which also catches spikes between samples.
    EXPECT_LE(statusMegabytes("VmHWM"), kLimitMb);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(finished.first().at(1).toInt(), 0);
    EXPECT_EQ(requests.load(), TOBJGoogle::kAttempts); // an oversized reply fails like any failed attempt
    std::cout << (endedByItself ? "fetch ended by itself after " : "plug pulled after ") << clock.elapsed()
              << " ms, peak RSS " << peakRss << " MB, VmHWM " << statusMegabytes("VmHWM") << " MB\n";
}

TEST_F(Fetch, ShutdownWithTenHangingFetchesIsQuick)
{
    auto google = std::make_unique<TOBJGoogle>([](const PlaceRecord&) {});
    for (int i = 0; i < 10; ++i)
        google->processUrl(server.url(QStringLiteral("/hang?n=%1").arg(i)), {});
    // The hanging handlers have taken at least the maximum number of parallel fetches before the
    // object is destroyed.
    ASSERT_TRUE(waitFor([&] { return requests.load() >= TOBJGoogle::kMaxParallelFetches; }));
    QElapsedTimer timer;
    timer.start();
    // Destruction must not wait on the blocked requests, which are released only in TearDown.
    google.reset();
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(Fetch, NoHandOverAfterShutdown)
{
    int calls = 0;
    auto google = std::make_unique<TOBJGoogle>([&](const PlaceRecord&) { ++calls; });
    google->processUrl(url("late"), {});
    // The fetch runs and posts its reply while the main thread does not take it in.
    ASSERT_TRUE(waitFor([&] { return requests.load() == 1; }));
    // Gives the fetch time to post its reply while this thread runs no events.
    QThread::msleep(300);
    const int before = calls; // none, or the whole reply if the event loop ran while waiting above
    EXPECT_TRUE(before == 0 || before == 20) << before;
    google.reset();
    // Two passes run anything posted to the event queue; the count must not change after
    // destruction.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, before);
}

// The collector's browser as auto paging sees it: the scripts run in it.
class CollectorPage : public Browser
{
public:
    // Only executeScript keeps a record; the clock's clicks arrive there.
    void loadUrl(const QUrl&) override {}
    void executeScript(const QString& script) override { scripts.append(script); }
    void requestSource(SourceVisitor) override {}
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
    QUrl currentUrl() const override { return {}; }

    QStringList scripts;
};

// The paging clock ticks from its start every 3000 ms and clicks the next-page button only in map collection
// (workMode 1) with auto paging on, as each tick finds them; shutdown stops it.
TEST(Paging, TheClockClicksOnlyInMapCollectionWithPagingOn)
{
    AppState state;
    CollectorPage page;
    TOBJGoogle google([](const PlaceRecord&) {});
    // No clock exists until startPaging.
    EXPECT_EQ(google.pagingClock(), nullptr);
    google.startPaging(state, page);
    ASSERT_NE(google.pagingClock(), nullptr);
    EXPECT_EQ(google.pagingClock()->interval(), 3000);
    EXPECT_TRUE(google.pagingClock()->isActive());
    // Shortened to 5 ms so each case sees many ticks quickly.
    google.pagingClock()->setInterval(5);

    struct Case
    {
        int workMode;
        bool autoPaging;
        bool clicks;
    };
    // The last case turns map collection with paging back on after the off case, so clicks must
    // resume.
    for (const Case& c : {Case{AppState::Idle, true, false}, Case{AppState::MapCollection, true, true},
                          Case{AppState::EmailPass, true, false}, Case{AppState::MapCollection, false, false},
                          Case{AppState::MapCollection, true, true}}) {
        state.workMode = c.workMode;
        google.setAutoPaging(c.autoPaging);
        page.scripts.clear();
        if (c.clicks) {
            // Two scripts mean at least two ticks clicked under the new state.
            ASSERT_TRUE(waitFor([&] { return page.scripts.size() >= 2; })) << c.workMode;
            EXPECT_EQ(page.scripts.first(), TOBJGoogle::nextPageScript);
        } else {
            // Sixty milliseconds span about twelve 5 ms ticks, all of which must click nothing.
            QTest::qWait(60);
            EXPECT_TRUE(page.scripts.isEmpty()) << c.workMode << " " << c.autoPaging;
        }
    }
    google.shutdown();
    // Shutdown stops the clock but keeps the object.
    EXPECT_FALSE(google.pagingClock()->isActive());
}

} // namespace

// A place the user opens in the collector: its place reply is fetched again and its details stored for its
// listing; a place answered with the consent page stores nothing and keeps its listing as it was.
TEST(PlaceOpened, ItsDetailsAreStoredForItsListingAndARefusedOneStoresNothing)
{
    TestServer server;
    std::atomic<int> asked{0};
    server.server().Get("/maps/preview/place", [&](const httplib::Request& req, httplib::Response& res) {
        ++asked;
        // The data id is read back from the request's target; the prefix only makes it a whole
        // URL.
        const QString dataId = placeReply::dataIdOfPlaceUrl(QStringLiteral("http://x") + QString::fromStdString(req.target));
        // This place gets an HTML consent form instead of a JSON place reply.
        if (dataId == QLatin1String("0x2:0xb"))
            res.set_content("<!DOCTYPE html><html><form action=\"https://consent.example/save\"></form></html>",
                            "text/html");
        else
            res.set_content(mapsim::placeReplyFor(dataId).toStdString(), "application/json");
    });
    server.start();
    QTemporaryDir dir;
    // The store and other paths both live in the temporary directory.
    const Paths paths{dir.path(), dir.path()};
    AppState state;
    Domain domain(state, paths);
    QString failure;
    ASSERT_TRUE(domain.openStore(failure)) << failure.toStdString();
    for (const char* id : {"0x1:0xa", "0x2:0xb"}) {
        PlaceExtras extras;
        extras.dataId = QString::fromLatin1(id);
        // Both rows start with Monday hours only, so a refreshed row is recognised by its Saturday
        // entry.
        extras.openHours = QStringLiteral(R"({"Monday":["9 AM–6 PM"]})");
        ASSERT_TRUE(domain.dbconn().addRow(QString::fromLatin1(id), QString(), QStringLiteral("http://%1").arg(id),
                                           QStringLiteral("1 Road"), QString(), DedupeRule::SameWebsite, extras));
    }
    for (const char* id : {"0x1:0xa", "0x2:0xb"})
        domain.tobjGoogle().processPlaceUrl(placeReply::placeUrl(server.url(QStringLiteral("/maps")), QString::fromLatin1(id)),
                                            FetchProxy{}, QByteArray());
    // Waits until the refused place is the only one still lacking details.
    ASSERT_TRUE(waitFor([&] { return domain.dbconn().detailsPending() == QStringList{QStringLiteral("0x2:0xb")}; }));
    ASSERT_TRUE(waitFor([&] { return asked == 2; }));
    std::vector<StoredRecord> records;
    RecordReader reader(domain.storeLocation());
    // Reads stored records in order, so records[0] is the first place added.
    for (StoredRecord r; reader.next(r);)
        records.push_back(r);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].extras.openHours.contains(QLatin1String("Saturday"))) << "refreshed from the place reply";
    EXPECT_TRUE(QJsonDocument::fromJson(records[0].details).object().contains(QLatin1String("plus_code")));
    // The refused place gets no details and keeps the opening hours it had.
    EXPECT_TRUE(records[1].details.isEmpty());
    EXPECT_EQ(records[1].extras.openHours, QStringLiteral(R"({"Monday":["9 AM–6 PM"]})"));
}
