/*
 * Builds the simulated service's data from the search text alone. `listingsFor` seeds its
 * generators from the query's hash and picks each listing's quirks by `k` modulo small numbers.
 * `reply` nests a slice of listings into one of three reply forms. `placeReplyFor` and `placePage`
 * build one place's reply and the page that embeds it, and `mapPage` and `sitePage` give the HTML
 * of the map and of the company websites. The array positions written here (title at [11], address
 * at [39], phone at [3] or [178], and so on) are what both the program's reader and the map page's
 * `readReply` script look up, so moving one breaks both.
 */
#include "mapsimData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>

namespace mapsim {

namespace {

// An array of n nulls. `QJsonArray::operator[]` needs an index that already exists, so the fixed
// positions below can be assigned only after the array has been made this long.
QJsonArray nulls(int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonValue::Null);
    return a;
}

// An attribute group: id, name, options (each [_, name, [_, [[1 or 0]]]]).
QJsonArray aboutGroup()
{
    // Each option is [null, name, [null, [[on]]]], with 1 for enabled and 0 for disabled, matching
    // the `enabled` flags in the `about` JSON text that `extrasFor` writes.
    const auto option = [](const char* name, int on) {
        return QJsonArray{QJsonValue::Null, QString::fromUtf8(name),
                          QJsonArray{QJsonValue::Null, QJsonArray{QJsonArray{on}}}};
    };
    return QJsonArray{QStringLiteral("service_options"), QStringLiteral("Service options"),
                      QJsonArray{option("Dine-in", 1), option("Delivery", 0)}};
}

QString postalCode(const Listing& l)
{
    // "10" followed by the title's hash mod 1000, padded to three digits. A hash ending in ...042
    // gives "10042". The structured address array and the `completeAddress` JSON both call this,
    // so the two always agree.
    return QStringLiteral("10%1").arg(qHash(l.title) % 1000, 3, 10, QLatin1Char('0'));
}

// [borough, street, street, city, postal code, state, country code]
QJsonArray addressArray(const Listing& l)
{
    // The borough, the second street and the state stay null, as in the `completeAddress` text,
    // where they are empty.
    return QJsonArray{QJsonValue::Null, l.address, QJsonValue::Null, QStringLiteral("Athens"), postalCode(l),
                      QJsonValue::Null, QStringLiteral("GR")};
}

QJsonArray placeArray(const Listing& l, ReplyForm form, int size)
{
    // The array is at least `size` long, and at least 179 for Newer (phone at 178) or 40 otherwise
    // (address at 39). With the default `placeSize` of 244 every position below exists. A smaller
    // size leaves out positions 78, 100, 178 and 183 through the `p.size()` guards.
    QJsonArray p = nulls(qMax(size, form == ReplyForm::Newer ? 179 : 40));
    p[11] = l.title;
    p[39] = l.address;
    if (form == ReplyForm::Newer) {
        // Current replies leave place[3] empty and carry the phone deeper down (with its international digits).
        if (!l.phone.isEmpty())
            p[178] = QJsonArray{QJsonArray{l.phone, 1}};
    } else if (!l.phone.isEmpty()) {
        // Classic and Bare carry the phone as a one-element array at place[3].
        p[3] = QJsonArray{l.phone};
    }
    // Website at place[7], as sent: either plain or the "/url?q=" redirect form that `listingsFor`
    // builds.
    if (!l.website.isEmpty())
        p[7] = QJsonArray{l.website, QStringLiteral("site"), QJsonValue::Null, QJsonValue::Null};
    // The labels become the category list at place[13], the same list as `extras.categories`.
    p[13] = QJsonArray::fromStringList(l.labels);

    // The further values, each where the service puts it; a missing one is null or absent as in real replies.
    const PlaceExtras& x = l.extras;
    // An empty text becomes JSON null rather than "", so a missing value reads as absent.
    auto orNull = [](const QString& text) { return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); };
    // A nine-slot info array: price range at [2], rating at [7], review count at [8]. A missing
    // optional leaves its slot null.
    QJsonArray info = nulls(9);
    info[2] = orNull(x.priceRange);
    if (x.rating)
        info[7] = *x.rating;
    if (x.reviewCount)
        info[8] = *x.reviewCount;
    p[4] = info;
    // The coordinates sit at [9][2] and [9][3] and are written only when both are present.
    if (x.latitude && x.longitude)
        p[9] = QJsonArray{QJsonValue::Null, QJsonValue::Null, *x.latitude, *x.longitude};
    p[10] = orNull(x.dataId);
    p[30] = orNull(x.timeZone);
    // The open status goes to place[34][4][4], with [34][4][0] set to 1. The weekly hours below
    // reuse the same place[34] array.
    if (!x.openStatus.isEmpty()) {
        QJsonArray hours = nulls(5);
        QJsonArray state = nulls(5);
        state[0] = 1;
        state[4] = x.openStatus;
        hours[4] = state;
        p[34] = hours;
    }
    if (!x.openHours.isEmpty()) {
        // The existing place[34] is reused so that the status and the weekly hours end up in one
        // array. The hours written are always the fixed Monday and Sunday pair, which matches the
        // `openHours` JSON text from `extrasFor`.
        QJsonArray hours = p[34].isArray() ? p[34].toArray() : nulls(5);
        hours[1] = QJsonArray{QJsonArray{QStringLiteral("Monday"), QJsonArray{QStringLiteral("9 AM–6 PM")}},
                              QJsonArray{QStringLiteral("Sunday"), QJsonArray{QStringLiteral("Closed")}}};
        p[34] = hours;
    }
    // Attributes at place[100], written only when the listing has `about` text and the array
    // reaches that far.
    if (p.size() > 100 && !x.about.isEmpty())
        p[100] = QJsonArray{QJsonValue::Null, QJsonArray{aboutGroup()}};
    // The structured address at place[183][1], in the order `addressArray` uses.
    if (p.size() > 183 && !x.completeAddress.isEmpty())
        p[183] = QJsonArray{QJsonValue::Null, addressArray(l)};
    // Written even when empty: a listing without a place id gets an explicit null at [78].
    if (p.size() > 78)
        p[78] = orNull(x.placeId);
    // For Newer this replaces the entry written at 178 above with [phone, 1, null, international
    // digits]. For Classic the first slot is null because the phone already sits at place[3].
    if (p.size() > 178 && !x.phoneInternational.isEmpty()) {
        // Classic replies carry the phone at place[3] and the international digits here all the same.
        QJsonArray contact{form == ReplyForm::Newer ? QJsonValue(l.phone) : QJsonValue(QJsonValue::Null), 1,
                           QJsonValue::Null, x.phoneInternational};
        p[178] = QJsonArray{contact};
    }
    return p;
}

