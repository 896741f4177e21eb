/*
 * Builds the SQL for the record store's side table and turns its rows back into values.
 * createStatements makes the side table, the details table, a counter of key edits and triggers
 * that keep them in step with ditudata; missingColumnStatements and presentColumns bring a side
 * table made earlier up to the current columns. selectRecords and selectedColumns write a SELECT
 * whose column count stays fixed whichever columns the file has, so readRecord and readRow can
 * read every value by position. categoriesText, storedNow, categoriesFrom and firstStoredFrom
 * write and read the stored text forms of categories and times.
 */
#include "core/store/extrasTable.h"

#include "core/store/sqliteDb.h"
#include "core/store/storedText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace extrasTable {

QStringList createStatements()
{
    // These statements use IF NOT EXISTS throughout, so running the list again on a file that
    // already has them changes nothing.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_extra ("
                       "id INTEGER PRIMARY KEY, rating REAL, review_count INTEGER, latitude REAL, longitude REAL, "
                       "data_id TEXT, place_id TEXT, categories TEXT, price_range TEXT, open_status TEXT, "
                       "time_zone TEXT, phone_intl TEXT, query TEXT, first_stored TEXT, facebook TEXT, instagram TEXT, "
                       "linkedin TEXT, twitter TEXT, youtube TEXT, tiktok TEXT, email_state TEXT, email_labels TEXT, "
                       "open_hours TEXT, complete_address TEXT, about TEXT)"),
        // The duplicate test holds the stored keys in memory (core/store/storedKeys.h): a key another program
        // changes in place is counted here, so that the test reads them afresh.
        QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_key_edits (edits INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO ditudata_key_edits(edits) SELECT 0 WHERE NOT EXISTS(SELECT 1 FROM ditudata_key_edits)"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS ditudata_key_edited AFTER UPDATE OF title, address, url ON ditudata "
                       "WHEN old.title IS NOT new.title OR old.address IS NOT new.address OR old.url IS NOT new.url "
                       "BEGIN UPDATE ditudata_key_edits SET edits = edits + 1; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS ditudata_extra_key_edited AFTER UPDATE OF place_id ON ditudata_extra "
                       "WHEN old.place_id IS NOT new.place_id BEGIN UPDATE ditudata_key_edits SET edits = edits + 1; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS ditudata_extra_follows AFTER DELETE ON ditudata "
                       "BEGIN DELETE FROM ditudata_extra WHERE id = old.id; END"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_details (id INTEGER PRIMARY KEY, data_id TEXT, "
                       "fetched TEXT, details TEXT)"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS ditudata_details_follow AFTER DELETE ON ditudata "
                       "BEGIN DELETE FROM ditudata_details WHERE id = old.id; END"),
    };
}

QString columnNames()
{
    // The side row's 13 base columns followed by the three value columns; the social and verdict
    // columns are not part of this list.
    return QStringLiteral("rating,review_count,latitude,longitude,data_id,place_id,categories,price_range,"
                          "open_status,time_zone,phone_intl,query,first_stored,open_hours,complete_address,about");
}

QStringList valueColumns()
{
    // The three value columns, kept separate so that readers can tell whether a side table already
    // has them.
    return {QStringLiteral("open_hours"), QStringLiteral("complete_address"), QStringLiteral("about")};
}

