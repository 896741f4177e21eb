#include "core/collect/searchReply.h"

#include "core/collect/placeReply.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace searchReply {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view kPrefix = ")]}'";

// Off only in tests, which read the same replies through the path CPUs without the widest blocks take.
std::atomic<bool> wideBlocksAllowed{true};
constexpr std::string_view kMarker = "/*\"\"*/";

// Parsers and buffers keep their memory between replies; fresh ones per reply would allocate and fault in
// several megabytes every time. One set per thread, since fetches run on threads of their own.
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

// A text followed by the zero bytes of padding simdjson reads past its end.
class PaddedText
{
public:
    // Room for `size` bytes and the padding; what the text held is lost.
    char* reserve(size_t size)
    {
        if (size + simdjson::SIMDJSON_PADDING > m_capacity) {
            m_capacity = std::max(size + size / 4, size_t(4096)) + simdjson::SIMDJSON_PADDING;
            m_data.reset(new char[m_capacity]);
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
    simdjson::padded_string_view paddedFrom(size_t offset) const
    {
        return simdjson::padded_string_view(m_data.get() + offset, m_size - offset, m_capacity - offset);
    }
    simdjson::padded_string_view padded() const { return paddedFrom(0); }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

// The body without its markers, the wrapper without its document's text, and the document repaired.
PaddedText& bodyText()
{
    thread_local PaddedText text;
    return text;
}

PaddedText& wrapperText()
{
    thread_local PaddedText text;
    return text;
}

PaddedText& documentText()
{
    thread_local PaddedText text;
    return text;
}

// Where the first marker at or after `from` starts, or `size`. A marker holds the '*' that JSON text rarely does,
// so that is what is looked for.
size_t findMarker(const char* text, size_t size, size_t from)
{
    while (from < size) {
        const void* star = std::memchr(text + from, '*', size - from);
        if (!star)
            return size;
        const size_t at = static_cast<size_t>(static_cast<const char*>(star) - text);
        if (at > from && size - (at - 1) >= kMarker.size() &&
            std::memcmp(text + at - 1, kMarker.data(), kMarker.size()) == 0)
            return at - 1;
        from = at + 1;
    }
    return size;
}

// Copies `size` bytes to `out` (which may be `in` itself) leaving out every marker, found from the left as
// QByteArray::replace would; answers the length written.
size_t copyWithoutMarkers(const char* in, size_t size, char* out)
{
    size_t from = 0, written = 0;
    for (;;) {
        const size_t marker = findMarker(in, size, from);
        std::memmove(out + written, in + from, marker - from);
        written += marker - from;
        if (marker == size)
            return written;
        from = marker + kMarker.size();
    }
}

// The body without its markers: the body itself (but a last marker) when it holds no other, else a copy.
std::string_view withoutMarkers(const QByteArray& body)
{
    const size_t size = static_cast<size_t>(body.size());
    const size_t first = findMarker(body.constData(), size, 0);
    if (first == size || first + kMarker.size() == size)
        return {body.constData(), first};
    PaddedText& text = bodyText();
    text.setSize(copyWithoutMarkers(body.constData(), size, text.reserve(size)));
    return text.view();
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

// The character a one-letter escape stands for, or 0 for a letter that is no escape.
constexpr char escapedLetter(char letter)
{
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        return letter;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return 0;
    }
}

struct EscapeTable
{
    char of[256];
    constexpr EscapeTable() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = escapedLetter(static_cast<char>(c));
    }
};
constexpr EscapeTable kEscapes;

inline char escaped(char letter)
{
    return kEscapes.of[static_cast<unsigned char>(letter)];
}

// How reading a string's content ended.
enum class StringEnd
{
    Closed,   // at its closing quote
    Spoilt,   // at an escape that stands for no character or a raw control character
    Unclosed, // the text ended first
    Star,     // at a '*', when told to stop there
};

#if defined(__SSE2__)
// Positions of backslashes, quotes, stars and control characters among the 16 bytes at `p`.
inline unsigned specials16(const char* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('*')), _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

inline uint64_t specials64(const char* p)
{
    return uint64_t(specials16(p)) | uint64_t(specials16(p + 16)) << 16 | uint64_t(specials16(p + 32)) << 32 |
           uint64_t(specials16(p + 48)) << 48;
}

inline void copy32(char* out, const char* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
}

// Copies up to 64 bytes as one or two runs of 32: up to 31 bytes more are read and written.
inline void copyShort(char* out, const char* in, size_t size)
{
    copy32(out, in);
    if (size > 32)
        copy32(out + 32, in + 32);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define CORVID_COMPRESS_BLOCKS 1
// Within 64 positions, the backslashes that escape the character after them: in each run of backslashes the
// first, third, fifth... Adding a run's start to the run carries past its end, which tells the runs that start on
// odd positions from those that start on even ones.
inline uint64_t escapingBackslashes(uint64_t backslashes)
{
    constexpr uint64_t even = 0x5555555555555555ULL;
    const uint64_t starts = backslashes & ~(backslashes << 1);
    const uint64_t oddRuns = backslashes & ~((starts & ~even) + backslashes);
    const uint64_t evenRuns = backslashes & ~oddRuns;
    return (evenRuns & even) | (oddRuns & ~even);
}

// Unescapes whole 64-byte blocks as long as their only escapes are \" \\ and \/ lying within the block and they hold
// no star, by dropping the escaping backslashes in one step; stops before any other block. Each block is stored as
// 64 bytes, so up to 64 bytes past the text written are overwritten.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) void dropBackslashes(const char*& in,
                                                                                      const char* end, char*& out)
{
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i slash = _mm512_set1_epi8('/');
    const __m512i star = _mm512_set1_epi8('*');
    const __m512i control = _mm512_set1_epi8(0x1F);
    while (end - in >= 64) {
        const __m512i v = _mm512_loadu_si512(in);
        const uint64_t backslashes = _mm512_cmpeq_epi8_mask(v, backslash);
        const uint64_t quotes = _mm512_cmpeq_epi8_mask(v, quote);
        const uint64_t escaping = escapingBackslashes(backslashes);
        const uint64_t escaped = escaping << 1;
        const uint64_t plain = quotes | backslashes | _mm512_cmpeq_epi8_mask(v, slash);
        if ((escaping >> 63) != 0 || (quotes & ~escaped) != 0 || (escaped & ~plain) != 0 ||
            (_mm512_cmple_epu8_mask(v, control) | _mm512_cmpeq_epi8_mask(v, star)) != 0)
            return;
        const uint64_t keep = ~escaping;
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, v));
        out += _mm_popcnt_u64(keep);
        in += 64;
    }
}

