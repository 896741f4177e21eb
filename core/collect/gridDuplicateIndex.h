#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

#include <vector>

class RecordGridModel;

// Answers "does any data row of the grid hold this website / this title and address?" exactly as a scan
// of every data row would, the empty placeholder row included, without scanning. It follows every change
// of the grid model (writes, appended rows, clearing), whoever makes it.
class GridDuplicateIndex : public QObject
{
    Q_OBJECT
public:
    explicit GridDuplicateIndex(const RecordGridModel& grid, QObject* parent = nullptr);

    bool hasWebsite(const QString& website) const { return m_websites.contains(website); }
    bool hasTitleAndAddress(const QString& title, const QString& address) const
    {
        return m_titleAddresses.contains({title, address});
    }

private:
    struct RowKeys
    {
        QString website;
        QPair<QString, QString> titleAddress;
    };
    RowKeys keysOf(int modelRow) const;
    void add(const RowKeys& keys);
    void remove(const RowKeys& keys);
    void refreshRows(int first, int last);
    void rebuild();

    const RecordGridModel& m_grid;
    std::vector<RowKeys> m_rows; // the keys each model row holds now
    QHash<QString, int> m_websites;
    QHash<QPair<QString, QString>, int> m_titleAddresses;
};
