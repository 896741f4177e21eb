#pragma once

#include "core/store/placeExtras.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace simdjson::dom {
class element;
}

namespace placeReply {

// Reads a place reply body: the JSON array after the )]}' line, or a place page holding that reply as a string
// inside window.APP_INITIALIZATION_STATE (at [3][6]; on newer pages in one of the arrays of [3] at index 6 or 5).
// Nothing (and `why` says what was wrong) for a body of any other form: empty, cut, HTML without the state,
// a root that is no array or has no place array at [6].
std::optional<PlaceDetails> parse(const QByteArray& body, QString* why = nullptr);

// The three values as a search reply's place array holds them (at [34][1], [183][1] and [100][1]), given the
// element at that path; empty text when it is not of the expected form or holds nothing.
QString openHoursOf(const simdjson::dom::element& hours);
QString completeAddressOf(const simdjson::dom::element& address);
QString aboutOf(const simdjson::dom::element& groups);

// The address of the place reply of a data id ("0x…:0x…") on the map host of `mapPageUrl` (scheme, host, port).
QString placeUrl(const QString& mapPageUrl, const QString& dataId);
// The data id a place reply address asks for (the !1s… of its pb), empty when it names none.
QString dataIdOfPlaceUrl(const QString& url);
// Whether an address is a place reply request (path /maps/preview/place).
bool isPlaceAddress(const QString& url);

} // namespace placeReply
