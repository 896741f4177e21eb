// The fast e-mail pass without a browser: its fetcher against real servers on 127.0.0.1 and the pass over a
// small website farm into a real store file.
#include "core/base/Browser.h"
#include "core/email/fastEmailPass.h"
#include "core/email/lanePool.h"
#include "core/net/pageFetcher.h"
#include "core/store/DBconn.h"
#include "core/store/recordReader.h"
#include "support/TestServer.h"
#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Collects what the fetcher reports, from its thread.
struct Results
{
    // The sink runs on the fetcher's thread while the test thread polls has() and take(), so every
    // access to pages goes through this mutex.
    std::mutex mutex;
    // Results are keyed by the id that fetch() returned, so answers arriving in any order still
    // match their case; a second report under one id replaces the first.
    std::map<quint64, FetchedPage> pages;
    // The callback holds this Results, so a Results must outlive the fetcher given its sink; the
    // tests declare it before the fetcher, so it is destroyed after it.
    PageFetcher::Done sink()
    {
        return [this](FetchedPage page) {
            std::lock_guard<std::mutex> lock(mutex);
            pages[page.id] = std::move(page);
        };
    }
    bool has(quint64 id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pages.count(id) > 0;
    }
    // The page comes back as a copy and stays stored; operator[] on an id with no result yet would
    // add and return a default page, so callers wait on has() first.
    FetchedPage take(quint64 id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pages[id];
    }
};

// One plain HTTP server and one HTTPS server, with routes for each outcome the fetcher tells
// apart: answered, error status, redirect, oversized body, hang, redirect off the web, and a
// refused certificate.
class Fetcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        http.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>hello@page.test</p>", "text/html");
        });
        http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<p>gone@page.test</p>", "text/html");
        });
        // A 5 MiB body, far past the 64 KiB limit the first test sets, so the fetcher must cut it
        // off and mark it truncated.
        http.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5 * 1024 * 1024, 'x'), "text/html");
        });
        http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
        // Redirects to a file: address; the case table expects the fetcher to stay at the 302
        // without following it, so answered is false.
        http.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        // Blocks until TearDown sets stopping, checking every 20 ms, so it never answers within
        // any budget; TearDown lets any blocked handler return.
        http.server().Get("/never", [this](const httplib::Request&, httplib::Response& res) {
            while (!stopping)
                std::this_thread::sleep_for(20ms);
            res.set_content("late", "text/plain");
        });
        // Counts overlapping requests per Host header and overall; the header carries the port,
        // which is why the test builds its keys as "one.localhost:<port>".
        http.server().Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string host = req.get_header_value("Host");
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The counts rise before the 300 ms sleep and fall after it, so peak records how
                // many requests of a host were inside the handler together.
                const int now = ++running[host];
                peak[host] = std::max(peak[host], now);
                const int all = ++runningAll;
                peakAll = std::max(peakAll, all);
            }
            std::this_thread::sleep_for(300ms);
            {
                std::lock_guard<std::mutex> lock(mutex);
                --running[host];
                --runningAll;
            }
            res.set_content("slow", "text/plain");
        });
        // Served over TLS; the case table expects certificateRefused, so the fetcher must not
        // accept this server's certificate.
        tls.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>tls@page.test</p>", "text/html");
        });
        http.start();
        tls.start();
    }
    void TearDown() override { stopping = true; }

    QUrl at(const QString& path, const char* host = "127.0.0.1")
    {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(QLatin1String(host)).arg(http.port()).arg(path));
    }

    // Atomic because server handler threads read it while the test thread writes it in TearDown.
    std::atomic<bool> stopping{false};
    TestServer http;
    TestServer tls{TestServer::Scheme::Https};
    std::mutex mutex;
    // Both maps are keyed by the Host header value and guarded by mutex; runningAll and peakAll
    // count across all hosts.
    std::map<std::string, int> running, peak;
    int runningAll = 0, peakAll = 0;
};

