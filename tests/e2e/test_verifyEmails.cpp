// corvid-collect's mail-domain check as a user runs it: the real program, the fast pass over a website farm on
// 127.0.0.1 and a real DNS server (dnsmasq) on a loopback port answering for the farm's mail domains.
#include "collectKit.h"
#include "support/DnsServer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using collectTests::CollectKit;
using collectTests::Finished;

struct Expect
{
    const char* address;
    const char* state;
    const char* labels;
};

// Each address as a real contact page shows it, and what the check must make of it.
const Expect kAddresses[] = {
    {"info@mueller-bau.de", "可投递", "角色邮箱"},            // MX
    {"anna.schmidt@gmail.com", "可投递", "免费邮箱"},         // MX, free-mail provider
    {"kontakt@baeckerei-schmidt.de", "可投递", "角色邮箱"},   // no MX, an A record: mail goes there
    {"office@parked-domain.com", "无邮件服务器", "角色邮箱"}, // the name exists, no MX, A or AAAA
    {"j.wu@gone-company.de", "域名不存在", "无"},             // NXDOMAIN
    {"max@slow-dns.de", "未验证", "无"},                      // its name server never answers
    {"yourname@example.com", "无效", "占位地址"},             // a template's sample text, never asked about
};

DnsZone farmZone()
{
    DnsZone zone;
    zone.mx(QStringLiteral("mueller-bau.de"), QStringLiteral("mx1.mueller-bau.de"))
        .mx(QStringLiteral("gmail.com"), QStringLiteral("gmail-smtp-in.l.google.com"))
        .a(QStringLiteral("baeckerei-schmidt.de"), QStringLiteral("192.0.2.10"))
        .noRecords(QStringLiteral("parked-domain.com"))
        .silent(QStringLiteral("slow-dns.de"));
    return zone;
}

class VerifyEmails : public CollectKit
{
protected:
    void SetUp() override
    {
        CollectKit::SetUp();
        // Two addresses a site, so one record's value holds two verdicts.
        for (int i = 0; i * 2 < static_cast<int>(std::size(kAddresses)); ++i) {
            QString body = QStringLiteral("<html><body><h1>Firma %1</h1><p>").arg(i);
            for (int k = i * 2; k < i * 2 + 2 && k < static_cast<int>(std::size(kAddresses)); ++k)
                body += QStringLiteral("<a href=\"mailto:%1\">%1</a> ").arg(QLatin1String(kAddresses[k].address));
            body += QStringLiteral("</p></body></html>");
            farm.server().Get(QStringLiteral("/firma/%1").arg(i).toStdString(),
                              [body](const httplib::Request&, httplib::Response& res) {
                                  res.set_content(body.toStdString(), "text/html; charset=utf-8");
                              });
        }
        farm.start();
    }

    // A record for every farm site, and one without a website.
    void storeRecords()
    {
        DBconn store(db);
        store.initDB();
        for (int i = 0; i * 2 < static_cast<int>(std::size(kAddresses)); ++i)
            ASSERT_TRUE(store.addRow(QStringLiteral("Firma %1").arg(i), QStringLiteral("1"),
                                     farm.url(QStringLiteral("/firma/%1").arg(i)), QStringLiteral("Weg %1").arg(i),
                                     QStringLiteral("Bau"), DedupeRule::SameTitleAndAddress));
        ASSERT_TRUE(store.addRow(QStringLiteral("Ohne Website"), QStringLiteral("2"), QString(), QStringLiteral("Weg 9"),
                                 QStringLiteral("Bau"), DedupeRule::SameTitleAndAddress));
    }

    // The addresses the store's records hold, each with its stored state and labels (in the 邮箱 column's order).
    std::map<QString, std::pair<QString, QString>> verdicts()
    {
        std::map<QString, std::pair<QString, QString>> out;
        for (const StoredRecord& r : stored()) {
            const QStringList addresses = r.email.split(QStringLiteral(" ; "), Qt::SkipEmptyParts);
            const QStringList states = r.extras.emailStates.split(QStringLiteral(" ; "));
            const QStringList labels = r.extras.emailLabels.split(QStringLiteral(" ; "));
            for (int i = 0; i < addresses.size(); ++i)
                out[addresses[i]] = {states.value(i), labels.value(i)};
        }
        return out;
    }

    TestServer farm;
};

