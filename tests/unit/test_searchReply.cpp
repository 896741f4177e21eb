/*
 * Tests searchReply::walk, which reads a reply body, passes each place it finds to a visitor as a
 * PlaceRecord and returns how many it passed. The helpers build bodies out of JSON. place() fills
 * an array of nulls at chosen indexes, entry() sets that array at element 14, and classicReply()
 * puts the result document as text in the "d" member of an object with markers around it. shapes()
 * adds the bare and newer forms. walkAll() gathers the records and checks the returned count
 * against the visits. searchReply::allowWideBlocks sets state shared by every later walk, so the
 * escape test sets it back to true when it ends.
 */
#include "core/collect/searchReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <vector>

// Readable failures for listings.
inline void PrintTo(const PlaceRecord& r, std::ostream* os)
{
    *os << '{' << r.title.toStdString() << " | " << r.phone.toStdString() << " | " << r.website.toStdString() << " | "
        << r.address.toStdString() << " | " << r.label.toStdString() << '}';
}

// gtest prints extras this way when an EXPECT_EQ on them fails. Each optional number prints with
// 17 significant digits and an empty one prints as "-", so two coordinates that differ only in
// their last digits still show as different.
inline void PrintTo(const PlaceExtras& x, std::ostream* os)
{
    // 17 significant digits are enough to tell any two doubles apart; for example,
    // 37.975581234567891 does not print rounded to 37.9755812345679.
    auto opt = [](const auto& v) { return v ? QString::number(*v, 'g', 17).toStdString() : std::string("-"); };
    *os << "{rating " << opt(x.rating) << ", reviews " << opt(x.reviewCount) << ", at " << opt(x.latitude) << ','
        << opt(x.longitude) << ", " << x.dataId.toStdString() << ", " << x.placeId.toStdString() << ", ["
        << x.categories.join(QLatin1Char('|')).toStdString() << "], " << x.priceRange.toStdString() << ", "
        << x.openStatus.toStdString() << ", " << x.timeZone.toStdString() << ", " << x.phoneInternational.toStdString()
        << ", q=" << x.query.toStdString() << '}';
}

namespace {

// A place array of `size` nulls with the given fields set.
QJsonArray place(int size, const std::vector<std::pair<int, QJsonValue>>& fields)
{
    // Appending `size` nulls first makes every index below `size` exist, so each field below can
    // be assigned in place. Each index in `fields` must be below `size`.
    QJsonArray p;
    for (int i = 0; i < size; ++i)
        p.append(QJsonValue::Null);
    // Fields are assigned in vector order, so a later pair for the same index overwrites an
    // earlier one.
    for (const auto& [index, value] : fields)
        p[index] = value;
    return p;
}

// A place long enough to hold every field the record reads: phones at 3, the website list at 7,
// the title at 11, labels at 13 and the address at 39.
QJsonArray fullPlace(const QString& title, const QJsonValue& phones, const QString& site, const QString& address,
                     const QJsonValue& labels)
{
    // The website list is given four elements because a place[7] of only three gives no website
    // (see the FieldRules cases).
    return place(244, {{11, title},
                       {3, phones},
                       {7, QJsonArray{site, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null}},
                       {39, address},
                       {13, labels}});
}

// A result entry of `size` elements whose element 14 is the place array.
QJsonArray entry(const QJsonArray& placeArray, int size = 15)
{
    // With the default size of 15, element 14 is the last one. The skip test passes sizes 14 and
    // 16 to build entries that are not read.
    QJsonArray e;
    for (int i = 0; i < size; ++i)
        e.append(i == 14 ? QJsonValue(placeArray) : QJsonValue(QJsonValue::Null));
    return e;
}

QByteArray compact(const QJsonArray& a)
{
    // The compact form has no spaces or newlines, so a title's bytes can be found and spliced at a
    // known place in the body.
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The classic reply: a JSON object whose "d" holds )]}' and the result document, with markers strewn in.
QByteArray classicReply(const QJsonArray& results, const QString& prefix = QStringLiteral(")]}'"))
{
    // The document is [[null, results]], so the result entries sit at [0][1].
    const QJsonArray r{QJsonArray{QJsonValue::Null, results}};
    QJsonObject outer;
    outer.insert(QStringLiteral("c"), 0);
    // The document goes in as a QString, so QJsonDocument escapes it a second time inside the
    // outer object. Quotes in a title therefore reach the body as \\\" and not as \".
    outer.insert(QStringLiteral("d"), QString(prefix + QString::fromUtf8(compact(r))));
    QByteArray body = QJsonDocument(outer).toJson(QJsonDocument::Compact);
    // The six-byte marker goes just after the opening brace and again at the very end. The marker
    // test relies on this: mid(7) drops the first one and chopped(6) drops the last.
    return body.insert(1, "/*\"\"*/") + "/*\"\"*/";
}