TEST_F(Fetcher, AnswersPagesAndRefusesWhatItMustWithinItsLimits)
{
    PageFetchOptions options;
    // A 64 KiB cap; the /huge case therefore expects exactly 64 * 1024 'x' bytes and truncated
    // set.
    options.maxPageBytes = 64 * 1024;
    Results results;
    PageFetcher fetcher(options, results.sink());

    struct Case
    {
        QUrl url;
        // Each fetch gets its own budget; /never gets 1000 ms so its timeout shows well inside the
        // test's limits.
        int budgetMs;
        bool answered;
        int status;
        QByteArray body; // null: not compared
        bool truncated;
        bool timedOut;
        bool certificateRefused;
        // Compared only for answered pages; /moved must end at /page, showing the redirect was
        // followed.
        QString finalPath;
    };
    const std::vector<Case> cases{
        {at(QStringLiteral("/page")), 5000, true, 200, "<p>hello@page.test</p>", false, false, false, "/page"},
        {at(QStringLiteral("/missing")), 5000, true, 404, "<p>gone@page.test</p>", false, false, false, "/missing"},
        {at(QStringLiteral("/moved")), 5000, true, 200, "<p>hello@page.test</p>", false, false, false, "/page"},
        {at(QStringLiteral("/huge")), 5000, true, 200, QByteArray(64 * 1024, 'x'), true, false, false, "/huge"},
        {at(QStringLiteral("/never")), 1000, false, 0, QByteArray(), false, true, false, "/never"},
        {at(QStringLiteral("/to-file")), 5000, false, 302, QByteArray(), false, false, false, "/to-file"},
        {QUrl(tls.url(QStringLiteral("/secure"))), 5000, false, 0, QByteArray(), false, false, true, "/secure"},
    };
    QElapsedTimer clock;
    clock.start();
    std::vector<quint64> ids;
    // Every fetch is issued before any waiting, so all run at once; the elapsed-time check below
    // depends on that.
    for (const Case& c : cases)
        ids.push_back(fetcher.fetch(c.url, c.budgetMs));
    // Waits up to 10 s until each id has a result.
    ASSERT_TRUE(
        waitFor([&] { return std::all_of(ids.begin(), ids.end(), [&](quint64 id) { return results.has(id); }); }, 10s));
    // Everything ran at once: the page that never answers was given up at its budget of 1 s.
    EXPECT_LT(clock.elapsed(), 3000);
    // ids[i] belongs to cases[i] because both were filled in the same order.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const FetchedPage page = results.take(ids[i]);
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(page.answered, c.answered) << page.error.toStdString();
        EXPECT_EQ(page.status, c.status);
        // QByteArray() is null while an empty literal is not, so a null body marks the cases whose
        // body is not compared.
        if (!c.body.isNull()) {
            EXPECT_EQ(page.body, c.body);
        }
        EXPECT_EQ(page.truncated, c.truncated);
        EXPECT_EQ(page.timedOut, c.timedOut);
        EXPECT_EQ(page.certificateRefused, c.certificateRefused);
        if (c.answered) {
            EXPECT_EQ(page.finalUrl.path(), c.finalPath);
        }
    }
    // Only web addresses are fetched at all.
    EXPECT_EQ(fetcher.fetch(QUrl(QStringLiteral("ftp://127.0.0.1/x")), 1000), 0u);
    EXPECT_EQ(fetcher.fetch(QUrl(QStringLiteral("file:///etc/passwd")), 1000), 0u);
}

