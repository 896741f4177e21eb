/*
 * End-to-end tests for the e-mail pass: a Corvid instance with its real browser engine visits
 * pages served by a local HTTP server and two HTTPS servers with self-signed certificates. The
 * tests then check the store file, the grid, the status labels and how often each page was
 * requested. Every page is registered through serve, which counts requests per path under the
 * fixture's mutex. SetUp copies the page library into the working folder unless a subclass clears
 * withLibrary before calling the base SetUp, registers all routes, starts the servers and only
 * then builds Corvid and shows Form2. TearDown raises stopping first, so the hanging image
 * handler's loop can end.
 */
#include "app/Corvid.h"
#include "core/base/AppState.h"
#include "core/collect/dituGoogle.h"
#include "core/Domain.h"
#include "core/store/DBconn.h"
#include "core/email/emailHarvester.h"
#include "core/store/recordGridModel.h"
#include "gui/collect/collectorWindow.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/email/hiddenLoaderWindow.h"
#include "support/qtPrinters.h"
#include "support/TestServer.h"
#include "support/waitFor.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One contact-link scenario: the page path, its body, and the path the contact script is expected
// to navigate to.
struct ContactCase
{
    const char* path;
    QString body;
    const char* hit; // nullptr: nothing is clicked
};

// In "/c/two" there are two exact links and only the later one may be followed. In "/c/blanks" the
// padded link texts do not count, so the paragraph's onclick wins. In "/c/a-before-p" the later
// link beats the earlier paragraph. In "/c/case" no text matches in its exact letter case, so
// nothing is clicked.
std::vector<ContactCase> contactCases()
{
    const QString toP = QStringLiteral("onclick=\"location.href='/hit/p'\"");
    return {
        {"/c/two", QStringLiteral("<a href=\"/hit/1\">Contact Us</a><a href=\"/hit/2\">Contact Us</a>"), "/hit/2"},
        {"/c/blanks",
         QStringLiteral("<a href=\"/hit/blank\"> Contact Us</a><a href=\"/hit/blank\">Contact Us </a><p %1>Contact</p>").arg(toP),
         "/hit/p"},
        {"/c/a-before-p", QStringLiteral("<p %1>Contact Us</p><a href=\"/hit/a\">Contact</a>").arg(toP), "/hit/a"},
        {"/c/case", QStringLiteral("<a href=\"/hit/blank\">contact us</a><a href=\"/hit/blank\">CONTACT</a>"), nullptr},
    };
}

// The two-argument arg fills both placeholders in one pass, so a '%' inside the title is never
// read as a placeholder.
QString page(const QString& title, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body>%2</body></html>")
        .arg(title, body);
}

// Cloudflare's form of an address: a key byte, then each byte XORed with it, in hex.
QString cloudflareHex(const QString& address)
{
    // The output starts with the key's own two hex digits, followed by two digits for each UTF-8
    // byte of the address. The 16-byte "cf@shop-mail.com" therefore becomes 34 hex digits.
    const char key = 0x3c;
    QByteArray out(1, key);
    for (char c : address.toUtf8())
        out.append(static_cast<char>(c ^ key));
    return QString::fromLatin1(out.toHex());
}

