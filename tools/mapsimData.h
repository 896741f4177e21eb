#pragma once

#include "core/store/placeExtras.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The simulated map service's data: a deterministic set of listings per search text, and the search replies
// made from them in the three forms the program reads. Used by the simulator, the tests and the benchmarks.
namespace mapsim {

enum class ReplyForm { Classic, Bare, Newer };

struct Listing
{
    QString title;
    QString phone;   // empty: the listing has no phone
    QString website; // as the service sends it: plain or wrapped in a redirect address; empty: none
    QString siteUrl; // the website after clean-up, as the program should store it
    QString address;
    QStringList labels;
    // The place's further values as the reply carries them; extras.categories equals labels, query and
    // firstStored stay empty (the reply has neither).
    PlaceExtras extras;
};

constexpr int kPageSize = 20;

// Every listing of a search; `siteBase` ("http://127.0.0.1:8080") is where the listings' websites live.
// The set has duplicates, listings without phone or website, apostrophes, Chinese names, titles over
// 57 UTF-8 bytes and redirect-wrapped websites; listings without rating, review count or place id, with a
// rating but no review count, and Chinese and Greek open states. The same search text gives the same set;
// other search texts give other titles, places and websites (a few long Chinese names and their addresses
// recur in every search, as chains do).
std::vector<Listing> listingsFor(const QString& query, const QString& siteBase, int total = 97);

// The reply for listings [start, start + count) of `all`; `placeSize` is the length of each place array.
QByteArray reply(const std::vector<Listing>& all, int start, int count, ReplyForm form, int placeSize = 244);

// How the service answers the place reply of a data id: a reply, its consent page instead (HTML with status 200),
// or a reply cut off in the middle. Chosen by the data id, so tests know which places fail.
enum class PlaceFault { None, WallPage, Cut };
PlaceFault placeFault(const QString& dataId);
// Places whose reply lacks description, thumbnail, photos, reservations, order links, menu and owner.
bool placeLacksValues(const QString& dataId);
// The place reply (")]}'" line and the array whose [6] is the place array) of a data id, with a value in every
// path a place reply has (but those placeLacksValues leaves out); at least `padToBytes` long when given.
QByteArray placeReplyFor(const QString& dataId, int padToBytes = 0);
// A place page holding the reply inside window.APP_INITIALIZATION_STATE (the newer form: [3][2][5]).
QByteArray placePage(const QByteArray& reply);

// ReplyForm from "classic", "bare" or "newer"; Classic for anything else.
ReplyForm formFromName(const QString& name);

// The map page: a search box, a result list of kPageSize per page and a next-page button while more remain.
QByteArray mapPage();

// A company website of the farm: `n` chooses whether it shows an address, hides it behind a contact page,
// or has none.
QByteArray sitePage(int n, const QString& siteBase, bool contactPage);

} // namespace mapsim
