// corvid-collect --details and --details-only: the place replies of stored listings.
#include "app/collect/collectRun.h"

#include "app/collect/interrupts.h"
#include "app/collect/progress.h"
#include "core/base/Browser.h"
#include "core/batch/batchRun.h"
#include "core/collect/detailsFetcher.h"
#include "core/collect/mapService.h"
#include "core/collect/placeReply.h"
#include "core/store/DBconn.h"
#include "core/store/batchQueries.h"
#include "gui/browser/BrowserRuntime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

namespace {

// The batch profile's cookies for the map host (the consent choice among them). The profile's cookie store does
// not hand out what an earlier run kept, so the map page is opened once, as a search would, the consent wall
// answered with --consent's choice when it comes, and the cookies read from the page it ends on.
QByteArray mapPageCookies(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, const QUrl& placeUrl)
{
    Browser* page = nullptr;
    MapPages pages = openMapPages(options, paths, proxy, 1, [&](Browser& browser, const BatchPage::Settings&) { page = &browser; });
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    int walls = 0;
    QObject::connect(page, &Browser::loadEnded, &loop, [&](const QUrl& url, bool) {
        if (url == QUrl(QStringLiteral("about:blank")))
            return;
        if (url.host().startsWith(QLatin1String("consent."), Qt::CaseInsensitive) && ++walls < 3) {
            page->evaluateScript(BatchPage::consentScript(options.consent), [](const QVariant&) {});
            return;
        }
        // The page's own cookies are read right after its load ends.
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
    });
    deadline.start(30000);
    page->loadUrl(QUrl(mapService::mapPageUrl()));
    loop.exec();
    const QByteArray header = page->cookieHeader(placeUrl);
    pages.close();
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
    const QByteArray cookies = mapPageCookies(options, paths, proxy, QUrl(placeReply::placeUrl(mapPage, dataIds.constFirst())));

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
