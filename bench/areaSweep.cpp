// Result pages of whole-area collection over the simulator's worlds, side by side: one search, the best uniform
// grid (the largest square cell that still reaches 99% coverage, found from the world's truth), a fixed 1 km
// grid, and the adaptive sweep with no tuning. Every strategy is the program's own sweep (areaSweep::Sweep, the
// one corvid-collect --area drives) over the same answers the simulator gives a map page: the places of the
// category inside the viewport the page's zoom shows, best first, 20 a page, at most 120. The map pages
// themselves are left out here (the e2e test and --real run them): a page's reply is asked of the world
// directly, at the zoom and viewport the program would use.
//
// With --collect PROGRAM the city world's adaptive sweep is also run by the program itself (corvid-collect --area
// over the simulator's today page, two map pages, no reply delays): its result pages, coverage and peak memory
// per map page (the program and the browser engine's processes it started, at their peak).
//
//   areaSweep [--json FILE] [--viewport WxH] [--split-at N] [--collect PROGRAM]
#include "core/batch/areaCells.h"
#include "core/batch/areaSweep.h"
#include "mapsimService.h"
#include "mapsimWorld.h"
#include "processMemory.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QSize>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <set>
#include <thread>

namespace {

using areaCells::Box;
using areaCells::Grid;

struct Outcome
{
    int pages = 0;
    int searches = 0;
    int cells = 0;
    int splits = 0;
    double coverage = 0; // of the category's places inside the area
    int found = 0;       // distinct places found inside the area
    int listings = 0;    // every place of every reply
};

mapsim::GeoBox geo(const Box& b)
{
    return {b.minLat, b.minLng, b.maxLat, b.maxLng};
}

// The sweep driven as the program's map pages drive it, the replies asked of the world.
Outcome sweep(const mapsim::World& world, const QString& query, const Grid& grid, const QSize& viewport,
              const areaSweep::Settings& settings, const std::set<int>& truthInside)
{
    areaSweep::MemoryLedger ledger;
    areaSweep::Sweep s(ledger, {query}, grid, settings);
    s.prepare();
    Outcome o;
    std::set<int> found;
    while (auto task = s.next()) {
        ++o.searches;
        const double zoom = areaCells::zoomToCover(task->box, viewport);
        const Box view = areaCells::viewportBox(task->box.centre(), zoom, viewport);
        const auto places = world.search(query, geo(view), areaSweep::kCap);
        // The feed: 20 a page; a reply of fewer ends it, as does the cap.
        int offset = 0;
        bool lastFull = false;
        for (;;) {
            const int n = std::max(0, std::min<int>(areaSweep::kPageSize, int(places.size()) - offset));
            std::vector<areaCells::Point> points;
            for (int i = offset; i < offset + n; ++i) {
                const auto* p = places[size_t(i)];
                points.push_back({p->lat, p->lng});
                if (truthInside.count(p->id))
                    found.insert(p->id);
            }
            ++o.pages;
            o.listings += n;
            s.pageTaken(*task, points, n);
            offset += n;
            lastFull = n == areaSweep::kPageSize;
            if (n < areaSweep::kPageSize || offset >= areaSweep::kCap)
                break;
        }
        (void)lastFull;
        s.ended(*task, areaSweep::Sweep::End::Finished, false);
    }
    const auto c = s.counts();
    o.cells = c.known;
    o.splits = c.splits;
    o.found = int(found.size());
    o.coverage = truthInside.empty() ? 1.0 : double(found.size()) / double(truthInside.size());
    return o;
}

struct RealRun
{
    bool ok = false;
    QString why;
    int pages = 0;
    double coverage = 0;
    double peakMb = 0;
    int mapPages = 2;
    QString summary;
};

// corvid-collect --area over the simulator serving this world; the store read back for coverage.
RealRun collectReal(const QString& program, const std::shared_ptr<const mapsim::World>& world, const QString& area,
                    const QString& query, const std::set<int>& truthInside)
{
    RealRun r;
    httplib::Server http;
    http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    mapsim::ServiceOptions options;
    options.page = mapsim::PageKind::Today;
    options.world = world;
    const int port = http.bind_to_any_port("127.0.0.1");
    const mapsim::Service service(http, port, options);
    std::thread listener([&] { http.listen_after_bind(); });
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("libs"));
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"), dir.filePath(QStringLiteral("libs/jqlite")));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVID_MAP_URL"), service.mapUrl());
    env.insert(QStringLiteral("CORVID_SEARCH_MATCH"), service.searchMatch());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, {QStringLiteral("--area"), area, query, QStringLiteral("--delay"), QStringLiteral("0"),
                            QStringLiteral("--parallel"), QString::number(r.mapPages), QStringLiteral("--quiet"),
                            QStringLiteral("--db"), dir.filePath(QStringLiteral("area.db"))});
    qint64 peak = 0;
    if (process.waitForStarted(10000))
        while (!process.waitForFinished(100))
            peak = qMax(peak, treeRss(process.processId()));
    r.summary = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    r.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    r.why = QString::fromUtf8(process.readAllStandardError()).right(400);
    r.pages = r.summary.section(QStringLiteral("pages "), 1).section(QLatin1Char(','), 0, 0).toInt();
    r.peakMb = peak / 1048576.0;
    // Coverage from the service's side: the places its replies to the program held.
    std::set<int> found;
    const std::map<std::string, int> asked = service.viewportRefetches();
    for (const auto& [where, n] : asked) {
        const QString key = QString::fromStdString(where);
        const QStringList box = key.section(QLatin1Char(' '), 1).section(QLatin1Char('@'), 0, 0).split(QLatin1Char(','));
        const int offset = key.section(QLatin1Char('@'), 1).toInt();
        const auto places = world->search(query, {box.value(0).toDouble(), box.value(1).toDouble(), box.value(2).toDouble(),
                                                  box.value(3).toDouble()}, areaSweep::kCap);
        for (int i = offset; i < std::min<int>(offset + areaSweep::kPageSize, int(places.size())); ++i)
            if (truthInside.count(places[size_t(i)]->id))
                found.insert(places[size_t(i)]->id);
    }
    r.coverage = truthInside.empty() ? 1.0 : double(found.size()) / double(truthInside.size());
    http.stop();
    listener.join();
    return r;
}