bool canDropBackslashes()
{
    static const bool can = __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw");
    return can && wideBlocksAllowed.load(std::memory_order_relaxed);
}
#endif

#if defined(__SSE2__)
// Unescapes the 64 bytes at `in` when their escapes are all one-letter ones lying within them; otherwise stops at
// the first quote, star, control character or other escape and answers false.
inline bool plainBlock(const char*& in, char*& o)
{
    uint64_t special = specials64(in);
    size_t done = 0; // bytes of the block written or consumed
    while (special != 0) {
        const size_t at = static_cast<size_t>(__builtin_ctzll(special));
        const char letter = at + 1 < 64 && in[at] == '\\' ? escaped(in[at + 1]) : 0;
        if (letter == 0) {
            copyShort(o, in + done, at - done);
            o += at - done;
            in += at;
            return false;
        }
        copyShort(o, in + done, at - done);
        o += at - done;
        *o++ = letter;
        done = at + 2;
        special &= special - 1;
        special &= ~(uint64_t(1) << (at + 1));
    }
    copyShort(o, in + done, 64 - done);
    o += 64 - done;
    in += 64;
    return true;
}
#endif

// Writes the text of the JSON string whose content starts at `in` to `out`, which has room for the content and
// 64 bytes more (no escape is shorter than what it stands for), and sets `stop` where reading stopped: at the
// closing quote when the string is closed. With `starsStop` a '*' ends the reading too. Answers the length
// written.
size_t unescapeString(const char* in, const char* end, char* out, StringEnd& how, const char*& stop,
                      bool starsStop = false)
{
    char* o = out;
#if defined(CORVID_COMPRESS_BLOCKS)
    const bool compress = canDropBackslashes();
#endif
    for (;;) {
#if defined(CORVID_COMPRESS_BLOCKS)
        if (compress)
            dropBackslashes(in, end, o);
#endif
#if defined(__SSE2__)
        // Blocks of 64 bytes, their plain escapes handled within the block; 32 more bytes may be read.
        while (end - in >= 96) {
#if defined(CORVID_COMPRESS_BLOCKS)
            if (compress) {
                dropBackslashes(in, end, o);
                if (end - in < 96)
                    break;
            }
#endif
            if (!plainBlock(in, o))
                break;
        }
#endif
        while (in < end && *in != '\\' && *in != '"' && *in != '*' && static_cast<unsigned char>(*in) >= 0x20)
            *o++ = *in++;
        stop = in;
        if (in == end) {
            how = StringEnd::Unclosed;
            return static_cast<size_t>(o - out);
        }
        if (*in == '*') {
            if (starsStop) {
                how = StringEnd::Star;
                return static_cast<size_t>(o - out);
            }
            *o++ = *in++;
            continue;
        }
        if (*in == '"') {
            how = StringEnd::Closed;
            return static_cast<size_t>(o - out);
        }
        how = StringEnd::Spoilt;
        if (*in != '\\')
            return static_cast<size_t>(o - out);
        if (end - in < 2)
            return static_cast<size_t>(o - out);
        if (const char letter = escaped(in[1])) {
            *o++ = letter;
            in += 2;
            continue;
        }
        if (in[1] != 'u')
            return static_cast<size_t>(o - out);
        const std::string_view rest(in, static_cast<size_t>(end - in));
        size_t digits = 0;
        const int unit = hex4(rest, 2, digits);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return static_cast<size_t>(o - out);
        uint32_t code = static_cast<uint32_t>(unit);
        size_t length = 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = rest.size() >= 8 && rest[6] == '\\' && rest[7] == 'u' ? hex4(rest, 8, digits) : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return static_cast<size_t>(o - out);
            code = 0x10000 + ((code - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
            length = 12;
        }
        in += length;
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

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view text, size_t i)
{
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return i;
}

// The position of the quote that closes the string opened at `open`, or npos.
size_t closingQuote(std::string_view text, size_t open)
{
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string_view::npos;
}

// Whether a key's content (between its quotes) is the text "d".
bool isDocumentKey(std::string_view content)
{
    if (content == "d")
        return true;
    if (content.size() > 12 || content.find('\\') == std::string_view::npos)
        return false;
    char text[12 + 64];
    StringEnd how;
    const char* stop;
    const std::string quoted = std::string(content) + '"';
    const size_t size = unescapeString(quoted.data(), quoted.data() + quoted.size(), text, how, stop);
    return how == StringEnd::Closed && std::string_view(text, size) == "d";
}

// How reading a text ended. A text refused only for its strings is read once more after repairStrings, one
// refused for its UTF-8 once more after the decoder replaced the malformed sequences.
enum class Outcome
{
    Read,
    Refused,
    BadStrings,
    BadUtf8,
    LongWay, // a text read with its markers possibly in it: to be read again without them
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

// Reads the JSON object around the result document: the content of its first "d" member, a string, is
// unescaped into `document`. The wrapper's tokens are found by their first characters; parsing the wrapper
// without the document's content (an empty string in its place) checks the rest, while the content's escapes
// and control characters are checked as it is unescaped and its UTF-8 when the document is parsed. With
// `starsStop` the first '*' met ends the reading with LongWay.
Outcome readWrapper(std::string_view text, PaddedText& document, bool starsStop)
{
    size_t i = skipSpace(text, 0);
    if (i == text.size() || text[i] != '{')
        return Outcome::Refused;
    int depth = 0;
    size_t begin = std::string_view::npos, end = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '*' && starsStop)
            return Outcome::LongWay;
        if (c != '"') {
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            ++i;
            continue;
        }
        const size_t close = closingQuote(text, i);
        if (close == std::string_view::npos)
            return Outcome::Refused;
        if (starsStop && std::memchr(text.data() + i, '*', close - i))
            return Outcome::LongWay;
        size_t next = skipSpace(text, close + 1);
        if (begin == std::string_view::npos && depth == 1 && next < text.size() && text[next] == ':' &&
            isDocumentKey(text.substr(i + 1, close - i - 1))) {
            next = skipSpace(text, next + 1);
            if (next == text.size() || text[next] != '"')
                return Outcome::Refused; // only a string can hold the document
            begin = next + 1;
            StringEnd how;
            const char* stop;
            const size_t size =
                unescapeString(text.data() + begin, text.data() + text.size(), document.reserve(text.size() - begin),
                               how, stop, starsStop);
            if (how == StringEnd::Star)
                return Outcome::LongWay;
            if (how == StringEnd::Unclosed)
                return Outcome::Refused;
            if (how == StringEnd::Spoilt)
                return Outcome::BadStrings;
            document.setSize(size);
            end = static_cast<size_t>(stop - text.data());
            i = end + 1;
            continue;
        }
        i = close + 1;
    }
    if (begin == std::string_view::npos)
        return Outcome::Refused;
    PaddedText& wrapper = wrapperText();
    char* w = wrapper.reserve(text.size() - (end - begin));
    std::memcpy(w, text.data(), begin);
    std::memcpy(w + begin, text.data() + end, text.size() - end);
    wrapper.setSize(text.size() - (end - begin));
    simdjson::dom::element root;
    return outcomeOf(outerParser().parse(wrapper.view().data(), wrapper.view().size(), false).get(root));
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

// Parses the result document (after the )]}' prefix) and walks it.
Outcome readDocument(simdjson::padded_string_view text, const std::function<void(const PlaceRecord&)>& visit,
                     const WalkOptions& options, int& count)
{
    element root;
    simdjson::error_code error = innerParser().parse(text.data(), text.size(), false).get(root);
    if (error == simdjson::STRING_ERROR || error == simdjson::UNESCAPED_CHARS) {
        PaddedText& repaired = documentText();
        repaired.assign(repairStrings(text));
        error = innerParser().parse(repaired.view().data(), repaired.view().size(), false).get(root);
    }
    if (error)
        return outcomeOf(error) == Outcome::BadUtf8 ? Outcome::BadUtf8 : Outcome::Refused;
    count = walkResults(root, visit, options);
    return Outcome::Read;
}

// Reads a body in either form. One that may still hold markers is read only as far as it is sure to hold none
// (a wrapper without a star); else it is to be read again without them.
Outcome readBody(std::string_view bytes, bool mayHoldMarkers, const std::function<void(const PlaceRecord&)>& visit,
                 const WalkOptions& options, int& count)
{
    if (bytes.substr(0, kPrefix.size()) == kPrefix) {
        if (mayHoldMarkers)
            return Outcome::LongWay;
        // Parsed in a copy that has the padding behind it.
        thread_local PaddedText bare;
        bare.assign(bytes.substr(kPrefix.size()));
        return readDocument(bare.padded(), visit, options, count);
    }
    // The wrapper's document has a buffer of its own, since readDocument repairs into documentText().
    thread_local PaddedText document;
    Outcome outcome = readWrapper(bytes, document, mayHoldMarkers);
    if (mayHoldMarkers && outcome != Outcome::Read)
        return Outcome::LongWay;
    if (outcome == Outcome::BadStrings) {
        const std::string repaired = repairStrings(bytes);
        outcome = readWrapper(repaired, document, false);
    }
    if (outcome != Outcome::Read)
        return outcome == Outcome::BadUtf8 ? outcome : Outcome::Refused;
    if (document.view().substr(0, kPrefix.size()) != kPrefix)
        return Outcome::Refused;
    return readDocument(document.paddedFrom(kPrefix.size()), visit, options, count);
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
    int count = 0;
    // The service's replies end with their only marker. Such a body is read up to it as it stands, which a star
    // anywhere in it (a marker's or not) stops: then the markers are taken out first, as for every other body.
    std::string_view bytes(body.constData(), static_cast<size_t>(body.size()));
    if (bytes.size() >= kMarker.size() && bytes.substr(bytes.size() - kMarker.size()) == kMarker)
        bytes.remove_suffix(kMarker.size());
    Outcome outcome = readBody(bytes, true, visit, options, count);
    if (outcome == Outcome::LongWay) {
        bytes = withoutMarkers(body);
        outcome = readBody(bytes, false, visit, options, count);
    }
    if (outcome == Outcome::BadUtf8) {
        // The reply is read as UTF-8 text: malformed sequences become replacement characters, as any decoder
        // would.
        const QByteArray decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
        readBody(std::string_view(decoded.constData(), static_cast<size_t>(decoded.size())), false, visit, options,
                 count);
    }
    return count;
}

void allowWideBlocks(bool allowed)
{
    wideBlocksAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace searchReply
