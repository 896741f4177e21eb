#include "app/Corvid.h"
#include "core/base/AppState.h"
#include "core/Domain.h"
#include "core/collect/dituGoogle.h"
#include "core/base/appSettings.h"
#include "core/store/recordGridModel.h"
#include "gui/collect/collectorWindow.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/mainWindow.h"
#include "mapsimData.h"
#include "support/qtPrinters.h"
#include "support/RecordingProxy.h"
#include "support/TestServer.h"
#include "support/waitFor.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>

namespace {

// Corvid against the simulated map service on 127.0.0.1, with the real browser engine.
class MapCollection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && workingDir.isValid());
        // Entering the map needs this copied page library;
        // AMissingPageLibraryIsReportedWithItsPath deletes it again to check the report.
        ASSERT_TRUE(QDir(workingDir.path()).mkpath(QStringLiteral("libs")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"),
                                workingDir.filePath(QStringLiteral("libs/jqlite"))));
        auto& http = server.server();
        http.Get("/maps", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(mapsim::mapPage().toStdString(), "text/html; charset=utf-8");
        });
        http.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            // A User-Agent holding "MSIE 6.0" marks Corvid's refetch, and any other marks the
            // page's own request. Each is stored as "q@start", so the first page of a tea search
            // is "tea@0".
            const bool ours = req.get_header_value("User-Agent").find("MSIE 6.0") != std::string::npos;
            {
                std::lock_guard<std::mutex> lock(mutex);
                (ours ? refetches : pageSearches).push_back(req.get_param_value("q") + "@" + req.get_param_value("start"));
            }
            // Each reply holds the kPageSize listings that begin at the requested start offset,
            // taken from every listing the service has for the query.
            const auto all = mapsim::listingsFor(QString::fromStdString(req.get_param_value("q")), server.baseUrl());
            res.set_content(mapsim::reply(all, std::stoi(req.get_param_value("start")), mapsim::kPageSize,
                                          mapsim::ReplyForm::Classic)
                                .toStdString(),
                            "application/json; charset=UTF-8");
        });
        // A company website whose page names a search address in the query of a request to its own server.
        http.Get("/company", [this](const httplib::Request&, httplib::Response& res) {
            // The first img asks /x on this same server and carries the search address only in its
            // query string. The second img is a genuine first-page search for tea.
            const std::string match = "127.0.0.1:" + std::to_string(server.port()) + "/search";
            res.set_content("<html><body><p>Company</p><img src=\"/x?" + match +
                                "&amp;q=injected&amp;start=0\"><img src=\"/search?q=tea&amp;start=0\"></body></html>",
                            "text/html; charset=utf-8");
        });
        // Whatever reaches /x is logged by sender and answered with one planted listing, so a
        // refetch of it would show up here and its title would show up in the grid.
        http.Get("/x", [this](const httplib::Request& req, httplib::Response& res) {
            const bool ours = req.get_header_value("User-Agent").find("MSIE 6.0") != std::string::npos;
            {
                std::lock_guard<std::mutex> lock(mutex);
                (ours ? injectedRefetches : injectedRequests).push_back(req.target);
            }
            mapsim::Listing injected;
            injected.title = QStringLiteral("INJECTED BY A VISITED WEBSITE");
            injected.phone = QStringLiteral("+1 555 0100");
            injected.address = QStringLiteral("1 Fake St");
            res.set_content(mapsim::reply({injected}, 0, 1, mapsim::ReplyForm::Classic).toStdString(),
                            "application/json; charset=UTF-8");
        });
        server.start();
        // CORVID_MAP_URL points the map window at the simulated page, and CORVID_SEARCH_MATCH is
        // the host, port and path that the search requests hold.
        qputenv("CORVID_MAP_URL", server.url(QStringLiteral("/maps")).toUtf8());
        qputenv("CORVID_SEARCH_MATCH", QStringLiteral("127.0.0.1:%1/search").arg(server.port()).toUtf8());
        corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
        form1 = corvid->Form1();
        form2 = corvid->Form2();
        form2->show();
        // The paging tick, quicker than the user's three seconds.
        corvid->domain().tobjGoogle().pagingClock()->setInterval(600);
    }
    void TearDown() override { corvid.reset(); }

    // Opens the collector window from the main window and then enters the map. The spy is made
    // before the click so that a quick loadEnded is not missed. The 20 s wait fails the calling
    // test if the page never loads.
    void enterMap()
    {
        form2->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
        QSignalSpy loaded(form1->browser(), &Browser::loadEnded);
        form1->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
        ASSERT_TRUE(loaded.wait(20000));
    }

    // Fills the page's search box and clicks its button by script, as a user would. The query goes
    // into a single-quoted script string, so the tests pass plain words only.
    void search(const QString& query)
    {
        form1->browser()->executeScript(
            QStringLiteral("document.getElementById('searchboxinput').value='%1';"
                           "document.getElementById('searchbox-searchbutton').click();")
                .arg(query));
    }

    // The handlers append from the server's threads, so every read in a test goes through this
    // locked copy.
    std::vector<std::string> copy(const std::vector<std::string>& v)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return v;
    }
    QString counter() const { return form2->findChild<QLabel*>(QStringLiteral("resultCountLabel"))->text(); }

    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    TestServer server;
    std::mutex mutex;
    std::vector<std::string> pageSearches;
    std::vector<std::string> refetches;
    std::vector<std::string> injectedRequests;  // by the browser
    std::vector<std::string> injectedRefetches; // by Corvid
    std::unique_ptr<Corvid> corvid;
    TForm1* form1 = nullptr;
    TForm2* form2 = nullptr;
};

