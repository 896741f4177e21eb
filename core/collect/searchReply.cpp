#include "core/collect/searchReply.h"

#include "core/collect/placeReply.h"

#include <simdjson.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace searchReply {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view kPrefix = ")]}'";

// Parsers keep their buffers between documents; a fresh one per reply would allocate and fault in
// several megabytes every time. One pair per thread, since fetches run on threads of their own.
simdjson::dom::parser& outerParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

simdjson::dom::parser& innerParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// The six characters that stand for U+FFFD in a JSON string.
constexpr std::string_view kReplacementEscape = "\\ufffd";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the four hex digits at `at`, or -1; `digits` tells how many leading ones there are.
int hex4(std::string_view text, size_t at, size_t& digits)
{
    int value = 0;
    for (digits = 0; digits < 4; ++digits) {
        const int d = at + digits < text.size() ? hexDigit(text[at + digits]) : -1;
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// The JSON text with every string made readable: an escape that stands for no character (a lone surrogate
// half, an unknown escape letter, fewer than four hex digits) becomes U+FFFD, a raw control character is
// escaped. Everything else is copied as it is, so one spoilt text costs only its own characters.
std::string repairStrings(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    bool inString = false;
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain characters are copied whole: up to the next quote, or inside a string also up to the
        // next backslash or control character.
        size_t end = i;
        while (end < text.size() && text[end] != '"' &&
               (!inString || (text[end] != '\\' && static_cast<unsigned char>(text[end]) >= 0x20)))
            ++end;
        out.append(text.substr(i, end - i));
        i = end;
        if (i == text.size())
            break;
        const char c = text[i];
        if (c == '"') {
            inString = !inString;
            out += c;
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
            ++i;
            continue;
        }
        const char e = i + 1 < text.size() ? text[i + 1] : '\0';
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (e != 'u') {
            // The backslash and the letter after it (a character beyond ASCII stays itself).
            out += kReplacementEscape;
            i += (i + 1 < text.size() && static_cast<unsigned char>(e) < 0x80) ? 2 : 1;
            continue;
        }
        size_t digits = 0;
        const int unit = hex4(text, i + 2, digits);
        if (unit < 0) {
            out += kReplacementEscape;
            i += 2 + digits;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            size_t lowDigits = 0;
            const bool escapeFollows = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
            const int low = escapeFollows ? hex4(text, i + 8, lowDigits) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += kReplacementEscape;
            i += 6;
            continue;
        }
        out.append(text.substr(i, 6));
        i += 6;
    }
    return out;
}

// Parses a JSON text. A text refused only for its strings is parsed once more after repairStrings; the
// common, clean text pays nothing for that.
simdjson::error_code parseText(simdjson::dom::parser& parser, std::string_view text, element& root)
{
    simdjson::error_code error;
    {
        const simdjson::padded_string json(text);
        error = parser.parse(json).get(root);
    }
    if (error == simdjson::STRING_ERROR || error == simdjson::UNESCAPED_CHARS) {
        const simdjson::padded_string json(repairStrings(text));
        error = parser.parse(json).get(root);
    }
    return error;
}

QString fromUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A string gives its content, null the empty text, anything else its JSON text.
QString textOf(const element& value)
{
    switch (value.type()) {
    case element_type::STRING:
        return fromUtf8(std::string_view(value));
    case element_type::NULL_VALUE:
        return {};
    default:
        return fromUtf8(simdjson::minify(value));
    }
}

// Element i of an array, when present (null counts as present).
bool at(const array& a, size_t i, element& out)
{
    if (i >= a.size())
        return false;
    return !a.at(i).get(out);
}

bool arrayAt(const array& a, size_t i, array& out)
{
    element e;
    return at(a, i, e) && !e.get_array().get(out);
}

// The text of the last element of a list, followed by one space when the list has two or more elements.
QString lastOfList(const array& list)
{
    QString text;
    size_t i = 0;
    for (element value : list) {
        text = textOf(value);
        if (i > 0)
            text += QLatin1Char(' ');
        ++i;
    }
    return text;
}

// A number, when the value is one.
std::optional<double> numberOf(const element& value)
{
    switch (value.type()) {
    case element_type::DOUBLE:
        return double(value);
    case element_type::INT64:
        return static_cast<double>(int64_t(value));
    case element_type::UINT64:
        return static_cast<double>(uint64_t(value));
    default:
        return std::nullopt;
    }
}

// A whole number of zero or more, when the value is one (12.0 is one, 12.5 is not).
std::optional<qint64> countOf(const element& value)
{
    switch (value.type()) {
    case element_type::INT64: {
        const int64_t n = value;
        return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    }
    case element_type::UINT64: {
        const uint64_t n = value;
        return n <= uint64_t(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(qint64(n)) : std::nullopt;
    }
    case element_type::DOUBLE: {
        const double d = value;
        // Below 2^53 every whole double is exact.
        return d >= 0 && d < 9007199254740992.0 && d == std::floor(d) ? std::optional<qint64>(qint64(d)) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The text of a string value; anything else gives the empty text.
QString stringOf(const element& value)
{
    std::string_view s;
    return value.get_string().get(s) ? QString() : fromUtf8(s);
}

// Element i of the array value, when the value is an array and has one.
bool atPath(const element& value, size_t i, element& out)
{
    array a;
    return !value.get_array().get(a) && at(a, i, out);
}

// The place's further values. The place is walked once up to its last index of interest, since finding an
// element by index walks the array from its start.
void readExtras(const array& place, PlaceExtras& extras)
{
    enum : size_t
    {
        Info = 4,        // [2] price range, [7] rating, [8] review count
        Coordinates = 9, // [2] latitude, [3] longitude
        DataId = 10,
        Categories = 13,
        TimeZone = 30,
        Hours = 34, // [1] opening hours, [4][4] open status
        PlaceId = 78,
        About = 100,   // [1] attributes
        Contact = 178, // [0][3] international phone
        Address = 183, // [1] structured address
    };
    size_t i = 0;
    element e, inner;
    for (element value : place) {
        switch (i) {
        case Info:
            if (atPath(value, 2, e))
                extras.priceRange = stringOf(e);
            if (atPath(value, 7, e))
                extras.rating = numberOf(e);
            if (atPath(value, 8, e))
                extras.reviewCount = countOf(e);
            break;
        case Coordinates:
            if (atPath(value, 2, e))
                extras.latitude = numberOf(e);
            if (atPath(value, 3, e))
                extras.longitude = numberOf(e);
            break;
        case DataId:
            extras.dataId = stringOf(value);
            break;
        case Categories: {
            array list;
            if (!value.get_array().get(list))
                for (element category : list)
                    if (category.type() == element_type::STRING)
                        extras.categories.append(stringOf(category));
            break;
        }
        case TimeZone:
            extras.timeZone = stringOf(value);
            break;
        case Hours:
            if (atPath(value, 4, inner) && atPath(inner, 4, e))
                extras.openStatus = stringOf(e);
            if (atPath(value, 1, e))
                extras.openHours = placeReply::openHoursOf(e);
            break;
        case PlaceId:
            extras.placeId = stringOf(value);
            break;
        case About:
            if (atPath(value, 1, e))
                extras.about = placeReply::aboutOf(e);
            break;
        case Contact:
            if (atPath(value, 0, inner) && atPath(inner, 3, e))
                extras.phoneInternational = stringOf(e);
            break;
        case Address:
            if (atPath(value, 1, e))
                extras.completeAddress = placeReply::completeAddressOf(e);
            return;
        default:
            break;
        }
        ++i;
    }
}

PlaceRecord readPlace(const array& place, const WalkOptions& options)
{
    PlaceRecord record;
    if (options.extras)
        readExtras(place, record.extras);
    element e;
    if (at(place, 11, e))
        record.title = textOf(e);
    if (at(place, 39, e))
        record.address = textOf(e);
    array list;
    if (arrayAt(place, 3, list))
        record.phone = lastOfList(list);
    if (record.phone.isEmpty()) {
        // Current replies carry the phone at place[178][0][0] instead.
        array outer, inner;
        if (arrayAt(place, 178, outer) && arrayAt(outer, 0, inner) && at(inner, 0, e))
            record.phone = textOf(e);
    }
    if (arrayAt(place, 7, list) && list.size() >= 4 && at(list, 0, e))
        record.website = cleanWebsite(textOf(e));
    if (arrayAt(place, 13, list))
        record.label = lastOfList(list);
    return record;
}

// Walks the result document R.
int walkResults(const element& root, const std::function<void(const PlaceRecord&)>& visit, const WalkOptions& options)
{
    array r;
    if (root.get_array().get(r))
        return 0;
    int count = 0;
    array first, results;
    if (arrayAt(r, 0, first) && arrayAt(first, 1, results) && results.size() > 0) {
        for (element entry : results) {
            array fields, place;
            if (entry.get_array().get(fields) || fields.size() != 15)
                continue;
            if (!arrayAt(fields, 14, place))
                continue;
            visit(readPlace(place, options));
            ++count;
        }
        return count;
    }
    // Newer replies: R[0] is null and the results are pairs at R[64].
    if (!arrayAt(r, 64, results))
        return 0;
    for (element entry : results) {
        array pair, place;
        if (entry.get_array().get(pair) || !arrayAt(pair, 1, place))
            continue;
        visit(readPlace(place, options));
        ++count;
    }
    return count;
}

int walkDocument(std::string_view text, const std::function<void(const PlaceRecord&)>& visit,
                 const WalkOptions& options)
{
    if (text.substr(0, kPrefix.size()) != kPrefix)
        return 0;
    element root;
    if (parseText(innerParser(), text.substr(kPrefix.size()), root))
        return 0;
    return walkResults(root, visit, options);
}

} // namespace

void removeMarkers(QByteArray& body)
{
    body.replace(QByteArrayLiteral("/*\"\"*/"), QByteArray());
}

QString cleanWebsite(QString website)
{
    if (website.isEmpty())
        return website;
    website.remove(QStringLiteral("url/?q="));
    const int cut = website.indexOf(QStringLiteral("/&sa="));
    if (cut >= 0)
        website.truncate(cut);
    website.remove(QStringLiteral("/url?q="));
    return website;
}

int walk(QByteArray body, const std::function<void(const PlaceRecord&)>& visit, const WalkOptions& options)
{
    removeMarkers(body);
    // The reply is read as UTF-8 text: malformed sequences become replacement characters, as any decoder would.
    if (!simdjson::validate_utf8(body.constData(), static_cast<size_t>(body.size())))
        body = QString::fromUtf8(body).toUtf8();
    const std::string_view bytes(body.constData(), static_cast<size_t>(body.size()));
    if (bytes.substr(0, kPrefix.size()) == kPrefix)
        return walkDocument(bytes, visit, options);

    element outer;
    simdjson::dom::object object;
    if (parseText(outerParser(), bytes, outer) || outer.get_object().get(object))
        return 0;
    element d;
    if (object["d"].get(d))
        return 0;
    // "d" holds the result document as text; copied out because a second parse needs its own buffer.
    std::string_view view;
    const std::string inner = d.get_string().get(view) ? textOf(d).toStdString() : std::string(view);
    return walkDocument(inner, visit, options);
}

} // namespace searchReply
