// The mail-domain check against a real DNS server (dnsmasq on a loopback port), and records' 邮箱 values checked
// through it: states, labels, the budget, no network.
#include "core/email/emailListCheck.h"
#include "core/email/mailDomainCheck.h"
#include "support/DnsServer.h"
#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// googletest uses this to print a MailDomainState as its display text in failed expectations,
// instead of as raw bytes.
void PrintTo(MailDomainState state, std::ostream* os)
{
    *os << mailDomainStateText(state).toStdString();
}

namespace {

// Standard DNS record type codes, passed to the relay's question counters to count questions by
// type.
constexpr int kMx = 15;
constexpr int kA = 1;
constexpr int kAaaa = 28;

// Real-shaped company, provider and junk domains, answered by a server of our own only.
DnsZone companyZone()
{
    // Each domain sets up one DNS case: MX present, A only, AAAA only, a CNAME to a host with an A
    // record, no records, a null MX, or a server that stays silent. closed-shop.de is left out of
    // the zone on purpose, so the server knows nothing of it.
    DnsZone zone;
    zone.mx(QStringLiteral("mueller-bau.de"), QStringLiteral("mx1.mueller-bau.de"))
        .mx(QStringLiteral("hengda-jixie.cn"), QStringLiteral("mx.hengda-jixie.cn"))
        .mx(QStringLiteral("163.com"), QStringLiteral("163mx01.mxmail.netease.com"))
        .mx(QStringLiteral("mailinator.com"), QStringLiteral("mail.mailinator.com"))
        .mx(QStringLiteral("xn--mller-bau-q9a.de"), QStringLiteral("mx.xn--mller-bau-q9a.de"))
        .a(QStringLiteral("baeckerei-schmidt.de"), QStringLiteral("192.0.2.10"))
        .aaaa(QStringLiteral("studio-nord.dk"), QStringLiteral("2001:db8::10"))
        .a(QStringLiteral("hosting.webhost-br.net"), QStringLiteral("192.0.2.11"))
        .cname(QStringLiteral("padaria-sol.com.br"), QStringLiteral("hosting.webhost-br.net"))
        .noRecords(QStringLiteral("parked-domain.com"))
        .nullMx(QStringLiteral("no-mail-here.de"))
        .mx(QStringLiteral("fast-answer.de"), QStringLiteral("mx.fast-answer.de"))
        .silent(QStringLiteral("slow-dns.de"));
    return zone;
}

class MailDomainCheckTest : public ::testing::Test
{
protected:
    // One server is shared by every test in the suite. SetUp asserts it started, so a broken
    // server fails each test with its own reason instead of a timeout.
    static void SetUpTestSuite() { server = new DnsServer(companyZone()); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->ok()) << server->failure().toStdString(); }

    // Owned by the suite: created in SetUpTestSuite and deleted and nulled in TearDownTestSuite.
    static DnsServer* server;
};
DnsServer* MailDomainCheckTest::server = nullptr;

// Checks every value (key = its index) and waits for all results.
QHash<qint64, EmailListVerdict> checkAll(EmailListCheck& lists, const QStringList& values, int timeoutMs = 20000)
{
    QHash<qint64, EmailListVerdict> results;
    // The connection stays on lists for its lifetime, and a later result for the same key
    // overwrites the earlier one. The waitFor result is ignored, so the caller compares the size
    // of the returned hash to learn whether everything arrived.
    QObject::connect(&lists, &EmailListCheck::listChecked,
                     [&results](qint64 key, const EmailListVerdict& v) { results.insert(key, v); });
    for (int i = 0; i < values.size(); ++i)
        lists.check(i, values[i]);
    waitFor([&] { return results.size() == values.size(); }, std::chrono::milliseconds(timeoutMs));
    return results;
}

struct AddressCase
{
    const char* address;
    MailDomainState state;
    const char* labels; // the 邮箱标签 value
};

