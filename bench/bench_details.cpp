// Place details of stored places from the simulated service, each place reply answered after 100 ms:
//  - 1000 places with the default 4 fetches at once, timed whole (fetch, parse and store);
//  - one fetch at a time over an evenly spread sample of the same places, its rate compared;
//  - the parse of one real-sized place reply (about 180 kB) against simdjson's bare parse of the same body.
#include "core/collect/detailsFetcher.h"
#include "core/collect/placeReply.h"
#include "core/store/DBconn.h"
#include "mapsimData.h"
#include "mapsimService.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <simdjson.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

constexpr int kPlaces = 1000;
constexpr int kSample = 100;
constexpr int kDelayMs = 100;

QString g_mapUrl;
QStringList g_dataIds;

QString dataIdOf(int i)
{
    return QStringLiteral("0x14a1bd3f%1:0x8e3c1b2a%2").arg(i, 6, 16, QLatin1Char('0')).arg(i * 7919, 8, 16, QLatin1Char('0'));
}

// Fetches the details of these places into a fresh store with `parallel` at once; answers the seconds taken and
// how many replies ended (stored or failed).
double fetchAll(const QStringList& dataIds, int parallel, int& ended)
{
    QTemporaryDir dir;
    DBconn store(dir.filePath(QStringLiteral("dwz.db")));
    store.initDB();
    for (int i = 0; i < dataIds.size(); ++i) {
        PlaceExtras extras;
        extras.dataId = dataIds.at(i);
        store.addRow(QStringLiteral("Place %1").arg(i), QString(), QStringLiteral("http://site%1.example").arg(i),
                     QStringLiteral("%1 Main St").arg(i), QStringLiteral("Bakery"), DedupeRule::SameTitleAndAddress,
                     extras);
    }
    DetailsFetcher::Settings settings;
    settings.parallel = parallel;
    DetailsFetcher fetcher([&](const QString& id, const PlaceDetails& d) { store.storeDetails(id, d); }, settings);
    QEventLoop loop;
    QObject::connect(&fetcher, &DetailsFetcher::drained, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    for (const QString& id : store.detailsPending())
        fetcher.fetch(id, placeReply::placeUrl(g_mapUrl, id), QByteArray());
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    ended = fetcher.stored() + fetcher.failed();
    return seconds;
}

void BM_detailsFourAtOnce(benchmark::State& state)
{
    for (auto _ : state) {
        int ended = 0;
        const double seconds = fetchAll(g_dataIds, 4, ended);
        state.SetIterationTime(seconds);
        state.counters["places"] = ended;
        state.counters["replies_per_second"] = ended / seconds;
    }
}

void BM_detailsOneAtATimeSample(benchmark::State& state)
{
    QStringList sample;
    for (int i = 0; i < kSample; ++i)
        sample << g_dataIds.at(i * (kPlaces / kSample));
    for (auto _ : state) {
        int ended = 0;
        const double seconds = fetchAll(sample, 1, ended);
        state.SetIterationTime(seconds);
        state.counters["places"] = ended;
        state.counters["replies_per_second"] = ended / seconds;
    }
}

const QByteArray& bigReply()
{
    static const QByteArray body = mapsim::placeReplyFor(dataIdOf(7), 210000) /* about 180 kB */;
    return body;
}

void BM_parsePlaceReply(benchmark::State& state)
{
    for (auto _ : state) {
        const auto details = placeReply::parse(bigReply());
        benchmark::DoNotOptimize(details->values.size());
    }
    state.counters["reply_bytes"] = bigReply().size();
}

void BM_parsePlaceReplyBareSimdjson(benchmark::State& state)
{
    simdjson::dom::parser parser;
    const std::string_view body(bigReply().constData(), static_cast<size_t>(bigReply().size()));
    for (auto _ : state) {
        const simdjson::padded_string json(body.substr(body.find('\n') + 1));
        simdjson::dom::element root;
        benchmark::DoNotOptimize(parser.parse(json).get(root));
    }
    state.counters["reply_bytes"] = bigReply().size();
}

BENCHMARK(BM_detailsFourAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_detailsOneAtATimeSample)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parsePlaceReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_parsePlaceReplyBareSimdjson)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    const int port = server.bind_to_any_port("127.0.0.1");
    mapsim::ServiceOptions options;
    options.placeDelayMs = kDelayMs;
    mapsim::Service service(server, port, options);
    std::thread listening([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_mapUrl = service.mapUrl();
    for (int i = 0; i < kPlaces; ++i)
        g_dataIds << dataIdOf(i);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.stop();
    listening.join();
    return 0;
}
