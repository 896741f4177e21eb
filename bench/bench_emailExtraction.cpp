// Address extraction over a 1 MB company page: ours (one vector pass over the page's UTF-16, one try per "@")
// against the same expression in std::regex, both followed by the same filters and de-duplication.
#include "core/email/emailExtraction.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <random>
#include <regex>
#include <string>

namespace {

// A real-looking page: markup, styles with @media and @font-face, scripts, responsive images named
// like addresses (name@2x.png), social handles, and a few dozen addresses spread through it.
const QString& bigPage()
{
    static const QString page = []() -> QString {
        std::mt19937 random(42);
        QString out = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Company</title><style>"
                                     "@font-face{font-family:Brand;src:url(/f/brand@1x.woff2)}"
                                     "@media (max-width: 600px){.card{width:100%}}</style></head><body>");
        int addresses = 0;
        int block = 0;
        while (out.size() < 1000 * 1000) {
            const int n = static_cast<int>(random() % 100000);
            out += QStringLiteral(
                       "<div class=\"card card-%1\"><img src=\"/img/product-%1@2x.png\" "
                       "srcset=\"/img/product-%1@1x.jpg 1x, /img/product-%1@2x.jpg 2x, /img/product-%1@3x.jpeg 3x\" "
                       "alt=\"Product %1\"><h3>Product %1 by Müller &amp; Söhne</h3><p>Lorem ipsum dolor sit amet, "
                       "consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. "
                       "Follow @brand%2 for news. Price 1.299,00 EUR, order no. 2024.10.%2.</p>"
                       "<a href=\"/shop/item?id=%1&amp;ref=home\">Details</a><img src=\"/icons/cart@2x.gif\"></div>\n")
                       .arg(n)
                       .arg(block % 97);
            if (block % 40 == 7) {
                out += QStringLiteral("<footer><p>Questions? Write to sales%1@company%1.example.com or "
                                      "support.team-%1@help.company.co.uk</p></footer>\n")
                           .arg(addresses);
                addresses += 2;
            }
            if (block % 25 == 3)
                out += QStringLiteral("<script>window.dataLayer=window.dataLayer||[];"
                                      "function gtag(){dataLayer.push(arguments);}gtag('config','G-%1');</script>\n")
                           .arg(n);
            ++block;
        }
        return out + QStringLiteral("</body></html>");
    }();
    return page;
}

bool isImageName(const std::string& m)
{
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif"}) {
        if (m.find(ext) != std::string::npos)
            return true;
    }
    return false;
}

std::string stdRegexList(const QString& page)
{
    static const std::regex expression(emailExtraction::kAddressPattern);
    const std::string text = page.toStdString();
    std::string list;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
        const std::string m = it->str();
        if (isImageName(m) || !emailExtraction::verifyEmail(QString::fromStdString(m)) || list.find(m) != std::string::npos)
            continue;
        if (!list.empty())
            list += " ; ";
        list += m;
    }
    return list;
}

void BM_Extraction_Ours(benchmark::State& state)
{
    const QString& page = bigPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(emailExtraction::emailListFromHtml(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size() * 2);
    state.counters["addresses"] = static_cast<double>(emailExtraction::emailListFromHtml(page).count(QStringLiteral(" ; ")) + 1);
}
BENCHMARK(BM_Extraction_Ours)->Unit(benchmark::kMillisecond);

// The expression's matches alone, without the Cloudflare and mailto scan.
void BM_Matches_Ours(benchmark::State& state)
{
    const QString& page = bigPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(emailExtraction::addressMatches(page));
}
BENCHMARK(BM_Matches_Ours)->Unit(benchmark::kMillisecond);

// The hidden-address scan alone (Cloudflare, mailto:).
void BM_Hidden_Ours(benchmark::State& state)
{
    const QString& page = bigPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(emailExtraction::hiddenAddresses(page));
}
BENCHMARK(BM_Hidden_Ours)->Unit(benchmark::kMillisecond);

void BM_ToUtf8(benchmark::State& state)
{
    const QString& page = bigPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(page.toUtf8());
}
BENCHMARK(BM_ToUtf8)->Unit(benchmark::kMillisecond);

// The floor: one memchr pass for "@" over the page's bytes (UTF-8), counting them.
void BM_FloorMemchr(benchmark::State& state)
{
    const QByteArray bytes = bigPage().toUtf8();
    size_t ats = 0;
    for (auto _ : state) {
        ats = 0;
        const char* p = bytes.constData();
        const char* const end = p + bytes.size();
        while ((p = static_cast<const char*>(std::memchr(p, '@', static_cast<size_t>(end - p))))) {
            ++ats;
            ++p;
        }
        benchmark::DoNotOptimize(ats);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
    state.counters["ats"] = static_cast<double>(ats);
    state.counters["page_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FloorMemchr)->Unit(benchmark::kMillisecond);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Not the floor, for the record: counting "@" over the page as a QString holds it (UTF-16, twice the bytes of the
// floor's), sixteen units a step: what reading the page as it is held costs at least.
__attribute__((target("avx2"))) size_t countAtUtf16(const char16_t* s, size_t n)
{
    const __m256i at = _mm256_set1_epi16('@');
    size_t count = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, at)));
        count += static_cast<size_t>(__builtin_popcount(bits)) / 2;
    }
    for (; i < n; ++i)
        count += s[i] == '@';
    return count;
}

void BM_CountAtUtf16(benchmark::State& state)
{
    const QString& page = bigPage();
    size_t ats = 0;
    for (auto _ : state) {
        ats = countAtUtf16(QStringView(page).utf16(), static_cast<size_t>(page.size()));
        benchmark::DoNotOptimize(ats);
    }
    state.counters["ats"] = static_cast<double>(ats);
}
BENCHMARK(BM_CountAtUtf16)->Unit(benchmark::kMillisecond);
#endif

void BM_Extraction_StdRegex(benchmark::State& state)
{
    const QString& page = bigPage();
    // Same list as ours (the page has no Cloudflare or mailto addresses).
    if (QString::fromStdString(stdRegexList(page)) != emailExtraction::emailListFromHtml(page)) {
        state.SkipWithError("the two extractions disagree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(stdRegexList(page));
}
BENCHMARK(BM_Extraction_StdRegex)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