// Corvid with the real browser engine, visiting a farm of company websites on 127.0.0.1.
class EmailPassE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && workingDir.isValid());
        if (withLibrary) {
            // The library goes to libs/jqlite below the working folder; the test without the
            // library expects that path at the end of the status line.
            ASSERT_TRUE(QDir(workingDir.path()).mkpath(QStringLiteral("libs")));
            ASSERT_TRUE(QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"),
                                    workingDir.filePath(QStringLiteral("libs/jqlite"))));
        }
        serve(farm, "/with", page(QStringLiteral("With"),
                                  QStringLiteral("<img src=\"logo@2x.png\"><p>info@with.test</p><p>Sales: sales@with.test, "
                                                 "info@with.test</p>")));
        serve(farm, "/contact-site", page(QStringLiteral("Contact site"),
                                          QStringLiteral("<p>Welcome.</p><a href=\"/contact-site/contact\">Contact Us</a>")));
        serve(farm, "/contact-site/contact", page(QStringLiteral("Contact"), QStringLiteral("<p>write@contact.test</p>")));
        serve(farm, "/none", page(QStringLiteral("None"), QStringLiteral("<p>Nothing here.</p>")));
        serve(farm, "/alert", page(QStringLiteral("Alert"), QStringLiteral("<script>alert('hello');</script><p>alert@page.test</p>")));
        serve(farm, "/never", page(QStringLiteral("Never"), QStringLiteral("<p>never@page.test</p><img src=\"/hang\">")));
        serve(farm, "/cf", page(QStringLiteral("Protected"),
                                QStringLiteral("<a href=\"/cdn-cgi/l/email-protection\" data-cfemail=\"%1\">[email protected]</a>")
                                    .arg(cloudflareHex(QStringLiteral("cf@shop-mail.com")))));
        // The handler holds its server thread until TearDown sets stopping, polling every 50 ms,
        // and only then answers 404.
        farm.server().Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            // The image never comes, so the page's load never ends.
            while (!stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.status = 404;
        });
        serve(tlsA, "/a", page(QStringLiteral("Secure A"), QStringLiteral("<p>tls-a@secure.test</p>")));
        serve(tlsB, "/b", page(QStringLiteral("Secure B"), QStringLiteral("<p>tls-b@secure.test</p>")));
        // The click targets have empty bodies and use their own path as their title.
        for (const char* hit : {"/hit/1", "/hit/2", "/hit/p", "/hit/a", "/hit/blank"})
            serve(farm, hit, page(QLatin1String(hit), {}));
        for (const ContactCase& c : contactCases())
            serve(farm, c.path, page(QStringLiteral("case"), c.body));
        farm.start();
        tlsA.start();
        tlsB.start();

        corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
        form2 = corvid->Form2();
        // The window is shown because several tests click its buttons and read its labels.
        form2->show();
    }

    void TearDown() override
    {
        stopping = true;
        corvid.reset();
    }

    // body and key are copied into the lambda because html and path do not outlive this call,
    // while the handler is called later on server threads.
    void serve(TestServer& server, const char* path, const QString& html)
    {
        const std::string body = html.toStdString();
        const std::string key = path;
        server.server().Get(path, [this, body, key](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++hits[key];
            }
            res.set_content(body, "text/html; charset=utf-8");
        });
    }
    // hits[path] inserts a zero count for a path never requested, so such a path reads 0.
    int hitsOf(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hits[path];
    }
    QString text(const char* name) const { return form2->findChild<QLabel*>(QLatin1String(name))->text(); }
    QPushButton* emailButton() const { return form2->findChild<QPushButton*>(QStringLiteral("Button6")); }

    // Store e-mail texts by website, read back from the file.
    std::map<QString, QString> storedByWebsite()
    {
        // Reads up to 5000 records from dwz.db in the program folder into a separate model;
        // recoverData sets n to the number of rows filled, read as rows 1 to n.
        RecordGridModel copy;
        int n = 0;
        DBconn(QDir(programDir.path()).filePath(QStringLiteral("dwz.db"))).recoverData(0, 5000, copy, n);
        std::map<QString, QString> out;
        for (int row = 1; row <= n; ++row)
            out[copy.cell(row, RecordGridModel::Website)] = copy.cell(row, RecordGridModel::Email);
        return out;
    }
    std::map<QString, QString> gridByWebsite()
    {
        std::map<QString, QString> out;
        RecordGridModel& grid = corvid->domain().grid();
        // Row 0 is skipped; gridRowCount counts one row more than the data, as the check after
        // adding rows shows.
        for (int row = 1; row < grid.gridRowCount(); ++row)
            out[grid.cell(row, RecordGridModel::Website)] = grid.cell(row, RecordGridModel::Email);
        return out;
    }

    // Must be set before the base SetUp runs, which is why the subclass clears it first.
    bool withLibrary = true;
    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    TestServer farm;
    TestServer tlsA{TestServer::Scheme::Https};
    TestServer tlsB{TestServer::Scheme::Https};
    // Atomic because the hanging handler reads it on a server thread while TearDown writes it.
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::map<std::string, int> hits;
    std::unique_ptr<Corvid> corvid;
    TForm2* form2 = nullptr;
};

