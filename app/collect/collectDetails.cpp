// corvid-collect --details and --details-only: the place replies of stored listings.
#include "app/collect/collectRun.h"

#include "app/collect/interrupts.h"
#include "app/collect/progress.h"
#include "core/batch/batchRun.h"
#include "core/collect/detailsFetcher.h"
#include "core/collect/mapService.h"
#include "core/collect/placeReply.h"
#include "core/store/DBconn.h"
#include "core/store/batchQueries.h"
#include "gui/browser/BrowserRuntime.h"
#include "gui/browser/profileCookies.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

namespace {

// The batch profile's cookies for the map host (the consent choice among them). The store reports the cookies a
// persistent profile kept only once asked, through its signals: they are waited for briefly.
QByteArray profileCookies(const Paths& paths, const QString& url)
{
    BrowserRuntime runtime(paths, QStringLiteral("batch"));
    ProfileCookies* cookies = ProfileCookies::of(runtime.collectorProfile());
    cookies->reload();
    QElapsedTimer waited;
    waited.start();
    QByteArray header;
    while (waited.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        header = cookies->headerFor(QUrl(url));
        if (header.contains("SOCS=") && waited.elapsed() > 300)
            break;
    }
    return header;
}

} // namespace

int runDetailsPass(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                   BatchQueryStore& queryStates, Interrupts& interrupts, Progress&, DetailsStats& stats)
{
    std::optional<QList<qint64>> among;
    if (!options.detailsOnly)
        among = queryStates.recordIds(options.queries);
    const QStringList dataIds = store.detailsPending(among);
    if (dataIds.isEmpty())
        return 0;
    const QString mapPage = mapService::mapPageUrl();
    const QByteArray cookies = profileCookies(paths, placeReply::placeUrl(mapPage, dataIds.constFirst()));

    DetailsFetcher::Settings settings;
    settings.proxy = proxy;
    settings.parallel = options.detailsParallel;
    settings.delayMs = options.delayMs;
    QString storeFailure;
    DetailsFetcher fetcher(
        [&](const QString& dataId, const PlaceDetails& details) {
            try {
                store.storeDetails(dataId, details);
            } catch (const StoreError& e) {
                storeFailure = e.message();
                throw std::runtime_error(e.message().toStdString());
            }
        },
        settings);
    QObject::connect(&fetcher, &DetailsFetcher::placeDone, &fetcher,
                     [&](const QString& dataId, bool stored, const QString& reason) {
                         if (stored)
                             stats.fetched.insert(dataId);
                         else
                             printErr(QStringLiteral("details of %1 failed: %2").arg(dataId, reason));
                     });
    QObject::connect(&fetcher, &DetailsFetcher::drained, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The service's traffic check is never pressed with more requests: the pass stops, and the places left stay
    // without details for a later --details-only.
    QString check;
    QObject::connect(&fetcher, &DetailsFetcher::trafficCheck, &fetcher, [&](const QString& reason) {
        if (!check.isEmpty())
            return;
        check = reason;
        fetcher.stop(0);
        QCoreApplication::quit();
    });
    interrupts.setHandler([&] { fetcher.stop(0); QCoreApplication::quit(); });
    for (const QString& dataId : dataIds)
        fetcher.fetch(dataId, placeReply::placeUrl(mapPage, dataId), cookies);
    QCoreApplication::exec();
    interrupts.setHandler({});
    fetcher.stop();
    stats.stored += fetcher.stored();
    stats.failed += fetcher.failed();
    if (interrupts.interrupted())
        return kExitInterrupted;
    if (!check.isEmpty()) {
        printErr(QStringLiteral("corvid-collect: the details pass stopped at the map service's traffic check (%1); "
                                "run --details-only later for the places left")
                     .arg(check));
        return kExitTrafficCheck;
    }
    if (!storeFailure.isEmpty()) {
        printErr(QStringLiteral("corvid-collect: the record store failed while storing details: %1").arg(storeFailure));
        return kExitFailed;
    }
    return 0;
}
