// The simulated map service: a map page whose searches and page turns ask this server for search replies,
// and a farm of company websites that the listings point at. For the demo and the end-to-end tests.
//
//   corvid-mapsim [--port N] [--form classic|bare|newer] [--total N] [--reply-delay MIN-MAX]
//
// --reply-delay answers every search after a random time from MIN to MAX milliseconds, as the real service
// takes its time.
#include "mapsimData.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    auto option = [&](const char* name, const QString& fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const int port = option("--port", QStringLiteral("0")).toInt();
    const mapsim::ReplyForm form = mapsim::formFromName(option("--form", QStringLiteral("classic")));
    const int total = option("--total", QStringLiteral("97")).toInt();
    const QStringList delay = option("--reply-delay", QStringLiteral("0-0")).split(QLatin1Char('-'));
    const int delayMin = delay.value(0).toInt();
    const int delayMax = qMax(delayMin, delay.value(1, delay.value(0)).toInt());

    httplib::Server server;
    // Browsers keep connections open and every kept connection holds a worker: room for several map pages.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                               : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "corvid-mapsim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(bound);

    server.Get("/maps", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(mapsim::mapPage().toStdString(), "text/html; charset=utf-8");
    });
    server.Get("/search", [&](const httplib::Request& req, httplib::Response& res) {
        const QString q = QString::fromStdString(req.get_param_value("q"));
        const int start = QString::fromStdString(req.get_param_value("start")).toInt();
        if (delayMax > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(
                delayMin + static_cast<int>(QRandomGenerator::global()->bounded(delayMax - delayMin + 1))));
        const auto all = mapsim::listingsFor(q, base, total);
        res.set_content(mapsim::reply(all, start, mapsim::kPageSize, form).toStdString(),
                        "application/json; charset=UTF-8");
    });
    server.Get(R"(/site/(\d+)/?)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(mapsim::sitePage(std::stoi(req.matches[1]), base, false).toStdString(), "text/html; charset=utf-8");
    });
    server.Get(R"(/site/(\d+)/contact)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(mapsim::sitePage(std::stoi(req.matches[1]), base, true).toStdString(), "text/html; charset=utf-8");
    });

    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::printf("%d %s %s [%s]\n", res.status, req.method.c_str(), req.target.c_str(),
                    req.get_header_value("User-Agent").substr(0, 24).c_str());
        std::fflush(stdout);
    });
    std::printf("corvid-mapsim listening on %s (map page %s/maps)\n", qPrintable(base), qPrintable(base));
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
