#pragma once

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QList>
#include <QNetworkCookie>
#include <QObject>

class QUrl;
class QWebEngineProfile;

// What a browser profile's cookie store holds, kept up to date from the store's own signals, so that the
// program's own fetch of an address a page asked for can carry the cookies that page's request carried
// (the map service's consent choice among them). One per profile; the values are never logged.
class ProfileCookies : public QObject
{
    Q_OBJECT
public:
    // The profile's mirror, made on first use (as a child of the profile).
    static ProfileCookies* of(QWebEngineProfile* profile);

    // "name=value; name=value" of the cookies a request to the address would carry: domain and path
    // match, not expired, secure ones over https only.
    QByteArray headerFor(const QUrl& url) const;
    // Asks the store for every cookie again (they come through its signals). The cookies a persistent profile
    // kept from earlier runs come only once the store has started, which a page's first load makes sure of.
    void reload();
    // The cookies a page of `host` can read (document.cookie): the store does not report the cookies a
    // persistent profile kept from an earlier run, but its pages see them. Kept per host, replaced on each call.
    void setPageCookies(const QString& host, const QString& documentCookie);

private:
    explicit ProfileCookies(QWebEngineProfile* profile);
    void add(const QNetworkCookie& cookie);
    void remove(const QNetworkCookie& cookie);

    QList<QNetworkCookie> m_cookies;
    QHash<QString, QList<QPair<QByteArray, QByteArray>>> m_pageCookies;
    class QWebEngineCookieStore* m_store;
};