TEST_F(Fetcher, RunsAtMostTwoAtATimePerHostAndHostsSideBySide)
{
    Results results;
    PageFetcher fetcher(PageFetchOptions{}, results.sink());
    std::vector<quint64> ids;
    // The two hosts are interleaved, so both queues fill at once and the per-host limit, not queue
    // order, decides what runs.
    for (int i = 0; i < 6; ++i) {
        ids.push_back(fetcher.fetch(at(QStringLiteral("/slow"), "one.localhost"), 10000));
        ids.push_back(fetcher.fetch(at(QStringLiteral("/slow"), "two.localhost"), 10000));
    }
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(
        waitFor([&] { return std::all_of(ids.begin(), ids.end(), [&](quint64 id) { return results.has(id); }); }, 15s));
    for (quint64 id : ids)
        EXPECT_TRUE(results.take(id).answered) << results.take(id).error.toStdString();
    // The handlers have all finished by now, but the maps are still read under the lock they are
    // written under.
    std::lock_guard<std::mutex> lock(mutex);
    const std::string one = "one.localhost:" + std::to_string(http.port());
    const std::string two = "two.localhost:" + std::to_string(http.port());
    EXPECT_EQ(peak[one], 2);
    EXPECT_EQ(peak[two], 2);
    // Four at once is two per host times two hosts, so different hosts did run side by side.
    EXPECT_EQ(peakAll, 4);
    // Six of 300 ms per host, two at a time: three rounds, not six.
    EXPECT_LT(clock.elapsed(), 1700);
}

// Cloudflare's form of an address: a key byte, then each byte XORed with it, in hex.
std::string cloudflareHex(const std::string& address)
{
    // Two hex digits per byte: "cf@shop-mail.com" has 16 characters, so the key byte plus 16 XORed
    // bytes give 34 hex digits.
    const char key = 0x3c;
    QByteArray out(1, key);
    for (char c : address)
        out.append(static_cast<char>(c ^ key));
    return out.toHex().toStdString();
}

