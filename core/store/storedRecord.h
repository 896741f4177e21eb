#pragma once

#include "core/store/placeExtras.h"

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
};