TEST_F(MailDomainCheckTest, RealShapedAddressesGetTheirStatesAndLabels)
{
    // A relay with no delay sits between the check and the server. It is used only to count
    // questions per name and type.
    DelayingDnsRelay counter(server->port(), 0);
    ASSERT_TRUE(counter.ok());
    // The mixed-case address must come back spelled exactly as given. The three junk rows
    // (placeholder, error-tracker id, image file name) must be labelled and judged Invalid without
    // any lookup.
    const std::vector<AddressCase> cases{
        {"info@mueller-bau.de", MailDomainState::Deliverable, "角色邮箱"},
        {"Zhang.Wei@Hengda-Jixie.CN", MailDomainState::Deliverable, "无"},
        {"zhangwei1988@163.com", MailDomainState::Deliverable, "免费邮箱"},
        {"test123@mailinator.com", MailDomainState::Deliverable, "一次性邮箱"},
        {"kontakt@baeckerei-schmidt.de", MailDomainState::Deliverable, "角色邮箱"}, // A only
        {"hello@studio-nord.dk", MailDomainState::Deliverable, "角色邮箱"},         // AAAA only
        {"vendas@padaria-sol.com.br", MailDomainState::Deliverable, "角色邮箱"},    // an alias of a host
        {"info@müller-bau.de", MailDomainState::Deliverable, "角色邮箱"},           // asked in IDNA form
        {"sales@parked-domain.com", MailDomainState::NoMailServer, "角色邮箱"},
        {"noreply@no-mail-here.de", MailDomainState::NoMailServer, "角色邮箱"}, // null MX
        {"info@closed-shop.de", MailDomainState::NoSuchDomain, "角色邮箱"},
        {"you@example.com", MailDomainState::Invalid, "占位地址"},
        {"8eb368c655b84e029ed79ad7a5c1718e@sentry.wixpress.com", MailDomainState::Invalid, "错误跟踪地址"},
        {"hero-banner@3x.webp", MailDomainState::Invalid, "文件名"},
        {"h.mueller@mueller-bau.de", MailDomainState::Deliverable, "无"},
    };
    QStringList values;
    QStringList all;
    for (const AddressCase& c : cases) {
        values << QString::fromUtf8(c.address);
        all << QString::fromUtf8(c.address);
    }
    // This extra record has index cases.size(). Its domains all repeat those of earlier records,
    // so the question counts below show that repeats are not asked again.
    values << all.join(QStringLiteral(" ; ")); // one record holding every address

    MailCheckOptions options;
    options.server = counter.address();
    MailDomainCheck domains(options);
    // An empty setupError means the relay's address text was accepted.
    ASSERT_EQ(domains.setupError(), QString());
    EmailListCheck lists(domains);
    QSignalSpy done(&lists, &EmailListCheck::allChecked);
    const QHash<qint64, EmailListVerdict> results = checkAll(lists, values);
    ASSERT_EQ(results.size(), values.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        // QHash::value returns a default verdict for a missing key. The earlier ASSERT on the size
        // guards against comparing such a default.
        const EmailListVerdict& v = results.value(static_cast<qint64>(i));
        ASSERT_EQ(v.addresses.size(), 1);
        EXPECT_EQ(v.addresses[0].address, QString::fromUtf8(cases[i].address));
        EXPECT_EQ(v.addresses[0].state, cases[i].state);
        EXPECT_EQ(v.labelsValue(), QString::fromUtf8(cases[i].labels));
    }
    // The record holding them all: one value per address, in the 邮箱 column's order.
    const EmailListVerdict& joined = results.value(static_cast<qint64>(cases.size()));
    QStringList states;
    QStringList labels;
    for (const AddressCase& c : cases) {
        states << mailDomainStateText(c.state);
        labels << QString::fromUtf8(c.labels);
    }
    // Both columns hold one entry per address, joined by " ; " in the same order as the addresses
    // in the record.
    EXPECT_EQ(joined.statesValue(), states.join(QStringLiteral(" ; ")));
    EXPECT_EQ(joined.labelsValue(), labels.join(QStringLiteral(" ; ")));
    // allChecked fires once for the whole batch, not once per record.
    EXPECT_EQ(done.count(), 1);

    // One question per domain however many records and addresses hold it; none for junk; A and AAAA only
    // where there is no MX record, and none after a null MX.
    EXPECT_EQ(counter.questions(QStringLiteral("mueller-bau.de"), kMx), 1);
    // The MX answer is enough, so no A fallback is asked for mueller-bau.de.
    EXPECT_EQ(counter.questions(QStringLiteral("mueller-bau.de"), kA), 0);
    // müller-bau.de is asked in its IDNA form, and only once.
    EXPECT_EQ(counter.questions(QStringLiteral("xn--mller-bau-q9a.de"), kMx), 1);
    // parked-domain.com has no MX, so the check falls back to both A and AAAA.
    EXPECT_EQ(counter.questions(QStringLiteral("parked-domain.com"), kA), 1);
    EXPECT_EQ(counter.questions(QStringLiteral("parked-domain.com"), kAaaa), 1);
    // A null MX ends the check as NoMailServer without any address fallback.
    EXPECT_EQ(counter.questions(QStringLiteral("no-mail-here.de"), kA), 0);
    // A domain the server reports as nonexistent gets no fallback questions either.
    EXPECT_EQ(counter.questions(QStringLiteral("closed-shop.de"), kA), 0);
    // Junk addresses are settled from their text alone, with no DNS traffic.
    EXPECT_EQ(counter.questions(QStringLiteral("example.com"), kMx), 0);
    EXPECT_EQ(counter.questions(QStringLiteral("sentry.wixpress.com"), kMx), 0);
    EXPECT_EQ(counter.questions(QStringLiteral("3x.webp"), kMx), 0);
    // A known domain is answered from memory, in any spelling.
    const int asked = counter.questionsTotal();
    EXPECT_EQ(domains.check(QStringLiteral("MUELLER-BAU.de.")), MailDomainState::Deliverable);
    EXPECT_EQ(domains.pending(), 0);
    EXPECT_EQ(counter.questionsTotal(), asked);

    // What the 邮箱 tooltip shows from the stored values.
    const QStringList tip =
        emailVerdictTooltip(all.join(QStringLiteral(" ; ")), joined.statesValue(), joined.labelsValue())
            .split(QLatin1Char('\n'));
    // The tooltip has one line per address, in the form address：state（labels）. An address labelled
    // 无 gets no bracket part, as tip[1] shows.
    ASSERT_EQ(tip.size(), static_cast<int>(cases.size()));
    EXPECT_EQ(tip[0], QStringLiteral("info@mueller-bau.de：可投递（角色邮箱）"));
    EXPECT_EQ(tip[1], QStringLiteral("Zhang.Wei@Hengda-Jixie.CN：可投递"));
    EXPECT_EQ(tip[11], QStringLiteral("you@example.com：无效（占位地址）"));
}

