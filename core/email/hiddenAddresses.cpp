#include "core/email/emailExtraction.h"

#include "core/base/MyFunction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>

#include <memory>
#include <stdexcept>
#include <string>

// The address expression through PCRE2 JIT: the whole-text test and the scan for addresses pages hide.
namespace emailExtraction {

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

bool isAddress(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return false;
    return matcher().matchAt(wholeTextCode(), utf8.constData(), static_cast<size_t>(utf8.size()), 0) ==
           static_cast<long long>(utf8.size());
}

namespace detail {

QStringList hiddenAddressesIn(const QByteArray& utf8)
{
    const char* subject = utf8.constData();
    const size_t length = static_cast<size_t>(utf8.size());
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

} // namespace detail

} // namespace emailExtraction
