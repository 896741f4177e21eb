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

std::optional<QString> RecordIntake::gridRefusal(const IntakeView& view, const QString& t, const QString& phone,
                                                 const QString& site, const QString& a) const
{
    if (const auto refusal = filterRefusal(view, t, phone, site))
        return refusal;
    // The grid always holds at least one data row, so the duplicate test always runs.
    if (view.rule == DedupeRule::SameWebsite ? m_index.hasWebsite(site) : m_index.hasTitleAndAddress(t, a))
        return QCoreApplication::translate("Collect", "去重：") + t;
    return std::nullopt;
}

void RecordIntake::show(IntakeView& view, const QString& t, const QString& xlabel, const QString& phone,
                        const QString& site, const QString& a, const PlaceExtras& extras)
{
    int counter = view.counterText.isEmpty() ? 0 : view.counterText.toInt();
    if (m_shownRowCount == 1000 || m_shownRowCount == 3000)
        counter = m_store.getTotalCountDitudata();

    ++m_shownRowCount;
    if (m_grid.gridRowCount() <= m_shownRowCount)
        m_grid.appendGridRow();
    m_grid.setRow(m_shownRowCount, {QString::number(m_shownRowCount), t, xlabel, phone, site, a}, extras);
    view.counterText = QString::number(counter + 1);
}

bool RecordIntake::addRowToTable(IntakeView& view, const QString& title, const QString& pMobile, const QString& website,
                                 const QString& address, const QString& xlabel, const PlaceExtras& extras)
{
    const QString t = MyFunction::trimControls(title);
    const QString phone = MyFunction::trimControls(pMobile);
    const QString a = MyFunction::trimControls(address);
    const QString site = MyFunction::trimControls(website);

    if (const auto refusal = gridRefusal(view, t, phone, site, a)) {
        if (!refusal->isEmpty())
            view.statusText = *refusal;
        return false;
    }
    // The store keeps the title and address as handed in; it applies the rule once more against all it holds,
    // including records the grid does not show (beyond the restored rows, or told apart by an apostrophe), and
    // refuses a place it holds under another title or website.
    if (!m_store.addRow(title, phone, site, address, xlabel, view.rule, extras)) {
        view.statusText = QCoreApplication::translate("Collect", "去重：") + t;
        return false;
    }
    show(view, t, xlabel, phone, site, a, extras);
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

int RecordIntake::takeReply(const std::vector<PlaceRecord>& listings)
{
    IntakeView view = m_choices;
    view.counterText = m_counterText;
    // Each listing's refusal (empty: none, or a quiet one) in reply order; the ones left go to the store together.
    struct Listing
    {
        QString t, phone, site, a;
        std::optional<QString> refusal;
    };
    std::vector<Listing> read;
    std::vector<ListingRow> rows;
    std::vector<size_t> rowOf; // the listing of each row
    read.reserve(listings.size());
    for (const PlaceRecord& r : listings) {
        Listing l{MyFunction::trimControls(r.title), MyFunction::trimControls(r.phone),
                  MyFunction::trimControls(r.website), MyFunction::trimControls(r.address), std::nullopt};
        l.refusal = gridRefusal(view, l.t, l.phone, l.site, l.a);
        if (!l.refusal) {
            rowOf.push_back(read.size());
            rows.push_back({r.title, l.phone, l.site, r.address, r.label, r.extras});
        }
        read.push_back(std::move(l));
    }
    // One commit for the reply: its rows are shown and counted only once the store holds them all. The store
    // tests each against all it holds and against the reply's earlier listings.
    std::vector<bool> stored;
    try {
        stored = rows.empty() ? std::vector<bool>{} : m_store.addReply(rows, view.rule);
    } catch (const StoreError& e) {
        Q_EMIT statusChanged(QCoreApplication::translate("Collect", "保存失败，本页%1条数据未保存：").arg(listings.size()) + e.message());
        throw;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (!stored[i])
            read[rowOf[i]].refusal = QCoreApplication::translate("Collect", "去重：") + read[rowOf[i]].t;
    int kept = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        const Listing& l = read[i];
        if (l.refusal) {
            if (!l.refusal->isEmpty())
                Q_EMIT statusChanged(*l.refusal);
            continue;
        }
        const PlaceRecord& r = listings[i];
        show(view, l.t, r.label, l.phone, l.site, l.a, r.extras);
        ++kept;
    }
    setCounterText(view.counterText);
    return kept;
}

ReplyIntake RecordIntake::replyIntake()
{
    return [this](const QString&, const std::vector<PlaceRecord>& listings) { takeReply(listings); };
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
