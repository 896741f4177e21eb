#pragma once

#include "core/store/placeExtras.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// One stored record as the user sees it: title and address decoded, NULL columns as empty text.
struct StoredRecord
{
    qint64 id = 0;
    QString title;
    QString xlabel;
    QString phone;
    QString url;
    QString address;
    QString email;      // addresses joined by " ; "
    PlaceExtras extras; // from the side table; empty when the store has no row there for the record
    // From the details table: the place reply's further values as one compact JSON object (see
    // core/collect/placeReply.h), and when they were fetched; empty and invalid when not fetched.
    QByteArray details;
    QDateTime detailsFetched;
};
