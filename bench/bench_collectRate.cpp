// Listings stored per minute over the simulated map service answering each search after 400–1200 ms, as the
// real one takes its time: corvid-collect with four map pages against the window, whose paging tick turns one
// page of 20 listings every 3 s, in the same run. Also the memory per map page of the batch (its process and
// the browser engine's processes it started, at their peak, shared by the pages). Needs a display for the
// window: scripts/bench runs it under Xvfb.
#include "app/Corvid.h"
#include "core/Domain.h"
#include "core/store/DBconn.h"
#include "gui/collect/collectorWindow.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/mainWindow.h"
#include "mapsimData.h"
#include "mapsimService.h"
#include "slowMapService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

constexpr int kPages = 4;
QString g_base;
QString g_collect; // the corvid-collect program

// Lets the event loop run until the condition holds (or ten minutes pass).
template <typename Condition>
bool runUntil(Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10 * 60 * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QString libraryFolder(const QTemporaryDir& workingDir)
{
    QDir(workingDir.path()).mkpath(QStringLiteral("libs"));
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"), workingDir.filePath(QStringLiteral("libs/jqlite")));
    return workingDir.path();
}

// Resident memory of a process and every process it started, in bytes.
qint64 treeRss(qint64 root)
{
    std::map<qint64, qint64> parents;
    std::map<qint64, qint64> rss;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parents[pid] = line.mid(5).trimmed().toLongLong();
            else if (line.startsWith("VmRSS:"))
                rss[pid] = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    qint64 total = 0;
    for (const auto& [pid, bytes] : rss) {
        for (qint64 p = pid; p > 1; p = parents.count(p) ? parents[p] : 0)
            if (p == root) {
                total += bytes;
                break;
            }
    }
    return total;
}

void BM_windowCollect(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir programDir, workingDir;
        Corvid corvid(Paths{programDir.path(), libraryFolder(workingDir)});
        TForm2* form2 = corvid.Form2();
        form2->show(); // the paging tick stays the user's 3 s
        form2->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
        bool loaded = false;
        QObject::connect(corvid.Form1()->browser(), &Browser::loadEnded, form2, [&] { loaded = true; });
        corvid.Form1()->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
        runUntil([&] { return loaded; });
        auto* counter = form2->findChild<QLabel*>(QStringLiteral("resultCountLabel"));
        QElapsedTimer clock;
        clock.start();
        corvid.Form1()->browser()->executeScript(QStringLiteral(
            "document.getElementById('searchboxinput').value='bakery';document.getElementById('searchbox-searchbutton').click();"));
        const int whole = 90; // one search: 97 listings, 7 of them repeated
        qint64 lastChange = 0;
        QString last = counter->text();
        runUntil([&] {
            if (counter->text() != last) {
                last = counter->text();
                lastChange = clock.elapsed();
            }
            return last.toInt() >= whole;
        });
        const double seconds = lastChange / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["listings"] = last.toInt();
        state.counters["listings_per_minute"] = last.toInt() / (seconds / 60.0);
    }
}

// The same batch on today's page (results feed, consent wall of a fresh profile), its replies as slow as the
// classic page's: the two rates side by side in one run.
QString g_todayMapUrl, g_todaySearchMatch;

void runBatch(benchmark::State& state, const QString& mapUrl, const QString& searchMatch);

void BM_batchCollect(benchmark::State& state)
{
    runBatch(state, g_base + QStringLiteral("/maps"), g_base.mid(7) + QStringLiteral("/search"));
}

void BM_batchCollectToday(benchmark::State& state)
{
    runBatch(state, g_todayMapUrl, g_todaySearchMatch);
}

void runBatch(benchmark::State& state, const QString& mapUrl, const QString& searchMatch)
{
    QStringList queries;
    for (const char* q : {"dentist", "bakery", "florist", "plumber", "lawyer", "optician", "bookshop", "tailor"})
        queries << QLatin1String(q);
    for (auto _ : state) {
        QTemporaryDir workingDir;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVID_MAP_URL"), mapUrl);
        env.insert(QStringLiteral("CORVID_SEARCH_MATCH"), searchMatch);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(libraryFolder(workingDir));
        QElapsedTimer clock;
        clock.start();
        process.start(g_collect, QStringList(queries) << QStringLiteral("--parallel") << QString::number(kPages)
                                                      << QStringLiteral("--db") << workingDir.filePath(QStringLiteral("b.db"))
                                                      << QStringLiteral("--quiet"));
        if (!process.waitForStarted(10000)) {
            state.SkipWithError("corvid-collect did not start");
            return;
        }
        qint64 peak = 0;
        while (!process.waitForFinished(100))
            peak = qMax(peak, treeRss(process.processId()));
        const double seconds = clock.elapsed() / 1000.0;
        const QString summary = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        const int stored = summary.section(QStringLiteral("stored "), 1).section(QLatin1Char(','), 0, 0).toInt();
        if (process.exitCode() != 0 || stored == 0) {
            const QByteArray why = "corvid-collect failed: " + process.readAllStandardError();
            state.SkipWithError(why.constData());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["listings"] = stored;
        state.counters["listings_per_minute"] = stored / (seconds / 60.0);
        state.counters["peak_rss_mb"] = peak / 1048576.0;
        state.counters["rss_per_page_mb"] = peak / 1048576.0 / kPages;
    }
}

BENCHMARK(BM_windowCollect)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_batchCollect)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_batchCollectToday)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Boxes::setNonInteractive(true);
    g_collect = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../corvid-collect"));

    SlowMapService service;
    g_base = service.base();
    qputenv("CORVID_MAP_URL", service.mapUrl().toUtf8());
    qputenv("CORVID_SEARCH_MATCH", service.searchMatch().toUtf8());

    // Today's page with the classic page's reply delays (400–1200 ms) and the same listings.
    httplib::Server todayServer;
    todayServer.new_task_queue = [] { return new httplib::ThreadPool(96); };
    mapsim::ServiceOptions today;
    today.page = mapsim::PageKind::Today;
    today.delayMinMs = 400;
    today.delayMaxMs = 1200;
    const mapsim::Service todayService(todayServer, todayServer.bind_to_any_port("127.0.0.1"), today);
    std::thread todayListener([&] { todayServer.listen_after_bind(); });
    g_todayMapUrl = todayService.mapUrl();
    g_todaySearchMatch = todayService.searchMatch();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    todayServer.stop();
    todayListener.join();
    return 0;
}