// The further values of listing k: Athens coordinates of many digits, ids unique per search text and listing.
PlaceExtras extrasFor(const Listing& l, int k, std::mt19937_64& random)
{
    // Reads the listing's phone, address and labels, so it must run after they are set. The number
    // of draws per call depends on k: rating, review count and place id each take draws only in
    // their own cases. The draws for later listings therefore shift with those branches.
    PlaceExtras x;
    // The first two draws of each call form the data id's two halves.
    const quint64 cell = random();
    const quint64 feature = random();
    if (k % 9 != 4) { // k % 9 == 4: a new place, neither rated nor reviewed
        // random() % 41 gives 0 to 40, so ratings run from 1.0 to 5.0 in steps of 0.1. A draw of
        // 27 gives 3.7.
        x.rating = 1.0 + static_cast<double>(random() % 41) / 10.0;
        if (k % 11 != 7) // rated, but the reply says nothing of the reviews
            x.reviewCount = k % 5 == 0 ? static_cast<qint64>(random() % 40000) : static_cast<qint64>(random() % 500);
    }
    // Adds up to 0.0999999999 to a base, giving ten decimal places. A draw of 123456789 gives
    // 37.9123456789.
    x.latitude = 37.9 + static_cast<double>(random() % 1000000000) / 1e10;
    x.longitude = 23.65 + static_cast<double>(random() % 1000000000) / 1e10;
    // Two zero-padded 16-digit hex numbers as "0x…:0x…". This is the shape the service's
    // feature-id expression expects in `place`.
    x.dataId = QStringLiteral("0x%1:0x%2").arg(cell, 16, 16, QLatin1Char('0')).arg(feature, 16, 16, QLatin1Char('0'));
    if (k % 10 != 7) {
        // The string holds 64 characters plus its terminating NUL, so random() % 64 always lands
        // on a letter.
        static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        QString id = QStringLiteral("ChIJ");
        for (int i = 0; i < 23; ++i)
            id += QLatin1Char(kLetters[random() % 64]);
        x.placeId = id;
    }
    x.categories = l.labels;
    // Cycles by k % 3. The third entry is empty, so every k with k % 3 == 2 gets a null price slot
    // through `orNull`.
    static const QString prices[] = {QStringLiteral("$$"), QStringLiteral("¥50–100"), QString()};
    x.priceRange = prices[k % 3];
    // Four states in turn. The empty fourth one (k % 4 == 3) leaves place[34] without a status.
    static const QString states[] = {QStringLiteral("Open ⋅ Closes 6 PM"), QStringLiteral("营业中 ⋅ 18:00 停止营业"),
                                     QStringLiteral("Ανοιχτό ⋅ Κλείνει στις 9 μ.μ."), QString()};
    // k % 4 == 3 also drops the opening hours below, so those listings have no place[34] at all.
    x.openStatus = states[k % 4];
    x.timeZone = QStringLiteral("Europe/Athens");
    // Only spaces are removed: "+30 21 4321 5" becomes "+302143215".
    if (!l.phone.isEmpty())
        x.phoneInternational = QString(l.phone).remove(QLatin1Char(' '));
    // Opening hours, structured address and attributes, each missing from some places.
    if (k % 4 != 3)
        x.openHours = QStringLiteral(R"({"Monday":["9 AM–6 PM"],"Sunday":["Closed"]})");
    // The address is JSON-encoded as a one-element array and its brackets are cut off. This leaves
    // a quoted, escaped string, which is why %1 stands unquoted in the template: "5 Main St,
    // Athens" becomes "\"5 Main St, Athens\"", including its quotes.
    if (k % 5 != 2)
        x.completeAddress = QStringLiteral(R"({"borough":"","street":%1,"city":"Athens","postal_code":"%2",)"
                                           R"("state":"","country":"GR"})")
                                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{l.address}).toJson(QJsonDocument::Compact))
                                         .mid(1)
                                         .chopped(1),
                                     postalCode(l));
    // `about` is left out when k % 3 == 1.
    if (k % 3 != 1)
        x.about = QStringLiteral(R"([{"id":"service_options","name":"Service options","options":)"
                                 R"([{"name":"Dine-in","enabled":true},{"name":"Delivery","enabled":false}]}])");
    return x;
}