// One server holds a small farm of sites, each route counting its hits, and each test gets a fresh
// store file in a temporary directory.
class FastPassFarm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each body is a fragment; the route handler wraps it in a UTF-8 HTML document.
        const std::map<std::string, std::string> pages{
            {"/plain", "<p>info@plain.test</p><img src=\"logo@2x.png\"><p>sales@plain.test, info@plain.test</p>"
                       "<footer><a href=\"https://www.facebook.com/sharer/sharer.php?u=x\">Share</a>"
                       "<a href=\"https://www.facebook.com/PlainCo\">Facebook</a></footer>"},
            {"/entities", "<p>Write to office&#64;entities.test or desk&commat;entities&period;test</p>"},
            {"/contact-site",
             "<p>Welcome.</p><a href=\"/elsewhere\">Shop</a><a href=\"/contact-site/contact\">Contact Us</a>"},
            {"/contact-site/contact",
             "<p>write@contact.test</p><a href=\"https://www.linkedin.com/company/contact-co/\">in</a>"},
            {"/kontakt-site", "<a href=\"/kontakt-site/k\">Kontakt</a>"},
            {"/kontakt-site/k", "<p>Impressum: buero@kontakt.test</p>"},
            {"/chinese", "<a href=\"/chinese/lx\">联系我们</a>"},
            {"/chinese/lx", "<p>xiaoshou@chinese.test</p>"},
            {"/other-host", "<a href=\"http://elsewhere.localhost:PORT/contact\">Contact</a>"},
            {"/none", "<p>Nothing here.</p>"},
            {"/cf", "<a href=\"/cdn-cgi/l/email-protection#" + cloudflareHex("cf@shop-mail.com") +
                        "\">[email&#160;protected]</a>"},
        };
        // The init-captures copy path and body, so each handler keeps its own strings after the
        // loop ends.
        for (const auto& [path, body] : pages) {
            server.server().Get(path, [this, path = path, body = body](const httplib::Request&,
                                                                       httplib::Response& res) {
                count(path);
                std::string text = body;
                // The first "PORT" is replaced when the page is served, after start(), so
                // /other-host links to elsewhere.localhost on this same server, under another host
                // name.
                const size_t port = text.find("PORT");
                if (port != std::string::npos)
                    text.replace(port, 4, std::to_string(server.port()));
                res.set_content("<!DOCTYPE html><html><body>" + text + "</body></html>", "text/html; charset=utf-8");
            });
        }
        // A page in GBK whose contact link says 联系我们.
        server.server().Get("/gbk", [this](const httplib::Request&, httplib::Response& res) {
            count("/gbk");
            res.set_content(std::string("<html><body><a href=\"/gbk/lx\">") + "\xC1\xAA\xCF\xB5\xCE\xD2\xC3\xC7" +
                                "</a></body></html>",
                            "text/html; charset=GBK");
        });
        server.server().Get("/gbk/lx", [this](const httplib::Request&, httplib::Response& res) {
            count("/gbk/lx");
            res.set_content("<p>gbk@page.test</p>", "text/html; charset=GBK");
        });
        // Reached only through the link on /other-host; it is counted under its own key so the
        // test can check it is never fetched.
        server.server().Get("/contact", [this](const httplib::Request&, httplib::Response& res) {
            count("/contact(other host)");
            res.set_content("<p>other@host.test</p>", "text/html");
        });
        server.server().Get("/never", [this](const httplib::Request&, httplib::Response& res) {
            count("/never");
            while (!stopping)
                std::this_thread::sleep_for(20ms);
            res.set_content("late@never.test", "text/plain");
        });
        server.start();
        // The store file lives in the temporary directory; initDB() runs before any record is
        // added.
        store = std::make_unique<DBconn>(dir.filePath(QStringLiteral("dwz.db")));
        store->initDB();
    }
    void TearDown() override { stopping = true; }
    void count(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++hits[path];
    }
    std::map<std::string, int> hitCounts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hits;
    }
    QString site(const char* path) { return server.url(QLatin1String(path)); }
    // Name and address are derived from the website, so each row differs; the ASSERT inside this
    // void helper returns only from the helper, not from the test.
    void add(const QString& website)
    {
        ASSERT_TRUE(store->addRow(QStringLiteral("Company ") + website, QStringLiteral("555"), website,
                                  QStringLiteral("Main St ") + website, QStringLiteral("Shop"),
                                  DedupeRule::SameWebsite));
    }
    // Reopens the file with a RecordReader, so the check sees what was written; keys are the
    // stored website text, so padded and trimmed websites stay apart.
    std::map<QString, QString> storedEmails()
    {
        std::map<QString, QString> out;
        RecordReader reader(dir.filePath(QStringLiteral("dwz.db")));
        StoredRecord r;
        while (reader.next(r))
            out[r.url] = r.email;
        return out;
    }
    std::map<QString, SocialProfiles> storedSocial()
    {
        std::map<QString, SocialProfiles> out;
        RecordReader reader(dir.filePath(QStringLiteral("dwz.db")));
        StoredRecord r;
        while (reader.next(r))
            out[r.url] = r.extras.social;
        return out;
    }

    std::atomic<bool> stopping{false};
    QTemporaryDir dir;
    TestServer server;
    std::unique_ptr<DBconn> store;
    std::mutex mutex;
    std::map<std::string, int> hits;
};

