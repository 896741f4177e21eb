#include "core/email/emailExtraction.h"

#include "core/base/MyFunction.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace emailExtraction {

const char* const kAddressPattern = "[a-zA-Z0-9_.-]+@[a-zA-Z0-9-]+(\\.[a-zA-Z0-9-]+)*\\.[a-zA-Z0-9]{2,6}";

namespace {

// The expression's character classes, by byte: the name before "@", a domain label, the last label.
enum : unsigned char
{
    NameChar = 1,  // [a-zA-Z0-9_.-]
    LabelChar = 2, // [a-zA-Z0-9-]
    EndChar = 4,   // [a-zA-Z0-9]
};

struct CharClasses
{
    unsigned char of[256] = {};
    constexpr CharClasses()
    {
        for (int c = 0; c < 256; ++c) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            of[c] = static_cast<unsigned char>((alnum || c == '_' || c == '.' || c == '-' ? NameChar : 0) |
                                               (alnum || c == '-' ? LabelChar : 0) | (alnum ? EndChar : 0));
        }
    }
};
constexpr CharClasses kClasses;

// For bytes and UTF-16 code units alike: nothing beyond ASCII is in any class.
template <typename C> bool is(C c, unsigned char charClass)
{
    const auto unit = static_cast<std::make_unsigned_t<C>>(c);
    return unit < 256 && (kClasses.of[unit] & charClass);
}

// Where the expression's match that has its "@" at `at` ends, or 0 when the part after "@" does not match.
// The part is labels of [a-zA-Z0-9-]+ parted by dots: the expression takes the first label whole, then as many
// further labels as it can and still be followed by "." and 2 to 6 of [a-zA-Z0-9] (a label's start, at most six
// of it, since nothing after the match is asked). Labels hold no dot, so a shorter take of one never helps:
// the match ends after the last dot that is reached over whole labels and is followed by two such characters.
template <typename C> size_t domainEnd(const C* subject, size_t length, size_t at)
{
    size_t i = at + 1;
    while (i < length && is(subject[i], LabelChar))
        ++i;
    if (i == at + 1)
        return 0;
    size_t end = 0;
    while (i < length && subject[i] == '.') {
        const size_t label = i + 1;
        size_t last = label;
        while (last < length && last - label < 6 && is(subject[last], EndChar))
            ++last;
        if (last - label >= 2)
            end = last;
        i = label;
        while (i < length && is(subject[i], LabelChar))
            ++i;
        if (i == label)
            break;
    }
    return end;
}

// Whether the match names an image file: it holds ".png", ".jpg", ".jpeg" or ".gif" (read at each dot of it).
template <typename C> bool isImageName(std::basic_string_view<C> match)
{
    const size_t n = match.size();
    for (size_t dot = 0; dot + 3 < n; ++dot) {
        if (match[dot] != '.')
            continue;
        const C a = match[dot + 1], b = match[dot + 2], c = match[dot + 3];
        if ((a == 'p' && b == 'n' && c == 'g') || (a == 'g' && b == 'i' && c == 'f') ||
            (a == 'j' && b == 'p' && (c == 'g' || (c == 'e' && dot + 4 < n && match[dot + 4] == 'g'))))
            return true;
    }
    return false;
}

template <typename C> bool verifyEmail(std::basic_string_view<C> email)
{
    const size_t at = email.find(C('@'));
    const std::basic_string_view<C> domain = at == std::basic_string_view<C>::npos ? email : email.substr(at + 1);
    bool digit = false;
    for (C c : domain) {
        if (c == '.')
            continue;
        if (c < '0' || c > '9')
            return true;
        digit = true;
    }
    return !digit;
}

} // namespace

