// The simulated map service: a map page whose searches and page turns ask this server for search replies,
// and a farm of company websites that the listings point at. For the demo and the end-to-end tests.
//
//   corvid-mapsim [--port N] [--page classic|today] [--form classic|bare|newer] [--total N]
//                 [--reply-delay MIN-MAX] [--no-consent-wall] [--check-after N --check-for S]
//
// --page today serves today's map page on maps.localhost:PORT: a results feed that loads the next 20 places
// when scrolled to its end (at most 120 a search) and ends with a text, the consent wall on
// consent.localhost:PORT for a browser without the SOCS cookie (--no-consent-wall leaves it out), and, with
// --check-after N, the traffic check after N answers for S seconds (map pages redirected to /sorry/index,
// /search answered 429). --reply-delay answers every search after a random time from MIN to MAX
// milliseconds, as the real service takes its time.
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
