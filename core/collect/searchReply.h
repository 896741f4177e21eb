#pragma once

#include "core/store/placeExtras.h"

#include <QByteArray>
#include <QString>

#include <functional>

// One business listing as it travels from the reply parser to record intake.
struct PlaceRecord
{
    QString title;
    QString phone;
    QString website;
    QString address;
    QString label;
    PlaceExtras extras{}; // the reply's further values of the place

    // The five texts only: two listings with the same texts are the same listing to intake.
    bool operator==(const PlaceRecord& o) const
    {
        return title == o.title && phone == o.phone && website == o.website && address == o.address &&
               label == o.label;
    }
};

namespace searchReply {

// What a walk reads of each place besides its five texts.
struct WalkOptions
{
    bool extras = true; // PlaceRecord::extras (all but query and firstStored, which the reply does not carry)
};

// Removes every occurrence of the six-character marker /*""*/ that the map service puts into its replies.
void removeMarkers(QByteArray& body);

// Walks the listings of a map-search reply body in reply order and hands each to `visit`. A body that is not a
// search reply gives nothing; entries of unexpected form are skipped. An exception thrown by `visit` ends the
// walk and reaches the caller. Answers the number of listings handed over.
//
// Accepted forms: the JSON object whose "d" text starts with )]}' followed by the result document; the same
// document sent bare after )]}'; results at R[0][1] (15-element entries, place array at 14) or, in newer
// replies, at R[64] (pairs whose element 1 is the place array).
//
// The place array gives: title [11], address [39], phone [3] (else [178][0][0]), website [7][0], label [13];
// and as extras rating [4][7], review count [4][8], price range [4][2], latitude and longitude [9][2] and [9][3],
// data id [10], categories [13], time zone [30], open status [34][4][4], place id [78], international phone
// [178][0][3], opening hours [34][1], attributes [100][1], structured address [183][1] (the last three in the
// forms of core/collect/placeReply.h). An extra value of another type than expected is left missing.
int walk(QByteArray body, const std::function<void(const PlaceRecord&)>& visit, const WalkOptions& options = {});

// The document text is unescaped in the CPU's widest blocks where it has them (AVX-512); tests turn that off to
// read through the path every other CPU takes. On by default.
void allowWideBlocks(bool allowed);

// Cleans a website taken from a reply: the map service wraps it in a redirect address.
QString cleanWebsite(QString website);

} // namespace searchReply