TEST_F(FastPassFarm, FindsWhatTheExtractionFindsFollowsContactLinksAndTakesEveryRecordOnce)
{
    const std::vector<const char*> paths{"/plain",      "/entities", "/contact-site", "/kontakt-site", "/chinese",
                                         "/other-host", "/none",     "/cf",           "/never",        "/gbk"};
    for (const char* p : paths)
        add(site(p));
    // Counts as visited but failed: summary below has 11 visited and 2 failed.
    add(QStringLiteral("file:///etc/passwd")); // never visited

    FastEmailOptions options;
    // 1.5 s per site bounds the /never visit; the four-second check below rests on it.
    options.siteBudgetMs = 1500;
    // The browser factory passed is empty.
    FastEmailPass pass(*store, options, BrowserFactory{});
    QSignalSpy done(&pass, &FastEmailPass::finished);
    QSignalSpy sites(&pass, &FastEmailPass::siteDone);
    QElapsedTimer clock;
    clock.start();
    pass.start();
    // Spins the event loop up to 20 s until finished is emitted.
    ASSERT_TRUE(done.wait(20000));
    // The site that never answers was given up at its budget, the others fetched beside it.
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_FALSE(pass.isRunning());

    const std::map<QString, QString> expected{
        {site("/plain"), QStringLiteral("info@plain.test ; sales@plain.test")},
        {site("/entities"), QStringLiteral("office@entities.test ; desk@entities.test")},
        {site("/contact-site"), QStringLiteral("write@contact.test")},
        {site("/kontakt-site"), QStringLiteral("buero@kontakt.test")},
        {site("/chinese"), QStringLiteral("xiaoshou@chinese.test")},
        {site("/other-host"), QString()},
        {site("/none"), QString()},
        {site("/cf"), QStringLiteral("cf@shop-mail.com")},
        {site("/never"), QString()},
        {site("/gbk"), QStringLiteral("gbk@page.test")},
        {QStringLiteral("file:///etc/passwd"), QString()},
    };
    EXPECT_EQ(storedEmails(), expected);
    const FastPassSummary summary = done.at(0).at(0).value<FastPassSummary>();
    // 11 is the ten farm sites plus the file: record; 7 is the number of non-empty entries in
    // expected.
    EXPECT_EQ(summary.sitesVisited, 11);
    EXPECT_EQ(summary.recordsWithAddress, 7);
    EXPECT_EQ(summary.failedSites, 2); // never answered; not a web address
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(sites.size(), 11);

    // Each page once; the contact page of another host and the shop page never.
    const std::map<std::string, int> hit = hitCounts();
    // Every page, contact pages included, was fetched exactly once.
    for (const char* p :
         {"/plain", "/entities", "/contact-site", "/contact-site/contact", "/kontakt-site", "/kontakt-site/k",
          "/chinese", "/chinese/lx", "/gbk", "/gbk/lx", "/other-host", "/none", "/cf", "/never"})
        EXPECT_EQ(hit.count(p) ? hit.at(p) : 0, 1) << p;
    EXPECT_EQ(hit.count("/contact(other host)"), 0u);
    EXPECT_EQ(hit.count("/elsewhere"), 0u);
    // peakOneUrl({}) gives the first record still pending (the next test gets ?n=2 from it); empty
    // here means every record was taken.
    EXPECT_EQ(store->peakOneUrl({}), QString());

    // Social profiles of the pages read, share buttons left out.
    const std::map<QString, SocialProfiles> social = storedSocial();
    // The sharer.php link is left out and the profile link kept; the LinkedIn address is stored
    // without its trailing slash.
    EXPECT_EQ(social.at(site("/plain")).facebook, QStringLiteral("https://www.facebook.com/PlainCo"));
    EXPECT_EQ(social.at(site("/contact-site")).linkedin, QStringLiteral("https://www.linkedin.com/company/contact-co"));
    EXPECT_TRUE(social.at(site("/none")).isEmpty());
}