TEST_F(MapCollection, AWholeSearchReachesGridAndStorePageAfterPage)
{
    enterMap();
    search(QStringLiteral("bakery"));
    const auto all = mapsim::listingsFor(QStringLiteral("bakery"), server.baseUrl());
    const int unique = 90; // 97 listings, 7 of them repeated by the service
    ASSERT_TRUE(waitFor([&] { return counter() == QString::number(unique); }, std::chrono::seconds(60)))
        << counter().toStdString();
    // Every result page was requested by the page and fetched again by Corvid.
    EXPECT_EQ(copy(pageSearches).size(), 5u);
    EXPECT_EQ(copy(refetches).size(), 5u);
    RecordGridModel& grid = corvid->domain().grid();
    // The grid has one row more than there are records, and records start at row 1, so 90 records
    // make 91 rows.
    EXPECT_EQ(grid.gridRowCount(), unique + 1);
    EXPECT_EQ(corvid->domain().dbconn().getTotalCountDitudata(), unique);
    // Rows in reply order, numbered, with clean websites.
    EXPECT_EQ(grid.cell(1, RecordGridModel::Number), QStringLiteral("1"));
    EXPECT_EQ(grid.cell(1, RecordGridModel::Title), all[0].title);
    EXPECT_EQ(grid.cell(2, RecordGridModel::Website), all[1].siteUrl);
    EXPECT_EQ(grid.cell(unique, RecordGridModel::Number), QString::number(unique));
    const QString status = form2->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("去重："))) << status.toStdString();
    // The place's rating and review count reach the grid as the reply has them (missing ones stay empty), and the
    // search text is kept with the record.
    for (int row : {1, 2}) {
        const PlaceExtras& want = all[static_cast<size_t>(row - 1)].extras;
        // The rating is shown with one decimal, so 4 appears as "4.0" and 4.25 as "4.2" or "4.3"
        // by QString's rounding. A listing without a rating leaves the cell empty.
        EXPECT_EQ(grid.cell(row, RecordGridModel::Rating),
                  want.rating ? QString::number(*want.rating, 'f', 1) : QString());
        EXPECT_EQ(grid.cell(row, RecordGridModel::Reviews),
                  want.reviewCount ? QString::number(*want.reviewCount) : QString());
    }
    const QString tip = grid.data(grid.index(0, RecordGridModel::Title), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("搜索词：bakery"))) << tip.toStdString();
}

TEST_F(MapCollection, AnAddressThatOnlyNamesASearchIsNotFetched)
{
    enterMap();
    // With paging off, only the first page of each search is asked for, so the company page's tea
    // search yields one page of 19 records.
    form1->findChild<QCheckBox*>(QStringLiteral("fanyeCheckBox"))->setChecked(false);
    form1->browser()->loadUrl(QUrl(server.url(QStringLiteral("/company"))));
    // The page's real search request is collected; its request naming the search address in its query is not.
    ASSERT_TRUE(waitFor([&] { return counter().toInt() >= 19; }, std::chrono::seconds(30))) << counter().toStdString();
    ASSERT_TRUE(waitFor([&] { return !copy(injectedRequests).empty(); }, std::chrono::seconds(10)));
    QTest::qWait(2000); // time for a refetch of it to arrive, were there one
    // The count is printed for information. The asserts that follow require no refetch of /x,
    // exactly 19 stored records and no planted title in any row.
    const int injectedStored = counter().toInt() - 19;
    std::cout << "records stored from the injecting request: " << injectedStored << "\n";
    EXPECT_EQ(copy(injectedRefetches).size(), 0u);
    EXPECT_EQ(corvid->domain().dbconn().getTotalCountDitudata(), 19);
    RecordGridModel& grid = corvid->domain().grid();
    for (int row = 1; row < grid.gridRowCount(); ++row)
        EXPECT_NE(grid.cell(row, RecordGridModel::Title), QStringLiteral("INJECTED BY A VISITED WEBSITE")) << row;
}

