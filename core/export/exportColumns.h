#pragma once

#include "core/store/storedRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

// The columns of an export: their captions and what each cell holds as text.
namespace Exporter {

// Column captions of the record's own columns, the grid's own (the text kind has these alone).
QStringList columnCaptions();
// Captions of the place's columns that Excel and CSV add after the record's own: 评分, 评论数, 纬度, 经度, 类别,
// 价格, 营业状态, 地点ID, 地图链接, 搜索词, 采集时间, then the social profiles Facebook, Instagram, LinkedIn,
// X (Twitter), YouTube, TikTok, then the mail-domain check's 邮箱状态 and 邮箱标签 (stored values as they are: one per
// address, in the 邮箱 column's order).
QStringList placeColumnCaptions();

// Scraped text that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a
// tab or a CR) gets an apostrophe in front, so it is shown as the text it is.
QString spreadsheetSafe(const QString& text);
// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
QString csvField(const QString& text);

// The record's own texts in the order of columnCaptions() after the number: title, label, phone, website,
// address, e-mail.
inline std::array<const QString*, 6> recordFields(const StoredRecord& r)
{
    return {&r.title, &r.xlabel, &r.phone, &r.url, &r.address, &r.email};
}

// The place's values as text, in the order of placeColumnCaptions(): numbers in the shortest form that reads back
// as the stored value, in fixed notation (a coordinate comes out as the reply wrote it, "52.5200066"); a missing
// value empty; categories joined by ", "; the first-stored time in local time.
class PlaceColumns
{
public:
    // How many of the columns lead with numbers: rating, review count, latitude, longitude.
    static constexpr int numbers = 4;

    QStringList texts(const PlaceExtras& e);
    // The columns after the numbers alone, for a writer that writes the numbers as numbers.
    QStringList textsAfterNumbers(const PlaceExtras& e);

private:
    QString localTime(const QDateTime& at);

    bool m_offsetKnown = false;
    qint64 m_quarter = 0;
    int m_offset = 0;
};

} // namespace Exporter