std::vector<PlaceRecord> walkAll(const QByteArray& body)
{
    std::vector<PlaceRecord> out;
    // The lambda takes a copy of each record, because the visitor receives only a const reference.
    const int n = searchReply::walk(body, [&](const PlaceRecord& r) { out.push_back(r); });
    // The count walk returns must equal the number of visits, so every test built on walkAll
    // checks this too.
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

// The fields go in the order of PlaceRecord's aggregate initialisation: title, phone, website,
// address, label.
PlaceRecord rec(const char* title, const char* phone, const char* site, const char* address, const char* label)
{
    return {QString::fromUtf8(title), QString::fromUtf8(phone), QString::fromUtf8(site), QString::fromUtf8(address),
            QString::fromUtf8(label)};
}

// Each case is one place in a classic reply. It checks how the five text fields are taken from
// fixed indexes of the place array.
TEST(SearchReply, FieldRules)
{
    struct Case
    {
        const char* what;
        QJsonArray placeArray;
        PlaceRecord expected;
    };
    const QString wrapped = QStringLiteral("/url?q=http://acme.example/&sa=U&ved=2ahUKE&usg=AOv");
    // Phone and label take the last element of their lists. With more than one element a space is
    // added ("a","b" gives "b "), and with exactly one it is not. A null title gives empty text,
    // while numbers and objects give their compact JSON text ("5", {"a":1}). A place of 39
    // elements has no index 39 and so no address. The phone falls back to place[178][0][0] only
    // when place[3] gives none.
    const Case cases[] = {
        {"all fields, lists of one", fullPlace(QStringLiteral("Acme"), QJsonArray{"+30 21 0261 6578"}, wrapped,
                                               QStringLiteral("1 Main St"), QJsonArray{"Bakery"}),
         rec("Acme", "+30 21 0261 6578", "http://acme.example", "1 Main St", "Bakery")},
        {"phone and label: last element plus one space",
         fullPlace(QStringLiteral("B"), QJsonArray{"a", "b"}, QString(), QString(), QJsonArray{"x", "y", "z"}),
         rec("B", "b ", "", "", "z ")},
        {"null name, number name",
         place(40, {{11, QJsonValue::Null}, {39, QStringLiteral("addr")}}), rec("", "", "", "addr", "")},
        {"number name gives its JSON text", place(40, {{11, 5}}), rec("5", "", "", "", "")},
        {"place of 39 elements has no address", place(39, {{11, QStringLiteral("short")}}),
         rec("short", "", "", "", "")},
        {"place[7] of 3 gives no website",
         place(40, {{7, QJsonArray{QStringLiteral("http://x.example"), 1, 2}}}), rec("", "", "", "", "")},
        {"website without /&sa= keeps its text apart from the removals",
         place(40, {{7, QJsonArray{QStringLiteral("/url?q=http://y.example/path/"), 1, 2, 3}}}),
         rec("", "", "http://y.example/path/", "", "")},
        {"url/?q= is removed everywhere",
         place(40, {{7, QJsonArray{QStringLiteral("http://z.example/url/?q=abc"), 1, 2, 3}}}),
         rec("", "", "http://z.example/abc", "", "")},
        {"object values give their JSON text", place(40, {{11, QJsonObject{{QStringLiteral("a"), 1}}}}),
         rec("{\"a\":1}", "", "", "", "")},
        {"Chinese and apostrophes pass through",
         fullPlace(QStringLiteral("王's 茶馆"), QJsonArray{}, QString(), QStringLiteral("北京市'路"), QJsonArray{}),
         rec("王's 茶馆", "", "", "北京市'路", "")},
        {"current replies: phone at place[178][0][0]",
         place(200, {{11, QStringLiteral("P")}, {178, QJsonArray{QJsonArray{QStringLiteral("+30 21 0261 6578"), 1}}}}),
         rec("P", "+30 21 0261 6578", "", "", "")},
        {"place[3] wins over place[178]",
         place(200, {{3, QJsonArray{QStringLiteral("old")}}, {178, QJsonArray{QJsonArray{QStringLiteral("new")}}}}),
         rec("", "old", "", "", "")},
    };
    // Each case is a one-entry classic reply, so exactly one record must come out. ASSERT stops
    // this test at the first case that gives any other number.
    for (const Case& c : cases) {
        const auto out = walkAll(classicReply(QJsonArray{entry(c.placeArray)}));
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].title, c.expected.title) << c.what;
        EXPECT_EQ(out[0].phone, c.expected.phone) << c.what;
        EXPECT_EQ(out[0].website, c.expected.website) << c.what;
        EXPECT_EQ(out[0].address, c.expected.address) << c.what;
        EXPECT_EQ(out[0].label, c.expected.label) << c.what;
    }
}

// Entries of 14 or 16 elements, a plain string, and a 15-element entry whose element 14 is a
// string are all passed over. The readable entries still come out in the order they stand in.
TEST(SearchReply, EntriesOfOtherShapesAreSkippedInOrder)
{
    const QJsonArray results{
        entry(place(40, {{11, QStringLiteral("one")}})),
        entry(place(40, {{11, QStringLiteral("fourteen")}}), 14),
        entry(place(40, {{11, QStringLiteral("two")}})),
        entry(place(40, {{11, QStringLiteral("sixteen")}}), 16),
        QStringLiteral("not an array"),
        [] {
            // This entry has the usual 15 elements, but its element 14 is text rather than a place
            // array.
            QJsonArray e = entry(QJsonArray{});
            e[14] = QStringLiteral("no place");
            return e;
        }(),
        entry(place(40, {{11, QStringLiteral("three")}})),
    };
    // Only "one", "two" and "three" are expected, and in that order.
    const auto out = walkAll(classicReply(results));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].title, QStringLiteral("one"));
    EXPECT_EQ(out[1].title, QStringLiteral("two"));
    EXPECT_EQ(out[2].title, QStringLiteral("three"));
}

