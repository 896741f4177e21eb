// The fast e-mail pass in the main window, chosen in the settings dialog, over a website farm on 127.0.0.1 with
// the real browser engine in its lanes.
#include "app/Corvid.h"
#include "core/base/appSettings.h"
#include "core/Domain.h"
#include "core/base/AppState.h"
#include "core/store/DBconn.h"
#include "core/email/emailHarvester.h"
#include "core/store/recordGridModel.h"
#include "core/store/recordReader.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/email/fastPassLanes.h"
#include "core/email/fastEmailPass.h"
#include "support/TestServer.h"
#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

QString page(const QString& body, const QString& head = {})
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">%1</head><body>%2</body></html>")
        .arg(head, body);
}

class FastEmailPassE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && workingDir.isValid());
        serve(farm, "/plain",
              page(QStringLiteral("<p>info@plain.test</p><a href=\"https://www.instagram.com/plainco/\">ig</a>")));
        serve(farm, "/contact-site",
              page(QStringLiteral("<p>Welcome.</p><a href=\"/contact-site/contact\">Contact Us</a>")));
        serve(farm, "/contact-site/contact", page(QStringLiteral("<p>write@contact.test</p>")));
        // Written by script only: the fetched text holds no address.
        serve(farm, "/script",
              page(QStringLiteral(
                  "<p id=\"m\"></p><script>setTimeout(function () { document.getElementById('m').textContent = "
                  "String.fromCharCode(106,115) + '@' + 'script.test'; }, 300);</script>")));
        // An address in the page and more written by its script.
        serve(farm, "/both",
              page(QStringLiteral("<p>first@both.test</p><script>document.write('<p>' + 'second' + '@both.test</p>');"
                                  "</script>")));
        // An application root rendered from an external script.
        serve(farm, "/app", page(QStringLiteral("<div id=\"root\"></div><script src=\"/app.js\"></script>")));
        serve(farm, "/app.js",
              QStringLiteral(
                  "document.getElementById('root').innerHTML = '<p>' + ['hello', 'app.test'].join('@') + '</p>';"),
              "application/javascript");
        serve(farm, "/none", page(QStringLiteral("<p>Nothing here.</p>")));
        farm.server().Get("/never", [this](const httplib::Request&, httplib::Response& res) {
            count("/never");
            while (!stopping)
                std::this_thread::sleep_for(50ms);
            res.set_content("late@never.test", "text/plain");
        });
        serve(tls, "/secure", page(QStringLiteral("<p>tls@secure.test</p>")));
        farm.start();
        tls.start();

        corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
        form2 = corvid->Form2();
        form2->show();
    }
    void TearDown() override
    {
        stopping = true;
        corvid.reset();
    }

    void serve(TestServer& server, const char* path, const QString& body, const char* type = "text/html; charset=utf-8")
    {
        const std::string text = body.toStdString();
        const std::string key = path;
        server.server().Get(path, [this, text, key, type](const httplib::Request&, httplib::Response& res) {
            count(key);
            res.set_content(text, type);
        });
    }
    void count(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++hits[path];
    }
    int hitsOf(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hits[path];
    }
    QString text(const char* name) const { return form2->findChild<QLabel*>(QLatin1String(name))->text(); }
    QPushButton* emailButton() const { return form2->findChild<QPushButton*>(QStringLiteral("Button6")); }

    std::map<QString, QString> storedByWebsite()
    {
        std::map<QString, QString> out;
        RecordReader reader(QDir(programDir.path()).filePath(QStringLiteral("dwz.db")));
        StoredRecord r;
        while (reader.next(r))
            out[r.url] = r.email;
        return out;
    }
    std::map<QString, QString> gridByWebsite()
    {
        std::map<QString, QString> out;
        RecordGridModel& grid = corvid->domain().grid();
        for (int row = 1; row < grid.gridRowCount(); ++row)
            out[grid.cell(row, RecordGridModel::Website)] = grid.cell(row, RecordGridModel::Email);
        return out;
    }

    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    TestServer farm;
    TestServer tls{TestServer::Scheme::Https};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::map<std::string, int> hits;
    std::unique_ptr<Corvid> corvid;
    TForm2* form2 = nullptr;
};