// Compact JSON with no whitespace, as the reply documents use it.
QByteArray compact(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace

// The same query always yields the same listings. Both generators are seeded from qHash of the
// text, and every quirk depends only on k.
std::vector<Listing> listingsFor(const QString& query, const QString& siteBase, int total)
{
    // This generator is used only for the phone digits, and only for listings that have a phone.
    std::mt19937 random(static_cast<unsigned>(qHash(query)));
    // A generator of its own, so that the listings' older values stay what they were.
    std::mt19937_64 extrasRandom(static_cast<unsigned>(qHash(query)) ^ 0x9e3779b9u);
    const QString chineseStreets[] = {QStringLiteral("朝阳路"), QStringLiteral("人民大道"), QStringLiteral("解放西路")};
    // Each search has websites of its own (the farm serves any number); the first 1000 are the default search's.
    const int siteOffset = query.trimmed().isEmpty() || query.trimmed() == QLatin1String("shop")
                               ? 0
                               : 1000 * (1 + static_cast<int>(qHash(query.trimmed()) % 100000));
    std::vector<Listing> out;
    out.reserve(static_cast<size_t>(total));
    for (int k = 0; k < total; ++k) {
        // k = 12, 25, 38, … copy the listing just before (k = 12 repeats k = 11). A copy takes no
        // phone draw and no `extrasFor` call, so neither generator advances for it.
        if (k % 13 == 12 && !out.empty()) {
            out.push_back(out.back()); // the service repeats a listing now and then
            continue;
        }
        Listing l;
        // A blank search is named "shop", which matches the zero site offset above.
        const QString q = query.trimmed().isEmpty() ? QStringLiteral("shop") : query.trimmed();
        // k % 17 == 16 (k = 16, 33, …) is tested first. These titles do not contain the query, so
        // the same long name recurs in every search.
        if (k % 17 == 16)
            l.title = QStringLiteral("北京市朝阳区某某国际贸易有限公司第%1分公司").arg(k); // over 57 UTF-8 bytes
        else if (k % 10 == 3)
            l.title = QStringLiteral("王记%1 %2号店").arg(q).arg(k);
        else if (k % 10 == 5)
            l.title = QStringLiteral("O'Brien's %1 %2").arg(q).arg(k);
        else
            l.title = QStringLiteral("%1 Company %2").arg(q).arg(k);
        // k % 7 == 2 has no phone, and no digit draw is taken for it.
        if (k % 7 != 2)
            l.phone = QStringLiteral("+30 21 %1 %2").arg(1000 + static_cast<int>(random() % 9000)).arg(k);
        // k % 6 == 4 has no website. Of the rest, k % 4 == 0 sends the plain address and every
        // other k wraps it in a redirect whose q is the site address with a trailing slash. For k
        // = 1 the website is "/url?q=<siteBase>/site/1/&sa=U…" while `siteUrl` stays
        // "<siteBase>/site/1".
        if (k % 6 != 4) {
            l.siteUrl = QStringLiteral("%1/site/%2").arg(siteBase).arg(siteOffset + k);
            l.website = k % 4 == 0 ? l.siteUrl
                                   : QStringLiteral("/url?q=%1/&sa=U&ved=0ahUKEwi%2&usg=AOvVaw").arg(l.siteUrl).arg(k);
        }
        // k % 5 == 1 takes a Chinese street chosen by k % 3: k = 1 uses the second street with
        // "1号".
        l.address = k % 5 == 1 ? QStringLiteral("%1%2号").arg(chineseStreets[k % 3]).arg(k)
                               : QStringLiteral("%1 Main St, Athens").arg(k);
        // Only the Latin addresses contain "Main". k = 14 becomes "14 King's St, Athens", while k
        // = 6 is a Chinese address and stays unchanged.
        if (k % 8 == 6)
            l.address.replace(QStringLiteral("Main"), QStringLiteral("King's"));
        // Odd k gets one Chinese label and even k gets two English ones.
        l.labels = k % 2 ? QStringList{QStringLiteral("餐厅")} : QStringList{QStringLiteral("Bakery"), QStringLiteral("Cafe")};
        // Called last because `extrasFor` reads the phone, the address and the labels set above.
        l.extras = extrasFor(l, k, extrasRandom);
        out.push_back(l);
    }
    return out;
}

// Takes `all[max(0, start) .. min(size, start + count))`, so a start past the end gives an empty
// result list. With 97 listings, start 80 and count 20 give listings 80 to 96. The map page treats
// those 17 as the last page because there are fewer than 20.
QByteArray reply(const std::vector<Listing>& all, int start, int count, ReplyForm form, int placeSize)
{
    const int end = qMin(static_cast<int>(all.size()), start + count);
    QJsonArray results;
    for (int i = qMax(0, start); i < end; ++i) {
        const QJsonArray place = placeArray(all[static_cast<size_t>(i)], form, placeSize);
        // Newer wraps each place as [null, place] and puts the list at root[64]. The other forms
        // put the place at entry[14] and the list at root[0][1] under "q". The page script's
        // `readReply` looks in exactly these two places.
        if (form == ReplyForm::Newer) {
            results.append(QJsonArray{QJsonValue::Null, place});
        } else {
            QJsonArray entry = nulls(15);
            entry[14] = place;
            results.append(entry);
        }
    }
    QJsonArray r;
    if (form == ReplyForm::Newer) {
        r = nulls(65);
        r[64] = results;
    } else {
        r = QJsonArray{QJsonArray{QStringLiteral("q"), results}};
    }
    // The five-byte ")]}'\n" line comes first. The page script drops four characters before
    // parsing, leaving only the newline, which the JSON parser skips.
    const QByteArray document = ")]}'\n" + compact(r);
    // Bare sends the prefixed document as it is. Classic and Newer embed it as the string "d" of
    // an outer object.
    if (form == ReplyForm::Bare)
        return document;
    QJsonObject outer;
    outer.insert(QStringLiteral("c"), 0);
    outer.insert(QStringLiteral("d"), QString::fromUtf8(document));
    outer.insert(QStringLiteral("e"), QStringLiteral("sim"));
    QByteArray body = QJsonDocument(outer).toJson(QJsonDocument::Compact);
    // The service sprinkles /*""*/ markers into its replies.
    body.replace(QByteArrayLiteral("\"c\":"), QByteArrayLiteral("\"c\":/*\"\"*/"));
    return body + "/*\"\"*/";
}

PlaceFault placeFault(const QString& dataId)
{
    // The data id's hash mod 19: 3 answers with the consent page and 8 with a cut reply, so about
    // two ids in nineteen fail, and always the same ones.
    const uint h = qHash(dataId) % 19;
    return h == 3 ? PlaceFault::WallPage : h == 8 ? PlaceFault::Cut : PlaceFault::None;
}

bool placeLacksValues(const QString& dataId)
{
    // About one data id in five, by hash, gets a reply without the optional values written under
    // `!lacking` below.
    return qHash(dataId) % 5 == 0;
}

QByteArray placeReplyFor(const QString& dataId, int padToBytes)
{
    // Every value below derives from the id's hash, so repeated fetches of one place return the
    // same reply.
    const bool lacking = placeLacksValues(dataId);
    const uint h = qHash(dataId);
    // 185 slots, so that positions 175 and 183 exist for the assignments below.
    QJsonArray p = nulls(185);
    p[10] = dataId;
    // The place reply's hours know Saturday too: the search reply's are refreshed from here.
    QJsonArray hours = nulls(5);
    hours[1] = QJsonArray{QJsonArray{QStringLiteral("Monday"), QJsonArray{QStringLiteral("9 AM–6 PM")}},
                          QJsonArray{QStringLiteral("Saturday"), QJsonArray{QStringLiteral("10 AM–2 PM")}}};
    p[34] = hours;
    // The structured address at [183][1], and a fixed code with the city at [183][2][2][0].
    p[183] = QJsonArray{QJsonValue::Null,
                        QJsonArray{QStringLiteral("Plaka"), QStringLiteral("Adrianou %1").arg(h % 200), QJsonValue::Null,
                                   QStringLiteral("Athens"), QStringLiteral("105 58"), QJsonValue::Null,
                                   QStringLiteral("GR")},
                        QJsonArray{QJsonValue::Null, QJsonValue::Null,
                                   QJsonArray{QStringLiteral("8G9F+%1 Athens").arg(h % 90 + 10)}}};
    p[100] = QJsonArray{QJsonValue::Null, QJsonArray{aboutGroup()}};
    QJsonArray reviews = nulls(10);
    // Five counts derived from the hash, one per slot, so they differ from place to place.
    reviews[3] = QJsonArray{int(h % 7), int(h % 3), int(h % 11), int(h % 13), int(h % 50 + 10)};
    // Builds a review with the author at who[4][5][0], the stars at what[0][0] and the text at
    // what[15][0][0].
    const auto review = [](const QString& author, int rating, const QString& text) {
        QJsonArray who = nulls(5);
        who[4] = QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                            QJsonArray{author}};
        QJsonArray what = nulls(16);
        what[0] = QJsonArray{rating};
        what[15] = QJsonArray{QJsonArray{text}};
        return QJsonArray{QJsonArray{QJsonValue::Null, who, what}};
    };
    reviews[9] = QJsonArray{QJsonArray{QJsonArray{review(QStringLiteral("Eleni"), 5, QStringLiteral("Καλό ψωμί")),
                                                  review(QStringLiteral("王"), 3, QStringLiteral("还行"))}}};
    p[175] = reviews;
    p[4] = QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                      QJsonArray{QStringLiteral("https://maps.example/reviews/%1").arg(dataId)}};
    p[84] = QJsonArray{QJsonArray{QJsonArray{1, QJsonArray{QJsonArray{9, 20}, QJsonArray{10, 45}}},
                                  QJsonArray{6, QJsonArray{QJsonArray{12, 90}}}}};
    if (!lacking) {
        p[32] = QJsonArray{QJsonValue::Null, QJsonArray{QJsonValue::Null, QStringLiteral("A bakery of the old town.")}};
        QJsonArray thumb = nulls(7);
        thumb[6] = QJsonArray{QStringLiteral("https://img.example/%1/thumb.jpg").arg(h)};
        p[72] = QJsonArray{QJsonArray{QJsonValue::Null, thumb}};
        QJsonArray photos;
        for (int i = 0; i < 3; ++i) {
            QJsonArray where = nulls(7);
            where[6] = QJsonArray{QStringLiteral("https://img.example/%1/%2.jpg").arg(h).arg(i)};
            photos.append(QJsonArray{QJsonValue::Null, QJsonValue::Null, QStringLiteral("Photo %1").arg(i),
                                     QJsonArray{where}});
        }
        p[171] = QJsonArray{photos};
        p[46] = QJsonArray{QJsonArray{QStringLiteral("https://book.example/%1").arg(h), QStringLiteral("book.example")}};
        const QJsonArray order{QJsonArray{QStringLiteral("food.example")},
                               QJsonArray{QJsonValue::Null, QJsonValue::Null,
                                          QJsonArray{QStringLiteral("https://food.example/%1").arg(h)}}};
        p[75] = QJsonArray{QJsonArray{QJsonValue::Null, QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonArray{order}}}};
        p[38] = QJsonArray{QStringLiteral("https://menu.example/%1").arg(h), QStringLiteral("menu.example")};
        p[57] = QJsonArray{QJsonValue::Null, QStringLiteral("Owner %1").arg(h % 100), QString::number(100000 + h % 900000)};
    }
    QJsonArray root = nulls(26);
    root[6] = p;
    QJsonArray ids = nulls(14);
    // h is widened to 64 bits before the multiplication, so the id cannot wrap even for the
    // largest 32-bit hash.
    ids[13] = QJsonArray{QJsonArray{QJsonArray{QJsonValue::Null, QString::number(quint64(h) * 7919u + 12345u)}}};
    root[25] = QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonArray{ids}};
    // Real replies carry far more (related places, photo metadata): filler of that size where asked.
    if (padToBytes > 0) {
        QJsonArray filler;
        qsizetype size = 0;
        for (int i = 0; size < padToBytes; ++i) {
            const QJsonArray item{i, QStringLiteral("Related place %1 of %2").arg(i).arg(dataId), 37.97 + i * 1e-4,
                                  QJsonArray{QStringLiteral("https://img.example/related/%1.jpg").arg(i), 408, 240},
                                  QJsonValue::Null, true};
            filler.append(item);
            size += 120 + dataId.size();
        }
        root.append(filler);
    }
    // The same ")]}'" prefix line as the search replies.
    return ")]}'\n" + compact(root);
}

