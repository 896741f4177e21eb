// The window and corvid-collect against today's map service (the simulator's today page): a results feed
// instead of the next-page button, the consent wall of a fresh profile, the traffic check.
#include "app/Corvid.h"
#include "core/Domain.h"
#include "core/base/MyFunction.h"
#include "core/collect/dituGoogle.h"
#include "core/store/batchQueries.h"
#include "core/store/recordReader.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/collect/collectorWindow.h"
#include "gui/mainwin/mainWindow.h"
#include "mapsimService.h"
#include "support/waitFor.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

namespace {

using Key = std::pair<QString, QString>;

// Searches of known size: "coffee" has 120 places (six feed pages), "salon" 35 (two), others 97.
int totalFor(const QString& query)
{
    if (query == QLatin1String("coffee"))
        return 120;
    if (query == QLatin1String("salon"))
        return 35;
    return 97;
}

class TodayService : public ::testing::Test
{
protected:
    struct Finished
    {
        int exitCode = -1;
        QString out, err;
        QString summary() const { return out.trimmed().section(QLatin1Char('\n'), -1); }
    };

    void SetUp() override
    {
        ASSERT_TRUE(workingDir.isValid() && programDir.isValid());
        ASSERT_TRUE(QDir(workingDir.path()).mkpath(QStringLiteral("libs")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"),
                                workingDir.filePath(QStringLiteral("libs/jqlite"))));
        db = workingDir.filePath(QStringLiteral("dwz.db"));
    }
    void TearDown() override
    {
        if (listener.joinable()) {
            http.stop();
            listener.join();
        }
    }

    void serve(mapsim::ServiceOptions options)
    {
        options.page = mapsim::PageKind::Today;
        options.totalFor = totalFor;
        http.new_task_queue = [] { return new httplib::ThreadPool(48); };
        const int port = http.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        service = std::make_unique<mapsim::Service>(http, port, options);
        // Pages that only pretend to be search replies, for the refetch's own checks.
        http.Get("/html-reply", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!DOCTYPE html><html><body>Something else</body></html>", "text/html");
        });
        http.Get("/sorry-reply", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/sorry/index?continue=x");
        });
        listener = std::thread([this] { http.listen_after_bind(); });
    }

    Finished collect(const QStringList& args, const QMap<QString, QString>& extra = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVID_MAP_URL"), service->mapUrl());
        env.insert(QStringLiteral("CORVID_SEARCH_MATCH"), service->searchMatch());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QLatin1String(proxy));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingDir.path());
        process.start(QStringLiteral(CORVID_COLLECT_EXE), QStringList(args) << QStringLiteral("--db") << db);
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(process.waitForFinished(120000)) << "corvid-collect did not end";
        Finished f;
        f.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        f.out = QString::fromUtf8(process.readAllStandardOutput());
        f.err = QString::fromUtf8(process.readAllStandardError());
        return f;
    }

    std::set<Key> expected(const QStringList& queries) const
    {
        std::set<Key> keys;
        for (const QString& q : queries)
            for (const mapsim::Listing& l : mapsim::listingsFor(q, service->siteBase(), totalFor(q)))
                keys.insert({MyFunction::stripQuotes(l.title), MyFunction::stripQuotes(l.address)});
        return keys;
    }

    // Every record once, and exactly those of one clean run.
    void expectStoreHolds(const std::set<Key>& want) const
    {
        std::set<Key> seen;
        RecordReader reader(db);
        StoredRecord r;
        while (reader.next(r))
            EXPECT_TRUE(seen.insert({r.title, r.address}).second) << "stored twice: " << r.title.toStdString();
        EXPECT_EQ(seen.size(), want.size());
        EXPECT_TRUE(seen == want) << "the store holds other records than one clean run stores";
    }

    int storedCount() const
    {
        RecordReader reader(db);
        StoredRecord r;
        int n = 0;
        while (reader.next(r))
            ++n;
        return n;
    }

    static std::map<std::string, int> pages(const QString& query, int count)
    {
        std::map<std::string, int> out;
        for (int i = 0; i < count; ++i)
            out[query.toStdString() + "@" + std::to_string(i * mapsim::kPageSize)] = 1;
        return out;
    }

    QTemporaryDir workingDir, programDir;
    QString db;
    httplib::Server http;
    std::thread listener;
    std::unique_ptr<mapsim::Service> service;
};