TEST_F(MailDomainCheckTest, StoredValuesReadBackAndOlderOnesReadAsUnchecked)
{
    // Only one state and one label are stored for two addresses, so the second address reads back
    // as 未检查.
    const QString tip = emailVerdictTooltip(QStringLiteral("info@mueller-bau.de ; sales@hengda-jixie.cn"),
                                            QStringLiteral("可投递"), QStringLiteral("角色邮箱"));
    EXPECT_EQ(tip, QStringLiteral("info@mueller-bau.de：可投递（角色邮箱）\nsales@hengda-jixie.cn：未检查"));
    // Empty stored columns give an empty tooltip rather than a blank line.
    EXPECT_EQ(emailVerdictTooltip(QString(), QString(), QString()), QString());
    // A stored state text reads back as its state; any other text as none.
    for (const MailDomainState s :
         {MailDomainState::Deliverable, MailDomainState::NoMailServer, MailDomainState::NoSuchDomain,
          MailDomainState::Unverified, MailDomainState::Invalid})
        EXPECT_EQ(mailDomainStateFromText(mailDomainStateText(s)), s);
    // 未检查 is tooltip text for a missing value, not a stored state, so it parses to nullopt.
    EXPECT_EQ(mailDomainStateFromText(QStringLiteral("未检查")), std::nullopt);
}