namespace {

bool isBlank(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when `word` (lower case) stands at `pos`, compared without regard to ASCII case.
bool caselessAt(const char16_t* s, size_t length, size_t pos, std::string_view word)
{
    if (pos + word.size() > length)
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char16_t c = s[pos + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

constexpr std::string_view kCloudflareLink = "/cdn-cgi/l/email-protection";
constexpr size_t kProtection = kCloudflareLink.size() - std::string_view("protection").size();

// Whether one of the forms that hide an address (the keyword with its ":", "#" or "=" after it) is read
// from `pos` on, `pos` being where the form is recognised: the "m" of "mailto:", the "c" of "data-cfemail",
// the "p" of "protection#". Pages without any such form skip the hidden-address scan.
bool hidingFormAt(const char16_t* s, size_t length, size_t pos)
{
    switch (s[pos] | 0x20) {
    case 'm':
        return pos + 6 < length && s[pos + 6] == ':' && caselessAt(s, length, pos, "mailto");
    case 'c': {
        if (pos < 5 || !caselessAt(s, length, pos - 5, "data-cfemail"))
            return false;
        size_t i = pos + 7;
        while (i < length && isBlank(s[i]))
            ++i;
        return i < length && s[i] == '=';
    }
    case 'p':
        return pos >= kProtection && pos + 10 < length && s[pos + 10] == '#' &&
               caselessAt(s, length, pos - kProtection, kCloudflareLink);
    default:
        return false;
    }
}

// The same question asked at any unit of a form, so that a form whose first unit a vector step read is found
// by its last: at a ":" (after "mailto"), a "#" (after the Cloudflare link), else at the form's first unit.
bool hidingFormNear(const char16_t* s, size_t length, size_t pos)
{
    switch (s[pos]) {
    case ':':
        return pos >= 6 && caselessAt(s, length, pos - 6, "mailto");
    case '#':
        return pos >= kCloudflareLink.size() && caselessAt(s, length, pos - kCloudflareLink.size(), kCloudflareLink);
    default:
        return hidingFormAt(s, length, pos);
    }
}

// The page is read in windows of this many units: the "@" of one window are gathered, then handled.
constexpr size_t kWindow = 4096;

// The offsets from `begin` of every "@" in the window [begin, begin + kWindow) (cut at the page's end), in
// order; sets `hides` when a hiding form is read on the way.
size_t gatherUnits(const char16_t* s, size_t length, size_t begin, size_t from, size_t end, uint16_t* ats, size_t count,
                   bool& hides)
{
    for (size_t i = from; i < end; ++i) {
        if (!hides && hidingFormNear(s, length, i))
            hides = true;
        if (s[i] == '@')
            ats[count++] = static_cast<uint16_t>(i - begin);
    }
    return count;
}

size_t gatherAtsScalar(const char16_t* s, size_t length, size_t begin, uint16_t* ats, bool& hides)
{
    return gatherUnits(s, length, begin, begin, std::min(begin + kWindow, length), ats, 0, hides);
}

// Where the run of name characters that ends right before `at` begins, not before `floor`.
size_t nameStartScalar(const char16_t* s, size_t floor, size_t at)
{
    size_t start = at;
    while (start > floor && is(s[start - 1], NameChar))
        --start;
    return start;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CORVID_EMAIL_AVX2 1

// Thirty-two units a step, narrowed to bytes (a unit beyond Latin-1 becomes a byte no form holds): the "@"
// and, until a hiding form is found, the units every form has (its ":", "#" or the "cf" of "data-cfemail"),
// each flagged one then read whole by hidingFormNear. Once a form is found only "@" is sought.
__attribute__((target("avx2"))) __m256i narrowed(const char16_t* s)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16));
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}

__attribute__((target("avx2"))) size_t gatherAtsAvx2(const char16_t* s, size_t length, size_t begin, uint16_t* ats,
                                                     bool& hides)
{
    constexpr size_t kStep = 32;
    static_assert(kWindow % kStep == 0, "steps tile a window");
    const size_t end = std::min(begin + kWindow, length);
    const __m256i at = _mm256_set1_epi8('@');
    size_t count = 0;
    const auto gather = [&](size_t i, unsigned bits) {
        for (; bits; bits &= bits - 1)
            ats[count++] = static_cast<uint16_t>(i - begin + static_cast<size_t>(__builtin_ctz(bits)));
    };
    size_t i = begin;
    bool found = hides;
    const __m256i lower = _mm256_set1_epi8(0x20);
    const __m256i colon = _mm256_set1_epi8(':');
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i c = _mm256_set1_epi8('c');
    const __m256i f = _mm256_set1_epi8('f');
    while (!found && i < end && i + 2 * kStep <= length) {
        // No call in this loop, so its constants stay in registers; a flagged unit leaves it to be read whole.
        unsigned candidates = 0;
        __m256i here = narrowed(s + i);
        for (; i < end && i + 2 * kStep <= length; i += kStep) {
            const __m256i next = narrowed(s + i + kStep);
            // Each unit's successor: a byte shift across the two steps.
            const __m256i second = _mm256_alignr_epi8(_mm256_permute2x128_si256(here, next, 0x21), here, 1);
            const __m256i marks = _mm256_or_si256(_mm256_cmpeq_epi8(here, colon), _mm256_cmpeq_epi8(here, hash));
            const __m256i cf = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(here, lower), c),
                                                _mm256_cmpeq_epi8(_mm256_or_si256(second, lower), f));
            gather(i, static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, at))));
            candidates = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(marks, cf)));
            if (candidates)
                break;
            here = next;
        }
        if (!candidates)
            break;
        for (; candidates && !found; candidates &= candidates - 1)
            found = hidingFormNear(s, length, i + static_cast<size_t>(__builtin_ctz(candidates)));
        i += kStep;
    }
    if (found) {
        const __m256i at16 = _mm256_set1_epi16('@');
        for (; i < end && i + kStep <= length; i += kStep) {
            const __m256i low = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), at16);
            const __m256i high =
                _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16)), at16);
            gather(i, static_cast<unsigned>(
                          _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8))));
        }
    }
    hides = found;
    return gatherUnits(s, length, begin, i, end, ats, count, hides);
}

