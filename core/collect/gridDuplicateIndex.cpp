/*
 * Mirrors the grid model's rows as counted key sets, so duplicate checks are hash lookups instead
 * of scans. Each model row's website and title/address keys are kept in m_rows, aligned with the
 * model's rows, so that a changed or removed row can take back exactly the keys it added. Model
 * signals keep this in step: edited ranges are refreshed, inserted and removed ranges are spliced
 * in, and resets or layout changes rebuild everything.
 */
#include "core/collect/gridDuplicateIndex.h"

#include "core/store/recordGridModel.h"

namespace {

template <typename Key>
void decrement(QHash<Key, int>& counts, const Key& key)
{
    // A missing key is ignored. Dropping an entry at zero keeps contains() true only while some
    // row holds the key; two rows with one website give a count of 2, and removing one leaves 1,
    // still found.
    auto it = counts.find(key);
    if (it != counts.end() && --it.value() == 0)
        counts.erase(it);
}

} // namespace

GridDuplicateIndex::GridDuplicateIndex(const RecordGridModel& grid, QObject* parent)
    : QObject(parent)
    , m_grid(grid)
{
    connect(&grid, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) { refreshRows(from.row(), to.row()); });
    connect(&grid, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // The keys are read after the insert, so model rows first..last are the new ones;
        // inserting them at first keeps m_rows aligned with the model.
        std::vector<RowKeys> inserted;
        for (int row = first; row <= last; ++row)
            inserted.push_back(keysOf(row));
        for (const RowKeys& keys : inserted)
            add(keys);
        m_rows.insert(m_rows.begin() + first, inserted.begin(), inserted.end());
    });
    connect(&grid, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // The model rows are already gone, so their old keys come from m_rows.
        for (int row = first; row <= last; ++row)
            remove(m_rows[static_cast<size_t>(row)]);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    });
    // Rows may have moved, so only a full rebuild restores the alignment.
    connect(&grid, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    connect(&grid, &QAbstractItemModel::layoutChanged, this, [this] { rebuild(); });
    rebuild();
}

GridDuplicateIndex::RowKeys GridDuplicateIndex::keysOf(int modelRow) const
{
    // Model row 0 is read from grid row 1 of the grid's cells.
    const int gridRow = modelRow + 1;
    return {m_grid.cell(gridRow, RecordGridModel::Website),
            {m_grid.cell(gridRow, RecordGridModel::Title), m_grid.cell(gridRow, RecordGridModel::Address)}};
}

void GridDuplicateIndex::add(const RowKeys& keys)
{
    ++m_websites[keys.website];
    ++m_titleAddresses[keys.titleAddress];
}

void GridDuplicateIndex::remove(const RowKeys& keys)
{
    decrement(m_websites, keys.website);
    decrement(m_titleAddresses, keys.titleAddress);
}

void GridDuplicateIndex::refreshRows(int first, int last)
{
    // Clamped to the rows m_rows knows, so a range beyond them changes nothing.
    for (int row = qMax(first, 0); row <= last && row < static_cast<int>(m_rows.size()); ++row) {
        RowKeys now = keysOf(row);
        RowKeys& before = m_rows[static_cast<size_t>(row)];
        if (now.website == before.website && now.titleAddress == before.titleAddress)
            continue; // an e-mail or phone change
        remove(before);
        add(now);
        before = std::move(now);
    }
}

void GridDuplicateIndex::rebuild()
{
    m_rows.clear();
    m_websites.clear();
    m_titleAddresses.clear();
    const int rows = m_grid.rowCount();
    m_rows.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        m_rows.push_back(keysOf(row));
        add(m_rows.back());
    }
}
