// The mail-domain check over 2000 distinct domains against a local DNS server (dnsmasq, as the tests start it)
// behind a relay that holds every question 50 ms, as a far-away server answers:
//  - the check itself (c-ares, many domains at once), timed whole;
//  - one blocking lookup at a time (glibc's res_nquery: MX, and A and AAAA when there is none, as the check
//    asks), on an evenly spread sample of the same domains, its time per domain extrapolated to all 2000.
#include "core/email/mailDomainCheck.h"
#include "support/DnsServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QStringList>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdio>

namespace {

constexpr int kDomains = 2000;
constexpr int kDelayMs = 50;
constexpr int kBlockingSample = 40;

QStringList g_domains;
QHash<QString, MailDomainState> g_expected;
DelayingDnsRelay* g_relay = nullptr;

// Seven in ten domains name mail servers, two have an address only, one does not exist.
DnsZone benchZone()
{
    const char* const tlds[] = {"de", "com", "cn", "fr", "es"};
    DnsZone zone;
    for (int i = 0; i < kDomains; ++i) {
        const QString name =
            QStringLiteral("betrieb-%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(tlds[i % 5]));
        g_domains << name;
        const int kind = (i * 7) % 10;
        if (kind < 7) {
            zone.mx(name, QStringLiteral("mx.") + name);
            g_expected.insert(name, MailDomainState::Deliverable);
        } else if (kind < 9) {
            zone.a(name, QStringLiteral("192.0.2.%1").arg(1 + i % 250));
            g_expected.insert(name, MailDomainState::Deliverable);
        } else {
            g_expected.insert(name, MailDomainState::NoSuchDomain);
        }
    }
    return zone;
}

void BM_verifyConcurrent(benchmark::State& state)
{
    for (auto _ : state) {
        MailCheckOptions options;
        options.server = g_relay->address();
        MailDomainCheck check(options); // a fresh run: nothing known yet
        QHash<QString, MailDomainState> told;
        QEventLoop loop;
        QObject::connect(&check, &MailDomainCheck::domainChecked,
                         [&told](const QString& domain, MailDomainState s) { told.insert(domain, s); });
        QObject::connect(&check, &MailDomainCheck::allChecked, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        for (const QString& domain : std::as_const(g_domains))
            check.check(domain);
        loop.exec();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        int wrong = 0;
        for (const QString& domain : std::as_const(g_domains))
            wrong += told.value(domain, MailDomainState::Invalid) != g_expected.value(domain) ? 1 : 0;
        if (wrong) {
            state.SkipWithError("domains with a wrong state");
            return;
        }
        state.counters["domains"] = told.size();
        state.counters["domains_at_once"] = check.mostAtOnce();
        state.counters["questions_open_at_once"] = g_relay->mostOpenAtOnce();
    }
}

// One lookup as a blocking resolver does it; answers the state the check would give.
MailDomainState blockingLookup(res_state resolver, const QString& domain)
{
    const QByteArray name = domain.toLatin1();
    unsigned char answer[NS_PACKETSZ * 4];
    if (res_nquery(resolver, name.constData(), ns_c_in, ns_t_mx, answer, sizeof answer) > 0)
        return MailDomainState::Deliverable;
    if (resolver->res_h_errno == HOST_NOT_FOUND)
        return MailDomainState::NoSuchDomain;
    if (resolver->res_h_errno != NO_DATA)
        return MailDomainState::Unverified;
    if (res_nquery(resolver, name.constData(), ns_c_in, ns_t_a, answer, sizeof answer) > 0 ||
        res_nquery(resolver, name.constData(), ns_c_in, ns_t_aaaa, answer, sizeof answer) > 0)
        return MailDomainState::Deliverable;
    return MailDomainState::NoMailServer;
}

void BM_verifyBlockingSample(benchmark::State& state)
{
    struct __res_state resolver
    {
    };
    if (res_ninit(&resolver) != 0) {
        state.SkipWithError("res_ninit failed");
        return;
    }
    // Only the relay, as the check asks it.
    resolver.nscount = 1;
    resolver.nsaddr_list[0].sin_family = AF_INET;
    resolver.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    resolver.nsaddr_list[0].sin_port = htons(static_cast<uint16_t>(g_relay->port()));
    resolver.retrans = 5;
    resolver.retry = 1;
    // Spread over the domains and, through the offset, over their three kinds in the zone's proportions.
    const int step = kDomains / kBlockingSample;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        int wrong = 0;
        for (int k = 0; k < kBlockingSample; ++k) {
            const QString& domain = g_domains[k * step + k % 10];
            wrong += blockingLookup(&resolver, domain) != g_expected.value(domain) ? 1 : 0;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (wrong) {
            state.SkipWithError("sampled domains with a wrong state");
            break;
        }
        state.counters["sample"] = kBlockingSample;
        state.counters["ms_per_domain"] = seconds * 1000.0 / kBlockingSample;
        state.counters["extrapolated_seconds"] = seconds / kBlockingSample * kDomains;
    }
    res_nclose(&resolver);
}

BENCHMARK(BM_verifyConcurrent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verifyBlockingSample)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    DnsServer server(benchZone());
    if (!server.ok()) {
        std::fprintf(stderr, "no DNS server: %s\n", qPrintable(server.failure()));
        return 1;
    }
    DelayingDnsRelay relay(server.port(), kDelayMs);
    if (!relay.ok()) {
        std::fprintf(stderr, "no relay\n");
        return 1;
    }
    g_relay = &relay;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