// Sixteen units a step backwards: [a-zA-Z0-9_.-] as ranges of units.
__attribute__((target("avx2"))) size_t nameStartAvx2(const char16_t* s, size_t floor, size_t at)
{
    const __m256i lower = _mm256_set1_epi16(0x20);
    const __m256i a = _mm256_set1_epi16('a');
    const __m256i z = _mm256_set1_epi16('z');
    const __m256i dash = _mm256_set1_epi16('-'); // "-", ".", "/" and the digits follow each other
    const __m256i nine = _mm256_set1_epi16('9');
    const __m256i slash = _mm256_set1_epi16('/');
    const __m256i underscore = _mm256_set1_epi16('_');
    size_t end = at;
    while (end - floor >= 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + end - 16));
        const __m256i folded = _mm256_or_si256(v, lower);
        const __m256i letter = _mm256_cmpeq_epi16(_mm256_min_epu16(_mm256_max_epu16(folded, a), z), folded);
        const __m256i dashToNine = _mm256_cmpeq_epi16(_mm256_min_epu16(_mm256_max_epu16(v, dash), nine), v);
        const __m256i name = _mm256_or_si256(_mm256_or_si256(letter, _mm256_cmpeq_epi16(v, underscore)),
                                             _mm256_andnot_si256(_mm256_cmpeq_epi16(v, slash), dashToNine));
        const unsigned other = ~static_cast<unsigned>(_mm256_movemask_epi8(name));
        if (other)
            return end - 16 + static_cast<size_t>(31 - __builtin_clz(other)) / 2 + 1;
        end -= 16;
    }
    return nameStartScalar(s, floor, end);
}

// The part after "@" when it ends within the sixteen units after it (else unit by unit): the classes of those
// units as bit masks, and domainEnd's walk over labels and dots done on the masks.
__attribute__((target("avx2"))) size_t domainEndAvx2(const char16_t* s, size_t length, size_t at)
{
    if (at + 1 + 16 > length)
        return domainEnd(s, length, at);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + 1));
    const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi16(0x20));
    const __m256i letter = _mm256_cmpeq_epi16(
        _mm256_min_epu16(_mm256_max_epu16(folded, _mm256_set1_epi16('a')), _mm256_set1_epi16('z')), folded);
    const __m256i digit =
        _mm256_cmpeq_epi16(_mm256_min_epu16(_mm256_max_epu16(v, _mm256_set1_epi16('0')), _mm256_set1_epi16('9')), v);
    const __m256i alnum = _mm256_or_si256(letter, digit);
    const __m256i label = _mm256_or_si256(alnum, _mm256_cmpeq_epi16(v, _mm256_set1_epi16('-')));
    const __m256i dot = _mm256_cmpeq_epi16(v, _mm256_set1_epi16('.'));
    // One bit per unit: labels in the low half, ends in the high half.
    const auto both =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(label, alnum), 0xD8)));
    const unsigned labels = both & 0xFFFF;
    const unsigned ends = both >> 16;
    const unsigned dots =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(dot, dot), 0xD8))) &
        0xFFFF;
    if ((labels | dots) == 0xFFFF)
        return domainEnd(s, length, at); // it may go on past the sixteen
    // A unit neither label nor dot lies within the sixteen, so every run below stops inside them.
    unsigned i = static_cast<unsigned>(__builtin_ctz(~labels));
    if (i == 0)
        return 0;
    size_t end = 0;
    while ((dots >> i) & 1) {
        const unsigned first = i + 1;
        const auto run = static_cast<unsigned>(__builtin_ctz(~(ends >> first)));
        if (run >= 2)
            end = at + 1 + first + std::min(run, 6u);
        i = first + static_cast<unsigned>(__builtin_ctz(~(labels >> first)));
        if (i == first)
            break;
    }
    return end;
}
#endif

// How a page is read: with vector steps where the CPU has them, else unit by unit.
struct Scan
{
    size_t (*gatherAts)(const char16_t*, size_t, size_t, uint16_t*, bool&);
    size_t (*nameStart)(const char16_t*, size_t, size_t);
    size_t (*domainEnd)(const char16_t*, size_t, size_t);
};
constexpr Scan kScalarScan{gatherAtsScalar, nameStartScalar, domainEnd<char16_t>};
#ifdef CORVID_EMAIL_AVX2
constexpr Scan kAvx2Scan{gatherAtsAvx2, nameStartAvx2, domainEndAvx2};
#endif

