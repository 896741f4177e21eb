#include "core/Domain.h"

#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "core/collect/dituGoogle.h"
#include "core/collect/gridDuplicateIndex.h"
#include "core/collect/recordIntake.h"
#include "core/store/recordGridModel.h"

#include <QDir>

namespace {
constexpr int kRestoredRows = 5000;
}

Domain::Domain(AppState& state, const Paths& paths, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_paths(paths)
    , m_dbconn(paths.database())
    , m_grid(std::make_unique<RecordGridModel>())
    , m_index(std::make_unique<GridDuplicateIndex>(*m_grid))
    , m_intake(std::make_unique<RecordIntake>(*m_grid, *m_index, m_dbconn, state.shownRowCount))
    , m_tobjGoogle(new TOBJGoogle(
          [this](const PlaceRecord& r) { addRowToTable(r.title, r.phone, r.website, r.address, r.label); }, this))
{
}

Domain::~Domain()
{
    m_tobjGoogle->shutdown();
}

bool Domain::openStore(QString& failure)
{
    if (m_storeReady)
        return true;
    try {
        m_dbconn.initDB();
        m_grid->clear();
        m_state.shownRowCount = 0;
        m_dbconn.recoverData(0, kRestoredRows, *m_grid, m_state.shownRowCount);
        setCounterText(QString::number(m_dbconn.getTotalCountDitudata()));
        m_storeReady = true;
    } catch (const StoreError& e) {
        failure = QStringLiteral("无法打开数据文件：") + QDir::toNativeSeparators(m_paths.database()) +
                  QLatin1Char('\n') + e.message();
    }
    return m_storeReady;
}

void Domain::clearData()
{
    m_grid->clear();
    m_state.shownRowCount = 0;
    setCounterText(QStringLiteral("0"));
    m_dbconn.clearData();
}

void Domain::setIntakeChoices(bool refuseWithoutPhone, bool refuseWithoutWebsite, DedupeRule rule)
{
    m_refuseWithoutPhone = refuseWithoutPhone;
    m_refuseWithoutWebsite = refuseWithoutWebsite;
    m_rule = rule;
}

bool Domain::addRowToTable(const QString& title, const QString& pMobile, const QString& website,
                           const QString& address, const QString& xlabel)
{
    IntakeView view;
    view.refuseWithoutPhone = m_refuseWithoutPhone;
    view.refuseWithoutWebsite = m_refuseWithoutWebsite;
    view.rule = m_rule;
    view.counterText = m_counterText;
    const bool kept = m_intake->addRowToTable(view, title, pMobile, website, address, xlabel);
    setCounterText(view.counterText);
    // Intake writes a status line only when it refuses a listing; a kept one leaves the line as it was.
    if (!view.statusText.isEmpty())
        Q_EMIT statusChanged(view.statusText);
    return kept;
}

void Domain::setCounterText(const QString& text)
{
    if (text == m_counterText)
        return;
    m_counterText = text;
    Q_EMIT counterChanged(text);
}
