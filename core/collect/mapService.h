#pragma once

#include <QString>
#include <QStringList>

class QUrl;

// Where the map service lives. Tests and the demo point these at a local simulator through
// CORVID_MAP_URL and CORVID_SEARCH_MATCH (comma-separated).
namespace mapService {

// The map page that "进入map" opens.
QString mapPageUrl();
// Match texts "host/path-prefix" (the host may carry ":port") that mark a map-search request.
QStringList searchMatchTexts();
// True for an http(s) address whose host is a match text's host (and port, when the text names one)
// and whose path starts with that text's path. The query string and fragment never count, so an
// address that merely mentions a search address is no search.
bool isSearchAddress(const QString& url);
bool isSearchAddress(const QUrl& url);

} // namespace mapService
