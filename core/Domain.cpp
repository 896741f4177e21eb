/*
 * Builds the collection pieces in the order they depend on one another: store location, record
 * store, grid, duplicate index over the grid, intake over grid, index and store, and the fetch
 * coordinator feeding intake's reply intake. Place addresses the coordinator reports go to a
 * DetailsFetcher, which stores each place's details under its data id. openStore restores the grid
 * and counter once, clearData empties all three, and the destructor stops the fetchers.
 */
#include "core/Domain.h"

#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "core/collect/dituGoogle.h"
#include "core/collect/gridDuplicateIndex.h"
#include "core/collect/recordIntake.h"
#include "core/collect/detailsFetcher.h"
#include "core/collect/placeReply.h"
#include "core/store/recordGridModel.h"
#include "core/store/storeLocation.h"

#include <QCoreApplication>
#include <QDir>

namespace {
constexpr int kRestoredRows = 5000;
}

// Members are built in the header's declaration order, which puts each after the ones it takes by
// reference.
Domain::Domain(AppState& state, const Paths& paths, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_paths(paths)
    , m_location(storeLocation::configured(paths))
    , m_dbconn(m_location)
    , m_grid(std::make_unique<RecordGridModel>())
    , m_index(std::make_unique<GridDuplicateIndex>(*m_grid))
    , m_intake(std::make_unique<RecordIntake>(*m_grid, *m_index, m_dbconn, state.shownRowCount))
    , m_tobjGoogle(new TOBJGoogle(m_intake->replyIntake(), this))
{
    // A place the user opens in the collector gets its details stored for its listing.
    DetailsFetcher::Settings settings;
    // At most two place details are fetched at once.
    settings.parallel = 2;
    m_details = new DetailsFetcher(
        [this](const QString& dataId, const PlaceDetails& details) { m_dbconn.storeDetails(dataId, details); },
        settings, this);
    m_tobjGoogle->setPlaceFetch([this](const QString& url, const FetchProxy& proxy, const QByteArray& cookies) {
        // Addresses yielding no data id are ignored.
        const QString dataId = placeReply::dataIdOfPlaceUrl(url);
        if (!dataId.isEmpty())
            m_details->fetch(dataId, url, cookies, proxy);
    });
}

Domain::~Domain()
{
    // This runs before any member is destroyed, so fetches stop while intake, grid and store still
    // exist.
    m_tobjGoogle->shutdown();
    m_details->stop();
}

bool Domain::openStore(QString& failure)
{
    // Success is remembered; a failed call leaves the flag false, so the next call tries again.
    if (m_storeReady)
        return true;
    try {
        m_dbconn.initDB();
        // Clearing first makes a retry after a failed attempt start from an empty grid.
        m_grid->clear();
        m_state.shownRowCount = 0;
        m_dbconn.recoverData(0, kRestoredRows, *m_grid, m_state.shownRowCount);
        // The counter shows the store's whole total, which can exceed the kRestoredRows records
        // restored into the grid.
        m_intake->setCounterText(QString::number(m_dbconn.getTotalCountDitudata()));
        m_storeReady = true;
    } catch (const StoreError& e) {
        // A team server is named without its password; the error texts of the store never carry it.
        failure = (m_dbconn.isServer() ? QCoreApplication::translate("Domain", "无法连接数据服务器：")
                                       : QCoreApplication::translate("Domain", "无法打开数据文件：")) +
                  storeLocation::forDisplay(m_location) + QLatin1Char('\n') + e.message();
    }
    return m_storeReady;
}

void Domain::clearData()
{
    m_grid->clear();
    m_state.shownRowCount = 0;
    // The grid and counter are emptied before the store.
    m_intake->setCounterText(QStringLiteral("0"));
    m_dbconn.clearData();
}
