/*
 * Builds the column captions of an export and the text each cell holds, for the workbook, CSV and
 * text writers. Captions come in three groups: the record's own, the place's, and the detail keys.
 * The texts from recordFields, PlaceColumns and detailTexts line up with those captions by
 * position only, so each list must keep its captions' order. spreadsheetSafe and csvField prepare
 * one cell's text for a spreadsheet or a CSV file. PlaceColumns keeps the last local offset it
 * looked up between calls, so one instance serving a whole export saves most of those lookups.
 */
#include "core/export/exportColumns.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cstdio>
#include <optional>

namespace Exporter {

namespace {

// A spreadsheet evaluates a cell that starts with one of these. Phone numbers start so too ("+49 30 …",
// "-5551234") and come out as the number they read as, harmless; only text that holds anything besides
// digits, blanks and ()+-./ could be a formula or a DDE call and is guarded.
bool looksLikeFormula(const QString& text)
{
    // Empty text, or text whose first character is not a trigger, stays as it is. Example:
    // "=SUM(A1)" starts with '=' and holds 'S', so it counts as a formula; "+49 30 123" holds only
    // digits, blanks and '+', so it does not.
    if (text.isEmpty() || !QStringView(u"=+-@\t\r").contains(text.front()))
        return false;
    for (const QChar c : text) {
        // Only ASCII digits count as number-like, so digits of other scripts make the text guarded
        // like letters would.
        const bool numberLike = c.isDigit() && c.unicode() < 128;
        if (!numberLike && !QStringView(u" ()+-./").contains(c))
            return true;
    }
    return false;
}

} // namespace

QStringList columnCaptions()
{
    // The first caption is the row number; the other six follow the order of recordFields().
    return {QCoreApplication::translate("Exporter", "编号"),
            QCoreApplication::translate("Exporter", "客户公司名称"),
            QCoreApplication::translate("Exporter", "标签"),
            QCoreApplication::translate("Exporter", "电话"),
            QCoreApplication::translate("Exporter", "网址 (双击打开)"),
            QCoreApplication::translate("Exporter", "地址"),
            QCoreApplication::translate("Exporter", "邮箱")};
}

QStringList placeColumnCaptions()
{
    // Nineteen captions: the first four match the numbers from PlaceColumns::texts, the other
    // fifteen match textsAfterNumbers, in the same order.
    return {QCoreApplication::translate("Exporter", "评分"),
            QCoreApplication::translate("Exporter", "评论数"),
            QCoreApplication::translate("Exporter", "纬度"),
            QCoreApplication::translate("Exporter", "经度"),
            QCoreApplication::translate("Exporter", "类别"),
            QCoreApplication::translate("Exporter", "价格"),
            QCoreApplication::translate("Exporter", "营业状态"),
            QCoreApplication::translate("Exporter", "地点ID"),
            QCoreApplication::translate("Exporter", "地图链接"),
            QCoreApplication::translate("Exporter", "搜索词"),
            QCoreApplication::translate("Exporter", "采集时间"),
            QStringLiteral("Facebook"),
            QStringLiteral("Instagram"),
            QStringLiteral("LinkedIn"),
            QStringLiteral("X (Twitter)"),
            QStringLiteral("YouTube"),
            QStringLiteral("TikTok"),
            QCoreApplication::translate("Exporter", "邮箱状态"),
            QCoreApplication::translate("Exporter", "邮箱标签")};
}

namespace {

// These seventeen keys are both the detail columns' captions and the order detailTexts fills them
// in, so adding a key adds a caption and a cell together.
const char* const kDetailKeys[] = {"data_id",     "cid",           "plus_code",          "description",
                                   "reviews_link", "thumbnail",    "open_hours",         "popular_times",
                                   "reviews_per_rating", "complete_address", "about",    "owner",
                                   "menu",        "reservations",  "order_online",       "images",
                                   "user_reviews"};

} // namespace

QStringList detailColumnCaptions()
{
    QStringList captions;
    for (const char* key : kDetailKeys)
        captions << QLatin1String(key);
    return captions;
}

QStringList detailTexts(const StoredRecord& r)
{
    const PlaceExtras& e = r.extras;
    QStringList texts;
    texts.reserve(static_cast<int>(std::size(kDetailKeys)));
    // Without stored details, only the four values PlaceExtras holds are filled in, at their keys'
    // positions (data_id 0, open_hours 6, complete_address 9, about 10); the loop pads the rest to
    // seventeen. This layout must change whenever kDetailKeys does.
    if (r.details.isEmpty()) {
        texts << e.dataId << QString() << QString() << QString() << QString() << QString() << e.openHours
              << QString() << QString() << e.completeAddress << e.about;
        while (texts.size() < static_cast<int>(std::size(kDetailKeys)))
            texts << QString();
        return texts;
    }
    // Text that is not a JSON object gives an empty object, so every key read from it yields an
    // empty cell.
    const QJsonObject details = QJsonDocument::fromJson(r.details).object();
    for (const char* key : kDetailKeys) {
        const QLatin1String name(key);
        // These four keys always come from the extras, even when the JSON also holds them.
        if (name == QLatin1String("data_id"))
            texts << e.dataId;
        else if (name == QLatin1String("open_hours"))
            texts << e.openHours;
        else if (name == QLatin1String("complete_address"))
            texts << e.completeAddress;
        else if (name == QLatin1String("about"))
            texts << e.about;
        else {
            // Objects and arrays become compact JSON text; numbers, booleans, null and missing
            // keys give an empty cell.
            const QJsonValue v = details.value(name);
            if (v.isString())
                texts << v.toString();
            else if (v.isObject())
                texts << QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
            else if (v.isArray())
                texts << QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
            else
                texts << QString();
        }
    }
    return texts;
}

QString spreadsheetSafe(const QString& text)
{
    // Example: "=HYPERLINK(x)" becomes "'=HYPERLINK(x)", while "-5551234" is left alone.
    return looksLikeFormula(text) ? QLatin1Char('\'') + text : text;
}

QString csvField(const QString& text)
{
    bool quote = false;
    for (const QChar c : text) {
        // Example: a"b,c contains a comma, so it becomes "a""b,c" with its quote doubled.
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QStringList PlaceColumns::texts(const PlaceExtras& e)
{
    // 'f' with FloatingPointShortest gives the fewest digits that read back as the same double, in
    // fixed notation: 4.5 becomes "4.5", not "4.500000". A missing value gives an empty cell, not
    // 0.
    const auto number = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'f', QLocale::FloatingPointShortest) : QString();
    };
    return QStringList{number(e.rating), e.reviewCount ? QString::number(*e.reviewCount) : QString(),
                       number(e.latitude), number(e.longitude)} +
           textsAfterNumbers(e);
}

QStringList PlaceColumns::textsAfterNumbers(const PlaceExtras& e)
{
    return {e.categories.join(QLatin1String(", ")),
            e.priceRange,
            e.openStatus,
            e.placeId,
            mapLink(e),
            e.query,
            localTime(e.firstStored),
            e.social.facebook,
            e.social.instagram,
            e.social.linkedin,
            e.social.twitter,
            e.social.youtube,
            e.social.tiktok,
            e.emailStates,
            e.emailLabels};
}

// "yyyy-MM-dd HH:mm:ss" in local time. Asking the system for the local offset of every record costs more than the
// rest of the row; the offset changes only at quarter hours (every zone's offset and transition falls on one), so
// it is asked once per quarter hour of UTC.
QString PlaceColumns::localTime(const QDateTime& at)
{
    if (!at.isValid())
        return {};
    const qint64 seconds = at.toSecsSinceEpoch();
    // This is floor division, so a time before the epoch falls into the quarter before it.
    // Example: -1 s gives (-1 - 899) / 900 = -1, not 0; 1800 s gives quarter 2.
    const qint64 quarter = seconds >= 0 ? seconds / 900 : (seconds - 899) / 900;
    // The offset is looked up again only when this time falls in a different quarter hour of UTC
    // than the last one looked up.
    if (!m_offsetKnown || quarter != m_quarter) {
        m_offset = at.toLocalTime().offsetFromUtc();
        m_quarter = quarter;
        m_offsetKnown = true;
    }
    // Adding the offset to the UTC seconds and reading the result as UTC gives the local date and
    // time without a second zone lookup. Example: 3600 s with an offset of 7200 gives 1970-01-01
    // 03:00:00.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds + m_offset, Qt::UTC);
    const QDate d = local.date();
    const QTime t = local.time();
    char text[32];
    // Zero-padded fields: 19 characters for a four-digit year, well within the buffer. n is the
    // count written.
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                                t.hour(), t.minute(), t.second());
    return QString::fromLatin1(text, n);
}

} // namespace Exporter
