#include "core/store/recordReader.h"

#include "core/base/MyFunction.h"
#include "core/store/sqliteDb.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

// The statements are declared after the database so that they are finalised before it closes.
struct RecordReader::Impl
{
    explicit Impl(const QString& path)
        : db(path, sqlite::Database::Mode::ReadOnly)
    {
    }

    sqlite::Database db;
    std::optional<sqlite::Statement> rows;
    bool withExtras = false; // the store has the side table (an older one may not have it yet)
    bool inTransaction = false;
};

namespace {

// The side table's values after the record's own seven columns. A number stored in a form other than a
// number reads as missing, like NULL.
const QString extrasColumns = QStringLiteral(
    ",CASE WHEN typeof(e.rating) IN ('real','integer') THEN e.rating END"
    ",CASE WHEN typeof(e.review_count)='integer' THEN e.review_count END"
    ",CASE WHEN typeof(e.latitude) IN ('real','integer') THEN e.latitude END"
    ",CASE WHEN typeof(e.longitude) IN ('real','integer') THEN e.longitude END"
    ",e.data_id,e.place_id,e.categories,e.price_range,e.open_status,e.time_zone,e.phone_intl,e.query,e.first_stored");
constexpr int firstExtra = 7;

std::optional<double> realAt(const sqlite::Statement& q, int column)
{
    return q.isNull(column) ? std::nullopt : std::optional<double>(q.real(column));
}

QStringList categoriesFrom(const QString& json)
{
    QStringList categories;
    if (json.isEmpty() || json == QLatin1String("[]"))
        return categories;
    // The store writes a plain array of texts; without escapes it splits faster than a JSON parse (an export
    // reads every record).
    if (json.size() >= 4 && json.startsWith(QLatin1String("[\"")) && json.endsWith(QLatin1String("\"]")) &&
        !json.contains(QLatin1Char('\\'))) {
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
        categories.clear();
    }
    for (const QJsonValue value : QJsonDocument::fromJson(json.toUtf8()).array())
        if (value.isString())
            categories << value.toString();
    return categories;
}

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

// "2026-12-13T05:10:00Z", the form the store writes, read directly; any other ISO form through Qt.
QDateTime firstStoredFrom(const QString& text)
{
    if (text.isEmpty())
        return {};
    if (text.size() == 20 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-') &&
        text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':') &&
        text.at(19) == QLatin1Char('Z')) {
        const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
        const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    return at.isValid() ? at.toUTC() : QDateTime();
}

PlaceExtras extrasAt(const sqlite::Statement& q)
{
    PlaceExtras e;
    int c = firstExtra;
    e.rating = realAt(q, c++);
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
    e.firstStored = firstStoredFrom(q.text(c));
    return e;
}

} // namespace

RecordReader::RecordReader(const QString& databasePath, Extras extras)
{
    // A read-only open of a missing file fails with a bare "unable to open"; name the file instead.
    if (!QFileInfo(databasePath).isFile())
        throw StoreError(14 /* SQLITE_CANTOPEN */, QStringLiteral("cannot open %1: no such file").arg(databasePath),
                         QString());
    m_impl = std::make_unique<Impl>(databasePath);
    Impl& d = *m_impl;
    d.db.setBusyTimeout(1000);
    // The count and the rows come from the same snapshot.
    d.db.exec(QStringLiteral("BEGIN"));
    d.inTransaction = true;
    if (!d.db.tableExists(QStringLiteral("ditudata")))
        return; // nothing stored yet
    sqlite::Statement total = d.db.prepare(QStringLiteral("SELECT count(*) FROM ditudata"));
    m_count = total.step() ? total.integer(0) : 0;
    // A store written before the side table existed has none (this connection cannot add it): its records
    // read with empty extras. Records stored before the table was added have no row in it; the same.
    d.withExtras = extras == Extras::Read && d.db.tableExists(QStringLiteral("ditudata_extra"));
    QString sql = QStringLiteral("SELECT d.id,d.title,d.xlabel,d.phone,d.url,d.address,d.email");
    if (d.withExtras)
        sql += extrasColumns + QStringLiteral(" FROM ditudata d LEFT JOIN ditudata_extra e ON e.id=d.id");
    else
        sql += QStringLiteral(" FROM ditudata d");
    d.rows.emplace(d.db, sql + QStringLiteral(" ORDER BY d.id ASC"));
}

RecordReader::~RecordReader()
{
    if (!m_impl)
        return;
    m_impl->rows.reset();
    if (m_impl->inTransaction) {
        try {
            m_impl->db.exec(QStringLiteral("COMMIT"));
        } catch (const StoreError&) {
            // Closing the connection ends the read transaction anyway.
        }
    }
}

bool RecordReader::next(StoredRecord& record)
{
    if (!m_impl->rows || !m_impl->rows->step())
        return false;
    const sqlite::Statement& q = *m_impl->rows;
    record.id = q.integer(0);
    record.title = MyFunction::fromBase64Text(q.text(1));
    record.xlabel = q.text(2);
    record.phone = q.text(3);
    record.url = q.text(4);
    record.address = MyFunction::fromBase64Text(q.text(5));
    record.email = q.text(6);
    record.extras = m_impl->withExtras ? extrasAt(q) : PlaceExtras();
    return true;
}
