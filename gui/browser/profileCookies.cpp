/*
 * Mirrors a QtWebEngine profile's cookie store through its cookieAdded and cookieRemoved signals,
 * and also keeps, per host, the cookies a page read from document.cookie. headerFor turns both
 * into one Cookie header for an address. Store cookies are matched by domain, path, secure flag
 * and expiry. Page cookies are added only under names the store cookies did not already supply.
 */
#include "gui/browser/profileCookies.h"

#include <QDateTime>
#include <QSet>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace {

// A leading dot is dropped, so .example.com matches example.com and a.example.com but not
// badexample.com, because a suffix match needs a dot before it.
bool domainMatches(const QString& host, QString domain)
{
    if (domain.isEmpty())
        return false;
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    return host.compare(domain, Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

// Cookie path /a matches /a and /a/b but not /ab. Cookie path /a/ matches /a/b by its trailing
// slash. An empty request path counts as /.
bool pathMatches(const QString& requestPath, const QString& cookiePath)
{
    if (cookiePath.isEmpty() || cookiePath == QLatin1String("/"))
        return true;
    const QString path = requestPath.isEmpty() ? QStringLiteral("/") : requestPath;
    return path == cookiePath ||
           (path.startsWith(cookiePath) && (cookiePath.endsWith(QLatin1Char('/')) || path.at(cookiePath.size()) == QLatin1Char('/')));
}

bool sameCookie(const QNetworkCookie& a, const QNetworkCookie& b)
{
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}

} // namespace

ProfileCookies* ProfileCookies::of(QWebEngineProfile* profile)
{
    // Only direct children are searched, so every call for one profile finds the same mirror.
    if (auto* existing = profile->findChild<ProfileCookies*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ProfileCookies(profile);
}

ProfileCookies::ProfileCookies(QWebEngineProfile* profile)
    : QObject(profile)
{
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) { add(c); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) { remove(c); });
    m_store = store;
    reload();
}

void ProfileCookies::reload()
{
    m_store->loadAllCookies();
}

void ProfileCookies::add(const QNetworkCookie& cookie)
{
    // Removing first keeps one entry per name, domain and path when the store reports a changed
    // cookie.
    remove(cookie);
    m_cookies.append(cookie);
}

void ProfileCookies::remove(const QNetworkCookie& cookie)
{
    m_cookies.removeIf([&](const QNetworkCookie& c) { return sameCookie(c, cookie); });
}

void ProfileCookies::setPageCookies(const QString& host, const QString& documentCookie)
{
    QList<QPair<QByteArray, QByteArray>> cookies;
    // "a=1; b=2; =x; c" gives a=1 and b=2, because a pair needs a name before its first '='. A
    // value keeps any later '='.
    for (const QString& pair : documentCookie.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            cookies.append({pair.left(eq).trimmed().toUtf8(), pair.mid(eq + 1).trimmed().toUtf8()});
    }
    m_pageCookies.insert(host.toLower(), cookies);
}

QByteArray ProfileCookies::headerFor(const QUrl& url) const
{
    const QString host = url.host();
    const bool secure = url.scheme() == QLatin1String("https");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray header;
    QSet<QByteArray> names;
    for (const QNetworkCookie& c : m_cookies) {
        if (!domainMatches(host, c.domain()) || !pathMatches(url.path(), c.path()))
            continue;
        if ((c.isSecure() && !secure) || (!c.isSessionCookie() && c.expirationDate().toUTC() <= now))
            continue;
        if (!header.isEmpty())
            header += "; ";
        header += c.name() + '=' + c.value();
        names.insert(c.name());
    }
    // With a=1 from the store and page cookies a=2 and b=3, the header is "a=1; b=3".
    for (const auto& [name, value] : m_pageCookies.value(host.toLower())) {
        if (names.contains(name))
            continue;
        if (!header.isEmpty())
            header += "; ";
        header += name + '=' + value;
    }
    return header;
}