TEST_F(FastEmailPassE2E, TheSettingsBoxSendsTheButtonToTheFastPassWhichFindsAtLeastWhatTheBrowserShows)
{
    // Off unless chosen: the box starts unticked and the button keeps the browser pass.
    auto* box = corvid->Form5()->findChild<QCheckBox*>(QStringLiteral("fastEmailBox"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->text(), QStringLiteral("快速采集邮箱"));
    box->setChecked(true);
    corvid->Form5()->findChild<QPushButton*>(QStringLiteral("saveBtn"))->click();
    EXPECT_EQ(
        QSettings(corvid->paths().appSettings(), QSettings::IniFormat).value(QStringLiteral("A/fastEmail")).toString(),
        QStringLiteral("1"));

    const QStringList websites{
        farm.url(QStringLiteral("/plain")),  farm.url(QStringLiteral("/contact-site")),
        farm.url(QStringLiteral("/script")), farm.url(QStringLiteral("/both")),
        farm.url(QStringLiteral("/app")),    farm.url(QStringLiteral("/none")),
        farm.url(QStringLiteral("/never")),  tls.url(QStringLiteral("/secure")),
    };
    for (int i = 0; i < websites.size(); ++i)
        form2->addRowToTable(QStringLiteral("Company %1").arg(i), QStringLiteral("555 %1").arg(i), websites[i],
                             QStringLiteral("%1 Main St").arg(i), QStringLiteral("Shop"));

    QElapsedTimer clock;
    clock.start();
    emailButton()->click();
    ASSERT_TRUE(corvid->fastEmailPass());
    EXPECT_TRUE(corvid->fastEmailPass()->isRunning());
    EXPECT_EQ(emailButton()->text(), QStringLiteral("停止采集"));
    EXPECT_EQ(corvid->state().workMode == AppState::EmailPass, false); // the browser pass's timer work stays off
    ASSERT_TRUE(waitFor([&] { return text("statusLabel") == QStringLiteral("采集完成"); }, 90s))
        << text("statusLabel").toStdString();
    // The site that never answers was given up at its budget (15 s), not waited for.
    EXPECT_LT(clock.elapsed(), 40000);
    EXPECT_EQ(emailButton()->text(), QStringLiteral("采集邮箱"));
    EXPECT_EQ(text("statusLabel2"), QString());
    EXPECT_EQ(text("statusLabel3"), QString());

    const std::map<QString, QString> expected{
        {websites[0], QStringLiteral("info@plain.test")},
        {websites[1], QStringLiteral("write@contact.test")},
        {websites[2], QStringLiteral("js@script.test")},
        {websites[3], QStringLiteral("first@both.test ; second@both.test")},
        {websites[4], QStringLiteral("hello@app.test")},
        {websites[5], QString()},
        {websites[6], QString()},
        {websites[7],
         QStringLiteral("tls@secure.test")}, // refused over HTTP, read in a lane as the hidden loader would
    };
    EXPECT_EQ(storedByWebsite(), expected);
    EXPECT_EQ(gridByWebsite(), expected);
    EXPECT_EQ(corvid->domain().dbconn().peakOneUrl({}), QString()); // every record taken

    // Pages with their address in the fetched text are fetched once and never opened in a browser.
    EXPECT_EQ(hitsOf("/plain"), 1);
    EXPECT_EQ(hitsOf("/contact-site/contact"), 1);
    EXPECT_EQ(hitsOf("/never"), 1);
    // The others once fetched and once loaded.
    for (const char* p : {"/script", "/both", "/app", "/none"})
        EXPECT_EQ(hitsOf(p), 2) << p;
    EXPECT_EQ(hitsOf("/app.js"), 1);

    // A second click with nothing pending ends at once the same way.
    emailButton()->click();
    ASSERT_TRUE(waitFor([&] { return emailButton()->text() == QStringLiteral("采集邮箱"); }, 10s));
    EXPECT_EQ(text("statusLabel"), QStringLiteral("采集完成"));
}

// Stopping takes effect at once (records taken stay taken, as with the browser pass); the next click goes on with
// what is pending.
TEST_F(FastEmailPassE2E, TheButtonStopsTheRunAndAClickLaterGoesOnWithThePendingRecords)
{
    writeAppSetting(corvid->paths(), appSetting::fastEmail, true);
    for (int i = 0; i < 3; ++i)
        form2->addRowToTable(QStringLiteral("Slow %1").arg(i), QStringLiteral("555"),
                             farm.url(QStringLiteral("/never?n=%1").arg(i)), QStringLiteral("%1 Main St").arg(i),
                             QStringLiteral("Shop"));
    emailButton()->click();
    // One host: two of them at a time, the third waits its turn.
    ASSERT_TRUE(waitFor([&] { return hitsOf("/never") == 2; }, 10s));
    EXPECT_TRUE(text("statusLabel2").startsWith(QStringLiteral("正在采集：")));
    emailButton()->click();
    EXPECT_EQ(emailButton()->text(), QStringLiteral("采集邮箱"));
    EXPECT_FALSE(corvid->fastEmailPass()->isRunning());
    EXPECT_NE(text("statusLabel"), QStringLiteral("采集完成"));

    form2->addRowToTable(QStringLiteral("Plain"), QStringLiteral("555"), farm.url(QStringLiteral("/plain")),
                         QStringLiteral("1 High St"), QStringLiteral("Shop"));
    emailButton()->click();
    EXPECT_EQ(emailButton()->text(), QStringLiteral("停止采集"));
    ASSERT_TRUE(waitFor([&] { return text("statusLabel") == QStringLiteral("采集完成"); }, 30s))
        << text("statusLabel").toStdString();
    EXPECT_EQ(gridByWebsite()[farm.url(QStringLiteral("/plain"))], QStringLiteral("info@plain.test"));
    EXPECT_EQ(hitsOf("/never"), 2); // the stopped run's waiting fetch never went out, and none went again
    EXPECT_EQ(hitsOf("/plain"), 1);
}

// The button stops the pass that runs, whatever the settings say by then; only a click with none running asks them.
TEST_F(FastEmailPassE2E, TheButtonStopsTheRunningPassWhateverTheSettingSaysNow)
{
    for (int i = 0; i < 4; ++i)
        form2->addRowToTable(QStringLiteral("Slow %1").arg(i), QStringLiteral("555"),
                             farm.url(QStringLiteral("/never?n=%1").arg(i)), QStringLiteral("%1 Main St").arg(i),
                             QStringLiteral("Shop"));
    emailButton()->click();
    EXPECT_EQ(corvid->state().workMode, AppState::EmailPass);
    EXPECT_EQ(emailButton()->text(), QStringLiteral("停止采集"));
    writeAppSetting(corvid->paths(), appSetting::fastEmail, true);
    emailButton()->click();
    EXPECT_EQ(corvid->state().workMode, AppState::MapCollection);
    EXPECT_EQ(emailButton()->text(), QStringLiteral("采集邮箱"));
    EXPECT_EQ(corvid->fastEmailPass(), nullptr);

    emailButton()->click();
    ASSERT_NE(corvid->fastEmailPass(), nullptr);
    EXPECT_TRUE(corvid->fastEmailPass()->isRunning());
    EXPECT_EQ(emailButton()->text(), QStringLiteral("停止采集"));
    writeAppSetting(corvid->paths(), appSetting::fastEmail, false);
    emailButton()->click();
    EXPECT_FALSE(corvid->fastEmailPass()->isRunning());
    EXPECT_EQ(corvid->state().workMode, AppState::MapCollection);
    EXPECT_EQ(emailButton()->text(), QStringLiteral("采集邮箱"));
}

// A bare fast pass with real browser lanes over a server of its own, into a store file.
class FastPassLanes : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void serveHtml(const char* path, const QString& html)
    {
        const std::string text = html.toStdString();
        server.server().Get(path, [text](const httplib::Request&, httplib::Response& res) {
            res.set_content(text, "text/html; charset=utf-8");
        });
    }
    // Runs the pass over these websites; answers what each record got.
    std::map<QString, QString> run(const QStringList& websites, const std::function<void()>& whileRunning = {},
                                   const FastEmailOptions& options = {})
    {
        DBconn store(dir.filePath(QStringLiteral("dwz.db")));
        store.initDB();
        for (const QString& w : websites)
            EXPECT_TRUE(store.addRow(QStringLiteral("Co ") + w, QStringLiteral("1"), w, QStringLiteral("Rd ") + w,
                                     QStringLiteral("Shop"), DedupeRule::SameWebsite));
        std::map<QString, QString> out;
        {
            HiddenBrowserLanes lanes;
            FastEmailPass pass(store, options, lanes.factory());
            QSignalSpy done(&pass, &FastEmailPass::finished);
            QObject::connect(&pass, &FastEmailPass::siteGivenUp, &pass,
                             [this](const QString& url, qint64 takenKb, qint64) { givenUp[url] = takenKb; });
            pass.start();
            QElapsedTimer clock;
            clock.start();
            while (done.isEmpty() && clock.elapsed() < 120000) {
                QTest::qWait(100);
                if (whileRunning)
                    whileRunning();
            }
            EXPECT_FALSE(done.isEmpty()) << "the pass did not end";
        }
        RecordReader reader(dir.filePath(QStringLiteral("dwz.db")));
        StoredRecord r;
        while (reader.next(r))
            out[r.url] = r.email;
        return out;
    }

    QTemporaryDir dir;
    TestServer server;
    std::map<QString, qint64> givenUp; // websites whose lane load was given up, with what their page took
};