TEST_F(FastPassFarm, StopsAndGoesOnWithThePendingRecordsAndOnlyTheGivenOnes)
{
    // Records 1 to 6 block forever; /plain is record 7 and /none record 8.
    for (int i = 0; i < 6; ++i)
        add(site("/never") + QStringLiteral("?n=%1").arg(i));
    add(site("/plain"));
    add(site("/none"));

    FastEmailOptions options;
    // Two at a time, so exactly two /never fetches start before stop().
    options.sitesAtOnce = 2;
    // A 60 s budget, so only stop() can end those two visits.
    options.siteBudgetMs = 60000;
    FastEmailPass pass(*store, options, BrowserFactory{});
    QSignalSpy done(&pass, &FastEmailPass::finished);
    pass.start();
    // Waits until both sites in flight are inside /never.
    ASSERT_TRUE(waitFor([&] { return hitCounts()["/never"] == 2; }, 10s));
    QElapsedTimer clock;
    clock.start();
    pass.stop();
    // finished has already been emitted once stop() returns, with no waiting.
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done.at(0).at(0).value<FastPassSummary>().stopped);
    EXPECT_LT(clock.elapsed(), 1000);
    // After 300 ms the hit count must still be 2, showing stop() started no new site.
    QTest::qWait(300);
    EXPECT_EQ(hitCounts()["/never"], 2); // nothing more was fetched

    // The next run takes only the given records that are still pending: ids 1 and 2 were taken by the first.
    pass.start(QList<int>{1, 2, 7});
    ASSERT_TRUE(done.wait(10000));
    const FastPassSummary second = done.at(1).at(0).value<FastPassSummary>();
    EXPECT_FALSE(second.stopped);
    // Only record 7 was visited: 1 and 2 are no longer pending, and record 8 was not given.
    EXPECT_EQ(second.sitesVisited, 1);
    EXPECT_EQ(storedEmails()[site("/plain")], QStringLiteral("info@plain.test ; sales@plain.test"));
    EXPECT_EQ(hitCounts()["/none"], 0);
    // Record 3 (?n=2) is the first still pending; records 1 and 2 count as taken though their
    // visits were stopped.
    EXPECT_EQ(store->peakOneUrl({}), site("/never") + QStringLiteral("?n=2"));
}

// A website stored with white space or a line end around it: the address goes to that record, not to another
// record that stores the trimmed text.
TEST_F(FastPassFarm, AnAddressIsWrittenToTheVisitedRecordWhateverSpaceItsWebsiteHolds)
{
    // Spaces before and a tab and line end after the address.
    const QString padded = QStringLiteral("   ") + site("/plain") + QStringLiteral("\t\n");
    add(padded);
    FastEmailPass pass(*store, FastEmailOptions{}, BrowserFactory{});
    QSignalSpy done(&pass, &FastEmailPass::finished);
    // Record 1 is the padded one, the only record at this point.
    pass.start(QList<int>{1});
    ASSERT_TRUE(done.wait(10000));
    // The trimmed twin is added only after the visit, so it stays pending and must end with no
    // address.
    add(site("/plain")); // stored after the visit, the trimmed text; pending still
    const std::map<QString, QString> emails = storedEmails();
    ASSERT_EQ(emails.count(padded), 1u) << "the store trimmed the website";
    EXPECT_EQ(emails.at(padded), QStringLiteral("info@plain.test ; sales@plain.test"));
    EXPECT_EQ(emails.at(site("/plain")), QString());
    // The trimmed record is now the first one pending.
    EXPECT_EQ(store->peakOneUrl({}), site("/plain"));
}

// A lane's browser whose page process and memory the test sets; its page never ends loading unless told.
class MemoryBrowser : public Browser
{
public:
    // Only records the address; no load ends unless endLoad() is called.
    void loadUrl(const QUrl& url) override { loads.append(url.toString()); }
    void executeScript(const QString&) override {}
    // Any script gives back the document text.
    void evaluateScript(const QString&, ResultVisitor visitor) override { visitor(QVariant(document)); }
    void requestSource(SourceVisitor visitor) override { visitor(document); }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
    QUrl currentUrl() const override { return QUrl(QStringLiteral("http://site.test/")); }
    void stopLoading() override { ++stops; }
    // Returns whatever the test put in memory.
    ProcessMemory pageMemory() const override { return memory; }
    void endLoad() { Q_EMIT loadEnded(QUrl(QStringLiteral("http://site.test/")), true); }

    // As the cases read it, the first number tells processes apart (0 for none) and the second is
    // the size in KB.
    ProcessMemory memory;
    QString document = QStringLiteral("<p>shown@site.test</p>");
    QStringList loads;
    int stops = 0;
};

