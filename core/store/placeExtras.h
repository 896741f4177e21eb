#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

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
    void fillFrom(const SocialProfiles& other)
    {
        for (auto member : {&SocialProfiles::facebook, &SocialProfiles::instagram, &SocialProfiles::linkedin,
                            &SocialProfiles::twitter, &SocialProfiles::youtube, &SocialProfiles::tiktok}) {
            if ((this->*member).isEmpty())
                this->*member = other.*member;
        }
    }
    bool operator==(const SocialProfiles& o) const
    {
        return facebook == o.facebook && instagram == o.instagram && linkedin == o.linkedin && twitter == o.twitter &&
               youtube == o.youtube && tiktok == o.tiktok;
    }
    bool operator!=(const SocialProfiles& o) const { return !(*this == o); }
};

// What a search reply says of a place beyond the five texts a record has always had, kept beside the record
// in the store (table ditudata_extra) and shown and exported after the record's own columns. A value the reply
// does not carry, or carries in a form we do not expect, is missing: never 0, never a guess.
struct PlaceExtras
{
    std::optional<double> rating;        // 1.0 … 5.0
    std::optional<qint64> reviewCount;   // missing stays missing (a place without reviews says nothing)
    std::optional<double> latitude;
    std::optional<double> longitude;
    QString dataId;                      // "0x…:0x…"
    QString placeId;                     // "ChIJ…"
    QStringList categories;              // every category, in reply order
    QString priceRange;                  // as the reply writes it, e.g. "$$" or "¥50–100"
    QString openStatus;                  // e.g. "Open ⋅ Closes 6 PM"
    QString timeZone;                    // e.g. "Europe/Berlin"
    QString phoneInternational;          // international digits, e.g. "+493012345678"
    QString query;                       // the search text (the request's q) that found the place
    QDateTime firstStored;               // set by the store when the record is first stored (UTC)
    SocialProfiles social;               // found on the website by the e-mail passes, not by the reply
    // The mail-domain check of the record's 邮箱 value: one state and one labels value per address, joined like
    // the 邮箱 column (core/store/emailVerdictColumns.h); empty while it is unchecked.
    QString emailStates;
    QString emailLabels;

    bool operator==(const PlaceExtras& o) const
    {
        return rating == o.rating && reviewCount == o.reviewCount && latitude == o.latitude &&
               longitude == o.longitude && dataId == o.dataId && placeId == o.placeId && categories == o.categories &&
               priceRange == o.priceRange && openStatus == o.openStatus && timeZone == o.timeZone &&
               phoneInternational == o.phoneInternational && query == o.query && firstStored == o.firstStored &&
               social == o.social && emailStates == o.emailStates && emailLabels == o.emailLabels;
    }
};

// The map link of a place: https://www.google.com/maps/place/?q=place_id:<place id>; empty without a place id.
inline QString mapLink(const PlaceExtras& extras)
{
    return extras.placeId.isEmpty() ? QString()
                                    : QStringLiteral("https://www.google.com/maps/place/?q=place_id:") + extras.placeId;
}