// What a browser shows but the markup splits, or keeps outside the main document, is read too.
TEST_F(FastPassLanes, AddressesSplitByMarkupInFramesAndShadowRootsAreRead)
{
    serveHtml("/split", page(QStringLiteral("<p>Write to info<span>@</span>split.test today</p>")));
    serveHtml("/wbr", page(QStringLiteral("<p>mail: info@<wbr>wbr.test</p>")));
    serveHtml("/framed", page(QStringLiteral("<p>See below.</p><iframe src=\"/framed/inner\"></iframe>")));
    serveHtml("/framed/inner", page(QStringLiteral("<p>desk@frame.test</p>")));
    serveHtml("/shadow", page(QStringLiteral(
                             "<div id=\"host\"></div><script>document.getElementById('host').attachShadow({mode: "
                             "'open'}).innerHTML = '<p>' + 'team' + '@' + 'shadow.test</p>';</script>")));
    server.start();
    const QStringList sites{server.url(QStringLiteral("/split")), server.url(QStringLiteral("/wbr")),
                            server.url(QStringLiteral("/framed")), server.url(QStringLiteral("/shadow"))};
    const std::map<QString, QString> want{
        {sites[0], QStringLiteral("info@split.test")},
        {sites[1], QStringLiteral("info@wbr.test")},
        {sites[2], QStringLiteral("desk@frame.test")},
        {sites[3], QStringLiteral("team@shadow.test")},
    };
    EXPECT_EQ(run(sites), want);
}

// The proportional set size of this process and every process it started (the browser's), in kB.
qint64 treePssKb()
{
    const auto pssOf = [](const QString& pid) -> qint64 {
        QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                return line.mid(4).trimmed().split(' ').value(0).toLongLong();
        return 0;
    };
    std::map<QString, QString> parent;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parent[pid] = QString::fromLatin1(fields.value(1));
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    qint64 total = 0;
    for (const auto& [pid, up] : parent) {
        for (QString p = pid; !p.isEmpty() && p != QLatin1String("0") && p != QLatin1String("1"); p = parent[p]) {
            if (p == self) {
                total += pssOf(pid);
                break;
            }
        }
    }
    return total;
}

// Sites larger than the fetch cap: a 100 MB page and a gzip bomb (512 MB of zeros) are read up to the cap,
// never loaded whole in a browser lane, and the memory of the whole process tree stays bounded.
TEST_F(FastPassLanes, PagesOverTheCapAndCompressedBombsStayWithinTheCapAndBoundedMemory)
{
    QProcess gzip;
    gzip.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c 536870912 /dev/zero | gzip -1 -c")});
    ASSERT_TRUE(gzip.waitForFinished(120000));
    const auto bomb = std::make_shared<std::string>(gzip.readAllStandardOutput().toStdString());
    ASSERT_GT(bomb->size(), 100000u);
    for (const char* path : {"/bomb1", "/bomb2", "/bomb3"})
        server.server().Get(path, [bomb](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(*bomb, "text/html");
        });
    // 100 MB of text, streamed: an address at its end, and on the last one also in its first bytes.
    constexpr size_t kHuge = 100u * 1024 * 1024, kChunk = 1024 * 1024;
    for (const char* path : {"/huge1", "/huge2", "/huge3"})
        server.server().Get(path, [early = std::string(path) == "/huge3"](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kHuge, "text/html", [early](size_t offset, size_t, httplib::DataSink& sink) {
                std::string chunk(kChunk, ' ');
                if (offset == 0) {
                    const std::string head = early ? "<html><body><p>early@huge.test</p>" : "<html><body><p>big</p>";
                    chunk.replace(0, head.size(), head);
                }
                if (offset + kChunk >= kHuge) {
                    const std::string tail = "<p>late@huge.test</p></body></html>";
                    chunk.replace(chunk.size() - tail.size(), tail.size(), tail);
                }
                return sink.write(chunk.data(), chunk.size());
            });
        });
    server.start();
    QStringList sites;
    for (const char* path : {"/bomb1", "/bomb2", "/bomb3", "/huge1", "/huge2", "/huge3"})
        sites << server.url(QLatin1String(path));
    qint64 peak = 0;
    const std::map<QString, QString> found = run(sites, [&] { peak = qMax(peak, treePssKb()); });
    // Only what the first 2 MB hold; an address past the cap is never "found".
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(found.at(sites[i]), QString()) << sites[i].toStdString();
    EXPECT_EQ(found.at(sites[5]), QStringLiteral("early@huge.test"));
    // The browser engine alone takes some hundred megabytes; six such sites loaded whole took gigabytes.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 800 * 1024) << "peak PSS of the process tree: " << peak / 1024 << " MB";
    std::printf("peak PSS of the process tree: %lld MB\n", static_cast<long long>(peak / 1024));
}

