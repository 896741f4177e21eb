#pragma once

#include "core/collect/dituGoogle.h"
#include "core/collect/searchReply.h"
#include "core/store/DBconn.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class GridDuplicateIndex;
class RecordGridModel;

// The main window's choices and texts that intake reads and writes.
struct IntakeView
{
    bool refuseWithoutPhone = false;   // "不要没有电话的数据"
    bool refuseWithoutWebsite = false; // "不要没有网址的数据"
    DedupeRule rule = DedupeRule::SameTitleAndAddress;
    QString counterText; // the collected-record counter as shown
    QString statusText;  // the status line
};

// The user's filters, applied before any duplicate test to a listing's trimmed texts: the status line of a
// refusal (empty for a listing dropped without a word), or nothing when the listing passes them.
std::optional<QString> filterRefusal(const IntakeView& choices, const QString& title, const QString& phone,
                                     const QString& website);

// The gate between a parsed listing and the collected data: filters, the duplicate test against the grid,
// the store (which also refuses a place id it holds), the grid row and the counter. A store error propagates
// before the grid or the counter change.
class RecordIntake : public QObject
{
    Q_OBJECT
public:
    RecordIntake(RecordGridModel& grid, const GridDuplicateIndex& index, DBconn& store, int& shownRowCount,
                 QObject* parent = nullptr);

    // One listing under the given choices, counter and status line; answers whether the listing was kept
    // (taken to the store with the place's further values, and shown).
    bool addRowToTable(IntakeView& view, const QString& title, const QString& pMobile, const QString& website,
                       const QString& address, const QString& xlabel, const PlaceExtras& extras = {});
    // One listing under the user's current choices; the counter and any refusal come out as signals.
    bool addRowToTable(const QString& title, const QString& pMobile, const QString& website, const QString& address,
                       const QString& xlabel, const PlaceExtras& extras = {});
    // The listings of one search reply under the user's current choices, stored in one commit: the grid shows
    // them and the counter counts them once it succeeded. A failed commit stores none of them, shows none, says
    // so in the status line and propagates. Answers how many were kept.
    int takeReply(const std::vector<PlaceRecord>& listings);
    // What the collection coordinator hands every fetched reply to.
    ReplyIntake replyIntake();
    // One listing at a time, each in its own commit.
    std::function<void(const PlaceRecord&)> listingIntake();

    // The user's filter choices, from now on.
    void setChoices(bool refuseWithoutPhone, bool refuseWithoutWebsite, DedupeRule rule);
    QString counterText() const { return m_counterText; }
    void setCounterText(const QString& text);

Q_SIGNALS:
    // The collected-record counter as shown.
    void counterChanged(const QString& text);
    // A status line: a refused listing and why.
    void statusChanged(const QString& text);

private:
    // The filters' refusal, or the duplicate test's against the grid; nothing when the listing goes to the store.
    std::optional<QString> gridRefusal(const IntakeView& view, const QString& t, const QString& phone,
                                       const QString& site, const QString& a) const;
    // A stored listing onto the grid, and counted.
    void show(IntakeView& view, const QString& t, const QString& xlabel, const QString& phone, const QString& site,
              const QString& a, const PlaceExtras& extras);

    RecordGridModel& m_grid;
    const GridDuplicateIndex& m_index;
    DBconn& m_store;
    int& m_shownRowCount;
    IntakeView m_choices;
    QString m_counterText = QStringLiteral("0");
};
