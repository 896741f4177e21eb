#include "core/email/emailExtraction.h"

#include "core/base/MyFunction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace emailExtraction {

const char* const kAddressPattern = "[a-zA-Z0-9_.-]+@[a-zA-Z0-9-]+(\\.[a-zA-Z0-9-]+)*\\.[a-zA-Z0-9]{2,6}";

namespace {

// One try around one "@" never needs more; a page built to make the engine backtrack stops here.
constexpr uint32_t kMatchLimit = 200000;
constexpr uint32_t kDepthLimit = 2000;
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

struct CodeFree
{
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree
{
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree
{
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree
{
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code compile(const char* pattern, uint32_t options)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset,
                            nullptr));
    if (!code)
        throw std::logic_error("an address expression does not compile");
    // Without JIT (an unsupported CPU) the interpreter runs, under the same limits.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

// Anchored at compile time: JIT supports no anchoring requested at match time.
const pcre2_code* wholeTextCode()
{
    static const Code code = compile(kAddressPattern, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    return code.get();
}

// Where pages hide addresses: group 1 the hex of a Cloudflare-encoded one, group 2 a mailto: target.
const pcre2_code* hiddenCode()
{
    static const Code code = compile("(?:data-cfemail\\s*=\\s*[\"']?|/cdn-cgi/l/email-protection#)([0-9a-fA-F]+)"
                                     "|mailto:([^\"'<>\\s]+)",
                                     PCRE2_CASELESS);
    return code.get();
}

// Matching state for one caller at a time; each thread has its own.
struct Matcher
{
    std::unique_ptr<pcre2_match_context, MatchContextFree> context{pcre2_match_context_create(nullptr)};
    std::unique_ptr<pcre2_jit_stack, JitStackFree> stack{pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};
    std::unique_ptr<pcre2_match_data, MatchDataFree> data{pcre2_match_data_create(3, nullptr)};

    Matcher()
    {
        if (!context || !data)
            throw std::bad_alloc();
        pcre2_set_match_limit(context.get(), kMatchLimit);
        pcre2_set_depth_limit(context.get(), kDepthLimit);
        if (stack)
            pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    }

    // End of the match that starts exactly at `start`, or -1 (no match, or a limit was hit).
    long long matchAt(const pcre2_code* code, const char* subject, size_t length, size_t start)
    {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, start, 0, data.get(),
                                   context.get());
        if (rc < 0)
            return -1;
        return static_cast<long long>(pcre2_get_ovector_pointer(data.get())[1]);
    }

    // The next match at or after `start`; false when there is none (or a limit was hit).
    bool search(const pcre2_code* code, const char* subject, size_t length, size_t start)
    {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, start, 0, data.get(),
                           context.get()) >= 0;
    }
    const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(data.get()); }
};

Matcher& matcher()
{
    thread_local Matcher m;
    return m;
}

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

bool is(char c, unsigned char charClass)
{
    return kClasses.of[static_cast<unsigned char>(c)] & charClass;
}

bool isNameChar(char c)
{
    return is(c, NameChar);
}

// Where the expression's match that has its "@" at `at` ends, or 0 when the part after "@" does not match.
// The part is labels of [a-zA-Z0-9-]+ parted by dots: the expression takes the first label whole, then as many
// further labels as it can and still be followed by "." and 2 to 6 of [a-zA-Z0-9] (a label's start, at most six
// of it, since nothing after the match is asked). Labels hold no dot, so a shorter take of one never helps:
// the match ends after the last dot that is reached over whole labels and is followed by two such characters.
size_t domainEnd(const char* subject, size_t length, size_t at)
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
bool isImageName(std::string_view match)
{
    for (size_t dot = match.find('.'); dot != std::string_view::npos; dot = match.find('.', dot + 1)) {
        const std::string_view rest = match.substr(dot + 1, 4);
        if (rest.substr(0, 3) == "png" || rest.substr(0, 3) == "jpg" || rest == "jpeg" || rest.substr(0, 3) == "gif")
            return true;
    }
    return false;
}

bool verifyEmail(std::string_view email)
{
    const size_t at = email.find('@');
    const std::string_view domain = at == std::string_view::npos ? email : email.substr(at + 1);
    bool digit = false;
    for (char c : domain) {
        if (c == '.')
            continue;
        if (c < '0' || c > '9')
            return true;
        digit = true;
    }
    return !digit;
}

QString decodeCloudflare(const QByteArray& hex)
{
    if (hex.size() < 4 || hex.size() % 2 != 0)
        return {};
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() != hex.size() / 2)
        return {};
    QByteArray out;
    out.reserve(bytes.size() - 1);
    const char key = bytes.at(0);
    for (int i = 1; i < bytes.size(); ++i)
        out.append(static_cast<char>(bytes.at(i) ^ key));
    return QString::fromUtf8(out);
}

} // namespace