// None of these bodies may give a record. walkAll also checks that walk returns 0 for each of
// them.
TEST(SearchReply, BodiesThatAreNotSearchRepliesGiveNothing)
{
    const QJsonArray one{entry(place(40, {{11, QStringLiteral("x")}}))};
    // The prefix must be exactly ")]}'" at the very start of the text: a leading space or a
    // missing final quote gives nothing. The document must also hold a non-empty array at [0][1]:
    // an object document, [null], an empty list and a number at [0][1] each give nothing.
    const QByteArray cases[] = {
        QByteArray(),
        "not json",
        R"({"e":"no d"})",
        classicReply(one, QStringLiteral(" )]}'")), // a space before the prefix
        classicReply(one, QStringLiteral(")]}")),
        R"({"d":")]}'{\"not\":\"an array\"}"})",
        R"({"d":")]}'[null]"})",
        R"({"d":")]}'[[null,[]]]"})", // an empty result list
        R"({"d":")]}'[[null,5]]"})",
        "<html>a web search page</html>",
    };
    // Only the first 80 bytes are printed, so a failure message stays short.
    for (const QByteArray& body : cases)
        EXPECT_TRUE(walkAll(body).empty()) << body.left(80).toStdString();
}

// The reader also accepts a document with no wrapper, and the newer layout in both bare and
// wrapped form.
TEST(SearchReply, BareAndNewerForms)
{
    // A 200-element place, so index 39 (the address) exists.
    const QJsonArray p = place(200, {{11, QStringLiteral("Bare Co")}, {39, QStringLiteral("Street 9")}});
    // Bare: the body starts with )]}' itself.
    const QByteArray bare = ")]}'\n" + compact(QJsonArray{QJsonArray{QJsonValue::Null, QJsonArray{entry(p)}}});
    auto out = walkAll(bare);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].title, QStringLiteral("Bare Co"));

    // Newer: R[0] is null and the results are pairs at R[64].
    QJsonArray r;
    // The newer layout needs R to reach index 64. Its pairs hold the place directly at pair[1],
    // not inside a 15-element entry, and the "junk" element between them is skipped.
    for (int i = 0; i < 65; ++i)
        r.append(QJsonValue::Null);
    r[64] = QJsonArray{QJsonArray{QJsonValue::Null, p}, QStringLiteral("junk"),
                       QJsonArray{QJsonValue::Null, place(40, {{11, QStringLiteral("Second")}})}};
    out = walkAll(")]}'\n" + compact(r));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].address, QStringLiteral("Street 9"));
    EXPECT_EQ(out[1].title, QStringLiteral("Second"));
    // ... and the same inside the classic wrapper.
    QJsonObject wrapper;
    // Unlike classicReply, this wrapper has no "c" member and no markers, and toJson() without
    // Compact adds indentation and newlines. The test expects both pairs to be read all the same.
    wrapper.insert(QStringLiteral("d"), QString(QStringLiteral(")]}'") + QString::fromUtf8(compact(r))));
    EXPECT_EQ(walkAll(QJsonDocument(wrapper).toJson()).size(), 2u);
}

// An exception from the visitor leaves walk unhandled. The second entry is never visited, so seen
// stays at 1.
TEST(SearchReply, VisitorErrorEndsTheWalk)
{
    const QJsonArray results{entry(place(40, {{11, QStringLiteral("a")}})), entry(place(40, {{11, QStringLiteral("b")}}))};
    int seen = 0;
    EXPECT_THROW(searchReply::walk(classicReply(results),
                                   [&](const PlaceRecord&) {
                                       ++seen;
                                       throw std::runtime_error("store full");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(seen, 1);
}

// The literal is split into "A\xff" "B" because "\xffB" would be read as one longer hex escape.
// The lone 0xff byte is not valid UTF-8 and must come out as U+FFFD between A and B.
TEST(SearchReply, MalformedUtf8IsReadAsReplacementCharacters)
{
    QByteArray body = classicReply(QJsonArray{entry(place(40, {{11, QStringLiteral("AB")}}))});
    body.replace("AB", "A\xff" "B");
    const auto out = walkAll(body);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].title, QStringLiteral("A\uFFFDB"));
}

QJsonArray nullsThen(int n, const QJsonValue& last)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonValue::Null);
    a.append(last);
    return a;
}

// The reply shapes that carry places: [0][1] lists with the place at entry[14], wrapped and bare, and the
// newer pairs at [64], bare and wrapped.
std::vector<std::pair<const char*, QByteArray>> shapes(const QJsonArray& placeArray)
{
    // The classic document: entries at [0][1], with the place at entry[14].
    const QJsonArray classic{QJsonArray{QJsonValue::Null, QJsonArray{entry(placeArray)}}};
    // The newer document: 64 nulls, then at [64] a list of one [null, place] pair.
    const QJsonArray newer = nullsThen(64, QJsonArray{QJsonArray{QJsonValue::Null, placeArray}});
    QJsonObject wrapper;
    // The wrapped newer form keeps the newline after the prefix, unlike classicReply.
    wrapper.insert(QStringLiteral("d"), QString(QStringLiteral(")]}'\n") + QString::fromUtf8(compact(newer))));
    return {{"classic, wrapped", classicReply(QJsonArray{entry(placeArray)})},
            {"classic, bare", ")]}'\n" + compact(classic)},
            {"newer, bare", ")]}'\n" + compact(newer)},
            {"newer, wrapped", QJsonDocument(wrapper).toJson(QJsonDocument::Compact)}};
}

