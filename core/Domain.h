#pragma once

#include "core/store/DBconn.h"

#include <QObject>
#include <QString>

#include <memory>

class GridDuplicateIndex;
class RecordGridModel;
class RecordIntake;
class DetailsFetcher;
class TOBJGoogle;
struct AppState;
struct Paths;

// What map collection works on, without a window: the record store, the grid's data with its duplicate
// index, intake and the coordinator of the fetches, which hands every listing to intake. The main window
// shows the grid, hands intake the user's choices and shows what intake reports; a program without
// windows can use it alike.
class Domain : public QObject
{
    Q_OBJECT
public:
    Domain(AppState& state, const Paths& paths, QObject* parent = nullptr);
    // Running fetches hand listings to intake: they are stopped first.
    ~Domain() override;

    AppState& state() { return m_state; }
    const Paths& paths() const { return m_paths; }
    // Where the records live: the data folder's dwz.db, or the team store's address.
    QString storeLocation() const { return m_location; }
    DBconn& dbconn() { return m_dbconn; }
    RecordGridModel& grid() { return *m_grid; }
    RecordIntake& intake() { return *m_intake; }
    TOBJGoogle& tobjGoogle() { return *m_tobjGoogle; }

    // Opens the store and restores the grid and the counter from it, the first time that works. A store
    // that cannot be opened is left as it is; the failure names the file and the reason.
    bool openStore(QString& failure);
    // Empties the grid, the counter and the store.
    void clearData();

private:
    AppState& m_state;
    const Paths& m_paths;
    QString m_location;
    DBconn m_dbconn;
    std::unique_ptr<RecordGridModel> m_grid;
    std::unique_ptr<GridDuplicateIndex> m_index;
    std::unique_ptr<RecordIntake> m_intake;
    TOBJGoogle* m_tobjGoogle;
    DetailsFetcher* m_details = nullptr; // the details of places the user opens in the collector
    bool m_storeReady = false;
};
