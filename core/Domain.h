#pragma once

#include "core/store/DBlite.h"

#include <QObject>
#include <QString>

#include <memory>

class GridDuplicateIndex;
class RecordGridModel;
class RecordIntake;
class TOBJGoogle;
struct AppState;
struct Paths;

// What map collection works on, without a window: the record store, the grid's data with its duplicate
// index, intake and the coordinator of the fetches. The main window shows the grid, hands over the
// user's intake choices and shows what intake reports; a program without windows can use it alike.
class Domain : public QObject
{
    Q_OBJECT
public:
    Domain(AppState& state, const Paths& paths, QObject* parent = nullptr);
    // Running fetches hand listings to intake: they are stopped first.
    ~Domain() override;

    AppState& state() { return m_state; }
    const Paths& paths() const { return m_paths; }
    DBconn& dbconn() { return m_dbconn; }
    RecordGridModel& grid() { return *m_grid; }
    TOBJGoogle& tobjGoogle() { return *m_tobjGoogle; }

    // Opens the store and restores the grid and the counter from it, the first time that works. A store
    // that cannot be opened is left as it is; the failure names the file and the reason.
    bool openStore(QString& failure);
    bool storeReady() const { return m_storeReady; }
    // Empties the grid, the counter and the store.
    void clearData();

    // The user's choices that intake applies to every listing from now on.
    void setIntakeChoices(bool refuseWithoutPhone, bool refuseWithoutWebsite, DedupeRule rule);
    // One listing through intake; answers whether it was kept. Store errors travel to the caller.
    bool addRowToTable(const QString& title, const QString& pMobile, const QString& website, const QString& address,
                       const QString& xlabel);
    QString counterText() const { return m_counterText; }

Q_SIGNALS:
    // The collected-record counter as shown.
    void counterChanged(const QString& text);
    // A status line from intake (a refused listing and why).
    void statusChanged(const QString& text);

private:
    void setCounterText(const QString& text);

    AppState& m_state;
    const Paths& m_paths;
    DBconn m_dbconn;
    std::unique_ptr<RecordGridModel> m_grid;
    std::unique_ptr<GridDuplicateIndex> m_index;
    std::unique_ptr<RecordIntake> m_intake;
    TOBJGoogle* m_tobjGoogle;
    bool m_refuseWithoutPhone = false;
    bool m_refuseWithoutWebsite = false;
    DedupeRule m_rule = DedupeRule::SameTitleAndAddress;
    QString m_counterText = QStringLiteral("0");
    bool m_storeReady = false;
};
