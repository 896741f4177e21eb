// The simulated map service: a map page whose searches and page turns ask this server for search replies,
// and a farm of company websites that the listings point at. For the demo and the end-to-end tests.
//
//   corvid-mapsim [--port N] [--page classic|today] [--form classic|bare|newer] [--total N]
//                 [--reply-delay MIN-MAX] [--no-consent-wall] [--check-after N --check-for S]
//                 [--world N --world-seed S --world-area MINLAT,MINLNG,MAXLAT,MAXLNG --world-shape city|centres|uniform]
//
// --page today serves today's map page on maps.localhost:PORT: a results feed that loads the next 20 places
// when scrolled to its end (at most 120 a search) and ends with a text, the consent wall on
// consent.localhost:PORT for a browser without the SOCS cookie (--no-consent-wall leaves it out), and, with
// --check-after N, the traffic check after N answers for S seconds (map pages redirected to /sorry/index,
// /search answered 429). --reply-delay answers every search after a random time from MIN to MAX
// milliseconds, as the real service takes its time. --world makes a world of N places over the area (categories
// cafe, dentist, bakery, pharmacy, florist, lawyer): today's page then answers each search with the places of its
// category inside the viewport that its pb carries (the page reads its place and zoom from /maps/@lat,lng,zoomz),
// best first, at most 120; /test-only/truth?q=… answers every place of the category, for tests and benchmarks.
#include "mapsimService.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    auto option = [&](const char* name, const QString& fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const int port = option("--port", QStringLiteral("0")).toInt();
    mapsim::ServiceOptions options;
    options.page = mapsim::pageFromName(option("--page", QStringLiteral("classic")));
    options.form = mapsim::formFromName(option("--form", QStringLiteral("classic")));
    options.total = option("--total", QStringLiteral("97")).toInt();
    const QStringList delay = option("--reply-delay", QStringLiteral("0-0")).split(QLatin1Char('-'));
    options.delayMinMs = delay.value(0).toInt();
    options.delayMaxMs = qMax(options.delayMinMs, delay.value(1, delay.value(0)).toInt());
    options.consentWall = !args.contains(QStringLiteral("--no-consent-wall"));
    options.checkAfter = option("--check-after", QStringLiteral("0")).toInt();
    options.checkForSeconds = option("--check-for", QStringLiteral("60")).toInt();
    if (args.contains(QStringLiteral("--world"))) {
        const QStringList a = option("--world-area", QStringLiteral("37.90,23.65,38.035,23.82")).split(QLatin1Char(','));
        const mapsim::GeoBox area{a.value(0).toDouble(), a.value(1).toDouble(), a.value(2).toDouble(), a.value(3).toDouble()};
        if (a.size() != 4 || area.minLat >= area.maxLat || area.minLng >= area.maxLng) {
            std::fprintf(stderr, "corvid-mapsim: --world-area takes MINLAT,MINLNG,MAXLAT,MAXLNG\n");
            return 2;
        }
        options.world = std::make_shared<const mapsim::World>(
            option("--world", QStringLiteral("7000")).toInt(), option("--world-seed", QStringLiteral("1")).toULongLong(),
            area, mapsim::worldShapeFromName(option("--world-shape", QStringLiteral("city"))));
    }

    httplib::Server server;
    // Browsers keep connections open and every kept connection holds a worker: room for several map pages.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                               : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "corvid-mapsim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    const mapsim::Service service(server, bound, options);
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::printf("%d %s %s%s [%s]\n", res.status, req.method.c_str(), req.get_header_value("Host").c_str(),
                    req.target.c_str(), req.get_header_value("User-Agent").substr(0, 24).c_str());
        std::fflush(stdout);
    });
    std::printf("corvid-mapsim listening on 127.0.0.1:%d (map page %s, search match %s)\n", bound,
                qPrintable(service.mapUrl()), qPrintable(service.searchMatch()));
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