namespace {

// The expressions are ASCII: on UTF-8 bytes they find what they would find in the text itself.
// Calls found(begin, end) for every match, in order.
template <typename Found>
void forEachAddressMatch(const QByteArray& utf8, Found&& found)
{
    const char* subject = utf8.constData();
    const size_t length = static_cast<size_t>(utf8.size());

    // Every match holds exactly one "@" (neither part of the expression allows one), and the name before it
    // is the longest run of name characters since the previous match: whichever position of that run a
    // scan starts at, it reaches the same "@" and the same try of the part after it. So the leftmost match
    // is found by one try per "@", in order; the part after it is read by domainEnd, in time linear in it.
    size_t previousEnd = 0;
    const char* at = subject;
    while ((at = static_cast<const char*>(std::memchr(at, '@', length - static_cast<size_t>(at - subject))))) {
        const size_t atPos = static_cast<size_t>(at - subject);
        size_t start = atPos;
        while (start > previousEnd && isNameChar(subject[start - 1]))
            --start;
        if (start < atPos) {
            const size_t end = domainEnd(subject, length, atPos);
            if (end > 0) {
                found(start, end);
                previousEnd = end;
            }
        }
        ++at;
        if (static_cast<size_t>(at - subject) < previousEnd)
            at = subject + previousEnd;
        if (static_cast<size_t>(at - subject) >= length)
            break;
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when `word` (lower case) ends right before position `end`, compared without regard to case.
bool endsWithCaseless(const char* subject, size_t end, std::string_view word)
{
    const size_t n = word.size();
    if (end < n)
        return false;
    for (size_t i = n; i-- > 0;) { // from the end: most words differ in their last letter
        char c = subject[end - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Whether the page can hold a hidden address at all: each form has a ":", "#" or "=" right after its
// keyword. Most pages have none, and then the scan below is skipped.
bool mayHideAddresses(const char* subject, size_t length)
{
    const struct
    {
        char mark;
        std::string_view keyword;
        bool blanksBefore;
    } forms[] = {{':', "mailto", false}, {'#', "/cdn-cgi/l/email-protection", false}, {'=', "data-cfemail", true}};
    for (const auto& f : forms) {
        const char* p = subject;
        while ((p = static_cast<const char*>(std::memchr(p, f.mark, length - static_cast<size_t>(p - subject))))) {
            size_t end = static_cast<size_t>(p - subject);
            while (f.blanksBefore && end > 0 && isBlank(subject[end - 1]))
                --end;
            if (endsWithCaseless(subject, end, f.keyword))
                return true;
            if (++p >= subject + length)
                break;
        }
    }
    return false;
}

QStringList hiddenAddressesIn(const QByteArray& utf8)
{
    const char* subject = utf8.constData();
    const size_t length = static_cast<size_t>(utf8.size());
    if (!mayHideAddresses(subject, length))
        return {};
    const pcre2_code* code = hiddenCode();
    Matcher& m = matcher();
    QStringList out;
    size_t from = 0;
    while (from < length && m.search(code, subject, length, from)) {
        const PCRE2_SIZE* ov = m.ovector();
        const size_t end = ov[1];
        if (ov[2] != PCRE2_UNSET) {
            const QString decoded = decodeCloudflare(QByteArray(subject + ov[2], static_cast<int>(ov[3] - ov[2])));
            if (isAddress(decoded))
                out.append(decoded);
        } else {
            QByteArray target(subject + ov[4], static_cast<int>(ov[5] - ov[4]));
            const int query = target.indexOf('?');
            if (query >= 0)
                target.truncate(query);
            const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(target));
            for (const QString& part : decoded.split(QLatin1Char(','))) {
                const QString address = MyFunction::trimControls(part);
                if (isAddress(address))
                    out.append(address);
            }
        }
        from = end > from ? end : from + 1;
    }
    return out;
}

} // namespace

QStringList addressMatches(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QStringList out;
    forEachAddressMatch(utf8, [&](size_t begin, size_t end) {
        out.append(QString::fromLatin1(utf8.constData() + begin, static_cast<int>(end - begin)));
    });
    return out;
}

QStringList hiddenAddresses(const QString& text)
{
    return hiddenAddressesIn(text.toUtf8());
}

bool isAddress(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return false;
    return matcher().matchAt(wholeTextCode(), utf8.constData(), static_cast<size_t>(utf8.size()), 0) ==
           static_cast<long long>(utf8.size());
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
    auto consider = [&list](std::string_view match) {
        if (match.empty() || isImageName(match) || !verifyEmail(match) || list.find(match) != std::string::npos)
            return;
        if (!list.empty())
            list += " ; ";
        list += match;
    };
    const QByteArray utf8 = src.toUtf8();
    forEachAddressMatch(utf8, [&](size_t begin, size_t end) {
        consider(std::string_view(utf8.constData() + begin, end - begin));
    });
    for (const QString& address : hiddenAddressesIn(utf8))
        consider(MyFunction::trimControls(address).toStdString());
    return QString::fromLatin1(list.data(), static_cast<int>(list.size()));
}


} // namespace emailExtraction