TEST_F(TodayService, BatchBehindTheConsentWallPagesTheFeedToItsEnd)
{
    serve({});
    const Finished run = collect({QStringLiteral("coffee"), QStringLiteral("salon"), QStringLiteral("--delay"),
                                    QStringLiteral("200")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    expectStoreHolds(expected({QStringLiteral("coffee"), QStringLiteral("salon")}));
    // Six feed pages of coffee, two of salon, each fetched again once, every refetch with the consent cookie.
    std::map<std::string, int> want = pages(QStringLiteral("coffee"), 6);
    want.merge(pages(QStringLiteral("salon"), 2));
    EXPECT_EQ(service->refetches(), want);
    EXPECT_EQ(service->refetchesSentToWall(), 0);
    EXPECT_EQ(service->consentChoices("reject"), 1) << "the profile keeps the choice: the wall is answered once";
    EXPECT_EQ(service->consentChoices("accept"), 0);
    EXPECT_TRUE(run.summary().startsWith(QStringLiteral("queries 2, pages 8, stored "))) << run.summary().toStdString();

}

TEST_F(TodayService, AcceptAtTheWallSubmitsTheOtherForm)
{
    serve({});
    const Finished run = collect({QStringLiteral("salon"), QStringLiteral("--consent"), QStringLiteral("accept")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(service->consentChoices("accept"), 1);
    EXPECT_EQ(service->consentChoices("reject"), 0);
    EXPECT_EQ(service->refetches(), pages(QStringLiteral("salon"), 2));
}

TEST_F(TodayService, ACheckLongerThanTheWaitEndsWithThreeAndTheRerunFinishesWithoutDuplicates)
{
    mapsim::ServiceOptions options;
    options.checkAfter = 12; // answers: the map page, then the feed's pages and their refetches
    options.checkForSeconds = 6;
    serve(options);
    const QStringList queries = {QStringLiteral("dentist"), QStringLiteral("bakery"), QStringLiteral("florist")};
    const QStringList args = QStringList(queries) << QStringLiteral("--parallel") << QStringLiteral("1")
                                                  << QStringLiteral("--delay") << QStringLiteral("200")
                                                  << QStringLiteral("--max-wait") << QStringLiteral("2");
    const Finished stopped = collect(args, {{QStringLiteral("CORVID_TEST_ONLY_CHECK_PAUSE_MS"), QStringLiteral("500")}});
    EXPECT_EQ(stopped.exitCode, 3) << stopped.err.toStdString();
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("stopped by the map service's traffic check"))) << stopped.err.toStdString();
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("HTTP 429")) || stopped.err.contains(QStringLiteral("traffic check: the map page")))
        << stopped.err.toStdString();
    const QString summary = stopped.summary();
    ASSERT_TRUE(summary.startsWith(QStringLiteral("queries 3, pages "))) << summary.toStdString();
    EXPECT_EQ(summary.section(QStringLiteral("stored "), 1).section(QLatin1Char(','), 0, 0).toInt(), storedCount());
    EXPECT_TRUE(summary.contains(QStringLiteral("failed 0"))) << "a check is no failure of the search";
    EXPECT_GT(service->refetchesChecked(), 0);
    {
        BatchQueryStore states(db);
        int finished = 0;
        for (const QString& q : queries)
            finished += states.state(q).status == BatchQueryState::Status::Finished ? 1 : 0;
        EXPECT_LT(finished, 3) << "the check stopped the run before every search was done";
    }

    ASSERT_TRUE(waitFor([&] { return !service->checking(); }, std::chrono::seconds(15)));
    const Finished rest = collect(args);
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    expectStoreHolds(expected(queries));
}

// A refetch answered by the wall, the check or some other page stores nothing and says why.
TEST_F(TodayService, ARefusedRefetchStoresNothingAndSaysWhy)
{
    serve({});
    const QString search = QStringLiteral("http://%1?tbm=map&pb=!7i20!8i0&q=coffee").arg(service->searchMatch());
    struct Case
    {
        QString url;
        QByteArray cookies;
        bool checkOn;
        ServiceRefusal refusal;
        const char* says;
    };
    const Case cases[] = {
        {search, QByteArray(), false, ServiceRefusal::ConsentWall, "consent wall"},
        {search, QByteArrayLiteral("SOCS=CAESEwgD"), true, ServiceRefusal::TrafficCheck, "HTTP 429"},
        {service->siteBase() + QStringLiteral("/sorry-reply?q=coffee"), QByteArray(), false, ServiceRefusal::TrafficCheck,
         "traffic check"},
        {service->siteBase() + QStringLiteral("/html-reply?q=coffee"), QByteArray(), false, ServiceRefusal::OtherPage,
         "HTML page"},
    };
    for (const Case& c : cases) {
        if (c.checkOn)
            service->startCheck();
        int taken = 0;
        TOBJGoogle fetches([&](const PlaceRecord&) { ++taken; });
        QSignalSpy refused(&fetches, &TOBJGoogle::serviceRefused);
        QSignalSpy failed(&fetches, &TOBJGoogle::fetchFailed);
        QSignalSpy finished(&fetches, &TOBJGoogle::fetchFinished);
        fetches.processUrl(c.url, {}, c.cookies);
        ASSERT_TRUE(finished.wait(15000)) << c.says;
        EXPECT_EQ(taken, 0) << c.says;
        EXPECT_EQ(finished.at(0).at(1).toInt(), 0) << c.says;
        ASSERT_EQ(refused.size(), 1) << c.says << " " << (failed.isEmpty() ? std::string("-") : failed.at(0).at(1).toString().toStdString());
        EXPECT_EQ(refused.at(0).at(1).value<ServiceRefusal>(), c.refusal) << c.says;
        ASSERT_EQ(failed.size(), 1) << c.says;
        EXPECT_TRUE(failed.at(0).at(1).toString().contains(QLatin1String(c.says))) << failed.at(0).at(1).toString().toStdString();
        EXPECT_EQ(fetches.waitingForCheck(), c.refusal == ServiceRefusal::TrafficCheck) << c.says;
    }
}