bool hasValueColumns(const QStringList& present)
{
    // Names are compared without regard to case, as missingColumnStatements does.
    for (const QString& column : valueColumns()) {
        if (!present.contains(column, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

QStringList socialColumns()
{
    return {QStringLiteral("facebook"), QStringLiteral("instagram"), QStringLiteral("linkedin"),
            QStringLiteral("twitter"),  QStringLiteral("youtube"),   QStringLiteral("tiktok")};
}

QStringList verdictColumns()
{
    return {QStringLiteral("email_state"), QStringLiteral("email_labels")};
}

QStringList missingColumnStatements(const QStringList& present)
{
    QStringList statements;
    // The columns are checked as social, then verdict, then value, so the added columns land in
    // that order. For example, a table that has the six profile columns but not email_state and
    // email_labels gets two ALTER statements, then three more if it also lacks the value columns.
    for (const QString& column : socialColumns() + verdictColumns() + valueColumns()) {
        if (!present.contains(column, Qt::CaseInsensitive))
            statements << QStringLiteral("ALTER TABLE ditudata_extra ADD COLUMN %1 TEXT").arg(column);
    }
    return statements;
}

QStringList presentColumns(sqlite::Database& db)
{
    QStringList columns;
    sqlite::Statement info = db.prepare(QStringLiteral("PRAGMA table_info(ditudata_extra)"));
    while (info.step())
        columns << info.text(1);
    return columns;
}

bool hasSocialColumns(const QStringList& present)
{
    for (const QString& column : socialColumns()) {
        if (!present.contains(column, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

bool hasVerdictColumns(const QStringList& present)
{
    for (const QString& column : verdictColumns()) {
        if (!present.contains(column, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

QString selectedColumns(const QString& e, bool withSocial, bool withVerdicts, bool withValues)
{
    // Each group a table lacks becomes as many NULLs as it has columns, so the positions readRow
    // reads stay the same. For example, withSocial false gives six NULLs where the six profile
    // columns would be.
    const QString values = withValues ? QStringLiteral(",%1.open_hours,%1.complete_address,%1.about").arg(e)
                                      : QStringLiteral(",NULL,NULL,NULL");
    const QString social = withSocial ? QStringLiteral(",%1.facebook,%1.instagram,%1.linkedin,%1.twitter,%1.youtube,"
                                                       "%1.tiktok")
                                            .arg(e)
                                      : QStringLiteral(",NULL,NULL,NULL,NULL,NULL,NULL");
    const QString verdicts =
        withVerdicts ? QStringLiteral(",%1.email_state,%1.email_labels").arg(e) : QStringLiteral(",NULL,NULL");
    // A number stored in another form, such as text in rating, reads as NULL through the CASE.
    // review_count must be an integer, while rating and the coordinates may be stored as either
    // real or integer.
    return QStringLiteral("CASE WHEN typeof(%1.rating) IN ('real','integer') THEN %1.rating END,"
                          "CASE WHEN typeof(%1.review_count)='integer' THEN %1.review_count END,"
                          "CASE WHEN typeof(%1.latitude) IN ('real','integer') THEN %1.latitude END,"
                          "CASE WHEN typeof(%1.longitude) IN ('real','integer') THEN %1.longitude END,"
                          "%1.data_id,%1.place_id,%1.categories,%1.price_range,%1.open_status,%1.time_zone,"
                          "%1.phone_intl,%1.query,%1.first_stored")
               .arg(e) +
           social + verdicts + values;
}

namespace {

std::optional<double> realAt(const sqlite::Statement& q, int column)
{
    // A NULL column becomes an empty optional rather than 0.
    return q.isNull(column) ? std::nullopt : std::optional<double>(q.real(column));
}

// Reads `count` decimal digits from `from`; any non-digit gives -1 at once. "2026" at 0 with count
// 4 reads as 2026.
int digitsAt(QStringView text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

QStringList categoriesFrom(const QString& json)
{
    QStringList categories;
    // An empty text or an empty array means no categories.
    if (json.isEmpty() || json == QLatin1String("[]"))
        return categories;
    // The store writes a plain array of texts; without escapes it splits faster than a JSON parse (an export
    // reads every record).
    if (json.size() >= 4 && json.startsWith(QLatin1String("[\"")) && json.endsWith(QLatin1String("\"]")) &&
        !json.contains(QLatin1Char('\\'))) {
        // For `["Cafe","Bakery"]` the inner text is `Cafe","Bakery`, which splits on `","` into
        // Cafe and Bakery. A quote left inside a part, as in `["a", "b"]` with its space, leaves
        // the fast path and hands the whole text to the JSON parser.
        const QStringView inner = QStringView(json).mid(2, json.size() - 4);
        bool plain = true;
        for (const QStringView part : inner.split(QStringView(u"\",\""))) {
            if (part.contains(QLatin1Char('"'))) {
                plain = false;
                break;
            }
            categories << part.toString();
        }
        if (plain)
            return categories;
        // Parts already taken by the fast path are dropped so that the JSON parse does not add
        // them twice.
        categories.clear();
    }
    // Text that is not an array, or array items that are not strings, contribute nothing.
    for (const QJsonValue value : QJsonDocument::fromJson(json.toUtf8()).array())
        if (value.isString())
            categories << value.toString();
    return categories;
}

// "2026-12-13T05:10:00Z", the form the store writes, read directly; any other ISO form through Qt.
QDateTime firstStoredFrom(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The fast path fires only for exactly 20 characters with the separators in place, such as
    // "2026-12-13T05:10:00Z", which gives 2026-12-13 at 05:10:00 UTC.
    if (text.size() == 20 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-') &&
        text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':') &&
        text.at(19) == QLatin1Char('Z')) {
        const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
        const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2));
        // A -1 from digitsAt in the month, day or any time field makes the value invalid, so the
        // text goes on to Qt's parser.
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    // An ISO time with an offset is converted to UTC; an unparsable one gives an invalid
    // QDateTime.
    return at.isValid() ? at.toUTC() : QDateTime();
}

PlaceExtras readRow(const sqlite::Statement& q, int first)
{
    PlaceExtras e;
    // Columns are read in the exact order selectedColumns writes them: the base columns, then the
    // profile columns, then the verdict columns, then the value columns, 24 in all from `first`.
    int c = first;
    e.rating = realAt(q, c++);
    // review_count has no helper like realAt, so the index is advanced on the next line rather
    // than inside the call.
    e.reviewCount = q.isNull(c) ? std::nullopt : std::optional<qint64>(q.integer(c));
    ++c;
    e.latitude = realAt(q, c++);
    e.longitude = realAt(q, c++);
    e.dataId = q.text(c++);
    e.placeId = q.text(c++);
    e.categories = categoriesFrom(q.text(c++));
    e.priceRange = q.text(c++);
    e.openStatus = q.text(c++);
    e.timeZone = q.text(c++);
    e.phoneInternational = q.text(c++);
    e.query = q.text(c++);
    e.firstStored = firstStoredFrom(q.text(c++));
    e.social.facebook = q.text(c++);
    e.social.instagram = q.text(c++);
    e.social.linkedin = q.text(c++);
    e.social.twitter = q.text(c++);
    e.social.youtube = q.text(c++);
    e.social.tiktok = q.text(c++);
    e.emailStates = q.text(c++);
    e.emailLabels = q.text(c++);
    e.openHours = q.text(c++);
    e.completeAddress = q.text(c++);
    // The last column is read without advancing.
    e.about = q.text(c);
    return e;
}

QString selectRecords(bool withExtras, bool withSocial, bool withVerdicts, bool withValues, bool withDetails)
{
    // The first seven columns are the record's own, in the order readRecord reads them as columns
    // 0 to 6.
    QString sql = QStringLiteral("SELECT d.id,d.title,d.xlabel,d.phone,d.url,d.address,d.email");
    // The LEFT JOIN keeps records that have no side row, whose side values then read as NULL.
    // Without details the two NULLs keep the same column count.
    if (withExtras)
        sql += QLatin1Char(',') + selectedColumns(QStringLiteral("e"), withSocial, withVerdicts, withValues) +
               (withDetails ? QStringLiteral(",x.fetched,x.details") : QStringLiteral(",NULL,NULL")) +
               QStringLiteral(" FROM ditudata d LEFT JOIN ditudata_extra e ON e.id=d.id") +
               (withDetails ? QStringLiteral(" LEFT JOIN ditudata_details x ON x.id=d.id") : QString());
    else
        sql += QStringLiteral(" FROM ditudata d");
    // Records come back in ascending id order, so callers can page through them.
    return sql + QStringLiteral(" ORDER BY d.id ASC");
}

StoredRecord readRecord(const sqlite::Statement& q, bool withExtras)
{
    StoredRecord record;
    record.id = q.integer(0);
    // Title and address are stored as base64 text and are decoded here; the other columns are read
    // as stored.
    record.title = storedText::fromBase64Text(q.text(1));
    record.xlabel = q.text(2);
    record.phone = q.text(3);
    record.url = q.text(4);
    record.address = storedText::fromBase64Text(q.text(5));
    record.email = q.text(6);
    if (withExtras) {
        record.extras = readRow(q, 7);
        // The details time and body are the two columns selectRecords places after the side row's
        // values.
        record.detailsFetched = firstStoredFrom(q.text(kSelectedColumns + 7));
        record.details = q.text(kSelectedColumns + 8).toUtf8();
    }
    return record;
}

// A JSON array of texts, written by hand: intake stores one per listing, and a document object per row costs
// more than the rest of the side row.
QString categoriesText(const QStringList& categories)
{
    // An empty list is stored as an empty text, not "[]"; categoriesFrom reads both back as no
    // categories.
    if (categories.isEmpty())
        return {};
    QString json;
    json.reserve(64);
    json += QLatin1Char('[');
    for (const QString& category : categories) {
        // Every element but the first gets a comma in front, since only the '[' has been written
        // when the first one starts.
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QLatin1Char('"');
        for (const QChar ch : category) {
            switch (ch.unicode()) {
            case '"':
                json += QLatin1String("\\\"");
                break;
            case '\\':
                json += QLatin1String("\\\\");
                break;
            case '\n':
                json += QLatin1String("\\n");
                break;
            case '\r':
                json += QLatin1String("\\r");
                break;
            case '\t':
                json += QLatin1String("\\t");
                break;
            default:
                if (ch.unicode() < 0x20)
                    json += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
                else
                    json += ch;
            }
        }
        json += QLatin1Char('"');
    }
    json += QLatin1Char(']');
    return json;
}

// The present time as stored in first_stored: UTC, ISO 8601 with seconds. Formatted once a second.
QString storedNow()
{
    // Each thread caches its last second and its text, so calls within the same second reuse the
    // string instead of formatting it again.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        // Qt writes a UTC time with a trailing Z, such as "2026-12-13T05:10:00Z", the form
        // firstStoredFrom reads directly.
        text = QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate);
    }
    return text;
}

} // namespace extrasTable
