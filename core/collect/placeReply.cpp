/*
 * Turns a map service place reply, or a place page that embeds one, into PlaceDetails. parse first
 * makes the body valid UTF-8. replyText then strips the )]}' line, or digs the reply string out of
 * the page's initialization state. The reply is parsed as JSON whose [6] is the place array. read
 * lifts the data id and three structured values into their own fields and writes every other value
 * it finds, through one Json writer, into a single compact object. The remaining functions build
 * and read the place reply address whose pb carries the data id.
 */
#include "core/collect/placeReply.h"

#include "core/collect/replyJson.h"

#include <simdjson.h>

#include <QUrl>
#include <QUrlQuery>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace placeReply {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using namespace replyJson;

// Every place reply starts with this line, whether it is the whole body or a string inside a page,
// and it is cut off before parsing.
constexpr std::string_view kPrefix = ")]}'";

// Each thread gets its own parser, and a simdjson DOM parser's elements stay valid only until that
// parser parses again, so the reply and the page each keep a parser of their own.
simdjson::dom::parser& replyParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// The page's state is parsed here; the reply text taken from it is copied out with assign before
// the reply parser runs.
simdjson::dom::parser& pageParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// A string at a path as its own JSON text under `name`, when there is one.
void stringMember(Json& json, const element& from, std::initializer_list<size_t> indexes, std::string_view name)
{
    element e;
    // An empty string counts as absent, so no member holding "" is written.
    if (path(from, indexes, e) && isString(e) && !std::string_view(e).empty()) {
        json.key(name);
        json.string(e);
    }
}

// [[link, source], …] at `list`, each entry read as `link` and `source` paths below it.
bool linkList(Json& json, const array& list, std::initializer_list<size_t> link, std::initializer_list<size_t> source,
              std::string_view name)
{
    // The key and '[' are written only at the first usable entry, so a list with none leaves no
    // member at all; the return says whether anything was written.
    bool any = false;
    for (element entry : list) {
        element l;
        // An entry whose link is missing or not a string is skipped; a missing source is written
        // as "".
        if (!path(entry, link, l) || !isString(l))
            continue;
        if (!any) {
            json.key(name);
            json.open('[');
            any = true;
        }
        json.open('{');
        json.key("link");
        json.string(l);
        json.key("source");
        json.stringOr(entry, source);
        json.close('}');
    }
    if (any)
        json.close(']');
    return any;
}

const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

void popularTimes(Json& json, const element& place)
{
    array days;
    // Popular times sit at [84][0], one entry per day as [weekday number, hours].
    if (!arrayAt(place, {84, 0}, days))
        return;
    bool any = false;
    bool seen[7] = {};
    for (element day : days) {
        element number;
        array hours;
        int64_t weekday = 0;
        // The weekday must be a count from 1 to 7 because it indexes kDays; a weekday seen before
        // is skipped, so the first entry for it wins. For example weekday 3 writes "Wednesday".
        if (!path(day, {0}, number) || !countOf(number, weekday) || weekday < 1 || weekday > 7 || seen[weekday - 1] ||
            !arrayAt(day, {1}, hours))
            continue;
        seen[weekday - 1] = true;
        if (!any) {
            json.key("popular_times");
            json.open('{');
            any = true;
        }
        json.key(kDays[weekday - 1]);
        json.open('{');
        // Hours become "hour":percent members, so [[9, 40]] gives "9":40; an hour above 23 or a
        // value that is not a count is dropped, and a day whose hours are all dropped still writes
        // an empty object.
        for (element hour : hours) {
            element h, p;
            int64_t at = 0, percent = 0;
            if (!path(hour, {0}, h) || !path(hour, {1}, p) || !countOf(h, at) || at > 23 || !countOf(p, percent))
                continue;
            json.key(std::to_string(at));
            json.number(percent);
        }
        json.close('}');
    }
    if (any)
        json.close('}');
}

void reviewsPerRating(Json& json, const element& place)
{
    array counts;
    // The counts at [175][3] need at least five entries; only the first five are read.
    if (!arrayAt(place, {175, 3}, counts) || counts.size() < 5)
        return;
    int64_t n[5];
    for (size_t i = 0; i < 5; ++i) {
        element e;
        // If any of the five is missing or not a count, nothing is written, so the member is never
        // partial. Entry 0 becomes key "1": counts [1,2,3,4,50] give
        // {"1":1,"2":2,"3":3,"4":4,"5":50}.
        if (counts.at(i).get(e) || !countOf(e, n[i]))
            return;
    }
    json.key("reviews_per_rating");
    json.open('{');
    for (size_t i = 0; i < 5; ++i) {
        json.key(std::to_string(i + 1));
        json.number(n[i]);
    }
    json.close('}');
}

