#include "core/store/pgRecords.h"

#include "core/store/pgDb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace pgRecords {

namespace {

QStringList categoriesFrom(const QString& json)
{
    QStringList out;
    for (const QJsonValue v : QJsonDocument::fromJson(json.toUtf8()).array())
        if (v.isString())
            out << v.toString();
    return out;
}

} // namespace

const QString extrasColumns = QStringLiteral(
    "e.rating, e.review_count, e.latitude, e.longitude, e.data_id, e.place_id, e.categories, e.price_range, "
    "e.open_status, e.time_zone, e.phone_intl, e.query, e.first_stored, e.facebook, e.instagram, e.linkedin, "
    "e.twitter, e.youtube, e.tiktok");

PlaceExtras extrasAt(const pg::Result& r, int row, int c)
{
    PlaceExtras e;
    e.rating = r.optionalReal(row, c++);
    e.reviewCount = r.optionalInteger(row, c++);
    e.latitude = r.optionalReal(row, c++);
    e.longitude = r.optionalReal(row, c++);
    e.dataId = r.text(row, c++);
    e.placeId = r.text(row, c++);
    e.categories = categoriesFrom(r.text(row, c++));
    e.priceRange = r.text(row, c++);
    e.openStatus = r.text(row, c++);
    e.timeZone = r.text(row, c++);
    e.phoneInternational = r.text(row, c++);
    e.query = r.text(row, c++);
    const QDateTime first = QDateTime::fromString(r.text(row, c++), Qt::ISODate);
    e.firstStored = first.isValid() ? first.toUTC() : QDateTime();
    e.social.facebook = r.text(row, c++);
    e.social.instagram = r.text(row, c++);
    e.social.linkedin = r.text(row, c++);
    e.social.twitter = r.text(row, c++);
    e.social.youtube = r.text(row, c++);
    e.social.tiktok = r.text(row, c);
    return e;
}

} // namespace pgRecords
