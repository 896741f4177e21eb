#include "core/collect/searchReply.h"

#include "core/collect/placeReply.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace searchReply {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
namespace ondemand = simdjson::ondemand;

constexpr std::string_view kPrefix = ")]}'";
constexpr std::string_view kMarker = "/*\"\"*/";

// Parsers and buffers keep their memory between replies; fresh ones per reply would allocate and fault in
// several megabytes every time. One set per thread, since fetches run on threads of their own.
ondemand::parser& outerParser()
{
    thread_local ondemand::parser parser;
    return parser;
}

ondemand::parser& innerParser()
{
    thread_local ondemand::parser parser;
    return parser;
}

// Reads the values of one place that the walk uses, which sits at `placeLevel` of R (R itself at 1): its depth
// limit leaves the values the nesting they may have in R.
simdjson::dom::parser& valueParser(size_t placeLevel)
{
    thread_local simdjson::dom::parser parsers[2];
    thread_local bool ready[2] = {false, false};
    const size_t slot = placeLevel % 2;
    if (!ready[slot]) {
        ready[slot] = !parsers[slot].allocate(4096, simdjson::DEFAULT_MAX_DEPTH + 1 - placeLevel);
    }
    return parsers[slot];
}

// A text followed by the zero bytes of padding simdjson reads past its end.
class PaddedText
{
public:
    // Room for `size` bytes; the contents are kept only up to `keep`.
    char* reserve(size_t size, size_t keep = 0)
    {
        if (size + simdjson::SIMDJSON_PADDING > m_capacity) {
            const size_t capacity = std::max(size + size / 4, size_t(4096)) + simdjson::SIMDJSON_PADDING;
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (keep > 0)
                std::memcpy(grown.get(), m_data.get(), keep);
            m_data = std::move(grown);
            m_capacity = capacity;
        }
        return m_data.get();
    }
    void setSize(size_t size)
    {
        m_size = size;
        std::memset(m_data.get() + size, 0, simdjson::SIMDJSON_PADDING);
    }
    void assign(std::string_view text)
    {
        std::memcpy(reserve(text.size()), text.data(), text.size());
        setSize(text.size());
    }
    std::string_view view() const { return {m_data.get(), m_size}; }
    simdjson::padded_string_view padded() const { return simdjson::padded_string_view(m_data.get(), m_size, m_capacity); }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

// The body without its markers, the result document and one place's values read again.
PaddedText& bodyText()
{
    thread_local PaddedText text;
    return text;
}

PaddedText& documentText()
{
    thread_local PaddedText text;
    return text;
}

PaddedText& valuesText()
{
    thread_local PaddedText text;
    return text;
}

// Copies `size` bytes to `out` (which may be `in` itself) leaving out every marker; answers the length written. A marker starts with the
// only "/*" a reply holds, so the rare '*' is what is looked for.
size_t copyWithoutMarkers(const char* in, size_t size, char* out)
{
    const char* const end = in + size;
    char* o = out;
    const char* from = in; // start of the bytes not yet copied
    const char* p = in;
    while (p < end) {
        const char* star = static_cast<const char*>(std::memchr(p, '*', static_cast<size_t>(end - p)));
        if (!star)
            break;
        const char* marker = star - 1;
        if (star > from && static_cast<size_t>(end - marker) >= kMarker.size() &&
            std::memcmp(marker, kMarker.data(), kMarker.size()) == 0) {
            std::memmove(o, from, static_cast<size_t>(marker - from));
            o += marker - from;
            from = p = marker + kMarker.size();
        } else {
            p = star + 1;
        }
    }
    std::memmove(o, from, static_cast<size_t>(end - from));
    return static_cast<size_t>(o - out) + static_cast<size_t>(end - from);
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

// The indexes of a place array that the walk reads; the further values' only with WalkOptions::extras.
enum : size_t
{
    Phones = 3,
    Info = 4, // [2] price range, [7] rating, [8] review count
    Website = 7,
    Coordinates = 9, // [2] latitude, [3] longitude
    DataId = 10,
    Title = 11,
    Categories = 13, // also the label
    TimeZone = 30,
    Hours = 34, // [1] opening hours, [4][4] open status
    Address = 39,
    PlaceId = 78,
    About = 100,   // [1] attributes
    Contact = 178, // [0][0] phone of current replies, [0][3] international phone
    Structured = 183, // [1] structured address
    PlaceEnd
};

constexpr size_t kFiveTextIndexes[] = {Phones, Website, Title, Categories, Address, Contact};
constexpr size_t kAllIndexes[] = {Phones,   Info,    Website, Coordinates, DataId, Title,   Categories,
                                  TimeZone, Hours,   Address, PlaceId,     About,  Contact, Structured};

template <size_t N>
constexpr std::array<bool, PlaceEnd> indexSet(const size_t (&indexes)[N])
{
    std::array<bool, PlaceEnd> set{};
    for (const size_t i : indexes)
        set[i] = true;
    return set;
}
constexpr auto kFiveTextValues = indexSet(kFiveTextIndexes);
constexpr auto kAllValues = indexSet(kAllIndexes);

// The values of one place at the indexes read, each parsed on its own; an index past the place's end is absent.
class PlaceValues
{
public:
    void clear() { m_present.fill(false); }
    void set(size_t index, const element& value)
    {
        m_values[index] = value;
        m_present[index] = true;
    }
    const element* get(size_t index) const { return m_present[index] ? &m_values[index] : nullptr; }

private:
    std::array<element, PlaceEnd> m_values{};
    std::array<bool, PlaceEnd> m_present{};
};

// Element i of the list at `index`, when the place has that list and the list has that element.
bool listAt(const PlaceValues& place, size_t index, size_t i, element& out)
{
    const element* value = place.get(index);
    return value && atPath(*value, i, out);
}

void readExtras(const PlaceValues& place, PlaceExtras& extras)
{
    element e, inner;
    if (listAt(place, Info, 2, e))
        extras.priceRange = stringOf(e);
    if (listAt(place, Info, 7, e))
        extras.rating = numberOf(e);
    if (listAt(place, Info, 8, e))
        extras.reviewCount = countOf(e);
    if (listAt(place, Coordinates, 2, e))
        extras.latitude = numberOf(e);
    if (listAt(place, Coordinates, 3, e))
        extras.longitude = numberOf(e);
    if (const element* value = place.get(DataId))
        extras.dataId = stringOf(*value);
    array list;
    if (const element* value = place.get(Categories); value && !value->get_array().get(list))
        for (element category : list)
            if (category.type() == element_type::STRING)
                extras.categories.append(stringOf(category));
    if (const element* value = place.get(TimeZone))
        extras.timeZone = stringOf(*value);
    if (listAt(place, Hours, 4, inner) && atPath(inner, 4, e))
        extras.openStatus = stringOf(e);
    if (listAt(place, Hours, 1, e))
        extras.openHours = placeReply::openHoursOf(e);
    if (const element* value = place.get(PlaceId))
        extras.placeId = stringOf(*value);
    if (listAt(place, About, 1, e))
        extras.about = placeReply::aboutOf(e);
    if (listAt(place, Contact, 0, inner) && atPath(inner, 3, e))
        extras.phoneInternational = stringOf(e);
    if (listAt(place, Structured, 1, e))
        extras.completeAddress = placeReply::completeAddressOf(e);
}

PlaceRecord readValues(const PlaceValues& place, const WalkOptions& options)
{
    PlaceRecord record;
    if (options.extras)
        readExtras(place, record.extras);
    if (const element* value = place.get(Title))
        record.title = textOf(*value);
    if (const element* value = place.get(Address))
        record.address = textOf(*value);
    array list;
    if (const element* value = place.get(Phones); value && !value->get_array().get(list))
        record.phone = lastOfList(list);
    element e;
    if (record.phone.isEmpty()) {
        // Current replies carry the phone at place[178][0][0] instead.
        element inner;
        if (listAt(place, Contact, 0, inner) && inner.type() == element_type::ARRAY && atPath(inner, 0, e))
            record.phone = textOf(e);
    }
    if (const element* value = place.get(Website);
        value && !value->get_array().get(list) && list.size() >= 4 && at(list, 0, e))
        record.website = cleanWebsite(textOf(e));
    if (const element* value = place.get(Categories); value && !value->get_array().get(list))
        record.label = lastOfList(list);
    return record;
}

// How reading a text ended. A text refused only for its strings is read once more after repairStrings, one
// refused only for its UTF-8 once more after the decoder replaced the malformed sequences.
enum class Outcome
{
    Read,
    Refused,
    BadStrings,
    BadUtf8,
};

Outcome outcomeOf(simdjson::error_code error)
{
    switch (error) {
    case simdjson::SUCCESS:
        return Outcome::Read;
    case simdjson::STRING_ERROR:
    case simdjson::UNESCAPED_CHARS:
        return Outcome::BadStrings;
    case simdjson::UTF8_ERROR:
        return Outcome::BadUtf8;
    default:
        return Outcome::Refused;
    }
}

// Whether a value the walk does not read would pass a full parse: its grammar, numbers, literals and depth are
// checked; its strings are not, since a fault in one of them (a bad escape) changes nothing that is read.
simdjson::error_code check(ondemand::value value, size_t depth)
{
    ondemand::json_type type;
    if (const auto error = value.type().get(type))
        return error;
    switch (type) {
    case ondemand::json_type::array: {
        if (depth > simdjson::DEFAULT_MAX_DEPTH)
            return simdjson::DEPTH_ERROR;
        ondemand::array a;
        if (const auto error = value.get_array().get(a))
            return error;
        for (auto child : a) {
            ondemand::value v;
            if (const auto error = child.get(v))
                return error;
            if (const auto error = check(v, depth + 1))
                return error;
        }
        return simdjson::SUCCESS;
    }
    case ondemand::json_type::object: {
        if (depth > simdjson::DEFAULT_MAX_DEPTH)
            return simdjson::DEPTH_ERROR;
        ondemand::object o;
        if (const auto error = value.get_object().get(o))
            return error;
        for (auto member : o) {
            ondemand::field field;
            if (const auto error = std::move(member).get(field))
                return error;
            if (const auto error = check(field.value(), depth + 1))
                return error;
        }
        return simdjson::SUCCESS;
    }
    case ondemand::json_type::number: {
        ondemand::number n;
        return value.get_number().get(n);
    }
    case ondemand::json_type::boolean: {
        bool b;
        return value.get_bool().get(b);
    }
    case ondemand::json_type::null: {
        bool isNull = false;
        if (const auto error = value.is_null().get(isNull))
            return error;
        return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
    case ondemand::json_type::string: {
        // Taken as it stands, which moves past it: what follows must then be a comma or the end of its list.
        ondemand::raw_json_string raw;
        return value.get_raw_json_string().get(raw);
    }
    }
    return simdjson::TAPE_ERROR;
}

// The JSON text of a value, which it consumes.
simdjson::error_code rawText(ondemand::value value, std::string_view& out)
{
    ondemand::json_type type;
    if (const auto error = value.type().get(type))
        return error;
    if (type == ondemand::json_type::array) {
        ondemand::array a;
        return value.get_array().get(a) ? simdjson::TAPE_ERROR : a.raw_json().get(out);
    }
    if (type == ondemand::json_type::object) {
        ondemand::object o;
        return value.get_object().get(o) ? simdjson::TAPE_ERROR : o.raw_json().get(out);
    }
    out = value.raw_json_token();
    // Moves past the value, so that what follows it is checked.
    return check(value, 1);
}

// Walks the result document R, collecting its listings. Only the values read are parsed in full (again, on
// their own and with the depth they have in R); every other value is checked.
class DocumentWalk
{
public:
    explicit DocumentWalk(const WalkOptions& options) : m_options(options) {}

    std::vector<PlaceRecord>& records() { return m_records; }

    // Reads the document after the )]}' prefix.
    Outcome run(simdjson::padded_string_view text)
    {
        m_records.clear();
        ondemand::document doc;
        if (const auto error = innerParser().iterate(text).get(doc))
            return outcomeOf(error);
        ondemand::json_type type;
        if (const auto error = doc.type().get(type))
            return outcomeOf(error);
        // Any other document gives nothing, whether it is sound or not.
        if (type != ondemand::json_type::array)
            return Outcome::Refused;
        ondemand::array r;
        if (const auto error = doc.get_array().get(r))
            return outcomeOf(error);
        if (const auto error = walkR(r))
            return outcomeOf(error);
        // Nothing may follow R.
        return doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? Outcome::Read : Outcome::Refused;
    }

private:
    // R holds its results either at [0][1] (entries of 15 with the place at 14) or, when that list is missing
    // or empty, at [64] (pairs with the place at 1).
    simdjson::error_code walkR(ondemand::array& r)
    {
        bool classic = false;
        size_t i = 0;
        for (auto child : r) {
            ondemand::value value;
            if (const auto error = child.get(value))
                return error;
            simdjson::error_code error;
            if (i == 0)
                error = readFirst(value, classic);
            else if (i == 64 && !classic)
                error = readList(value, 2, Form::Newer);
            else
                error = check(value, 2);
            if (error)
                return error;
            ++i;
        }
        return simdjson::SUCCESS;
    }

    simdjson::error_code readFirst(ondemand::value value, bool& classic)
    {
        if (!isArray(value))
            return check(value, 2);
        ondemand::array first;
        if (const auto error = value.get_array().get(first))
            return error;
        size_t i = 0;
        for (auto child : first) {
            ondemand::value v;
            if (const auto error = child.get(v))
                return error;
            const auto error = i == 1 ? readList(v, 3, Form::Classic, &classic) : check(v, 3);
            if (error)
                return error;
            ++i;
        }
        return simdjson::SUCCESS;
    }

    enum class Form
    {
        Classic, // entries of exactly 15 elements, the place at 14
        Newer,   // pairs, the place at 1
    };

    // A result list at `level`; `nonEmpty` tells whether it is an array of one entry or more.
    simdjson::error_code readList(ondemand::value value, size_t level, Form form, bool* nonEmpty = nullptr)
    {
        if (!isArray(value))
            return check(value, level);
        ondemand::array list;
        if (const auto error = value.get_array().get(list))
            return error;
        for (auto child : list) {
            ondemand::value entry;
            if (const auto error = child.get(entry))
                return error;
            if (nonEmpty)
                *nonEmpty = true;
            if (const auto error = readEntry(entry, level + 1, form))
                return error;
        }
        return simdjson::SUCCESS;
    }

    simdjson::error_code readEntry(ondemand::value value, size_t level, Form form)
    {
        if (!isArray(value))
            return check(value, level);
        ondemand::array entry;
        if (const auto error = value.get_array().get(entry))
            return error;
        const size_t placeAt = form == Form::Classic ? 14 : 1;
        bool havePlace = false;
        PlaceRecord record;
        size_t i = 0;
        for (auto child : entry) {
            ondemand::value v;
            if (const auto error = child.get(v))
                return error;
            if (i == placeAt && isArray(v)) {
                if (const auto error = readPlace(v, level + 1, record))
                    return error;
                havePlace = true;
            } else if (const auto error = check(v, level + 1)) {
                return error;
            }
            ++i;
        }
        if (havePlace && (form != Form::Classic || i == 15))
            m_records.push_back(std::move(record));
        return simdjson::SUCCESS;
    }

    // The place array at `level`: the values read are gathered as one JSON list and parsed in full, with the
    // depth they have in R; the others are checked.
    simdjson::error_code readPlace(ondemand::value value, size_t level, PlaceRecord& record)
    {
        ondemand::array place;
        if (const auto error = value.get_array().get(place))
            return error;
        const auto& wanted = m_options.extras ? kAllValues : kFiveTextValues;
        std::array<size_t, PlaceEnd> gathered;
        size_t count = 0;
        m_json.assign(1, '[');
        size_t i = 0;
        for (auto child : place) {
            ondemand::value v;
            if (const auto error = child.get(v))
                return error;
            if (i < PlaceEnd && wanted[i]) {
                std::string_view raw;
                if (const auto error = rawText(v, raw))
                    return error;
                if (count > 0)
                    m_json += ',';
                m_json += raw;
                gathered[count++] = i;
            } else if (const auto error = check(v, level + 1)) {
                return error;
            }
            ++i;
        }
        m_json += ']';
        PaddedText& text = valuesText();
        text.assign(m_json);
        element list;
        if (const auto error = valueParser(level).parse(text.view().data(), text.view().size(), false).get(list))
            return error;
        m_values.clear();
        size_t k = 0;
        for (element e : array(list))
            m_values.set(gathered[k++], e);
        record = readValues(m_values, m_options);
        return simdjson::SUCCESS;
    }

    static bool isArray(ondemand::value& value)
    {
        ondemand::json_type type;
        return !value.type().get(type) && type == ondemand::json_type::array;
    }

    const WalkOptions& m_options;
    std::vector<PlaceRecord> m_records;
    std::string m_json;
    PlaceValues m_values;
};

// Copies bytes up to the next backslash or `end`, answering where it stopped. `out` has 16 bytes of room
// beyond what is copied.
const char* copyToBackslash(const char* in, const char* end, char*& out)
{
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - in >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, backslash)));
        if (mask != 0) {
            const int skip = __builtin_ctz(mask);
            out += skip;
            return in + skip;
        }
        in += 16;
        out += 16;
    }