// The window as a user works it: the wall answered in the collector by a click, then the feed paged by the tick.
TEST_F(TodayService, TheWindowPagesTheFeedAndTellsOfTheCheck)
{
    serve({});
    qputenv("CORVID_MAP_URL", service->mapUrl().toUtf8());
    qputenv("CORVID_SEARCH_MATCH", service->searchMatch().toUtf8());
    auto corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
    corvid->Form2()->show();
    corvid->domain().tobjGoogle().pagingClock()->setInterval(400);
    corvid->Form2()->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    WebEngineBrowser* browser = corvid->Form1()->browser();
    QSignalSpy loaded(browser, &Browser::loadEnded);
    corvid->Form1()->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
    ASSERT_TRUE(waitFor([&] { return browser->currentUrl().host().startsWith(QLatin1String("consent.")); }));
    ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); }));
    loaded.clear();
    browser->executeScript(QStringLiteral("document.querySelector('form button').click();")); // 全部拒绝
    ASSERT_TRUE(waitFor([&] { return browser->currentUrl().path() == QLatin1String("/maps") && !loaded.isEmpty(); }));
    EXPECT_EQ(service->consentChoices("reject"), 1);

    const auto search = [&](const char* query) {
        browser->executeScript(QStringLiteral("document.getElementById('searchboxinput').value='%1';"
                                              "document.getElementById('searchbox-searchbutton').click();")
                                   .arg(QLatin1String(query)));
    };
    search("coffee");
    ASSERT_TRUE(waitFor([&] { return service->refetches().count("coffee@100") == 1; }, std::chrono::seconds(60)));
    search("salon");
    ASSERT_TRUE(waitFor([&] { return service->refetches().count("salon@20") == 1; }, std::chrono::seconds(30)));
    QTest::qWait(2000); // further ticks find the feed's end text and ask for nothing more
    std::map<std::string, int> want = pages(QStringLiteral("coffee"), 6);
    want.merge(pages(QStringLiteral("salon"), 2));
    EXPECT_EQ(service->refetches(), want);
    EXPECT_EQ(service->refetchesSentToWall(), 0);
    const auto counter = [&] { return corvid->Form2()->findChild<QLabel*>(QStringLiteral("resultCountLabel"))->text(); };
    EXPECT_EQ(counter().toInt(), static_cast<int>(expected({QStringLiteral("coffee"), QStringLiteral("salon")}).size()));

    // The service asks for a check: the status line says so and nothing is stored.
    service->startCheck();
    search("tea");
    const auto status = [&] { return corvid->Form2()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(); };
    ASSERT_TRUE(waitFor([&] { return status().contains(QStringLiteral("traffic check")); })) << status().toStdString();
    EXPECT_TRUE(corvid->domain().tobjGoogle().waitingForCheck());
    EXPECT_EQ(counter().toInt(), static_cast<int>(expected({QStringLiteral("coffee"), QStringLiteral("salon")}).size()));
    corvid.reset();
}

} // namespace

// Place details behind the consent wall: the details pass opens the map page once in the batch profile, so its
// place requests carry the choice made at the wall; none is sent to the wall for want of the cookie.
TEST_F(TodayService, DetailsBehindTheWallCarryTheConsentCookie)
{
    serve({});
    const Finished run = collect({QStringLiteral("salon"), QStringLiteral("--delay"), QStringLiteral("0"),
                                  QStringLiteral("--details")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("sent the search to its consent page"))) << run.err.toStdString();
    int healthy = 0;
    RecordReader reader(db);
    StoredRecord r;
    while (reader.next(r))
        healthy += mapsim::placeFault(r.extras.dataId) == mapsim::PlaceFault::None ? 1 : 0;
    ASSERT_GT(healthy, 0);
    EXPECT_TRUE(run.summary().contains(QStringLiteral(", details %1,").arg(healthy))) << run.summary().toStdString();
}