// Every case is read in all four shapes from shapes(), and must give the same extras in each.
// Values of the wrong type must leave just that value empty and change nothing else.
TEST(SearchReply, ExtraValuesInEveryShape)
{
    // A place with every value, as the service writes them.
    const std::vector<std::pair<int, QJsonValue>> full{
        {11, QStringLiteral("Acme")},
        {4, nullsThen(2, QStringLiteral("$$")) + QJsonValue::Null + QJsonValue::Null + QJsonValue::Null +
                QJsonValue::Null + 4.6 + 1234},
        {9, QJsonArray{QJsonValue::Null, QJsonValue::Null, 37.975581234567891, 23.734923456789012}},
        {10, QStringLiteral("0x14a1bd3f1c2b3d4f:0x8e3c1b2a4d5f6071")},
        {13, QJsonArray{QStringLiteral("Bakery"), QStringLiteral("Cafe")}},
        {30, QStringLiteral("Europe/Athens")},
        {34, nullsThen(4, nullsThen(4, QStringLiteral("Open ⋅ Closes 6 PM")))},
        {78, QStringLiteral("ChIJN1t_tDeuEmsRUsoyG83frY4")},
        {178,
         QJsonArray{QJsonArray{QStringLiteral("021 0261 6578"), 1, QJsonValue::Null, QStringLiteral("+302102616578")}}},
    };
    // The extras the full place gives. Each case changes only the members its lambda touches.
    PlaceExtras all;
    all.rating = 4.6;
    all.reviewCount = 1234;
    all.latitude = 37.975581234567891;
    all.longitude = 23.734923456789012;
    all.dataId = QStringLiteral("0x14a1bd3f1c2b3d4f:0x8e3c1b2a4d5f6071");
    all.placeId = QStringLiteral("ChIJN1t_tDeuEmsRUsoyG83frY4");
    all.categories = QStringList{QStringLiteral("Bakery"), QStringLiteral("Cafe")};
    all.priceRange = QStringLiteral("$$");
    all.openStatus = QStringLiteral("Open ⋅ Closes 6 PM");
    all.timeZone = QStringLiteral("Europe/Athens");
    all.phoneInternational = QStringLiteral("+302102616578");

    // A short name that keeps the long case lines readable.
    const QJsonValue null(QJsonValue::Null);
    // The defaults fit `full`. The label is "Cafe " because there are two categories (last one
    // plus a space), the place has 244 elements, and the phone comes from place[178][0][0], since
    // place[3] is absent.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, QJsonValue>> changes; // over `full`
        std::function<void(PlaceExtras&)> expect;        // over `all`
        QString label = QStringLiteral("Cafe ");
        int size = 244;
        QString phone = QStringLiteral("021 0261 6578");
    };
    // Review counts must be whole and not negative: 0 stays 0, while 12.5 and -3 give none. A
    // whole number rating such as 5 reads as 5.0. In the cases built with nullsThen(7, …), index 2
    // is null, so the price goes as well. The 60-element case drops indexes 78 and 178, which
    // removes the place id, the international phone and the phone. A text at place[178] removes
    // both phones. A text at place[13] removes the label along with the categories.
    const Case cases[] = {
        {"every value", {}, [](PlaceExtras&) {}},
        {"no rating, no reviews: a new place",
         {{4, nullsThen(2, QStringLiteral("$$"))}},
         [](PlaceExtras& x) { x.rating.reset(), x.reviewCount.reset(); }},
        {"rating without a review count stays without",
         {{4, nullsThen(7, 3.0)}},
         [](PlaceExtras& x) { x.rating = 3.0, x.reviewCount.reset(), x.priceRange.clear(); }},
        {"review count null",
         {{4, nullsThen(7, 4.1) + null}},
         [](PlaceExtras& x) { x.rating = 4.1, x.reviewCount.reset(), x.priceRange.clear(); }},
        {"review count zero is zero",
         {{4, nullsThen(7, 5) + 0}},
         [](PlaceExtras& x) { x.rating = 5.0, x.reviewCount = 0, x.priceRange.clear(); }},
        {"coordinates of many digits, south and west",
         {{9, QJsonArray{null, null, -33.868820123456789, -151.20929912345678}}},
         [](PlaceExtras& x) { x.latitude = -33.868820123456789, x.longitude = -151.20929912345678; }},
        {"no place id (null)", {{78, null}}, [](PlaceExtras& x) { x.placeId.clear(); }},
        {"no place id (place ends before it), nor phone digits",
         {},
         [](PlaceExtras& x) { x.placeId.clear(), x.phoneInternational.clear(); },
         QStringLiteral("Cafe "),
         60,
         QString()},
        {"Chinese and Greek texts",
         {{13, QJsonArray{QStringLiteral("餐厅"), QStringLiteral("Ταβέρνα")}},
          {4, nullsThen(2, QStringLiteral("¥50–100")) + null + null + null + null + 4.0 + 12},
          {34, nullsThen(4, nullsThen(4, QStringLiteral("Ανοιχτό ⋅ Κλείνει στις 9 μ.μ.")))}},
         [](PlaceExtras& x) {
             x.categories = QStringList{QStringLiteral("餐厅"), QStringLiteral("Ταβέρνα")};
             x.priceRange = QStringLiteral("¥50–100");
             x.rating = 4.0, x.reviewCount = 12;
             x.openStatus = QStringLiteral("Ανοιχτό ⋅ Κλείνει στις 9 μ.μ.");
         },
         QStringLiteral("Ταβέρνα ")},
        // Wrong types: the value is missing and nothing else changes.
        {"rating as text",
         {{4, nullsThen(2, QStringLiteral("$$")) + null + null + null + null + QStringLiteral("4.6") + 1234}},
         [](PlaceExtras& x) { x.rating.reset(); }},
        {"review count as text",
         {{4, nullsThen(2, QStringLiteral("$$")) + null + null + null + null + 4.6 + QStringLiteral("1234")}},
         [](PlaceExtras& x) { x.reviewCount.reset(); }},
        {"review count not whole",
         {{4, nullsThen(2, QStringLiteral("$$")) + null + null + null + null + 4.6 + 12.5}},
         [](PlaceExtras& x) { x.reviewCount.reset(); }},
        {"review count below zero",
         {{4, nullsThen(2, QStringLiteral("$$")) + null + null + null + null + 4.6 + -3}},
         [](PlaceExtras& x) { x.reviewCount.reset(); }},
        {"price as number",
         {{4, nullsThen(2, 2) + null + null + null + null + 4.6 + 1234}},
         [](PlaceExtras& x) { x.priceRange.clear(); }},
        {"place[4] a text",
         {{4, QStringLiteral("4.6 (1234)")}},
         [](PlaceExtras& x) { x.rating.reset(), x.reviewCount.reset(), x.priceRange.clear(); }},
        {"coordinates as texts",
         {{9, QJsonArray{null, null, QStringLiteral("37.9"), QStringLiteral("23.7")}}},
         [](PlaceExtras& x) { x.latitude.reset(), x.longitude.reset(); }},
        {"coordinates an object",
         {{9, QJsonObject{{QStringLiteral("lat"), 37.9}}}},
         [](PlaceExtras& x) { x.latitude.reset(), x.longitude.reset(); }},
        {"data id a number", {{10, 12345}}, [](PlaceExtras& x) { x.dataId.clear(); }},
        {"place id a list", {{78, QJsonArray{QStringLiteral("ChIJ")}}}, [](PlaceExtras& x) { x.placeId.clear(); }},
        {"time zone a number", {{30, 2}}, [](PlaceExtras& x) { x.timeZone.clear(); }},
        {"open status a number", {{34, nullsThen(4, nullsThen(4, 1))}}, [](PlaceExtras& x) { x.openStatus.clear(); }},
        {"hours a text", {{34, QStringLiteral("open")}}, [](PlaceExtras& x) { x.openStatus.clear(); }},
        {"international phone a number",
         {{178, QJsonArray{QJsonArray{QStringLiteral("021 0261 6578"), 1, null, 302102616578.0}}}},
         [](PlaceExtras& x) { x.phoneInternational.clear(); }},
        {"contact a text",
         {{178, QStringLiteral("+30")}},
         [](PlaceExtras& x) { x.phoneInternational.clear(); },
         QStringLiteral("Cafe "),
         244,
         QString()},
        {"categories a text: no categories, no label",
         {{13, QStringLiteral("Bakery")}},
         [](PlaceExtras& x) { x.categories.clear(); },
         QString()},
        {"categories keep only texts; the label still takes the last element's JSON text",
         {{13, QJsonArray{QStringLiteral("Bakery"), 7}}},
         [](PlaceExtras& x) { x.categories = QStringList{QStringLiteral("Bakery")}; },
         QStringLiteral("7 ")},
    };
    // Fields of `full` at or beyond the case's size are left out, because place() could not assign
    // them. Changes are appended after them, so they overwrite the full value at the same index.
    for (const Case& c : cases) {
        std::vector<std::pair<int, QJsonValue>> fields;
        for (const auto& f : full)
            if (f.first < c.size)
                fields.push_back(f);
        for (const auto& f : c.changes)
            fields.push_back(f);
        // Copying `all` and applying the case's lambda gives the expected extras without repeating
        // every field.
        PlaceExtras expected = all;
        c.expect(expected);
        // All four shapes of the same place must agree, so a rule kept by one path and not another
        // shows up here.
        for (const auto& [shape, body] : shapes(place(c.size, fields))) {
            // The trace names both the case and the shape on any failure inside this loop.
            SCOPED_TRACE(std::string(c.what) + " / " + shape);
            const auto out = walkAll(body);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].extras, expected);
            // The five texts keep their own rules.
            EXPECT_EQ(out[0].title, QStringLiteral("Acme"));
            EXPECT_EQ(out[0].label, c.label);
            EXPECT_EQ(out[0].phone, c.phone);
        }
    }
}

