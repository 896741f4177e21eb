/*
 * Tests how placeReply::parse reads a place reply, by building nested JSON arrays path by path and
 * checking the extracted values. Helpers write each value at an index path, assemble a place array
 * with every read path filled, and wrap it as index 6 of a root array, with the cid at a deep
 * path, after a fixed prefix. Tests then spoil single paths, vary the shapes of hours, address and
 * attributes, feed malformed bodies, and embed the reply in a page script under older and newer
 * layouts. A final test checks that searchReply::walk yields the same three texts for the same
 * place array.
 */
#include "core/collect/placeReply.h"
#include "core/collect/searchReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Puts `value` at the path below `root`, making arrays of nulls on the way as long as needed.
void put(QJsonArray& root, std::vector<int> path, const QJsonValue& value)
{
    // The path must hold at least one index, since front() on an empty vector is undefined.
    const int i = path.front();
    // Pads with nulls up to index i, so put on an empty array with path {2} gives
    // [null,null,value].
    while (root.size() <= i)
        root.append(QJsonValue::Null);
    if (path.size() == 1) {
        root[i] = value;
        return;
    }
    // A slot holding a non-array is replaced by a new array, so a later put can turn a scalar into
    // a nested value; an existing array keeps its other entries.
    QJsonArray inner = root[i].isArray() ? root[i].toArray() : QJsonArray();
    path.erase(path.begin());
    put(inner, path, value);
    // toArray() returns a copy, so the changed inner array must be written back or the nested put
    // is lost.
    root[i] = inner;
}

QJsonArray arr(std::initializer_list<QJsonValue> values)
{
    return QJsonArray(values);
}

// An option of an attribute group: name at [1], enabled where [2][1][0][0] is 1.
QJsonArray option(const char* name, int flag)
{
    QJsonArray o;
    put(o, {1}, QString::fromUtf8(name));
    // Traced through put this gives [null,"Dine-in",[null,[[1]]]] for option("Dine-in", 1).
    put(o, {2, 1, 0, 0}, flag);
    return o;
}

QJsonArray review(const char* author, double rating, const char* text)
{
    QJsonArray r;
    put(r, {1, 4, 5, 0}, QString::fromUtf8(author));
    put(r, {2, 0, 0}, rating);
    put(r, {2, 15, 0, 0}, QString::fromUtf8(text));
    // Each review is wrapped in one more array, so a list entry reads as [review].
    return arr({r});
}

// A place array with a value in every path the program reads.
QJsonArray fullPlace()
{
    QJsonArray p;
    put(p, {10}, "0x14a1bd1f:0x2b3c");
    // Hours are entries of [day, [ranges]]; Tuesday's two ranges come back as a two-item list
    // under its day.
    put(p, {34, 1}, arr({arr({"Monday", arr({"7 AM–8:30 PM"})}), arr({"Sunday", arr({"Closed"})}),
                         arr({"Tuesday", arr({"9 AM–12 PM", "2–6 PM"})})}));
    // The test expects positions 0, 1, 3, 4 and 6 as borough, street, city, postal_code and
    // country, and state as empty text.
    QJsonArray address = arr({"Kolonaki", "Skoufa 12", QJsonValue::Null, "Athens", "106 73", QJsonValue::Null, "GR"});
    put(p, {183, 1}, address);
    put(p, {183, 2, 2, 0}, "8G9F+2X Athens");
    put(p, {100, 1}, arr({arr({"service_options", "Service options", arr({option("Dine-in", 1), option("Delivery", 0)})}),
                         arr({"payments", "Payments", arr({option("Credit cards", 1)})})}));
    // Five counts map in order to the keys "1" to "5" of reviews_per_rating.
    put(p, {175, 3}, arr({3, 1, 4, 10, 82}));
    put(p, {32, 1, 1}, "Family bakery since 1952.");
    put(p, {4, 3, 0}, "https://maps.example/reviews?x=1");
    put(p, {72, 0, 1, 6, 0}, "https://img.example/thumb.jpg");
    QJsonArray photo;
    put(photo, {2}, "Front");
    put(photo, {3, 0, 6, 0}, "https://img.example/front.jpg");
    QJsonArray photoWithoutUrl;
    put(photoWithoutUrl, {2}, "Nothing");
    // The second photo has a title but no URL at [3,0,6,0], and the expected images list holds
    // only "Front".
    put(p, {171, 0}, arr({photo, photoWithoutUrl}));
    put(p, {46}, arr({arr({"https://book.example/1", "book.example"})}));
    QJsonArray order;
    put(order, {0, 0}, "food.example");
    put(order, {1, 2, 0}, "https://food.example/order/7");
    // The later fallback test moves this list to [75,0,0,2].
    put(p, {75, 0, 1, 2}, arr({order}));
    put(p, {38}, arr({"https://menu.example", "menu.example"}));
    // Owner is [null, name, id]; the expected link is built by appending the id.
    put(p, {57}, arr({QJsonValue::Null, "Nikos P.", "1122334455"}));
    // Entries are [day number, [[hour, percent, ...]]]; the expected output maps 1 to Monday and 7
    // to Sunday, keys hours as text and ignores the third item "x".
    put(p, {84, 0}, arr({arr({1, arr({arr({7, 15, "x"}), arr({8, 40})})}), arr({7, arr({arr({12, 90})})})}));
    put(p, {175, 9, 0, 0}, arr({review("Eleni", 5, "Great bread"), review("Tom", 2, "Slow")}));
    return p;
}