TEST_F(MapCollection, UntickingPagingStopsTheClicksAndUntickingCollectStopsFetching)
{
    enterMap();
    form1->findChild<QCheckBox*>(QStringLiteral("fanyeCheckBox"))->setChecked(false);
    search(QStringLiteral("tea"));
    ASSERT_TRUE(waitFor([&] { return counter() == QStringLiteral("19"); }, std::chrono::seconds(30)));
    QTest::qWait(2500); // several ticks
    // Several ticks passed with paging off, and still only the first page was requested.
    EXPECT_EQ(copy(pageSearches), std::vector<std::string>{"tea@0"});

    // With collecting off and paging on, the coffee search pages on in the browser. Corvid,
    // however, fetches nothing more: the refetches stay at the earlier tea page and the counter
    // stays at 19.
    form1->findChild<QCheckBox*>(QStringLiteral("caijiCheckBox"))->setChecked(false);
    form1->findChild<QCheckBox*>(QStringLiteral("fanyeCheckBox"))->setChecked(true);
    search(QStringLiteral("coffee"));
    ASSERT_TRUE(waitFor([&] { return copy(pageSearches).size() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(copy(refetches), std::vector<std::string>{"tea@0"});
    EXPECT_EQ(counter(), QStringLiteral("19"));
}

TEST_F(MapCollection, FetchProxyCarriesTheRefetchesButNeverTheBrowser)
{
    RecordingProxy proxy;
    prepareSettingsFolder(corvid->paths());
    saveAppSettings(corvid->paths(), {QStringLiteral("127.0.0.1"), QString::number(proxy.port()), QStringLiteral("1")});
    enterMap();
    // The proxy port from the saved settings is in the app state once the map has been entered.
    EXPECT_EQ(corvid->state().fetchProxyPort, proxy.port());
    form1->findChild<QCheckBox*>(QStringLiteral("fanyeCheckBox"))->setChecked(false);
    search(QStringLiteral("proxied"));
    ASSERT_TRUE(waitFor([&] { return counter() == QStringLiteral("19"); }, std::chrono::seconds(30)));
    const auto through = proxy.forwarded();
    // Only Corvid's one refetch went through the proxy. The browser's map page and search requests
    // went straight to the server.
    ASSERT_EQ(through.size(), 1u);
    EXPECT_NE(through.front().find("/search?"), std::string::npos);
    EXPECT_NE(through.front().find("q=proxied"), std::string::npos);
}

TEST_F(MapCollection, APortThatIsNoNumberStopsEnteringTheMap)
{
    prepareSettingsFolder(corvid->paths());
    // "80a" is no number, so entering the map must stop at a message that names it.
    saveAppSettings(corvid->paths(), {QStringLiteral("127.0.0.1"), QStringLiteral("80a"), QStringLiteral("1")});
    form2->setStatus(QStringLiteral("old status"));
    // The box records are cleared first, so the one record counted is the box raised by this
    // click.
    Boxes::clearRecords();
    form1->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
    ASSERT_EQ(Boxes::records().size(), 1);
    EXPECT_EQ(Boxes::records().first().caption, QStringLiteral("提示"));
    EXPECT_TRUE(Boxes::records().first().text.contains(QStringLiteral("80a")));
    // The mode stays at map collection and the status label is expected empty. After a second, the
    // browser is still on about:blank.
    EXPECT_EQ(corvid->state().workMode, AppState::MapCollection);
    EXPECT_EQ(form2->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), QString());
    QTest::qWait(1000);
    EXPECT_EQ(form1->browser()->currentUrl(), QUrl(QStringLiteral("about:blank")));
}

TEST_F(MapCollection, AMissingPageLibraryIsReportedWithItsPath)
{
    // With the library gone, entering the map still ends its load, and the status line reports
    // what is missing together with its path.
    ASSERT_TRUE(QFile::remove(workingDir.filePath(QStringLiteral("libs/jqlite"))));
    enterMap();
    const QString status = form2->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("缺少页面脚本库"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("libs/jqlite"))) << status.toStdString();
}

} // namespace