// WalkOptions{false} skips the extras. Its records must carry a default PlaceExtras, yet the test
// expects the two records to compare equal all the same.
TEST(SearchReply, ExtrasCanBeLeftUnread)
{
    // nullsThen(7, 4.5) sets only a rating; the place id at 78 is the value checked to tell the
    // two walks apart.
    const QByteArray body = classicReply(QJsonArray{entry(place(244, {{11, QStringLiteral("Acme")},
                                                                      {4, nullsThen(7, 4.5)},
                                                                      {78, QStringLiteral("ChIJx")},
                                                                      {13, QJsonArray{QStringLiteral("Cafe")}}}))});
    std::vector<PlaceRecord> with, without;
    searchReply::walk(body, [&](const PlaceRecord& r) { with.push_back(r); });
    searchReply::walk(
        body, [&](const PlaceRecord& r) { without.push_back(r); }, searchReply::WalkOptions{false});
    ASSERT_EQ(with.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(with[0], without[0]);
    EXPECT_EQ(with[0].extras.placeId, QStringLiteral("ChIJx"));
    EXPECT_EQ(without[0].extras, PlaceExtras());
}

} // namespace

#include "mapsimData.h"

namespace {

// The simulator's replies, in each form, read back as exactly the listings it made.
TEST(SearchReply, SimulatedServiceRepliesReadBackInEveryForm)
{
    // The simulator builds the listings for a query. Each form of reply must give them back page
    // by page.
    const auto all = mapsim::listingsFor(QStringLiteral("bakery"), QStringLiteral("http://127.0.0.1:1"));
    for (auto form : {mapsim::ReplyForm::Classic, mapsim::ReplyForm::Bare, mapsim::ReplyForm::Newer}) {
        std::vector<PlaceRecord> got;
        // Pages of kPageSize starting at 0 cover every listing once; walking each page separately
        // and joining them must give all listings in order.
        for (int start = 0; start < static_cast<int>(all.size()); start += mapsim::kPageSize) {
            const auto page = walkAll(mapsim::reply(all, start, mapsim::kPageSize, form));
            got.insert(got.end(), page.begin(), page.end());
        }
        ASSERT_EQ(got.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            const auto& l = all[i];
            // This follows the label rule from FieldRules. More than one label gives the last plus
            // a space. Otherwise value(0) gives the single label, or empty text when there are
            // none.
            const QString label = l.labels.size() > 1 ? l.labels.last() + QLatin1Char(' ') : l.labels.value(0);
            EXPECT_EQ(got[i], (PlaceRecord{l.title, l.phone, l.siteUrl, l.address, label})) << i;
        }
    }
}

// One bad text in a page of 20 listings spoils that text only: its bad escape reads as U+FFFD, and every
// listing, the spoilt one included, comes out.
TEST(SearchReply, ABadEscapeSpoilsOnlyItsOwnText)
{
    // At least 20 listings are needed, because one page of 20 is read in each case.
    const auto all = mapsim::listingsFor(QStringLiteral("escapes"), QStringLiteral("http://127.0.0.1:1"));
    ASSERT_GE(all.size(), 20u);
    // A plain title, so that its bytes stand the same in every form.
    size_t spoilt = 0;
    // Only indexes 5 to 19 are searched, so a spoilt value of 0 can only mean no title matched.
    // The pattern asks for at least six ASCII letters, digits or spaces, which no form writes as
    // escapes, so the same bytes can be found in each body.
    for (size_t i = 5; i < 20 && !spoilt; ++i)
        if (QRegularExpression(QStringLiteral("^[A-Za-z0-9 ]{6,}$")).match(all[i].title).hasMatch())
            spoilt = i;
    ASSERT_NE(spoilt, 0u);
    // indexOf finds the first place these bytes occur, and the escape is inserted right after
    // them.
    const QByteArray title = all[spoilt].title.toUtf8();

    using mapsim::ReplyForm;
    struct Case
    {
        const char* what;
        ReplyForm form;
        QByteArray inserted; // after the title, as the body's bytes
        QString reads;       // what the inserted text reads as
    };
    const Case cases[] = {
        {"lone high surrogate", ReplyForm::Bare, R"(\ud800)", QStringLiteral("\uFFFD")},
        {"lone high surrogate, newer form", ReplyForm::Newer, R"(\ud800)", QStringLiteral("\uFFFD")},
        {"lone high surrogate inside the wrapper's text", ReplyForm::Classic, R"(\\ud800)", QStringLiteral("\uFFFD")},
        {"lone high surrogate in the wrapper itself", ReplyForm::Classic, R"(\ud800)", QStringLiteral("\uFFFD")},
        {"high surrogate before a letter", ReplyForm::Bare, R"(\ud800\u0041z)", QStringLiteral("\uFFFDAz")},
        {"two high surrogates", ReplyForm::Bare, R"(\uD800\uD800)", QStringLiteral("\uFFFD\uFFFD")},
        {"lone low surrogate", ReplyForm::Classic, R"(\\udc00)", QStringLiteral("\uFFFD")},
        {"a valid pair stays", ReplyForm::Bare, R"(\ud83d\ude00\ud800)", QStringLiteral("\U0001F600\uFFFD")},
        {"unknown escape letter", ReplyForm::Bare, R"(\x41)", QStringLiteral("\uFFFD41")},
        {"short unicode escape", ReplyForm::Classic, R"(\\u12G)", QStringLiteral("\uFFFDG")},
        {"raw control character", ReplyForm::Classic, "\x01", QStringLiteral("\x01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unchanged page is read first, and its records are what the spoilt page is held to.
        const QByteArray clean = mapsim::reply(all, 0, 20, c.form);
        const auto expected = walkAll(clean);
        ASSERT_EQ(expected.size(), 20u);
        QByteArray body = clean;
        const qsizetype at = body.indexOf(title);
        ASSERT_GE(at, 0);
        body.insert(at + title.size(), c.inserted);
        const auto out = walkAll(body);
        // EXPECT rather than ASSERT, so the remaining cases still run. The continue keeps the loop
        // below from indexing records that are not there.
        EXPECT_EQ(out.size(), 20u);
        if (out.size() != 20u)
            continue;
        for (size_t i = 0; i < out.size(); ++i) {
            PlaceRecord want = expected[i];
            // Only the chosen listing's title gains the inserted reading; the other 19 records
            // must match the clean reply exactly.
            if (i == spoilt)
                want.title += c.reads;
            EXPECT_EQ(out[i], want) << i;
        }
    }
}

// The JSON string that holds `text`, as a wrapper writes its document: quotes, backslashes and control characters
// escaped, the rest as it is.
QByteArray jsonString(const QByteArray& text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            out += QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out + '"';
}

// A result document of one place with that title.
QByteArray documentTitled(const QString& title)
{
    // A bare document whose only entry holds a 40-element place with this title.
    return ")]}'\n" + compact(QJsonArray{QJsonArray{QJsonValue::Null, QJsonArray{entry(place(40, {{11, title}}))}}});
}

// The wrapper around the document is read as a JSON parser reads it: its first member "d" holds the document,
// whatever else it holds is checked as well, and anything that is not such an object gives nothing.
TEST(SearchReply, TheWrapperIsReadAsAParserWould)
{
    // Both are complete JSON string literals, quotes included, ready to be spliced in as member
    // values.
    const QByteArray d = jsonString(documentTitled(QStringLiteral("Found")));
    const QByteArray other = jsonString(documentTitled(QStringLiteral("Other")));
    struct Case
    {
        const char* what;
        QByteArray body;
        const char* title; // of the one listing read, or nullptr for none
    };
    // Only the first "d" member of the top-level object counts. A later d is not tried when the
    // first is no document, and a d inside another member's value is not found. A "d" inside a
    // text or a list before the member does not count as the member. Any bytes after the closing
    // brace, a bad number, a bad literal or a missing comma give nothing. A bad escape or
    // malformed UTF-8 in another member is passed over. Inside "c", 1023 nested brackets are read,
    // and 1024 give nothing.
    const Case cases[] = {
        {"the document alone", "{\"d\":" + d + "}", "Found"},
        {"spaces everywhere", " \n{ \"c\" : 0 ,\t\"d\" :\r\n" + d + " } \n", "Found"},
        {"the key written as an escape", "{\"\\u0064\":" + d + "}", "Found"},
        {"the first d wins", "{\"d\":" + d + ",\"d\":" + other + "}", "Found"},
        {"a first d that is no document", "{\"d\":\"junk\",\"d\":" + d + "}", nullptr},
        {"a d below the wrapper's own members", "{\"x\":{\"d\":" + d + "}}", nullptr},
        {"a text that holds \"d\": before the member", "{\"x\":\"\\\"d\\\":\",\"d\":" + d + "}", "Found"},
        {"a list that holds d before the member", "{\"x\":[\"d\",{\"e\":1}],\"d\":" + d + "}", "Found"},
        {"d as a number", "{\"d\":5}", nullptr},
        {"d as null", "{\"d\":null}", nullptr},
        {"a list, not an object", "[\"d\"," + d + "]", nullptr},
        {"text after the wrapper", "{\"d\":" + d + "} x", nullptr},
        {"a second wrapper after it", "{\"d\":" + d + "}{}", nullptr},
        {"the wrapper not closed", "{\"d\":" + d, nullptr},
        {"the document's text not closed", "{\"d\":" + d.chopped(1), nullptr},
        {"a bad number beside the document", "{\"c\":01,\"d\":" + d + "}", nullptr},
        {"a bad literal beside the document", "{\"c\":nul,\"d\":" + d + "}", nullptr},
        {"a missing comma", "{\"c\":0 \"d\":" + d + "}", nullptr},
        {"a bad escape beside the document is repaired", "{\"c\":\"\\x\",\"d\":" + d + "}", "Found"},
        {"malformed UTF-8 beside the document", "{\"c\":\"\xff\",\"d\":" + d + "}", "Found"},
        {"a deep value beside the document", "{\"c\":" + QByteArray(1023, '[') + QByteArray(1023, ']') + ",\"d\":" + d + "}",
         "Found"},
        {"too deep a value beside the document",
         "{\"c\":" + QByteArray(1024, '[') + QByteArray(1024, ']') + ",\"d\":" + d + "}", nullptr},
    };
    // A nullptr title means the body must give no listing at all.
    for (const Case& c : cases) {
        const auto out = walkAll(c.body);
        if (!c.title) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].title, QString::fromUtf8(c.title)) << c.what;
    }
}

// Titles holding every kind of escape, each at every distance from the start of the wrapper's text, so that
// escapes fall on every position of the blocks the text is read in, across their ends too.
TEST(SearchReply, EscapesAtEveryPositionOfTheDocumentsText)
{
    // The spell function rewrites the finished body into other valid JSON spellings of the same
    // text; by default it changes nothing.
    struct Case
    {
        const char* what;
        QString title;
        std::function<QByteArray(QByteArray)> spell = [](QByteArray body) { return body; }; // other JSON spellings
    };
    // One title mixing a quote, a backslash, a slash, a newline, a tab, é, a character outside the
    // BMP, and a backslash followed by a quote.
    const QString mixed = QStringLiteral("a\"b\\c/d\ne\tf\u00e9g\U0001F600h\\\"i");
    const Case cases[] = {
        {"quotes", QStringLiteral("\"x\"\"y\"")},
        {"backslashes, one to four in a row", QStringLiteral("\\a\\\\b\\\\\\c\\\\\\\\d")},
        {"backslashes before quotes", QStringLiteral("\\\"\\\\\"")},
        {"control characters", QStringLiteral("a\nb\rc\td\u0001e\u001f")},
        {"every kind", mixed},
        {"slashes written as escapes", mixed, [](QByteArray body) { return body.replace("/", "\\/"); }},
        {"letters beyond ASCII written as escapes", mixed,
         [](QByteArray body) {
             return body.replace("\xc3\xa9", "\\u00E9").replace("\xf0\x9f\x98\x80", "\\ud83d\\ude00");
         }},
    };
    // Both ways of reading blocks: the widest (where this CPU has it) and the one every other CPU takes.
    for (const bool wide : {true, false}) {
        // allowWideBlocks changes how every following walk reads, so both settings are covered
        // here, and it is set back to true after the loop.
        searchReply::allowWideBlocks(wide);
        for (const Case& c : cases) {
            // Each extra leading dot moves the whole title one byte later in the body, so each
            // escape falls at each offset in turn. The lead % 7 trailing dashes also vary where
            // the text ends.
            for (int lead = 0; lead < 140; ++lead) {
                const QString title = QString(lead, QLatin1Char('.')) + c.title + QString(lead % 7, QLatin1Char('-'));
                QJsonObject wrapper;
                // The document is escaped once more as the value of "d", so a title's quote or
                // backslash reaches the body as a longer run of backslashes.
                wrapper.insert(QStringLiteral("d"), QString::fromUtf8(documentTitled(title)));
                const auto out = walkAll(c.spell(QJsonDocument(wrapper).toJson(QJsonDocument::Compact)));
                ASSERT_EQ(out.size(), 1u) << c.what << ", lead " << lead << ", wide " << wide;
                ASSERT_EQ(out[0].title, title) << c.what << ", lead " << lead << ", wide " << wide;
            }
        }
    }
    searchReply::allowWideBlocks(true);
}

// Markers are taken out wherever they stand and as QByteArray::replace would take them, from the left; a star
// that starts no marker stays.
TEST(SearchReply, MarkersAreTakenOutFromTheLeft)
{
    // removeMarkers edits the body in place. Each pair gives the body and what must remain once
    // the markers are gone.
    struct Case
    {
        QByteArray body;
        QByteArray without;
    };
    const Case cases[] = {
        {"", ""},
        {"a/*\"\"*/b", "ab"},
        {"/*\"\"*//*\"\"*/", ""},
        {"/*\"\"*/*\"\"*/", "*\"\"*/"}, // the second marker shares the first one's last character
        {"/*/*\"\"*/", "/*"},
        {"5* *", "5* *"},
        {"/*\"\"*", "/*\"\"*"},
    };
    for (const Case& c : cases) {
        QByteArray body = c.body;
        searchReply::removeMarkers(body);
        EXPECT_EQ(body, c.without) << c.body.toStdString();
    }

    // A title containing "5*" shows that a star in the text is not taken for the start of a
    // marker.
    for (const QString& title : {QStringLiteral("5* Hotel"), QStringLiteral("Five Hotel")}) {
        const QByteArray reply = classicReply(QJsonArray{entry(place(40, {{11, title}}))}); // a marker at 1 and at the end
        // Keeps the opening brace and drops the six-byte marker that classicReply put just after
        // it.
        const QByteArray endOnly = reply.left(1) + reply.mid(7);
        // The index right after ")]}'", so the inserted marker lands inside the document's own
        // text.
        const qsizetype document = endOnly.indexOf(")]}'") + 4;
        // The bodies cover both markers, only the end one, none, one inside the document's text,
        // and two in a row at the end.
        const QByteArray bodies[] = {
            reply,
            endOnly,
            endOnly.chopped(6),
            endOnly.left(document) + "/*\"\"*/" + endOnly.mid(document), // inside the document's text
            endOnly + "/*\"\"*//*\"\"*/",
        };
        for (const QByteArray& body : bodies) {
            const auto out = walkAll(body);
            ASSERT_EQ(out.size(), 1u) << body.left(60).toStdString();
            EXPECT_EQ(out[0].title, title);
        }
    }
    const QByteArray reply = classicReply(QJsonArray{entry(place(40, {{11, QStringLiteral("5* Hotel")}}))});
    // A marker overlapping the last one leaves text behind the wrapper.
    EXPECT_TRUE(walkAll(reply.chopped(6) + "/*\"\"*/*\"\"*/").empty());
}

// The opening hours keep their texts' special characters in the JSON text stored, escaped as JSON writes them.
TEST(SearchReply, OpeningHoursKeepSpecialCharacters)
{
    // One day, as a [name, [hour texts]] pair, placed at place[34][1].
    const QJsonArray week{
        QJsonArray{QStringLiteral("Mon\"day"), QJsonArray{QStringLiteral("7\\8"), QStringLiteral("a\nb\tc"),
                                                         QStringLiteral("\u0001\u001f"), QStringLiteral("x/y é")}}};
    const auto out = walkAll(classicReply(QJsonArray{entry(place(40, {{34, QJsonArray{QJsonValue::Null, week}}}))}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].extras.openHours,
              QString::fromUtf8(R"({"Mon\"day":["7\\8","a\nb\tc","\u0001\u001f","x/y é"]})"));
}

// The simulator's further values read back in every form, and its set shows the cases a grid must show.
TEST(SearchReply, SimulatedExtrasReadBackInEveryForm)
{
    const auto all = mapsim::listingsFor(QStringLiteral("bakery"), QStringLiteral("http://127.0.0.1:1"));
    // These counts check that the simulator's set covers the cases a grid must show before its
    // extras are compared.
    int unrated = 0, rated = 0, ratedWithoutReviews = 0, withoutPlaceId = 0;
    for (const auto& l : all) {
        unrated += !l.extras.rating;
        rated += l.extras.rating && l.extras.reviewCount;
        ratedWithoutReviews += l.extras.rating && !l.extras.reviewCount;
        withoutPlaceId += l.extras.placeId.isEmpty();
    }
    EXPECT_GT(unrated, 0);
    // More than half the listings must have both a rating and a review count.
    EXPECT_GT(rated, static_cast<int>(all.size()) / 2);
    EXPECT_GT(ratedWithoutReviews, 0);
    EXPECT_GT(withoutPlaceId, 0);
    // The extras are checked on their own here, page by page in each of the three forms.
    for (auto form : {mapsim::ReplyForm::Classic, mapsim::ReplyForm::Bare, mapsim::ReplyForm::Newer}) {
        std::vector<PlaceRecord> got;
        for (int start = 0; start < static_cast<int>(all.size()); start += mapsim::kPageSize) {
            const auto page = walkAll(mapsim::reply(all, start, mapsim::kPageSize, form));
            got.insert(got.end(), page.begin(), page.end());
        }
        ASSERT_EQ(got.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(got[i].extras, all[i].extras) << static_cast<int>(form) << ' ' << i;
    }
    // The same search gives the same set; another search other place ids.
    const auto again = mapsim::listingsFor(QStringLiteral("bakery"), QStringLiteral("http://127.0.0.1:1"));
    // The same query must give the same extras again. At each index where the first set has a
    // place id, the "tea" set must hold a different one.
    const auto other = mapsim::listingsFor(QStringLiteral("tea"), QStringLiteral("http://127.0.0.1:1"));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(again[i].extras, all[i].extras) << i;
        if (!all[i].extras.placeId.isEmpty()) {
            EXPECT_NE(other[i].extras.placeId, all[i].extras.placeId) << i;
        }
    }
}

} // namespace