TEST_F(EmailPassE2E, ThePassFillsStoreAndGridAndEndsWithCompletion)
{
    // Record 1 goes to lane 1 (the collector, which refuses bad certificates), record 2 to lane 4.
    const QStringList websites{
        tlsA.url(QStringLiteral("/a")),        tlsB.url(QStringLiteral("/b")),     farm.url(QStringLiteral("/with")),
        farm.url(QStringLiteral("/contact-site")), farm.url(QStringLiteral("/none")),  farm.url(QStringLiteral("/alert")),
        farm.url(QStringLiteral("/never")),    farm.url(QStringLiteral("/cf")),
    };
    // Eight rows, one per website; the grid's count includes one extra row.
    for (int i = 0; i < websites.size(); ++i)
        form2->addRowToTable(QStringLiteral("Company %1").arg(i), QStringLiteral("555 %1").arg(i), websites[i],
                             QStringLiteral("%1 Main St").arg(i), QStringLiteral("Shop"));
    ASSERT_EQ(corvid->domain().grid().gridRowCount(), websites.size() + 1);

    corvid->emailPass()->setPassInterval(1000); // the user's pass ticks every 2000 ms; the contact page needs a tick to load
    emailButton()->click();
    // The button's caption changes while the pass runs and returns to its idle caption once the
    // pass ends.
    EXPECT_EQ(emailButton()->text(), QStringLiteral("停止采集"));
    EXPECT_EQ(corvid->emailPass()->clock().interval(), 1000);
    // The pass may take up to 150 s to show its completion text, partly because the "/never" page
    // is only dropped after it times out.
    ASSERT_TRUE(waitFor([&] { return text("statusLabel") == QStringLiteral("采集完成"); }, std::chrono::seconds(150)))
        << text("statusLabel").toStdString();
    EXPECT_EQ(emailButton()->text(), QStringLiteral("采集邮箱"));
    EXPECT_EQ(text("statusLabel2"), QString());
    EXPECT_EQ(text("statusLabel3"), QString());

    const std::map<QString, QString> expected{
        {websites[0], QString()}, // lane 1 cannot open a self-signed site
        {websites[1], QStringLiteral("tls-b@secure.test")},
        {websites[2], QStringLiteral("info@with.test ; sales@with.test")},
        {websites[3], QStringLiteral("write@contact.test")},
        {websites[4], QString()},
        {websites[5], QStringLiteral("alert@page.test")},
        {websites[6], QString()}, // never finished loading: given up on
        {websites[7], QStringLiteral("cf@shop-mail.com")},
    };
    EXPECT_EQ(storedByWebsite(), expected);
    EXPECT_EQ(gridByWebsite(), expected);

    // Every website was opened once, by one lane; the contact link was clicked once.
    for (const char* path : {"/with", "/contact-site", "/none", "/alert", "/never", "/cf", "/b", "/contact-site/contact"})
        EXPECT_EQ(hitsOf(path), 1) << path;
    // Lane 1 refuses the certificate during the TLS handshake, so no request ever reaches the "/a"
    // handler.
    EXPECT_EQ(hitsOf("/a"), 0);
    // Once the pass is done, peakOneUrl with an empty argument must return an empty string.
    EXPECT_EQ(corvid->domain().dbconn().peakOneUrl({}), QString());
}

// The contact-link script in the hidden loader's browser, whose load end brings the page library.
TEST_F(EmailPassE2E, TheContactScriptClicksTheLastExactLinkOnce)
{
    WebEngineBrowser* loader = corvid->Form4()->browser();
    for (const ContactCase& c : contactCases()) {
        QSignalSpy loaded(loader, &Browser::loadEnded);
        loader->loadUrl(QUrl(farm.url(QLatin1String(c.path))));
        ASSERT_TRUE(loaded.wait(20000)) << c.path;
        // The script runs after the load end, when the hidden loader has already injected the page
        // library it relies on.
        loader->executeScript(EmailHarvester::contactLinkScript());
        if (c.hit) {
            ASSERT_TRUE(waitFor([&] { return loader->currentUrl().path() == QLatin1String(c.hit); }, std::chrono::seconds(10)))
                << c.path << " " << loader->currentUrl().toString().toStdString();
        } else {
            // With nothing to click, the test waits a fixed 800 ms and then checks that the
            // address has not changed.
            QTest::qWait(800);
            EXPECT_EQ(loader->currentUrl().path(), QLatin1String(c.path));
        }
    }
    EXPECT_EQ(hitsOf("/hit/2"), 1);
    // No hits on "/hit/1" show that only the last of the two exact links was followed.
    EXPECT_EQ(hitsOf("/hit/1"), 0);
    EXPECT_EQ(hitsOf("/hit/p"), 1);
    EXPECT_EQ(hitsOf("/hit/a"), 1);
    EXPECT_EQ(hitsOf("/hit/blank"), 0);
}