void images(Json& json, const element& place)
{
    array photos;
    if (!arrayAt(place, {171, 0}, photos))
        return;
    bool any = false;
    for (element photo : photos) {
        element url;
        // A photo is kept only when its address at [3][0][6][0] is a string; its title falls back
        // to "".
        if (!path(photo, {3, 0, 6, 0}, url) || !isString(url))
            continue;
        if (!any) {
            json.key("images");
            json.open('[');
            any = true;
        }
        json.open('{');
        json.key("title");
        json.stringOr(photo, {2});
        json.key("image");
        json.string(url);
        json.close('}');
    }
    if (any)
        json.close(']');
}

void orderOnline(Json& json, const element& place)
{
    array list;
    // The list at [75][0][1][2] is preferred; [75][0][0][2] is tried only when that list is absent
    // or yields no usable entry, so at most one order_online member is written.
    if (arrayAt(place, {75, 0, 1, 2}, list) && linkList(json, list, {1, 2, 0}, {0, 0}, "order_online"))
        return;
    if (arrayAt(place, {75, 0, 0, 2}, list))
        linkList(json, list, {1, 2, 0}, {0, 0}, "order_online");
}

void menu(Json& json, const element& place)
{
    element link;
    // Without a string link at [38][0] there is no menu member at all; the source falls back to
    // "".
    if (!path(place, {38, 0}, link) || !isString(link))
        return;
    json.key("menu");
    json.open('{');
    json.key("link");
    json.string(link);
    json.key("source");
    json.stringOr(place, {38, 1});
    json.close('}');
}

void owner(Json& json, const element& place)
{
    element id, name;
    // An empty id counts as missing, but an empty name still counts as present; the member is
    // written when either exists, with "" for the other.
    const bool hasId = path(place, {57, 2}, id) && isString(id) && !std::string_view(id).empty();
    const bool hasName = path(place, {57, 1}, name) && isString(name);
    if (!hasId && !hasName)
        return;
    json.key("owner");
    json.open('{');
    json.key("id");
    if (hasId)
        json.string(id);
    else
        json.raw("\"\"");
    json.key("name");
    if (hasName)
        json.string(name);
    else
        json.raw("\"\"");
    json.key("link");
    if (hasId) {
        // The id is the reply's own string text; it is put into the address as it stands.
        std::string link = "\"https://www.google.com/maps/contrib/";
        // minify gives the id as a quoted JSON string with its escapes; the substring drops the
        // two quotes, so the escaped text goes into the quoted link as it stands and the link
        // stays valid JSON text for raw.
        const std::string quoted = simdjson::minify(id);
        link.append(quoted, 1, quoted.size() - 2);
        link += '"';
        json.raw(link);
    } else {
        json.raw("\"\"");
    }
    json.close('}');
}

void userReviews(Json& json, const element& place)
{
    array reviews;
    if (!arrayAt(place, {175, 9, 0, 0}, reviews))
        return;
    bool any = false;
    for (element entry : reviews) {
        element review;
        // Each review is entry[0] and must be an array; a review with no author, rating or text is
        // skipped, otherwise a missing author or text becomes "" and a missing rating null.
        if (!path(entry, {0}, review) || review.type() != element_type::ARRAY)
            continue;
        element author, rating, text;
        const bool hasAuthor = path(review, {1, 4, 5, 0}, author) && isString(author);
        const bool hasRating = path(review, {2, 0, 0}, rating) && isNumber(rating);
        const bool hasText = path(review, {2, 15, 0, 0}, text) && isString(text);
        if (!hasAuthor && !hasRating && !hasText)
            continue;
        if (!any) {
            json.key("user_reviews");
            json.open('[');
            any = true;
        }
        json.open('{');
        json.key("name");
        if (hasAuthor)
            json.string(author);
        else
            json.raw("\"\"");
        json.key("rating");
        if (hasRating)
            json.raw(simdjson::minify(rating));
        else
            json.raw("null");
        json.key("text");
        if (hasText)
            json.string(text);
        else
            json.raw("\"\"");
        json.close('}');
    }
    if (any)
        json.close(']');
}

