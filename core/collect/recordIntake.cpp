#include "core/collect/recordIntake.h"

#include "core/base/MyFunction.h"
#include "core/collect/gridDuplicateIndex.h"
#include "core/store/recordGridModel.h"

#include <QCoreApplication>

std::optional<QString> filterRefusal(const IntakeView& choices, const QString& title, const QString& phone,
                                     const QString& website)
{
    if (choices.refuseWithoutPhone && phone.isEmpty())
        return QCoreApplication::translate("Collect", "过滤没有电话的数据：") + title;
    if (choices.refuseWithoutWebsite && website.isEmpty())
        return QCoreApplication::translate("Collect", "过滤没有网址的数据：") + title;
    // Under the website rule a listing without one could never be told apart from another.
    if (choices.rule == DedupeRule::SameWebsite && website.isEmpty())
        return QString();
    return std::nullopt;
}

RecordIntake::RecordIntake(RecordGridModel& grid, const GridDuplicateIndex& index, DBconn& store, int& shownRowCount,
                           QObject* parent)
    : QObject(parent)
    , m_grid(grid)
    , m_index(index)
    , m_store(store)
    , m_shownRowCount(shownRowCount)
{
}

bool RecordIntake::addRowToTable(IntakeView& view, const QString& title, const QString& pMobile, const QString& website,
                                 const QString& address, const QString& xlabel, const PlaceExtras& extras)
{
    const QString t = MyFunction::trimControls(title);
    const QString phone = MyFunction::trimControls(pMobile);
    const QString a = MyFunction::trimControls(address);
    const QString site = MyFunction::trimControls(website);

    if (const auto refusal = filterRefusal(view, t, phone, site)) {
        if (!refusal->isEmpty())
            view.statusText = *refusal;
        return false;
    }
    int counter = view.counterText.isEmpty() ? 0 : view.counterText.toInt();

    // The grid always holds at least one data row, so the duplicate test always runs.
    if (view.rule == DedupeRule::SameWebsite) {
        if (m_index.hasWebsite(site)) {
            view.statusText = QCoreApplication::translate("Collect", "去重：") + t;
            return false;
        }
    } else if (m_index.hasTitleAndAddress(t, a)) {
        view.statusText = QCoreApplication::translate("Collect", "去重：") + t;
        return false;
    }

    // The store keeps the title and address as handed in; it applies the rule once more against all it holds,
    // including records the grid does not show (beyond the restored rows, or told apart by an apostrophe), and
    // refuses a place it holds under another title or website.
    if (!m_store.addRow(title, phone, site, address, xlabel, view.rule, extras)) {
        view.statusText = QCoreApplication::translate("Collect", "去重：") + t;
        return false;
    }
    if (m_shownRowCount == 1000 || m_shownRowCount == 3000)
        counter = m_store.getTotalCountDitudata();

    ++m_shownRowCount;
    if (m_grid.gridRowCount() <= m_shownRowCount)
        m_grid.appendGridRow();
    m_grid.setRow(m_shownRowCount, {QString::number(m_shownRowCount), t, xlabel, phone, site, a}, extras);
    view.counterText = QString::number(counter + 1);
    return true;
}

bool RecordIntake::addRowToTable(const QString& title, const QString& pMobile, const QString& website,
                                 const QString& address, const QString& xlabel, const PlaceExtras& extras)
{
    IntakeView view = m_choices;
    view.counterText = m_counterText;
    const bool kept = addRowToTable(view, title, pMobile, website, address, xlabel, extras);
    setCounterText(view.counterText);
    // Only a refusal writes a status line; a kept listing leaves the line as it was.
    if (!view.statusText.isEmpty())
        Q_EMIT statusChanged(view.statusText);
    return kept;
}

std::function<void(const PlaceRecord&)> RecordIntake::listingIntake()
{
    return [this](const PlaceRecord& r) { addRowToTable(r.title, r.phone, r.website, r.address, r.label, r.extras); };
}

void RecordIntake::setChoices(bool refuseWithoutPhone, bool refuseWithoutWebsite, DedupeRule rule)
{
    m_choices.refuseWithoutPhone = refuseWithoutPhone;
    m_choices.refuseWithoutWebsite = refuseWithoutWebsite;
    m_choices.rule = rule;
}

void RecordIntake::setCounterText(const QString& text)
{
    if (text == m_counterText)
        return;
    m_counterText = text;
    Q_EMIT counterChanged(text);
}
