#pragma once

#include <QString>
#include <QUrl>

// A company's own profiles on the social networks, as its website links to them. Each is one address
// (https, no query except where the network names the profile by one, no fragment, no trailing slash);
// empty when the site links to none.
struct SocialProfiles
{
    QString facebook;
    QString instagram;
    QString linkedin;
    QString twitter; // X / Twitter
    QString youtube;
    QString tiktok;

    bool isEmpty() const
    {
        return facebook.isEmpty() && instagram.isEmpty() && linkedin.isEmpty() && twitter.isEmpty() &&
               youtube.isEmpty() && tiktok.isEmpty();
    }
    // Takes the other's profiles where this has none.
    void fillFrom(const SocialProfiles& other);
    bool operator==(const SocialProfiles& o) const
    {
        return facebook == o.facebook && instagram == o.instagram && linkedin == o.linkedin && twitter == o.twitter &&
               youtube == o.youtube && tiktok == o.tiktok;
    }
    bool operator!=(const SocialProfiles& o) const { return !(*this == o); }
};

namespace socialLinks {

// The profile a link points at, or empty text when it is none: share and like buttons, intents, posts,
// videos, the networks' own home, help and login pages and their link redirectors are not profiles.
// `link` is absolute or relative to `page`; only http(s) counts.
QString profileOf(const QString& link, const QUrl& page, QString* network = nullptr);

// The first profile per network among the page's link targets (href of a and link elements, in page order).
SocialProfiles fromHtml(const QString& html, const QUrl& page);

} // namespace socialLinks
