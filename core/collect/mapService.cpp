#include "core/collect/mapService.h"

#include <QUrl>

#include <vector>

namespace mapService {

namespace {

struct MatchRule
{
    QString host;  // lower case
    int port = -1; // -1: any port
    QString pathPrefix;
};

// "host[:port][/path]" taken apart by the URL parser itself, so that IPv6 hosts and ports read as in addresses.
bool parseRule(const QString& text, MatchRule& rule)
{
    const QUrl url(QStringLiteral("http://") + text);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    rule.host = url.host();
    rule.port = url.port(-1);
    rule.pathPrefix = url.path(QUrl::FullyEncoded);
    return true;
}

// The match rules of the texts in force, taken apart once per distinct setting: the collector asks for every
// request its page makes.
const std::vector<MatchRule>& matchRules()
{
    thread_local QStringList parsedTexts;
    thread_local std::vector<MatchRule> rules;
    const QStringList texts = searchMatchTexts();
    if (texts != parsedTexts) {
        rules.clear();
        for (const QString& text : texts) {
            MatchRule rule;
            if (parseRule(text, rule))
                rules.push_back(rule);
        }
        parsedTexts = texts;
    }
    return rules;
}

} // namespace

QString mapPageUrl()
{
    const QString configured = qEnvironmentVariable("CORVID_MAP_URL").trimmed();
    return configured.isEmpty() ? QStringLiteral("https://www.google.com.hk/maps") : configured;
}

QStringList searchMatchTexts()
{
    QStringList texts;
    const QStringList configured = qEnvironmentVariable("CORVID_SEARCH_MATCH").split(QLatin1Char(','));
    for (const QString& text : configured)
        if (!text.trimmed().isEmpty())
            texts << text.trimmed();
    if (!texts.isEmpty())
        return texts;
    return {QStringLiteral("www.google.com/search"), QStringLiteral("www.google.com.hk/search")};
}

bool isSearchAddress(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    const QString host = url.host();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    const QString path = url.path(QUrl::FullyEncoded);
    for (const MatchRule& rule : matchRules())
        if (host == rule.host && (rule.port < 0 || port == rule.port) && path.startsWith(rule.pathPrefix))
            return true;
    return false;
}

bool isSearchAddress(const QString& url)
{
    return isSearchAddress(QUrl(url));
}

} // namespace mapService
