#include "store/emailExtraction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>
#include <QRegularExpression>

#include <cstring>
#include <memory>
#include <stdexcept>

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

Code compile(uint32_t options)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kAddressPattern), PCRE2_ZERO_TERMINATED, options, &error,
                            &offset, nullptr));
    if (!code)
        throw std::logic_error("the address expression does not compile");
    // Without JIT (an unsupported CPU) the interpreter runs, under the same limits.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

// Anchored at compile time: JIT supports no anchoring requested at match time.
const pcre2_code* anchoredCode()
{
    static const Code code = compile(PCRE2_ANCHORED);
    return code.get();
}

const pcre2_code* wholeTextCode()
{
    static const Code code = compile(PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    return code.get();
}

// Matching state for one caller at a time; each thread has its own.
struct Matcher
{
    std::unique_ptr<pcre2_match_context, MatchContextFree> context{pcre2_match_context_create(nullptr)};
    std::unique_ptr<pcre2_jit_stack, JitStackFree> stack{pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};
    std::unique_ptr<pcre2_match_data, MatchDataFree> data{pcre2_match_data_create(2, nullptr)};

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
};

Matcher& matcher()
{
    thread_local Matcher m;
    return m;
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool isDomainChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isImageName(const QString& match)
{
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif"}) {
        if (match.contains(QLatin1String(ext)))
            return true;
    }
    return false;
}

QString decodeCloudflare(const QString& hex)
{
    if (hex.size() < 4 || hex.size() % 2 != 0)
        return {};
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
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

QStringList addressMatches(const QString& text)
{
    const QByteArray utf8 = text.toUtf8(); // the expression is ASCII: the same matches as in the text itself
    const char* subject = utf8.constData();
    const size_t length = static_cast<size_t>(utf8.size());
    const pcre2_code* code = anchoredCode();
    Matcher& m = matcher();

    // Every match holds exactly one "@" (neither part of the expression allows one), and the name before it
    // is the longest run of name characters since the previous match: whichever position of that run a
    // scan starts at, it reaches the same "@" and the same try of the part after it. So the leftmost match
    // is found by one anchored try from the run's start per "@", in order.
    QStringList out;
    size_t previousEnd = 0;
    const char* at = subject;
    while ((at = static_cast<const char*>(std::memchr(at, '@', length - static_cast<size_t>(at - subject))))) {
        const size_t atPos = static_cast<size_t>(at - subject);
        size_t start = atPos;
        while (start > previousEnd && isNameChar(subject[start - 1]))
            --start;
        if (start < atPos) {
            // The part after "@" ends where its characters end: the engine is shown no further, so a
            // try never scans the rest of the page.
            size_t stop = atPos + 1;
            while (stop < length && isDomainChar(subject[stop]))
                ++stop;
            const long long end = m.matchAt(code, subject, stop, start);
            if (end > 0) {
                out.append(QString::fromUtf8(subject + start, static_cast<int>(static_cast<size_t>(end) - start)));
                previousEnd = static_cast<size_t>(end);
            }
        }
        ++at;
        if (static_cast<size_t>(at - subject) < previousEnd)
            at = subject + previousEnd;
        if (static_cast<size_t>(at - subject) >= length)
            break;
    }
    return out;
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

QStringList hiddenAddresses(const QString& text)
{
    static const QRegularExpression hidden(
        QStringLiteral("(?:data-cfemail\\s*=\\s*[\"']?|/cdn-cgi/l/email-protection#)([0-9a-fA-F]+)"
                       "|mailto:([^\"'<>\\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    auto it = hidden.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(1) > 0) {
            const QString decoded = decodeCloudflare(match.captured(1));
            if (isAddress(decoded))
                out.append(decoded);
            continue;
        }
        QString target = match.captured(2);
        const int query = target.indexOf(QLatin1Char('?'));
        if (query >= 0)
            target.truncate(query);
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(target.toUtf8()));
        for (const QString& part : decoded.split(QLatin1Char(','))) {
            const QString address = trimControls(part);
            if (isAddress(address))
                out.append(address);
        }
    }
    return out;
}

QString emailListFromHtml(const QString& src)
{
    QString list;
    auto consider = [&list](const QString& found) {
        const QString match = trimControls(found);
        if (match.isEmpty() || isImageName(match) || !verifyEmail(match) || list.contains(match))
            return;
        if (!list.isEmpty())
            list += QStringLiteral(" ; ");
        list += match;
    };
    for (const QString& match : addressMatches(src))
        consider(match);
    for (const QString& address : hiddenAddresses(src))
        consider(address);
    return list;
}

QString trimControls(const QString& text)
{
    int begin = 0;
    int end = static_cast<int>(text.size());
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace emailExtraction