// The cid defaults to text; the fallback test passes the number 271828 and expects "271828".
QByteArray placeReplyBody(const QJsonArray& place, const QJsonValue& cid = QStringLiteral("3141592653589793"))
{
    QJsonArray root;
    put(root, {6}, place);
    put(root, {25, 3, 0, 13, 0, 0, 1}, cid);
    // The "no prefix" case shows that plain JSON without this prefix is rejected.
    return ")]}'\n" + QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QJsonObject valuesOf(const PlaceDetails& d)
{
    // An unreadable values text yields an empty object, which fails every comparison.
    return QJsonDocument::fromJson(d.values).object();
}

QJsonValue json(const QString& text)
{
    // Empty text becomes Undefined, so a missing field never equals an expected empty object.
    if (text.isEmpty())
        return QJsonValue::Undefined;
    // Bracketing the text lets one helper read an object, array or scalar as the single element of
    // an array.
    const QJsonDocument d = QJsonDocument::fromJson(("[" + text + "]").toUtf8());
    return d.array().at(0);
}

} // namespace

TEST(PlaceReply, EveryPathOfAFullReply)
{
    const auto details = placeReply::parse(placeReplyBody(fullPlace()));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->dataId, "0x14a1bd1f:0x2b3c");
    EXPECT_EQ(json(details->openHours),
              QJsonDocument::fromJson(R"({"Monday":["7 AM–8:30 PM"],"Sunday":["Closed"],"Tuesday":["9 AM–12 PM","2–6 PM"]})")
                  .object());
    EXPECT_EQ(json(details->completeAddress),
              QJsonDocument::fromJson(R"({"borough":"Kolonaki","street":"Skoufa 12","city":"Athens",
                                          "postal_code":"106 73","state":"","country":"GR"})")
                  .object());
    EXPECT_EQ(json(details->about), QJsonDocument::fromJson(R"([
        {"id":"service_options","name":"Service options","options":[{"name":"Dine-in","enabled":true},
                                                                    {"name":"Delivery","enabled":false}]},
        {"id":"payments","name":"Payments","options":[{"name":"Credit cards","enabled":true}]}])")
                                        .array());
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "popular_times": {"Monday": {"7": 15, "8": 40}, "Sunday": {"12": 90}},
        "plus_code": "8G9F+2X Athens",
        "reviews_per_rating": {"1": 3, "2": 1, "3": 4, "4": 10, "5": 82},
        "description": "Family bakery since 1952.",
        "reviews_link": "https://maps.example/reviews?x=1",
        "thumbnail": "https://img.example/thumb.jpg",
        "cid": "3141592653589793",
        "images": [{"title": "Front", "image": "https://img.example/front.jpg"}],
        "reservations": [{"link": "https://book.example/1", "source": "book.example"}],
        "order_online": [{"link": "https://food.example/order/7", "source": "food.example"}],
        "menu": {"link": "https://menu.example", "source": "menu.example"},
        "owner": {"id": "1122334455", "name": "Nikos P.", "link": "https://www.google.com/maps/contrib/1122334455"},
        "user_reviews": [{"name": "Eleni", "rating": 5, "text": "Great bread"}, {"name": "Tom", "rating": 2, "text": "Slow"}]
    })").object();
    // Comparing the whole object also proves no extra keys: the full reply gives exactly these 13.
    EXPECT_EQ(valuesOf(*details), expected);
}

