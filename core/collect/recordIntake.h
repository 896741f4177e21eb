#pragma once

#include "core/store/DBlite.h"

#include <QString>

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

// The gate between a parsed listing and the collected data: filters, the duplicate test against the grid,
// the store, the grid row and the counter. A store error propagates before the grid or the counter change.
class RecordIntake
{
public:
    RecordIntake(RecordGridModel& grid, const GridDuplicateIndex& index, DBconn& store, int& shownRowCount);

    // Answers whether the listing was kept (taken to the store and shown).
    bool addRowToTable(IntakeView& view, const QString& title, const QString& pMobile, const QString& website,
                       const QString& address, const QString& xlabel);

private:
    RecordGridModel& m_grid;
    const GridDuplicateIndex& m_index;
    DBconn& m_store;
    int& m_shownRowCount;
};