TEST_F(MailDomainCheckTest, DomainThatNeverAnswersEndsUnverifiedWithinItsBudget)
{
    MailCheckOptions options;
    options.server = server->address();
    // Each domain gets 800 ms before it is given up as Unverified.
    options.domainBudgetMs = 800;
    MailDomainCheck domains(options);
    QHash<QString, std::pair<MailDomainState, qint64>> told;
    QElapsedTimer clock;
    QObject::connect(&domains, &MailDomainCheck::domainChecked, [&](const QString& domain, MailDomainState state) {
        told.insert(domain, {state, clock.elapsed()});
    });
    clock.start();
    // nullopt means the result is not known yet. It arrives later through domainChecked, timed
    // here from clock.start().
    EXPECT_EQ(domains.check(QStringLiteral("slow-dns.de")), std::nullopt);
    EXPECT_EQ(domains.check(QStringLiteral("fast-answer.de")), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return told.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(told.value(QStringLiteral("fast-answer.de")).first, MailDomainState::Deliverable);
    // The fast domain must finish while the silent one is still waiting, which shows that lookups
    // run side by side rather than in a queue.
    EXPECT_LT(told.value(QStringLiteral("fast-answer.de")).second, 800) << "held up by the silent domain";
    EXPECT_EQ(told.value(QStringLiteral("slow-dns.de")).first, MailDomainState::Unverified);
    // The silent domain ends close to its budget: at least 750 ms, leaving slack for timer
    // granularity, and less than the budget plus 1500 ms.
    EXPECT_GE(told.value(QStringLiteral("slow-dns.de")).second, 750);
    EXPECT_LT(told.value(QStringLiteral("slow-dns.de")).second, 800 + 1500);
    EXPECT_EQ(domains.pending(), 0);
}

TEST_F(MailDomainCheckTest, NoNetworkLeavesEveryAddressUnverifiedAndLosesNone)
{
    MailCheckOptions options;
    // Questions go to a loopback port with no listener, so every lookup fails or runs out its 2000
    // ms budget.
    options.server = QStringLiteral("127.0.0.1:%1").arg(freeDnsPort()); // nothing listens there
    options.domainBudgetMs = 2000;
    MailDomainCheck domains(options);
    EmailListCheck lists(domains);
    QSignalSpy done(&lists, &EmailListCheck::allChecked);
    QStringList values;
    // 40 records with three addresses each. The firma and gmail domains end Unverified, while the
    // example.com placeholder is Invalid without any lookup.
    for (int i = 0; i < 40; ++i)
        values << QStringLiteral("info@firma-%1.de ; h.%1@gmail.com ; you@example.com").arg(i);
    // This record gets index 40 and must still produce a verdict, with an empty address list.
    values << QString(); // a record without an address is answered too
    const QHash<qint64, EmailListVerdict> results = checkAll(lists, values);
    ASSERT_EQ(results.size(), values.size());
    for (int i = 0; i < 40; ++i) {
        const EmailListVerdict& v = results.value(i);
        ASSERT_EQ(v.addresses.size(), 3);
        EXPECT_EQ(v.addresses[0].address, QStringLiteral("info@firma-%1.de").arg(i));
        EXPECT_EQ(v.statesValue(), QStringLiteral("未验证 ; 未验证 ; 无效"));
        EXPECT_EQ(v.labelsValue(), QStringLiteral("角色邮箱 ; 免费邮箱 ; 占位地址"));
    }
    EXPECT_TRUE(results.value(40).addresses.isEmpty());
    EXPECT_EQ(done.count(), 1);
    // No work is left pending once allChecked has fired.
    EXPECT_EQ(lists.pending(), 0);
}

TEST_F(MailDomainCheckTest, ServerTextIsAnAddressAndPortOrAClearError)
{
    struct Case
    {
        const char* text;
        const char* host; // nullptr: refused
        int port;
    };
    // A bare address defaults to port 53, and surrounding spaces are trimmed. IPv6 needs brackets
    // to carry a port, and unbracketed IPv6 is taken whole with port 53. Host names, port 0, ports
    // above 65535, empty or non-numeric ports, unbalanced brackets, a missing host and an
    // out-of-range IPv4 octet are all refused.
    const std::vector<Case> cases{
        {"127.0.0.1", "127.0.0.1", 53},
        {"127.0.0.1:5353", "127.0.0.1", 5353},
        {" 192.0.2.53:53 ", "192.0.2.53", 53},
        {"[::1]:5353", "::1", 5353},
        {"::1", "::1", 53},
        {"[2001:db8::53]", "2001:db8::53", 53},
        {"dns.mueller-bau.de", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:70000", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:dns", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]5353", nullptr, 0},
        {":53", nullptr, 0},
        {"999.1.1.1", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const std::optional<DnsServerAddress> parsed = parseDnsServer(QString::fromUtf8(c.text), &error);
        if (c.host) {
            ASSERT_TRUE(parsed.has_value()) << error.toStdString();
            EXPECT_EQ(parsed->host, QString::fromUtf8(c.host));
            EXPECT_EQ(parsed->port, c.port);
        } else {
            EXPECT_FALSE(parsed.has_value());
            // The error message quotes the trimmed input text, so the user can see which value was
            // refused.
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.text).trimmed())) << error.toStdString();
        }
    }
    // A check given a bad server asks nobody else instead: it says why, and every domain ends 未验证.
    MailCheckOptions options;
    options.server = QStringLiteral("dns.mueller-bau.de");
    // The check is still constructed from the refused text; setupError carries the reason.
    MailDomainCheck domains(options);
    EXPECT_FALSE(domains.setupError().isEmpty());
    QSignalSpy told(&domains, &MailDomainCheck::domainChecked);
    EXPECT_EQ(domains.check(QStringLiteral("mueller-bau.de")), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return told.count() == 1; }));
    // Argument 1 of the recorded domainChecked signal is the state.
    EXPECT_EQ(told.at(0).at(1).value<MailDomainState>(), MailDomainState::Unverified);
}

