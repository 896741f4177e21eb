/*
 * Turns the links on a web page into canonical profile addresses on six social networks. profileOf
 * resolves a link against the page and keeps only http(s) links. It normalizes the host with
 * baseHost and splits the decoded path into segments. One per-network function then rejects
 * reserved segments such as share, login or posts and rebuilds a fixed https address from the
 * handle. fromHtml runs every href value of the page through profileOf and keeps the first profile
 * found per network; links on other hosts or with an empty path give empty text.
 */
#include "core/email/socialLinks.h"

#include <QRegularExpression>
#include <QStringList>

namespace socialLinks {

namespace {

// The host without the prefixes the networks serve the same pages under (www., mobile, language editions).
QString baseHost(QString host)
{
    // Lower case so the comparisons with the lower-case host names in profileOf match; the
    // trailing dot of a fully qualified name is dropped for the same reason.
    host = host.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    for (const char* prefix : {"www.", "m.", "mobile.", "web.", "touch."}) {
        if (host.startsWith(QLatin1String(prefix))) {
            host = host.mid(static_cast<int>(qstrlen(prefix)));
            break;
        }
    }
    // de.linkedin.com, de-de.facebook.com
    static const QRegularExpression language(
        QStringLiteral("^[a-z]{2}(-[a-z]{2})?\\.(linkedin\\.com|facebook\\.com)$"));
    // For example "de-de.facebook.com" gives capture 2, "facebook.com"; any host not matching is
    // returned unchanged.
    const QRegularExpressionMatch m = language.match(host);
    return m.hasMatch() ? m.captured(2) : host;
}

bool isHandle(const QString& text)
{
    // One to 100 letters, digits, dots, underscores or hyphens; a slash, "?" or "@" fails it, so
    // callers strip a leading "@" before testing.
    static const QRegularExpression handle(QStringLiteral("^[A-Za-z0-9._-]{1,100}$"));
    return handle.match(text).hasMatch();
}

bool isOneOf(const QString& word, std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString facebook(const QStringList& parts, const QUrl& url)
{
    const QString& first = parts.at(0);
    if (first.compare(QLatin1String("profile.php"), Qt::CaseInsensitive) == 0) {
        static const QRegularExpression id(QStringLiteral("(?:^|&)id=([0-9]{1,30})(?:&|$)"));
        const QRegularExpressionMatch m = id.match(url.query());
        return m.hasMatch() ? QStringLiteral("https://www.facebook.com/profile.php?id=") + m.captured(1) : QString();
    }
    // These need a third segment that is a handle, as in /pages/Name/12345; the second segment is
    // copied without a check.
    if (isOneOf(first, {"pages", "people"})) {
        if (parts.size() < 3 || !isHandle(parts.at(2)))
            return {};
        return QStringLiteral("https://www.facebook.com/%1/%2/%3").arg(first.toLower(), parts.at(1), parts.at(2));
    }
    // Runs after profile.php has been handled, so only the other script pages are dropped here.
    if (first.contains(QLatin1Char('.')) && first.endsWith(QLatin1String(".php"), Qt::CaseInsensitive))
        return {}; // sharer.php, l.php, login.php, …
    if (isOneOf(
            first,
            {"sharer",        "share",         "dialog",   "plugins", "tr",       "login",    "help",    "policies",
             "policy",        "privacy",       "legal",    "terms",   "watch",    "events",   "groups",  "hashtag",
             "search",        "photo",         "photos",   "story",   "business", "ads",      "gaming",  "marketplace",
             "settings",      "notifications", "messages", "friends", "about",    "cookies",  "connect", "home",
             "reel",          "reels",         "signup",   "recover", "careers",  "facebook", "fb",      "v2.0",
             "share_channel", "media"}))
        return {};
    if (!isHandle(first))
        return {};
    // A handle followed by one of these segments points at a single post or video of the page, not
    // at the page itself.
    if (parts.size() >= 2 && isOneOf(parts.at(1), {"posts", "videos", "photos", "photo", "story", "permalink", "reel",
                                                   "reels", "events", "live"}))
        return {};
    return QStringLiteral("https://www.facebook.com/") + first;
}

QString instagram(const QStringList& parts)
{
    const QString& first = parts.at(0);
    if (isOneOf(first, {"p", "reel", "reels", "tv", "explore", "accounts", "about", "developer", "legal", "direct",
                        "stories", "web", "privacy", "terms", "instagram", "share"}) ||
        !isHandle(first))
        return {};
    if (parts.size() >= 2 && isOneOf(parts.at(1), {"p", "reel", "tv"}))
        return {};
    return QStringLiteral("https://www.instagram.com/") + first;
}

QString linkedin(const QStringList& parts)
{
    if (parts.size() < 2 || !isOneOf(parts.at(0), {"company", "in", "school", "showcase"}) || !isHandle(parts.at(1)))
        return {};
    // The section word is lowered, while the handle keeps the case it was given in the link.
    return QStringLiteral("https://www.linkedin.com/%1/%2").arg(parts.at(0).toLower(), parts.at(1));
}

QString twitter(const QStringList& parts, const QString& host)
{
    // Stricter than isHandle: at most 15 characters, and no dots or hyphens.
    static const QRegularExpression handle(QStringLiteral("^[A-Za-z0-9_]{1,15}$"));
    const QString& first = parts.at(0);
    if (!handle.match(first).hasMatch() ||
        isOneOf(first, {"intent",   "share",         "home",    "hashtag", "search",   "i",
                        "login",    "signup",        "tos",     "privacy", "explore",  "settings",
                        "messages", "notifications", "compose", "widgets", "download", "about",
                        "x",        "twitter",       "logout",  "help"}))
        return {};
    if (parts.size() >= 2 && isOneOf(parts.at(1), {"status", "statuses", "lists", "likes"}))
        return {};
    // The host is kept as found, so x.com links stay on x.com and twitter.com links stay on
    // twitter.com.
    return QStringLiteral("https://%1/%2").arg(host, first);
}

QString youtube(const QStringList& parts)
{
    const QString& first = parts.at(0);
    if (first.startsWith(QLatin1Char('@')) && first.size() > 1 && isHandle(first.mid(1)))
        return QStringLiteral("https://www.youtube.com/") + first;
    if (parts.size() >= 2 && isOneOf(first, {"channel", "c", "user"}) && isHandle(parts.at(1)))
        return QStringLiteral("https://www.youtube.com/%1/%2").arg(first.toLower(), parts.at(1));
    return {};
}

QString tiktok(const QStringList& parts)
{
    const QString& first = parts.at(0);
    // Only "@name" paths are profiles here; every other TikTok path gives empty text.
    if (!first.startsWith(QLatin1Char('@')) || first.size() < 2 || !isHandle(first.mid(1)))
        return {};
    if (parts.size() >= 2 && isOneOf(parts.at(1), {"video", "photo", "live"}))
        return {};
    return QStringLiteral("https://www.tiktok.com/") + first;
}

} // namespace

QString profileOf(const QString& link, const QUrl& page, QString* network)
{
    QString text = link.trimmed();
    // Escaped ampersands in href values are restored first, so that facebook() finds "&id=" in the
    // query.
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    const QUrl url = page.resolved(QUrl(text));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    const QString host = baseHost(url.host());
    // Segments are fully decoded, and empty ones are skipped, so a doubled or trailing slash adds
    // no segment.
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {}; // a network's home page
    QString profile;
    QString name;
    if (host == QLatin1String("facebook.com") || host == QLatin1String("fb.com")) {
        profile = facebook(parts, url);
        name = QStringLiteral("facebook");
    } else if (host == QLatin1String("instagram.com")) {
        profile = instagram(parts);
        name = QStringLiteral("instagram");
    } else if (host == QLatin1String("linkedin.com")) {
        profile = linkedin(parts);
        name = QStringLiteral("linkedin");
    } else if (host == QLatin1String("twitter.com") || host == QLatin1String("x.com")) {
        profile = twitter(parts, host);
        name = QStringLiteral("twitter");
    } else if (host == QLatin1String("youtube.com")) {
        profile = youtube(parts);
        name = QStringLiteral("youtube");
    } else if (host == QLatin1String("tiktok.com")) {
        profile = tiktok(parts);
        name = QStringLiteral("tiktok");
    }
    // The network is written only when a profile was found, so on failure the caller's variable is
    // left unchanged.
    if (network && !profile.isEmpty())
        *network = name;
    return profile;
}

SocialProfiles fromHtml(const QString& html, const QUrl& page)
{
    SocialProfiles found;
    // Cheap test first: most pages name none of the networks.
    static const QRegularExpression anyNetwork(
        QStringLiteral("facebook\\.com|fb\\.com|instagram\\.com|linkedin\\.com|twitter\\.com|x\\.com|youtube\\.com|"
                       "tiktok\\.com"),
        QRegularExpression::CaseInsensitiveOption);
    if (!anyNetwork.match(html).hasMatch())
        return found;
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatchIterator it = href.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Exactly one of the three alternatives matched: double-quoted, single-quoted or unquoted.
        // isNull tells an unmatched group apart from an empty quoted value, so href="" stays empty
        // text.
        const QString target = !m.captured(1).isNull()   ? m.captured(1)
                               : !m.captured(2).isNull() ? m.captured(2)
                                                         : m.captured(3);
        QString network;
        const QString profile = profileOf(target, page, &network);
        if (profile.isEmpty())
            continue;
        // The last branch can only be TikTok, because profileOf names one of these six networks
        // whenever the profile is non-empty.
        QString* slot = network == QLatin1String("facebook")    ? &found.facebook
                        : network == QLatin1String("instagram") ? &found.instagram
                        : network == QLatin1String("linkedin")  ? &found.linkedin
                        : network == QLatin1String("twitter")   ? &found.twitter
                        : network == QLatin1String("youtube")   ? &found.youtube
                                                                : &found.tiktok;
        // The first profile in page order wins; later links to the same network are ignored.
        if (slot->isEmpty())
            *slot = profile;
    }
    return found;
}

} // namespace socialLinks