// What a site may make its lane's browser process take is counted from what that process held when the site began;
// a process the site moved to counts from nothing. Past the budget the load stops, the lane goes blank and the
// site fails, keeping what its fetched pages held.
TEST(LaneMemoryBudget, ASitePastItsBudgetIsGivenUpWhateverItsProcessHeldBefore)
{
    struct Case
    {
        const char* what;
        qint64 budgetKb;
        Browser::ProcessMemory atStart, during;
        // Expected growth: first case 180000 - 50000 = 130000, over 100000, so given up; second
        // 950000 - 900000 = 50000, kept; third moves from process 7 to 9, so counts from nothing,
        // giving 150000.
        qint64 givenUpAtKb; // 0: read as usual
    };
    const Case cases[] = {
        {"grows past the budget in its process", 100000, {7, 50000}, {7, 180000}, 130000},
        {"a process big from a site before grows a little", 100000, {7, 900000}, {7, 950000}, 0},
        {"a process the site moved to counts from nothing", 100000, {7, 900000}, {9, 150000}, 150000},
        {"a process the site moved to, within the budget", 100000, {7, 900000}, {9, 90000}, 0},
        {"a process not started yet when the site began", 100000, {0, 0}, {9, 120000}, 120000},
        {"memory that cannot be told", 100000, {0, 0}, {0, 0}, 0},
        {"no budget", 0, {7, 1000}, {7, 9000000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Owned by the pool; the raw pointer is set by the factory so the test can change its
        // memory.
        MemoryBrowser* browser = nullptr;
        LaneOptions options;
        options.lanes = 1;
        // The pool settles and checks memory every 10 ms.
        options.settleMs = 10;
        options.memoryCheckMs = 10;
        options.pageMemoryBudgetKb = c.budgetKb;
        LanePool pool(options, [&]() -> std::unique_ptr<Browser> {
            auto made = std::make_unique<MemoryBrowser>();
            made->memory = c.atStart;
            browser = made.get();
            return made;
        });
        QSignalSpy givenUp(&pool, &LanePool::siteGivenUp);
        QSignalSpy read(&pool, &LanePool::siteRead);
        // The ASSERT below needs the factory to have run by the time add() returns; the text given
        // here is what a site given up must still report.
        pool.add({42, QUrl(QStringLiteral("http://site.test/")), QStringLiteral("fetched@site.test"), true});
        ASSERT_NE(browser, nullptr);
        // Set after add(), so the pool read atStart when the site began and sees during from then
        // on.
        browser->memory = c.during;
        QTest::qWait(200); // twenty looks at the process
        // A site not given up has not been read yet, since its page never ends loading; endLoad()
        // lets it finish.
        if (c.givenUpAtKb == 0) {
            EXPECT_TRUE(read.isEmpty());
            browser->endLoad();
        }
        ASSERT_TRUE(waitFor([&] { return !read.isEmpty(); }, 5s));
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0][0].value<quint64>(), 42u);
        if (c.givenUpAtKb > 0) {
            ASSERT_EQ(givenUp.size(), 1);
            EXPECT_EQ(givenUp[0][0].value<quint64>(), 42u);
            EXPECT_EQ(givenUp[0][1].value<qint64>(), c.givenUpAtKb);
            EXPECT_EQ(read[0][1].toString(), QStringLiteral("fetched@site.test"));
            // The fourth argument of siteRead is true for a failed site.
            EXPECT_TRUE(read[0][3].toBool()) << "a site given up fails";
            EXPECT_EQ(browser->stops, 1);
            // The last load is about:blank, the lane going blank after the stop.
            EXPECT_EQ(browser->loads.value(browser->loads.size() - 1), QStringLiteral("about:blank"));
        } else {
            EXPECT_TRUE(givenUp.isEmpty());
            EXPECT_TRUE(read[0][1].toString().contains(QStringLiteral("shown@site.test")))
                << read[0][1].toString().toStdString();
            EXPECT_FALSE(read[0][3].toBool());
            EXPECT_EQ(browser->stops, 0);
            // Exactly one load, so the lane was never blanked.
            EXPECT_EQ(browser->loads, QStringList{QStringLiteral("http://site.test/")});
        }
    }
}

} // namespace