TEST_F(EmailPassE2E, TheHiddenLoaderMovesLane4OnAtItsLoadEndAndInjectsTheLibrary)
{
    EmailHarvester& pass = *corvid->emailPass();
    WebEngineBrowser* loader = corvid->Form4()->browser();
    // Step 2 is the state in which a load end moves the lane on; stepDeadDetect is set nonzero so
    // its reset can be seen.
    pass.lane(4).step = 2;
    pass.lane(4).stepDeadDetect = 7;
    QSignalSpy loaded(loader, &Browser::loadEnded);
    loader->loadUrl(QUrl(farm.url(QStringLiteral("/with"))));
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(pass.lane(4).step, 3);
    EXPECT_EQ(pass.lane(4).stepDeadDetect, 0);
    QString type;
    loader->view()->page()->runJavaScript(QStringLiteral("typeof $ + ' ' + typeof $('p').each"),
                                          [&](const QVariant& v) { type = v.toString(); });
    ASSERT_TRUE(waitFor([&] { return !type.isEmpty(); }));
    // Both "$" and the each method of its result must be functions, which shows the library was
    // injected at the load end.
    EXPECT_EQ(type, QStringLiteral("function function"));

    // In any other state a load end leaves the state alone.
    pass.lane(4).step = 101;
    loader->loadUrl(QUrl(farm.url(QStringLiteral("/none"))));
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(pass.lane(4).step, 101);
}

class EmailPassWithoutLibrary : public EmailPassE2E
{
protected:
    void SetUp() override
    {
        withLibrary = false;
        EmailPassE2E::SetUp();
    }
};

TEST_F(EmailPassWithoutLibrary, AMissingPageLibraryIsReportedInTheStatusLine)
{
    WebEngineBrowser* loader = corvid->Form4()->browser();
    corvid->emailPass()->lane(4).step = 2;
    QSignalSpy loaded(loader, &Browser::loadEnded);
    loader->loadUrl(QUrl(farm.url(QStringLiteral("/with"))));
    ASSERT_TRUE(loaded.wait(20000));
    // Even without the library the lane moves from step 2 to step 3.
    EXPECT_EQ(corvid->emailPass()->lane(4).step, 3); // the lane still moves on
    // The status line starts with a fixed message and ends with the path of the missing library
    // file.
    EXPECT_TRUE(text("statusLabel").startsWith(QStringLiteral("缺少页面脚本库：找不到 "))) << text("statusLabel").toStdString();
    EXPECT_TRUE(text("statusLabel").endsWith(QStringLiteral("libs/jqlite"))) << text("statusLabel").toStdString();
}

// The pass holds its clock while it runs, and map collection's paging comes back when it stops.
TEST_F(EmailPassE2E, TheEmptyStoreBoxAndTheClocks)
{
    // With an empty grid, the click must record exactly one message box and leave the work mode
    // Idle.
    Boxes::clearRecords();
    emailButton()->click();
    ASSERT_EQ(Boxes::records().size(), 1);
    EXPECT_EQ(Boxes::records().at(0).caption, QStringLiteral("提示"));
    EXPECT_EQ(Boxes::records().at(0).text, QStringLiteral("请先打开浏览器采集数据，完了再采集邮箱"));
    EXPECT_EQ(corvid->state().workMode, AppState::Idle);

    // With one row present, the next click starts the pass.
    form2->addRowToTable(QStringLiteral("X"), QStringLiteral("1"), farm.url(QStringLiteral("/none")), QStringLiteral("Y"),
                         QStringLiteral("Z"));
    const QTimer& clock = corvid->emailPass()->clock();
    emailButton()->click();
    EXPECT_TRUE(clock.isActive());
    // Without a setPassInterval call, the clock runs at its default of 2000 ms.
    EXPECT_EQ(clock.interval(), 2000);
    EXPECT_EQ(corvid->state().workMode, AppState::EmailPass);
    // Stopping the pass halts its clock, switches the work mode to map collection and restarts
    // that mode's paging clock at 3000 ms.
    emailButton()->click();
    EXPECT_FALSE(clock.isActive());
    EXPECT_EQ(corvid->state().workMode, AppState::MapCollection);
    EXPECT_TRUE(corvid->domain().tobjGoogle().pagingClock()->isActive());
    EXPECT_EQ(corvid->domain().tobjGoogle().pagingClock()->interval(), 3000);
    EXPECT_EQ(emailButton()->text(), QStringLiteral("采集邮箱"));
}

} // namespace