// The reply text becomes a JSON string at state[3][2][5]. JSON string escaping keeps its quotes
// and the ")]}'" line intact inside the page's script.
QByteArray placePage(const QByteArray& reply)
{
    QJsonArray state = nulls(4);
    QJsonArray parts = nulls(3);
    QJsonArray part = nulls(6);
    part[5] = QString::fromUtf8(reply);
    parts[2] = part;
    state[3] = parts;
    return "<!DOCTYPE html><html><head><script>window.APP_OPTIONS=[];window.APP_INITIALIZATION_STATE=" +
           compact(state) + ";window.APP_FLAGS=[];</script></head><body></body></html>";
}

ReplyForm formFromName(const QString& name)
{
    // Any other name, including an empty or misspelt one, gives Classic.
    if (name == QLatin1String("bare"))
        return ReplyForm::Bare;
    if (name == QLatin1String("newer"))
        return ReplyForm::Newer;
    return ReplyForm::Classic;
}

QByteArray mapPage()
{
    // The script reads all three reply forms. It shows Next only when exactly 20 places came back.
    // On a shorter page it renames the button to "pagination-end", and a new search renames it
    // back. The click listener is attached to the element, so it survives both renames.
    return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Map (simulated)</title>
<style>
body { font-family: sans-serif; margin: 0; display: flex; height: 100vh; }
#side { width: 420px; border-right: 1px solid #ccc; padding: 12px; overflow-y: auto; }
#map { flex: 1; background: repeating-linear-gradient(45deg, #e8f0e0, #e8f0e0 20px, #dde8d4 20px, #dde8d4 40px); }
#results div { padding: 6px 0; border-bottom: 1px solid #eee; }
#status { color: #666; margin: 8px 0; }
</style></head>
<body><div id="side">
<form id="searchform"><input id="searchboxinput" name="q" placeholder="Search" autocomplete="off">
<button id="searchbox-searchbutton" type="submit">Search</button></form>
<div id="status"></div><div id="results"></div>
<button id="section-pagination-button-next" style="display:none" disabled aria-label="Next page">Next</button>
</div><div id="map"></div>
<script>
var query = '', start = 0;
function readReply(body) {
  body = body.split('/*""*/').join('');
  var text = body.indexOf(")]}'") === 0 ? body : JSON.parse(body).d;
  var r = JSON.parse(text.substring(4));
  if (r[0] && r[0][1]) { return r[0][1].map(function (e) { return e[14]; }); }
  return (r[64] || []).map(function (e) { return e[1]; });
}
function load() {
  var url = '/search?tbm=map&authuser=0&hl=zh-CN&q=' + encodeURIComponent(query) + '&start=' + start;
  fetch(url).then(function (res) { return res.text(); }).then(function (body) {
    var places = readReply(body);
    var list = document.getElementById('results');
    list.innerHTML = '';
    places.forEach(function (p) {
      var d = document.createElement('div');
      d.textContent = p[11] + ' \u2014 ' + (p[39] || '');
      list.appendChild(d);
    });
    document.getElementById('status').textContent = (start + 1) + ' - ' + (start + places.length);
    var next = document.getElementById('section-pagination-button-next');
    next.style.display = places.length === 20 ? '' : 'none';
    next.disabled = places.length !== 20;
    if (places.length !== 20) { next.id = 'pagination-end'; }
  });
}
document.getElementById('searchform').addEventListener('submit', function (ev) {
  ev.preventDefault();
  query = document.getElementById('searchboxinput').value;
  start = 0;
  var end = document.getElementById('pagination-end');
  if (end) { end.id = 'section-pagination-button-next'; }
  load();
});
document.getElementById('section-pagination-button-next').addEventListener('click', function () {
  if (this.disabled) { return; }
  start += 20;
  load();
});
</script></body></html>)HTML");
}

QByteArray sitePage(int n, const QString& siteBase, bool contactPage)
{
    const QString site = QStringLiteral("%1/site/%2").arg(siteBase).arg(n);
    // Addresses end in ".test": the e-mail expression takes at most six letters after the last dot.
    QString body;
    if (contactPage) {
        body = QStringLiteral("<h1>Contact</h1><p>Write to sales%1@company%1.test</p>").arg(n);
    } else if (n % 3 == 0) {
        body = QStringLiteral("<h1>Company %1</h1><img src=\"logo@2x.png\"><p>Mail: info%1@company%1.test, "
                              "info%1@company%1.test</p>")
                   .arg(n);
    } else if (n % 3 == 1) {
        body = QStringLiteral("<h1>Company %1</h1><p>Welcome.</p><a href=\"%2/contact\">Contact Us</a>").arg(n).arg(site);
    } else {
        body = QStringLiteral("<h1>Company %1</h1><p>No address here.</p>").arg(n);
    }
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Company %1</title></head>"
                          "<body>%2</body></html>")
        .arg(n)
        .arg(body)
        .toUtf8();
}

} // namespace mapsim