TEST_F(MailDomainCheckTest, NameThatCannotBeAskedAboutIsInvalidWithoutAQuestion)
{
    DelayingDnsRelay counter(server->port(), 0);
    MailCheckOptions options;
    options.server = counter.address();
    MailDomainCheck domains(options);
    QSignalSpy told(&domains, &MailDomainCheck::domainChecked);
    // A lone dot cannot be sent as a question. It is reported as Invalid through the signal, and
    // the relay sees nothing.
    EXPECT_EQ(domains.check(QStringLiteral(".")), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return told.count() == 1; }));
    EXPECT_EQ(told.at(0).at(1).value<MailDomainState>(), MailDomainState::Invalid);
    EXPECT_EQ(counter.questionsTotal(), 0);
}

TEST(MailDomainCheckLoad, ManyDomainsAreAskedAtOnceEachOnce)
{
    DnsZone zone;
    QStringList names;
    for (int i = 0; i < 200; ++i) {
        // The names are zero-padded to three digits, so i = 7 gives handwerk-007.de. This keeps
        // all 200 names distinct and sortable.
        names << QStringLiteral("handwerk-%1.de").arg(i, 3, 10, QLatin1Char('0'));
        zone.mx(names.back(), QStringLiteral("mx.") + names.back());
    }
    DnsServer server(zone);
    ASSERT_TRUE(server.ok()) << server.failure().toStdString();
    // Each answer is held back 100 ms, so many questions are open at the same moment and the
    // concurrency limit can be observed.
    DelayingDnsRelay slow(server.port(), 100);
    ASSERT_TRUE(slow.ok());
    MailCheckOptions options;
    options.server = slow.address();
    MailDomainCheck domains(options);
    QHash<QString, MailDomainState> told;
    QObject::connect(&domains, &MailDomainCheck::domainChecked,
                     [&](const QString& domain, MailDomainState state) { told.insert(domain, state); });
    // All 200 checks are queued at once; results come back only through the signal.
    for (const QString& name : names)
        domains.check(name);
    ASSERT_TRUE(waitFor([&] { return told.size() == names.size(); }, std::chrono::seconds(30)));
    for (const QString& name : names) {
        EXPECT_EQ(told.value(name), MailDomainState::Deliverable) << name.toStdString();
        EXPECT_EQ(slow.questions(name, kMx), 1) << name.toStdString();
    }
    // Exactly one question per domain, with no retries and no extra record types.
    EXPECT_EQ(slow.questionsTotal(), names.size());
    // At least 40 questions must be in flight together, yet never more than options.domainsAtOnce.
    // The check's own high-water mark must reach that limit exactly.
    EXPECT_GE(slow.mostOpenAtOnce(), 40);
    EXPECT_LE(slow.mostOpenAtOnce(), options.domainsAtOnce);
    EXPECT_EQ(domains.mostAtOnce(), options.domainsAtOnce);
}

} // namespace