struct WorldCase
{
    const char* name;
    mapsim::WorldShape shape;
    int places;
    quint64 seed;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char* name, const QString& fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const QStringList size = option("--viewport", QStringLiteral("1280x900")).split(QLatin1Char('x'));
    const QSize viewport(size.value(0).toInt(), size.value(1).toInt());
    areaSweep::Settings settings;
    settings.splitAt = option("--split-at", QString::number(settings.splitAt)).toDouble();
    const QString json = option("--json", QString());
    const QString program = option("--collect", QString());
    const int minCell = areaCells::kDefaultMinCell;

    // About 15 x 15 km around Athens.
    const Box area{37.90, 23.65, 38.035, 23.82};
    const mapsim::GeoBox worldArea{area.minLat, area.minLng, area.maxLat, area.maxLng};
    const QString query = QStringLiteral("cafe");
    const WorldCase worlds[] = {{"city", mapsim::WorldShape::City, 7000, 11},
                                {"centres", mapsim::WorldShape::Centres, 7000, 12},
                                {"uniform", mapsim::WorldShape::Uniform, 6500, 13}};

    std::printf("area %.1f x %.1f km, viewport %dx%d, query \"%s\", min cell %d m\n", area.widthMetres() / 1000,
                area.heightMetres() / 1000, viewport.width(), viewport.height(), qPrintable(query), minCell);
    std::printf("%-8s %6s | %-22s | %-26s | %-22s | %-30s\n", "world", "places", "one search", "best uniform grid",
                "1 km grid", "adaptive sweep");
    QJsonArray rows;
    bool allHold = true;
    for (const WorldCase& w : worlds) {
        const auto shared = std::make_shared<const mapsim::World>(w.places, w.seed, worldArea, w.shape);
        const mapsim::World& world = *shared;
        std::set<int> inside;
        for (const auto* p : world.truth(query))
            if (worldArea.contains(p->lat, p->lng))
                inside.insert(p->id);
        const Outcome one = sweep(world, query, Grid::uniform(area, int(std::max(area.widthMetres(), area.heightMetres())) + 1),
                                  viewport, settings, inside);
        // The largest square that still reaches 99%, from large to small in steps of 2%.
        Outcome best;
        int bestCell = 0;
        for (double m = 8000; m >= 100; m *= 0.98) {
            const Outcome o = sweep(world, query, Grid::uniform(area, int(m)), viewport, settings, inside);
            if (o.coverage >= 0.99) {
                best = o;
                bestCell = int(m);
                break;
            }
        }
        const Outcome km = sweep(world, query, Grid::uniform(area, 1000), viewport, settings, inside);
        const Outcome adaptive = sweep(world, query, Grid::adaptive(area, minCell), viewport, settings, inside);
        const double vsBest = bestCell ? double(adaptive.pages) / best.pages : 0;
        const bool holds = adaptive.coverage >= 0.99 && (!bestCell || vsBest <= (QLatin1String(w.name) == QLatin1String("city") ? 0.9 : 1.5)) &&
                           (km.coverage < 0.99 || adaptive.pages < km.pages);
        allHold = allHold && holds;
        std::printf("%-8s %6zu | %3d places, %d pages    | %4d m: %4d pages, %5.1f%% | %4d pages, %5.1f%%    | %4d pages, %5.1f%%, %.2fx best %s\n",
                    w.name, inside.size(), one.found, one.pages, bestCell, best.pages, best.coverage * 100, km.pages,
                    km.coverage * 100, adaptive.pages, adaptive.coverage * 100, vsBest, holds ? "ok" : "MISSED");
        std::printf("%-8s %6s   listings per result page (floor 20): best grid %.1f, 1 km %.1f, adaptive %.1f; adaptive "
                    "cells %d, searches %d, splits %d\n",
                    "", "", best.pages ? double(best.found) / best.pages : 0, km.pages ? double(km.found) / km.pages : 0,
                    adaptive.pages ? double(adaptive.found) / adaptive.pages : 0, adaptive.cells, adaptive.searches,
                    adaptive.splits);
        QJsonObject row;
        row[QStringLiteral("world")] = QLatin1String(w.name);
        row[QStringLiteral("places_inside")] = int(inside.size());
        row[QStringLiteral("one_search_places")] = one.found;
        row[QStringLiteral("best_cell_m")] = bestCell;
        row[QStringLiteral("best_pages")] = best.pages;
        row[QStringLiteral("best_coverage")] = best.coverage;
        row[QStringLiteral("km_pages")] = km.pages;
        row[QStringLiteral("km_coverage")] = km.coverage;
        row[QStringLiteral("adaptive_pages")] = adaptive.pages;
        row[QStringLiteral("adaptive_coverage")] = adaptive.coverage;
        row[QStringLiteral("adaptive_per_page")] = adaptive.pages ? double(adaptive.found) / adaptive.pages : 0;
        if (!program.isEmpty() && QLatin1String(w.name) == QLatin1String("city")) {
            const QString areaText = QStringLiteral("%1,%2,%3,%4").arg(area.minLat).arg(area.minLng).arg(area.maxLat).arg(area.maxLng);
            const RealRun real = collectReal(program, shared, areaText, query, inside);
            if (real.ok)
                std::printf("%-8s %6s   the program itself (corvid-collect --area, %d map pages): %d pages, %.1f%%, peak "
                            "%.0f MB, %.0f MB per map page\n         %6s   %s\n",
                            "", "", real.mapPages, real.pages, real.coverage * 100, real.peakMb, real.peakMb / real.mapPages,
                            "", qPrintable(real.summary));
            else
                std::printf("%-8s %6s   the program itself FAILED: %s\n", "", "", qPrintable(real.why));
            allHold = allHold && real.ok && real.coverage >= 0.99;
            row[QStringLiteral("program_pages")] = real.pages;
            row[QStringLiteral("program_coverage")] = real.coverage;
            row[QStringLiteral("program_peak_mb")] = real.peakMb;
            row[QStringLiteral("program_mb_per_map_page")] = real.peakMb / real.mapPages;
        }
        rows.append(row);
    }
    if (!json.isEmpty()) {
        QFile f(json);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(QJsonObject{{QStringLiteral("worlds"), rows}}).toJson());
    }
    return allHold ? 0 : 1;
}
