/*
 * Resolves the map page and the search-request texts from environment variables, falling back to
 * built-in addresses when these are unset or blank.
 */
#include "collect/mapService.h"

namespace mapService {

QString mapPageUrl()
{
    // Trimming makes a value of only spaces count as unset.
    const QString configured = qEnvironmentVariable("CORVID_MAP_URL").trimmed();
    return configured.isEmpty() ? QStringLiteral("https://www.google.com.hk/maps") : configured;
}

QStringList searchMatchTexts()
{
    // Empty parts are dropped, so "a,,b" gives two texts and a value of only commas falls back to
    // the defaults.
    const QStringList configured =
        qEnvironmentVariable("CORVID_SEARCH_MATCH").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!configured.isEmpty())
        return configured;
    return {QStringLiteral("www.google.com/search"), QStringLiteral("www.google.com.hk/search")};
}

bool isSearchAddress(const QString& url)
{
    // The texts are read again on each call, so a changed variable takes effect on the next check.
    const QStringList texts = searchMatchTexts();
    for (const QString& text : texts)
        if (url.contains(text, Qt::CaseSensitive))
            return true;
    return false;
}

} // namespace mapService