void cid(Json& json, const element& root)
{
    element e;
    // The cid is read from the reply root, not from the place array.
    if (!path(root, {25, 3, 0, 13, 0, 0, 1}, e))
        return;
    if (isString(e) && !std::string_view(e).empty()) {
        json.key("cid");
        json.string(e);
    } else if (int64_t n = 0; countOf(e, n)) {
        json.key("cid");
        json.raw("\"" + std::to_string(n) + "\"");
    }
}

PlaceDetails read(const element& root, const element& place)
{
    PlaceDetails d;
    element e;
    // The data id and the three structured values go into their own fields; everything else goes
    // into the one JSON object in values.
    if (path(place, {10}, e) && isString(e))
        d.dataId = qtext(std::string(std::string_view(e)));
    if (path(place, {34, 1}, e))
        d.openHours = openHoursOf(e);
    if (path(place, {183, 1}, e))
        d.completeAddress = completeAddressOf(e);
    if (path(place, {100, 1}, e))
        d.about = aboutOf(e);

    Json json;
    // Members are written in this fixed order, each only when found, so a place with nothing found
    // yields "{}".
    json.open('{');
    popularTimes(json, place);
    stringMember(json, place, {183, 2, 2, 0}, "plus_code");
    reviewsPerRating(json, place);
    stringMember(json, place, {32, 1, 1}, "description");
    stringMember(json, place, {4, 3, 0}, "reviews_link");
    stringMember(json, place, {72, 0, 1, 6, 0}, "thumbnail");
    cid(json, root);
    images(json, place);
    array list;
    // Reservations at [46] take entry[0] as the link and entry[1] as the source.
    if (arrayAt(place, {46}, list))
        linkList(json, list, {0}, {1}, "reservations");
    orderOnline(json, place);
    menu(json, place);
    owner(json, place);
    userReviews(json, place);
    json.close('}');
    d.values = QByteArray::fromStdString(json.text());
    return d;
}

bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// The reply document (after its )]}' line) of a place reply or a place page, put into `reply`.
bool replyText(std::string_view body, std::string& reply, QString* why)
{
    // Leading spaces, newlines, carriage returns and tabs are skipped before testing for the
    // prefix.
    size_t start = 0;
    while (start < body.size() && (body[start] == ' ' || body[start] == '\n' || body[start] == '\r' || body[start] == '\t'))
        ++start;
    body.remove_prefix(start);
    if (body.empty())
        return fail(why, QStringLiteral("empty place reply"));
    // In a direct reply everything after the prefix is the JSON document, taken as a copy.
    if (body.substr(0, kPrefix.size()) == kPrefix) {
        reply.assign(body.substr(kPrefix.size()));
        return true;
    }
    constexpr std::string_view kState = "window.APP_INITIALIZATION_STATE=";
    const size_t at = body.find(kState);
    // Without the state marker the body is refused; a body starting with '<' is reported as an
    // HTML page.
    if (at == std::string_view::npos)
        return fail(why, body.front() == '<' ? QStringLiteral("an HTML page, not a place reply")
                                             : QStringLiteral("not a place reply"));
    std::string_view state = body.substr(at + kState.size());
    // The state is one array literal followed by ";window." or the end of its script.
    size_t end = state.find(";window.");
    // If no ";window." follows, the end of the script ends the state; without either, the page
    // counts as cut.
    if (end == std::string_view::npos)
        end = state.find("</script>");
    if (end == std::string_view::npos)
        return fail(why, QStringLiteral("the place page's state is cut"));
    state = state.substr(0, end);
    // Trailing semicolons, spaces and newlines are trimmed so the array literal parses on its own.
    while (!state.empty() && (state.back() == ';' || state.back() == ' ' || state.back() == '\n'))
        state.remove_suffix(1);
    element root;
    // padded_string copies the text and adds the padding simdjson needs past its end.
    const simdjson::padded_string json(state);
    if (pageParser().parse(json).get(root))
        return fail(why, QStringLiteral("the place page's state is not readable"));
    const auto take = [&](const element& e) {
        std::string_view s;
        // Only a string that starts with the prefix is taken; any other element at a candidate
        // path is passed over.
        if (e.get_string().get(s) || s.substr(0, kPrefix.size()) != kPrefix)
            return false;
        reply.assign(s.substr(kPrefix.size()));
        return true;
    };
    element e;
    // [3][6] is tried first, then each element of [3] at index 6 and then 5; the first string with
    // the prefix wins.
    if (path(root, {3, 6}, e) && take(e))
        return true;
    array parts;
    if (arrayAt(root, {3}, parts))
        for (element part : parts)
            for (const size_t i : {size_t(6), size_t(5)})
                if (path(part, {i}, e) && take(e))
                    return true;
    return fail(why, QStringLiteral("the place page holds no place reply"));
}

} // namespace

std::optional<PlaceDetails> parse(const QByteArray& raw, QString* why)
{
    // The copy is re-encoded only when it fails validation, because the JSON parser refuses
    // invalid UTF-8; a valid body goes on unchanged.
    QByteArray body = raw;
    // Read as UTF-8 text: malformed sequences become replacement characters.
    if (!simdjson::validate_utf8(body.constData(), static_cast<size_t>(body.size())))
        body = QString::fromUtf8(body).toUtf8();
    std::string text;
    if (!replyText(std::string_view(body.constData(), static_cast<size_t>(body.size())), text, why))
        return std::nullopt;
    element root;
    const simdjson::padded_string json(text);
    if (replyParser().parse(json).get(root)) {
        fail(why, QStringLiteral("the place reply is cut or not JSON"));
        return std::nullopt;
    }
    element place;
    // The place array at [6] must exist and be an array; otherwise no details are returned, even
    // though the root parsed.
    if (!path(root, {6}, place) || place.type() != element_type::ARRAY) {
        fail(why, QStringLiteral("the place reply has no place array"));
        return std::nullopt;
    }
    return read(root, place);
}

QString placeUrl(const QString& mapPageUrl, const QString& dataId)
{
    const QUrl map(mapPageUrl);
    QUrl url;
    // Scheme, host and port come from the map page address; with no scheme, https is used, and a
    // missing port stays unset.
    url.setScheme(map.scheme().isEmpty() ? QStringLiteral("https") : map.scheme());
    url.setHost(map.host());
    url.setPort(map.port());
    url.setPath(QStringLiteral("/maps/preview/place"));
    // Only the feature id of pb is read by the service; the rest is what the page sends around it.
    url.setQuery(QStringLiteral("authuser=0&hl=en&gl=us&pb=!1m2!1s%1!2s!12m4!2m3!1i360!2i120!4i8!13m57!2m2!1i203!2i100"
                                "!3m2!2i4!5b1!6m6!1m2!1i86!2i86!1m2!1i408!2i240!7m42!1m3!1e1!2b0!3e3!1m3!1e2!2b1"
                                "!3e2!1m3!1e2!2b0!3e3!1m3!1e8!2b0!3e3!1m3!1e10!2b0!3e3!1m3!1e10!2b1!3e2!1m3!1e9"
                                "!2b1!3e2!1m3!1e10!2b0!3e3!1m3!1e10!2b1!3e2!1m3!1e10!2b0!3e4!2b1!4b1!9b0!14m2"
                                "!1sq!7e81!15m50!1m7!4e2!18m4!3b0!6b0!14b1!17b1!20m2!1e3!1e6!22m1!1e81")
                     .arg(dataId));
    return url.toString(QUrl::FullyEncoded);
}

QString dataIdOfPlaceUrl(const QString& url)
{
    const QString pb = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("pb"), QUrl::FullyDecoded);
    // pb is split on '!'; the first part that begins with "1s0x" and contains ':' is the data id,
    // returned without its "1s". For example a part "1s0x1a:0x2b" gives "0x1a:0x2b".
    for (const QString& part : pb.split(QLatin1Char('!'), Qt::SkipEmptyParts))
        if (part.startsWith(QLatin1String("1s0x")) && part.contains(QLatin1Char(':')))
            return part.mid(2);
    // An address without pb, or with no such part in it, gives empty text.
    return {};
}

bool isPlaceAddress(const QString& url)
{
    const QUrl u(url);
    // Only the scheme and the exact path are checked; the host and query are not.
    return (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http")) &&
           u.path() == QLatin1String("/maps/preview/place");
}

} // namespace placeReply