#endif
    while (in < end && *in != '\\')
        *out++ = *in++;
    return in;
}

// Writes the text of a JSON string's content (what stands between its quotes) to `out`, which has room for
// `size` bytes and 16 more: no escape is shorter than what it stands for. Answers the length written, or -1 for
// an escape a JSON parser refuses (a lone surrogate half among them).
std::ptrdiff_t unescape(const char* in, size_t size, char* out)
{
    const char* const end = in + size;
    char* o = out;
    for (;;) {
        in = copyToBackslash(in, end, o);
        if (in == end)
            return o - out;
        const char e = end - in >= 2 ? in[1] : '\0';
        switch (e) {
        case '"':
        case '\\':
        case '/':
            *o++ = e;
            in += 2;
            continue;
        case 'b':
            *o++ = '\b';
            in += 2;
            continue;
        case 'f':
            *o++ = '\f';
            in += 2;
            continue;
        case 'n':
            *o++ = '\n';
            in += 2;
            continue;
        case 'r':
            *o++ = '\r';
            in += 2;
            continue;
        case 't':
            *o++ = '\t';
            in += 2;
            continue;
        case 'u':
            break;
        default:
            return -1;
        }
        const std::string_view rest(in, static_cast<size_t>(end - in));
        size_t digits = 0;
        int unit = hex4(rest, 2, digits);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return -1;
        uint32_t code = static_cast<uint32_t>(unit);
        in += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = rest.size() >= 8 && rest[6] == '\\' && rest[7] == 'u' ? hex4(rest, 8, digits) : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return -1;
            code = 0x10000 + ((code - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
            in += 6;
        }
        if (code < 0x80) {
            *o++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *o++ = static_cast<char>(0xC0 | (code >> 6));
            *o++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (code >> 12));
            *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (code >> 18));
            *o++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
}

// The text from `offset` on, with the padding behind it.
simdjson::padded_string_view paddedFrom(const PaddedText& text, size_t offset)
{
    const simdjson::padded_string_view all = text.padded();
    return simdjson::padded_string_view(all.data() + offset, all.size() - offset, all.capacity() - offset);
}

// Reads the result document that follows the )]}' prefix at the start of `text`.
Outcome readDocument(const PaddedText& text, DocumentWalk& walk)
{
    if (text.view().substr(0, kPrefix.size()) != kPrefix)
        return Outcome::Refused;
    Outcome outcome = walk.run(paddedFrom(text, kPrefix.size()));
    if (outcome == Outcome::BadStrings) {
        PaddedText& repaired = documentText();
        repaired.assign(repairStrings(text.view().substr(kPrefix.size())));
        outcome = walk.run(repaired.padded());
    }
    return outcome == Outcome::BadStrings ? Outcome::Refused : outcome;
}

// Reads the JSON object around the document: its "d" string, unescaped into `document`.
Outcome readWrapper(const PaddedText& text, PaddedText& document)
{
    ondemand::document doc;
    if (const auto error = outerParser().iterate(text.padded()).get(doc))
        return outcomeOf(error);
    ondemand::json_type type;
    if (const auto error = doc.type().get(type))
        return outcomeOf(error);
    if (type != ondemand::json_type::object)
        return Outcome::Refused;
    ondemand::object object;
    if (const auto error = doc.get_object().get(object))
        return outcomeOf(error);
    bool found = false;
    for (auto member : object) {
        ondemand::field field;
        if (const auto error = std::move(member).get(field))
            return outcomeOf(error);
        std::string_view key;
        if (const auto error = field.unescaped_key().get(key))
            return outcomeOf(error);
        if (found || key != "d") {
            if (const auto error = check(field.value(), 2))
                return outcomeOf(error);
            continue;
        }
        found = true;
        // Only a string can hold the document.
        ondemand::value d = field.value();
        if (const auto error = d.type().get(type))
            return outcomeOf(error);
        if (type != ondemand::json_type::string)
            return Outcome::Refused;
        const std::string_view raw = d.raw_json_token();
        ondemand::raw_json_string moved;
        if (const auto error = d.get_raw_json_string().get(moved))
            return outcomeOf(error);
        const size_t close = raw.find_last_of('"');
        const std::string_view content = raw.substr(1, close - 1);
        const std::ptrdiff_t size = unescape(content.data(), content.size(), document.reserve(content.size()));
        if (size < 0)
            return Outcome::BadStrings;
        document.setSize(static_cast<size_t>(size));
    }
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return Outcome::Refused;
    return found ? Outcome::Read : Outcome::Refused;
}

// Reads a body without its markers, either form.
Outcome readBody(PaddedText& text, DocumentWalk& walk)
{
    if (text.view().substr(0, kPrefix.size()) == kPrefix)
        return readDocument(text, walk);
    // The wrapper's document gets a buffer of its own: readDocument may need documentText() for its repair.
    thread_local PaddedText document;
    Outcome outcome = readWrapper(text, document);
    if (outcome == Outcome::BadStrings) {
        text.assign(repairStrings(text.view()));
        outcome = readWrapper(text, document);
    }
    if (outcome != Outcome::Read)
        return outcome == Outcome::BadStrings ? Outcome::Refused : outcome;
    return readDocument(document, walk);
}

} // namespace

void removeMarkers(QByteArray& body)
{
    char* data = body.data();
    body.truncate(static_cast<qsizetype>(copyWithoutMarkers(data, static_cast<size_t>(body.size()), data)));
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
    PaddedText& text = bodyText();
    const size_t size = static_cast<size_t>(body.size());
    text.setSize(copyWithoutMarkers(body.constData(), size, text.reserve(size)));
    DocumentWalk walk(options);
    Outcome outcome = readBody(text, walk);
    if (outcome == Outcome::BadUtf8) {
        // The reply is read as UTF-8 text: malformed sequences become replacement characters, as any decoder
        // would.
        const std::string_view bytes = text.view();
        const QByteArray decoded =
            QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
        text.assign(std::string_view(decoded.constData(), static_cast<size_t>(decoded.size())));
        outcome = readBody(text, walk);
    }
    if (outcome != Outcome::Read)
        return 0;
    // The listings are handed over only once the whole reply has been read: a reply spoilt anywhere gives none.
    int count = 0;
    for (const PlaceRecord& record : walk.records()) {
        visit(record);
        ++count;
    }
    return count;
}

} // namespace searchReply