// Each case spoils one path; that value alone goes missing (or keeps what is still readable), the rest stay.
TEST(PlaceReply, MissingElementsAndWrongTypesLeaveOnlyThatValueOut)
{
    struct Case
    {
        const char* name;
        std::vector<int> path;
        QJsonValue value;
        const char* gone; // the key that is missing afterwards
    };
    // Spoilt values take several forms: too short an array, text where a number is read, null, an
    // object. For "counts short" three counts instead of five drop the whole reviews_per_rating,
    // not part of it.
    const std::vector<Case> cases = {
        {"plus code short", {183, 2}, arr({1}), "plus_code"},
        {"plus code number", {183, 2, 2, 0}, 5, "plus_code"},
        {"counts short", {175, 3}, arr({1, 2, 3}), "reviews_per_rating"},
        {"counts text", {175, 3, 2}, "many", "reviews_per_rating"},
        {"description null", {32}, QJsonValue::Null, "description"},
        {"reviews link object", {4, 3}, QJsonObject{{"a", 1}}, "reviews_link"},
        {"thumbnail short", {72, 0, 1}, arr({}), "thumbnail"},
        {"photos not a list", {171, 0}, "none", "images"},
        {"reservations null", {46}, QJsonValue::Null, "reservations"},
        {"order online neither", {75}, arr({arr({})}), "order_online"},
        {"menu without link", {38}, arr({QJsonValue::Null, "menu.example"}), "menu"},
        {"owner null", {57}, QJsonValue::Null, "owner"},
        {"popular times days wrong", {84, 0}, arr({arr({9, arr({})}), arr({"Mon", arr({})})}), "popular_times"},
        {"reviews cut", {175, 9, 0}, arr({}), "user_reviews"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray place = fullPlace();
        // put replaces the value at the path; "plus code short" sets [183,2] to [1], so
        // [183,2,2,0] no longer exists.
        put(place, c.path, c.value);
        const auto details = placeReply::parse(placeReplyBody(place));
        ASSERT_TRUE(details);
        const QJsonObject values = valuesOf(*details);
        EXPECT_FALSE(values.contains(QLatin1String(c.gone)));
        // 12 is the 13 keys of a full reply less the removed one; printing the bytes shows which
        // others were lost.
        EXPECT_EQ(values.size(), 12) << details->values.constData();
        // No case touches the hours path, so openHours must survive every one.
        EXPECT_FALSE(details->openHours.isEmpty());
    }
}

TEST(PlaceReply, OtherShapesOfTheThreeValuesAndFallbacks)
{
    QJsonArray place = fullPlace();
    // Hours with a day of another form, a repeated day and a range that is no text.
    put(place, {34, 1}, arr({arr({5, arr({"x"})}), arr({"Friday", arr({"8 AM–1 PM", 7})}), arr({"Friday", arr({"x"})})}));
    // An address with no text in any field gives empty completeAddress rather than an object of
    // blanks.
    put(place, {183, 1}, arr({QJsonValue::Null, 4}));
    // "not a group" is skipped, a null group name becomes "", the empty-named option is dropped
    // and [1,"Wi-Fi"], lacking the flag path, is read as disabled.
    put(place, {100, 1}, arr({"not a group", arr({"g", QJsonValue::Null, arr({option("", 1), arr({1, "Wi-Fi"})})})}));
    // Order online only in the older place.
    put(place, {75}, QJsonValue::Null);
    QJsonArray order;
    put(order, {0, 0}, "eat.example");
    put(order, {1, 2, 0}, "https://eat.example/3");
    put(place, {75, 0, 0, 2}, arr({order}));
    put(place, {57}, arr({QJsonValue::Null, "Only a name"}));
    const auto details = placeReply::parse(placeReplyBody(place, 271828));
    ASSERT_TRUE(details);
    EXPECT_EQ(json(details->openHours), QJsonDocument::fromJson(R"({"Friday":["8 AM–1 PM"]})").object());
    EXPECT_TRUE(details->completeAddress.isEmpty());
    EXPECT_EQ(json(details->about),
              QJsonDocument::fromJson(R"([{"id":"g","name":"","options":[{"name":"Wi-Fi","enabled":false}]}])").array());
    const QJsonObject values = valuesOf(*details);
    EXPECT_EQ(values.value("order_online").toArray(),
              QJsonDocument::fromJson(R"([{"link":"https://eat.example/3","source":"eat.example"}])").array());
    EXPECT_EQ(values.value("owner").toObject(),
              QJsonDocument::fromJson(R"({"id":"","name":"Only a name","link":""})").object());
    EXPECT_EQ(values.value("cid").toString(), "271828");
}

TEST(PlaceReply, BodiesOfOtherFormsAreErrors)
{
    const QByteArray good = placeReplyBody(fullPlace());
    // Each body must fail and set a non-empty reason in why.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"blank", "  \n"},
        {"consent page", "<!DOCTYPE html><html><form action=\"https://consent.example/save\"></form></html>"},
        {"cut", good.left(good.size() / 2)},
        {"no prefix", QJsonDocument(QJsonArray{1, 2}).toJson()},
        {"root is an object", ")]}'\n{\"6\":[]}"},
        {"no place array", ")]}'\n[null,null,null,null,null,null,\"x\"]"},
        {"short root", ")]}'\n[1,2]"},
        {"page without reply", "<html><script>window.APP_INITIALIZATION_STATE=[[1],null,null,[null]];window.x=1;</script>"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        QString why;
        EXPECT_FALSE(placeReply::parse(body, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(PlaceReply, PlacePagesOldAndNew)
{
    const QString reply = QString::fromUtf8(placeReplyBody(fullPlace()));
    QJsonArray older;
    // The older layout keeps the reply as text at [3][6].
    put(older, {3, 6}, reply);
    QJsonArray newer;
    put(newer, {3, 2, 5}, reply);
    // Text at [3][0] that is not a reply must not be taken for one.
    put(newer, {3, 0}, "noise");
    for (const QJsonArray& state : {older, newer}) {
        // Other assignments surround the state, so extraction must stop at the end of its
        // statement.
        const QByteArray page = "<!DOCTYPE html><html><head><script>window.APP_OPTIONS=[];window.APP_INITIALIZATION_STATE=" +
                                QJsonDocument(state).toJson(QJsonDocument::Compact) +
                                ";window.APP_FLAGS=[1];</script></head></html>";
        const auto details = placeReply::parse(page);
        ASSERT_TRUE(details);
        EXPECT_EQ(valuesOf(*details).value("plus_code").toString(), "8G9F+2X Athens");
        EXPECT_EQ(details->dataId, "0x14a1bd1f:0x2b3c");
    }
}

TEST(PlaceReply, PlaceAddresses)
{
    // The URL is built under the given base, keeping its port and path.
    const QString url = placeReply::placeUrl(QStringLiteral("http://maps.localhost:8123/maps"), "0x1:0xabc");
    EXPECT_TRUE(url.startsWith("http://maps.localhost:8123/maps/preview/place?")) << url.toStdString();
    EXPECT_TRUE(placeReply::isPlaceAddress(url));
    EXPECT_EQ(placeReply::dataIdOfPlaceUrl(url), "0x1:0xabc");
    EXPECT_FALSE(placeReply::isPlaceAddress("http://maps.localhost:8123/search?tbm=map"));
    // An empty data id after the last marker gives empty text rather than a partial value.
    EXPECT_TRUE(placeReply::dataIdOfPlaceUrl("https://x/maps/preview/place?pb=!1m2!2s").isEmpty());
}

// The three values a search reply's place array carries, read by the search-reply walk.
TEST(PlaceReply, SearchReplyCarriesTheThreeValues)
{
    // Index 11 differs between the two arrays; spoilt gets a text, an array of one and an object
    // at the three read paths.
    QJsonArray withValues = fullPlace();
    put(withValues, {11}, "Bakery");
    QJsonArray spoilt;
    put(spoilt, {11}, "Other");
    put(spoilt, {34, 1}, "closed");
    put(spoilt, {100}, arr({1}));
    put(spoilt, {183, 1}, QJsonObject{});
    put(withValues, {243}, QJsonValue::Null);
    put(spoilt, {243}, QJsonValue::Null);
    QJsonArray results;
    for (const QJsonArray& p : {withValues, spoilt}) {
        QJsonArray entry;
        put(entry, {14}, p);
        results.append(entry);
    }
    // The results list sits at [0][1] of the root and each entry carries its place array at [14].
    const QByteArray body = ")]}'\n" + QJsonDocument(arr({arr({QJsonValue::Null, results})})).toJson(QJsonDocument::Compact);
    std::vector<PlaceRecord> records;
    searchReply::walk(body, [&](const PlaceRecord& r) { records.push_back(r); });
    ASSERT_EQ(records.size(), 2u);
    const auto details = placeReply::parse(placeReplyBody(fullPlace()));
    ASSERT_TRUE(details);
    // The search walk must produce the same text as parse for the same place array.
    EXPECT_EQ(records[0].extras.openHours, details->openHours);
    EXPECT_EQ(records[0].extras.completeAddress, details->completeAddress);
    EXPECT_EQ(records[0].extras.about, details->about);
    EXPECT_EQ(json(records[0].extras.completeAddress).toObject().value("postal_code").toString(), "106 73");
    // Wrong types at all three paths leave every one of them empty.
    EXPECT_TRUE(records[1].extras.openHours.isEmpty());
    EXPECT_TRUE(records[1].extras.completeAddress.isEmpty());
    EXPECT_TRUE(records[1].extras.about.isEmpty());
}