TEST_F(VerifyEmails, ThePassStoresEachAddresssStateAndLabelsAgainstARealDnsServer)
{
    DnsServer dns(farmZone());
    ASSERT_TRUE(dns.ok()) << dns.failure().toStdString();
    storeRecords();
    const Finished run = collect({QStringLiteral("--emails-only"), QStringLiteral("--verify-emails"),
                                  QStringLiteral("--dns"), dns.address()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto got = verdicts();
    for (const Expect& e : kAddresses) {
        const auto it = got.find(QString::fromUtf8(e.address));
        ASSERT_NE(it, got.end()) << e.address << " was not stored";
        EXPECT_EQ(it->second.first, QString::fromUtf8(e.state)) << e.address;
        EXPECT_EQ(it->second.second, QString::fromUtf8(e.labels)) << e.address;
    }
    // Four sites, seven addresses: three deliverable, one of each other state.
    EXPECT_TRUE(run.summary().endsWith(QStringLiteral(
        ", verified 4, addresses 7, deliverable 3, no mail server 1, no such domain 1, unverified 1, invalid 1")))
        << run.summary().toStdString();
}

TEST_F(VerifyEmails, VerifyOnlyChecksTheUncheckedRecordsAndWritesExactlyThose)
{
    DnsServer dns(farmZone());
    ASSERT_TRUE(dns.ok()) << dns.failure().toStdString();
    storeRecords();
    {
        DBconn store(db);
        store.updateEmail(QStringLiteral("info@mueller-bau.de ; anna.schmidt@gmail.com"), farm.url(QStringLiteral("/firma/0")));
        store.updateEmail(QStringLiteral("office@parked-domain.com"), farm.url(QStringLiteral("/firma/1")));
        // A website stored with white space around it: its record gets its own verdict.
        const QString padded = QStringLiteral("  ") + farm.url(QStringLiteral("/firma/1")) + QStringLiteral("\t\n");
        ASSERT_TRUE(store.addRow(QStringLiteral("Firma Pad"), QStringLiteral("3"), padded, QStringLiteral("Weg 8"),
                                 QStringLiteral("Bau"), DedupeRule::SameTitleAndAddress));
        store.updateEmail(QStringLiteral("post@parked-domain.com"), padded);
        // Checked before: left as it is, and not written.
        store.updateEmail(QStringLiteral("j.wu@gone-company.de"), farm.url(QStringLiteral("/firma/2")));
        store.updateEmailVerdict(farm.url(QStringLiteral("/firma/2")), QStringLiteral("j.wu@gone-company.de"),
                                 QStringLiteral("可投递"), QStringLiteral("无"));
    }
    const QString out = workingDir.filePath(QStringLiteral("checked.jsonl"));
    const Finished run = collect({QStringLiteral("--verify-only"), QStringLiteral("--dns"), dns.address(),
                                  QStringLiteral("--out"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.summary(), QStringLiteral("verified 3, addresses 4, deliverable 2, no mail server 2, no such domain 0, "
                                            "unverified 0, invalid 0"));
    const auto got = verdicts();
    EXPECT_EQ(got.at(QStringLiteral("anna.schmidt@gmail.com")).first, QStringLiteral("可投递"));
    EXPECT_EQ(got.at(QStringLiteral("office@parked-domain.com")).first, QStringLiteral("无邮件服务器"));
    EXPECT_EQ(got.at(QStringLiteral("post@parked-domain.com")).first, QStringLiteral("无邮件服务器"));
    EXPECT_EQ(got.at(QStringLiteral("j.wu@gone-company.de")).first, QStringLiteral("可投递")) << "checked again";

    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList titles;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        titles << o.value(QStringLiteral("title")).toString();
        EXPECT_FALSE(o.value(QStringLiteral("email_states")).toString().isEmpty()) << line.toStdString();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Firma 0"), QStringLiteral("Firma 1"), QStringLiteral("Firma Pad")}));

    // Nothing left to check: a second run checks nothing and writes an empty file.
    const Finished again = collect({QStringLiteral("--verify-only"), QStringLiteral("--dns"), dns.address(),
                                    QStringLiteral("--out"), out});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.summary().startsWith(QStringLiteral("verified 0, addresses 0"))) << again.summary().toStdString();
}

TEST_F(VerifyEmails, WithoutANetworkEveryAddressIsUnverifiedNothingIsLostAndThePassGoesOn)
{
    storeRecords();
    // Nothing listens on this port: every question goes unanswered.
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(freeDnsPort());
    const Finished run = collect({QStringLiteral("--emails-only"), QStringLiteral("--verify-emails"),
                                  QStringLiteral("--dns"), nowhere});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto got = verdicts();
    ASSERT_EQ(got.size(), std::size(kAddresses)) << "every address found is stored";
    for (const Expect& e : kAddresses) {
        const auto& [state, labels] = got.at(QString::fromUtf8(e.address));
        // Junk is known without asking; everything else could not be checked.
        EXPECT_EQ(state, QString::fromUtf8(strcmp(e.state, "无效") == 0 ? "无效" : "未验证")) << e.address;
        EXPECT_EQ(labels, QString::fromUtf8(e.labels)) << e.address;
    }
    EXPECT_TRUE(run.summary().contains(QStringLiteral("emails 4"))) << run.summary().toStdString();
}

TEST_F(VerifyEmails, BadUsageEndsWithTwoAndLeavesTheStoreAlone)
{
    storeRecords();
    const QByteArray before = [&] {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QList<QStringList> bad = {
        {QStringLiteral("--verify-only"), QStringLiteral("--dns"), QStringLiteral("dns.example:53")},
        {QStringLiteral("--verify-only"), QStringLiteral("--dns"), QStringLiteral("127.0.0.1:99999")},
        {QStringLiteral("--emails-only"), QStringLiteral("--verify-emails"), QStringLiteral("--dns"), QStringLiteral("[::1]:")},
        {QStringLiteral("bakery"), QStringLiteral("--verify-emails")},
        {QStringLiteral("bakery"), QStringLiteral("--verify-only")},
        {QStringLiteral("--emails-only"), QStringLiteral("--dns"), QStringLiteral("127.0.0.1")},
    };
    for (const QStringList& args : bad) {
        const Finished run = collect(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("corvid-collect: "))) << run.err.toStdString();
    }
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace
