// Both e-mail passes in one run over the same website farm on 127.0.0.1 with realistic latency, through the main
// window's e-mail button: the browser pass at the user's timing (a tick every 2000 ms), then the fast pass
// (快速采集邮箱) on a fresh store with the same records. Prints websites per minute of each, their ratio and, per
// site, the addresses each found; a site where the fast pass found fewer is marked FEWER. Needs a display (Xvfb).
//
// The farm: every website on a host of its own (sN.localhost), each page answered after 100-400 ms, every tenth
// site slow (1.5-2.5 s a page), one that never answers; a third of the sites show their address, a third behind
// a "Contact Us" link, and of the rest half write it by script and half show one address and write another by
// script. The pages have the shapes of real ones (tests/data/pageShapes): analytics snippets, menus, ads written
// by document.write, cookie notes, and the common address encoders and cloakers.
//
//   emailPassRate [websites] [--json FILE]      (default 50)
#include "app/Corvid.h"
#include "core/base/Paths.h"
#include "core/base/appSettings.h"
#include "core/store/recordReader.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/mainWindow.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

namespace {

constexpr int kNeverAnswers = 7;

int siteOf(const httplib::Request& req)
{
    const std::string host = req.get_header_value("Host");
    return host.size() > 1 && host[0] == 's' ? std::atoi(host.c_str() + 1) : -1;
}

// 100-400 ms, the same for the same page in both passes; 1.5-2.5 s on slow sites.
int latencyMs(int site, bool contact)
{
    const unsigned h = static_cast<unsigned>(site) * 2654435761u + (contact ? 97u : 13u);
    return site % 10 == 9 ? 1500 + static_cast<int>(h % 1000) : 100 + static_cast<int>(h % 300);
}

// A page shape of site n: the file with its {n} filled in, and what it loads from other hosts (analytics, ads)
// asked of the site itself, which has none of it: the farm never reaches out.
QString pageShape(const char* file, int n)
{
    static const QRegularExpression otherHost(QStringLiteral("https?:(\\\\?/){2}[A-Za-z0-9.-]+"));
    QFile f(QStringLiteral(CORVID_SOURCE_DIR "/tests/data/pageShapes/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("page shape %s missing", file);
    return QString::fromUtf8(f.readAll()).replace(QLatin1String("{n}"), QString::number(n)).remove(otherHost);
}

// The shapes whose scripts write no address; a browser shows what their text holds.
const char* const kPlainShapes[] = {"analytics-gtag.html",    "analytics-tagmanager.html", "analytics-pixel.html",
                                    "menu-jquery.html",       "ad-document-write.html",    "wordpress-emoji.html",
                                    "cookie-banner.html"};
// Shapes that show one address and write another by script.
const char* const kWritingShapes[] = {"cloak-joomla.html", "encoder-char-codes.html", "encoder-uri-components.html",
                                      "encoder-concatenated.html", "encoder-base64.html"};

// The scripts of a plain shape, to dress the farm's own pages with.
std::string plainScripts(int n)
{
    static const QRegularExpression script(QStringLiteral("<script\\b.*?</script>|<noscript\\b.*?</noscript>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QString shape = pageShape(kPlainShapes[n % std::size(kPlainShapes)], n);
    QString out;
    QRegularExpressionMatchIterator it = script.globalMatch(shape);
    while (it.hasNext())
        out += it.next().captured() + QLatin1Char('\n');
    return out.toStdString();
}

std::string homePage(int n)
{
    std::string body;
    const std::string address = "info" + std::to_string(n) + "@company" + std::to_string(n) + ".test";
    if (n % 3 == 0) {
        if (n % 2 == 0)
            return pageShape(kPlainShapes[(n / 2) % std::size(kPlainShapes)], n).toStdString();
        body = "<h1>Company " + std::to_string(n) + "</h1><p>Mail: " + address +
               "</p>"
               "<footer><a href=\"https://www.facebook.com/sharer/sharer.php?u=x\">Share</a>"
               "<a href=\"https://www.facebook.com/company" +
               std::to_string(n) + "\">Facebook</a></footer>" + plainScripts(n);
    } else if (n % 3 == 1) {
        body = "<h1>Company " + std::to_string(n) + "</h1><p>Welcome.</p><a href=\"/contact\">Contact Us</a>" +
               plainScripts(n);
    } else if (n % 6 == 2) {
        // Written by script, character by character.
        std::string codes;
        for (char c : address)
            codes += (codes.empty() ? "" : ",") + std::to_string(static_cast<int>(c));
        body = "<h1>Company " + std::to_string(n) +
               "</h1><p id=\"mail\"></p><script>document.getElementById('mail')"
               ".textContent = String.fromCharCode(" +
               codes + ");</script>";
    } else {
        return pageShape(kWritingShapes[(n / 6) % std::size(kWritingShapes)], n).toStdString();
    }
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Company " + std::to_string(n) +
           "</title></head><body>" + body + "</body></html>";
}

std::string contactPage(int n)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Contact</title></head><body><h1>Contact</h1>"
           "<p>Write to sales" +
           std::to_string(n) + "@company" + std::to_string(n) +
           ".test</p>"
           "<a href=\"https://www.linkedin.com/company/company" +
           std::to_string(n) + "/\">LinkedIn</a>" + plainScripts(n + 1) + "</body></html>";
}

struct PassRun
{
    double seconds = 0;
    bool timedOut = false;
    std::map<QString, QString> emails; // by website
};

// One pass through the window's e-mail button over a fresh store holding the farm's websites.
PassRun runPass(const QStringList& websites, bool fast)
{
    QTemporaryDir programDir, workingDir;
    QDir(workingDir.path()).mkpath(QStringLiteral("libs"));
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"),
                workingDir.filePath(QStringLiteral("libs/jqlite")));
    PassRun run;
    {
        const Paths paths{programDir.path(), workingDir.path()};
        Corvid corvid(paths);
        writeAppSetting(paths, appSetting::fastEmail, fast);
        TForm2* form2 = corvid.Form2();
        form2->show();
        for (int k = 0; k < websites.size(); ++k)
            form2->addRowToTable(QStringLiteral("Company %1").arg(k), QStringLiteral("555"), websites[k],
                                 QStringLiteral("%1 Main St").arg(k), QStringLiteral("Shop"));
        auto* status = form2->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QElapsedTimer clock;
        QEventLoop loop; // one of its own per pass: nothing of this run's end reaches the next
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (status->text() == QStringLiteral("采集完成")) {
                poll.stop();
                loop.quit();
            }
        });
        QTimer::singleShot(3000, &loop, [&] { // let the browsers settle first
            clock.start();
            form2->findChild<QPushButton*>(QStringLiteral("Button6"))->click();
            poll.start(100);
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            run.timedOut = true;
            loop.quit();
        });
        deadline.start(20 * 60 * 1000);
        loop.exec();
        run.seconds = clock.elapsed() / 1000.0;
        RecordReader reader(paths.database());
        StoredRecord r;
        while (reader.next(r))
            run.emails[r.url] = r.email;
    }
    return run;
}

QSet<QString> addressSet(const QString& list)
{
    QSet<QString> out;
    for (const QString& a : list.split(QStringLiteral(" ; "), Qt::SkipEmptyParts))
        out.insert(a.trimmed());
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Boxes::setNonInteractive(true);
    int websites = 50;
    QString jsonFile;
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String("--json") && i + 1 < argc)
            jsonFile = QString::fromLocal8Bit(argv[++i]);
        else
            websites = std::max(kNeverAnswers + 1, std::atoi(argv[i]));
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::atomic<bool> stopping{false};
    const auto wait = [&](int ms) {
        for (int t = 0; t < ms && !stopping; t += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const auto answer = [&](const httplib::Request& req, httplib::Response& res, bool contact) {
        const int n = siteOf(req);
        if (n < 0) {
            res.status = 404;
            return;
        }
        if (n == kNeverAnswers) {
            wait(10 * 60 * 1000);
            res.status = 504;
            return;
        }
        wait(latencyMs(n, contact));
        res.set_content(contact ? contactPage(n) : homePage(n), "text/html; charset=utf-8");
    };
    server.Get("/", [&](const httplib::Request& req, httplib::Response& res) { answer(req, res, false); });
    server.Get("/contact", [&](const httplib::Request& req, httplib::Response& res) { answer(req, res, true); });
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });

    QStringList sites;
    for (int k = 0; k < websites; ++k)
        sites << QStringLiteral("http://s%1.localhost:%2/").arg(k).arg(port);

    PassRun browser = runPass(sites, false);
    PassRun fast = runPass(sites, true);

    const double browserRate = websites / (browser.seconds / 60.0);
    const double fastRate = websites / (fast.seconds / 60.0);
    int browserFound = 0, fastFound = 0, fewer = 0;
    std::printf("%-34s %-60s %s\n", "website", "browser pass", "fast pass");
    for (const QString& site : sites) {
        const QString b = browser.emails[site];
        const QString f = fast.emails[site];
        const QSet<QString> bs = addressSet(b);
        const QSet<QString> fs = addressSet(f);
        browserFound += static_cast<int>(bs.size());
        fastFound += static_cast<int>(fs.size());
        const bool isFewer = !fs.contains(bs);
        fewer += isFewer ? 1 : 0;
        std::printf("%-34s %-60s %s%s\n", qPrintable(site), qPrintable(b.isEmpty() ? QStringLiteral("-") : b),
                    qPrintable(f.isEmpty() ? QStringLiteral("-") : f), isFewer ? "   FEWER" : "");
    }
    std::printf("browser pass: %d websites in %.1f s: %.1f websites per minute, %d addresses%s\n", websites,
                browser.seconds, browserRate, browserFound, browser.timedOut ? " (timed out)" : "");
    std::printf("fast pass:    %d websites in %.1f s: %.1f websites per minute, %d addresses%s\n", websites,
                fast.seconds, fastRate, fastFound, fast.timedOut ? " (timed out)" : "");
    std::printf("fast / browser: %.1fx; sites where the fast pass found fewer: %d\n", fastRate / browserRate, fewer);

    if (!jsonFile.isEmpty()) {
        QFile out(jsonFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QJsonDocument(QJsonObject{{QStringLiteral("websites"), websites},
                                                {QStringLiteral("browser_per_minute"), browserRate},
                                                {QStringLiteral("fast_per_minute"), fastRate},
                                                {QStringLiteral("browser_addresses"), browserFound},
                                                {QStringLiteral("fast_addresses"), fastFound},
                                                {QStringLiteral("sites_with_fewer"), fewer}})
                          .toJson());
        }
    }
    stopping = true;
    server.stop();
    listener.join();
    return browser.timedOut || fast.timedOut ? 1 : 0;
}