// A page well under the fetch cap whose subresources are huge (a script, an image and a frame of 48 MB each):
// its lane gives it up once its browser process has grown past the budget, and the process tree's peak stays far
// below what the same site takes with no budget.
TEST_F(FastPassLanes, ASiteWithHugeSubresourcesIsGivenUpAtTheLanesMemoryBudget)
{
    server.serveHeavyPage("/heavy", 48u * 1024 * 1024);
    serveHtml("/light", page(QStringLiteral("<p id=\"m\"></p><script>document.getElementById('m').textContent = "
                                            "'light' + '@' + 'light.test';</script>")));
    server.start();
    const QStringList sites{server.url(QStringLiteral("/heavy")), server.url(QStringLiteral("/light"))};
    struct Case
    {
        const char* what;
        qint64 budgetKb;
    };
    const Case cases[] = {{"no budget", 0}, {"the default budget", FastEmailOptions{}.lanePageMemoryKb}};
    std::map<qint64, qint64> peaks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        givenUp.clear();
        for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("dwz.db*")}, QDir::Files))
            ASSERT_TRUE(QFile::remove(dir.filePath(name)));
        FastEmailOptions options;
        options.lanePageMemoryKb = c.budgetKb;
        options.browserBudgetMs = 60000; // the huge site's load is ended by its memory, not by time
        qint64 peak = 0;
        const std::map<QString, QString> found = run(
            sites, [&] { peak = qMax(peak, treePssKb()); }, options);
        peaks[c.budgetKb] = peak;
        std::printf("%s: peak PSS of the process tree %lld MB\n", c.what, static_cast<long long>(peak / 1024));
        EXPECT_EQ(found.at(sites[1]), QStringLiteral("light@light.test"));
        if (c.budgetKb == 0) {
            EXPECT_TRUE(givenUp.empty());
            continue;
        }
        ASSERT_EQ(givenUp.count(sites[0]), 1u) << "the heavy site was not given up";
        std::printf("%s: the heavy site given up when its page had taken %lld MB\n", c.what,
                    static_cast<long long>(givenUp.at(sites[0]) / 1024));
        EXPECT_GT(givenUp.at(sites[0]), c.budgetKb);
        EXPECT_EQ(givenUp.count(sites[1]), 0u);
        EXPECT_EQ(found.at(sites[0]), QString());
    }
    ASSERT_EQ(peaks.size(), 2u);
    const qint64 without = peaks.at(0), with = peaks.at(FastEmailOptions{}.lanePageMemoryKb);
    EXPECT_LT(with, without - 256 * 1024)
        << "with the budget " << with / 1024 << " MB, without " << without / 1024 << " MB";
    // The engine's own few hundred megabytes, the budget, what the page grows by between two looks at it.
    EXPECT_LT(with, 1536 * 1024) << "peak PSS with the budget: " << with / 1024 << " MB";
}

} // namespace