const Scan* bestScan()
{
#ifdef CORVID_EMAIL_AVX2
    if (__builtin_cpu_supports("avx2"))
        return &kAvx2Scan;
#endif
    return &kScalarScan;
}

std::atomic<const Scan*> g_scan{bestScan()};

// The page is read as it is held (UTF-16), once: every "@" and whether a hiding form occurs anywhere.
// Calls found(begin, end) for every match of the expression, in order; answers whether the page may hide
// addresses.
template <typename Found> bool forEachAddressMatch(QStringView text, Found&& found)
{
    const char16_t* subject = text.utf16();
    const size_t length = static_cast<size_t>(text.size());
    const Scan& scan = *g_scan.load(std::memory_order_relaxed);

    // Every match holds exactly one "@" (neither part of the expression allows one), and the name before it
    // is the longest run of name characters since the previous match: whichever position of that run a
    // scan starts at, it reaches the same "@" and the same try of the part after it. So the leftmost match
    // is found by one try per "@", in order; the part after it is read by domainEnd, in time linear in it.
    // The expression is ASCII, so on UTF-16 units it finds what it finds in the text.
    bool hides = false;
    size_t previousEnd = 0;
    uint16_t ats[kWindow];
    for (size_t begin = 0; begin < length; begin += kWindow) {
        const size_t count = scan.gatherAts(subject, length, begin, ats, hides);
        for (size_t k = 0; k < count; ++k) {
            const size_t at = begin + ats[k];
            // Most "@" of a page have no name before them (@media, handles) or no domain after them: asked first.
            if (at <= previousEnd || !is(subject[at - 1], NameChar))
                continue;
            const size_t end = scan.domainEnd(subject, length, at);
            if (end == 0)
                continue;
            found(subject + scan.nameStart(subject, previousEnd, at - 1), subject + at, subject + end);
            previousEnd = end;
        }
    }
    return hides;
}

} // namespace

QStringList addressMatches(const QString& text)
{
    QStringList out;
    forEachAddressMatch(text, [&](const char16_t* begin, const char16_t*, const char16_t* end) {
        out.append(QString(reinterpret_cast<const QChar*>(begin), static_cast<int>(end - begin)));
    });
    return out;
}

QStringList hiddenAddresses(const QString& text)
{
    if (!forEachAddressMatch(text, [](const char16_t*, const char16_t*, const char16_t*) {}))
        return {};
    return detail::hiddenAddressesIn(text.toUtf8());
}

bool verifyEmail(const QString& email)
{
    const int at = email.indexOf(QLatin1Char('@'));
    QString domain = at >= 0 ? email.mid(at + 1) : email;
    domain.remove(QLatin1Char('.'));
    if (domain.isEmpty())
        return true;
    for (const QChar c : domain) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return true;
    }
    return false;
}

QString emailListFromHtml(const QString& src)
{
    // Matches are ASCII, so the list is built on bytes and the filters see exactly the text's characters.
    std::string list;
    auto add = [&list](std::string_view match) {
        if (list.find(match) != std::string::npos)
            return;
        if (!list.empty())
            list += " ; ";
        list += match;
    };
    std::string match;
    const bool hides = forEachAddressMatch(src, [&](const char16_t* begin, const char16_t* at, const char16_t* end) {
        // Filtered where it stands, in its two parts (no image ending spans the "@"); only a kept one is copied.
        const std::u16string_view name(begin, static_cast<size_t>(at - begin));
        const std::u16string_view domain(at + 1, static_cast<size_t>(end - at - 1));
        if (isImageName(domain) || isImageName(name) || !verifyEmail(domain))
            return;
        match.resize(static_cast<size_t>(end - begin));
        std::transform(begin, end, match.begin(), [](char16_t c) { return static_cast<char>(c); });
        add(match);
    });
    // Only a page with a hiding form pays for its UTF-8 copy and the expression's scan.
    if (hides) {
        for (const QString& address : detail::hiddenAddressesIn(src.toUtf8())) {
            const std::string text = MyFunction::trimControls(address).toStdString();
            const std::string_view view(text);
            if (!view.empty() && !isImageName(view) && verifyEmail(view))
                add(view);
        }
    }
    return QString::fromLatin1(list.data(), static_cast<int>(list.size()));
}

namespace detail {

bool useVectorScan(bool on)
{
    const Scan* vector = bestScan();
    g_scan.store(on ? vector : &kScalarScan, std::memory_order_relaxed);
    return vector != &kScalarScan;
}

} // namespace detail

} // namespace emailExtraction
