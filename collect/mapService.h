#pragma once

#include <QString>
#include <QStringList>

// Where the map service lives. Tests and the demo point these at a local simulator through
// CORVID_MAP_URL and CORVID_SEARCH_MATCH (comma-separated).
namespace mapService {

// The map page that "进入map" opens.
QString mapPageUrl();
// Texts whose presence anywhere in an address (case-sensitive) marks a map-search request.
QStringList searchMatchTexts();
bool isSearchAddress(const QString& url);

} // namespace mapService
