#include "core/base/MyFunction.h"
#include "core/email/emailExtraction.h"
#include "support/qtPrinters.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <random>
#include <regex>

using namespace emailExtraction;

namespace {

// Cloudflare's form: a key byte, then every byte of the address XORed with it, all in hex.
QString cloudflareHex(const QString& address, unsigned char key)
{
    QByteArray out(1, static_cast<char>(key));
    for (char c : address.toUtf8())
        out.append(static_cast<char>(static_cast<unsigned char>(c) ^ key));
    return QString::fromLatin1(out.toHex());
}

struct Case
{
    const char* name;
    QString page;
    QString list;
};

TEST(EmailExtraction, PagesGiveTheirListsInOrder)
{
    const QString cf = cloudflareHex(QStringLiteral("shop@cf-mail.com"), 0x5a);
    const Case cases[] = {
        {"nothing", QStringLiteral("<p>Call us.</p>"), QString()},
        {"empty page", QString(), QString()},
        {"one address twice and another once, order of first appearance",
         QStringLiteral("<p>b@y.org</p> a@x.com <a href=\"mailto:b@y.org\">b@y.org</a>"),
         QStringLiteral("b@y.org ; a@x.com")},
        {"image names are no addresses",
         QStringLiteral("<img src=\"logo@2x.png\"><img src=\"hero@3x.jpg\"><img src=\"a@1x.jpeg\">"
                        "<img src=\"spin@2x.gif\"> sales@shop.com"),
         QStringLiteral("sales@shop.com")},
        {"image test is case-sensitive", QStringLiteral("icon@2x.PNG"), QStringLiteral("icon@2x.PNG")},
        {"an image extension anywhere rejects", QStringLiteral("me@my.png.example.com"), QString()},
        {"digits-only domain", QStringLiteral("user@192.168.10.20 root@10.0.0.1x"), QStringLiteral("root@10.0.0.1x")},
        {"digits with a letter pass", QStringLiteral("x@163.com"), QStringLiteral("x@163.com")},
        {"a shorter address inside a listed longer one",
         QStringLiteral("johnsmith@x.com then smith@x.com then Smith@x.com"),
         QStringLiteral("johnsmith@x.com ; Smith@x.com")},
        {"a longer one after a shorter one is kept", QStringLiteral("smith@x.com johnsmith@x.com"),
         QStringLiteral("smith@x.com ; johnsmith@x.com")},
        {"sentence end and sub-domains", QStringLiteral("Mail info@firm.co.uk."), QStringLiteral("info@firm.co.uk")},
        {"top level cut at six", QStringLiteral("a@b.museumxyz"), QStringLiteral("a@b.museum")},
        {"Cloudflare address whose ending is longer than six is no whole address",
         QStringLiteral("data-cfemail=\"%1\"").arg(cloudflareHex(QStringLiteral("a@b.example"), 3)), QString()},
        {"text around in other scripts", QStringLiteral("联系：销售部sales@公司.cn 或 hr@corp.cn。"),
         QStringLiteral("hr@corp.cn")},
        {"Cloudflare attribute", QStringLiteral("<a href=\"/cdn-cgi/l/email-protection\" class=\"__cf_email__\" "
                                                "data-cfemail=\"%1\">[email&#160;protected]</a>")
                                     .arg(cf),
         QStringLiteral("shop@cf-mail.com")},
        {"Cloudflare link, after the plain matches",
         QStringLiteral("<a href=\"/cdn-cgi/l/email-protection#%1\">mail</a> plain@x.com").arg(cf),
         QStringLiteral("plain@x.com ; shop@cf-mail.com")},
        {"Cloudflare attribute and link of one address",
         QStringLiteral("<a href=\"/cdn-cgi/l/email-protection#%1\"><span data-cfemail=\"%1\">x</span></a>").arg(cf),
         QStringLiteral("shop@cf-mail.com")},
        {"Cloudflare text that is no address", QStringLiteral("data-cfemail=\"%1\"").arg(cloudflareHex(QStringLiteral("hello world"), 7)),
         QString()},
        {"Cloudflare odd hex", QStringLiteral("data-cfemail=\"%1\"").arg(cf.left(cf.size() - 1)), QString()},
        {"Cloudflare digits-only domain", QStringLiteral("data-cfemail=\"%1\"").arg(cloudflareHex(QStringLiteral("a@1.23"), 9)),
         QString()},
        {"percent-encoded mailto", QStringLiteral("<a href=\"mailto:%69%6e%66%6f%40%78%2e%63%6f%6d?subject=Hi\">write</a>"),
         QStringLiteral("info@x.com")},
        {"mailto list", QStringLiteral("<a href=\"MAILTO:sales%40x.com%2C%20support%40x.com\">x</a>"),
         QStringLiteral("sales@x.com ; support@x.com")},
        {"mailto already found plainly", QStringLiteral("<a href=\"mailto:a@x.com?cc=b@y.com\">a@x.com</a>"),
         QStringLiteral("a@x.com ; b@y.com")},
        {"mailto of an image name", QStringLiteral("<a href=\"mailto:logo%402x.png.com\">x</a>"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(emailListFromHtml(c.page), c.list) << c.name;
}

TEST(EmailExtraction, VerifyEmailRejectsDigitsAndDotsAfterTheAt)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("a@1.2.3"), false}, {QStringLiteral("a@123"), false},  {QStringLiteral("1.2.3"), false},
        {QStringLiteral("a@1.2.x"), true},  {QStringLiteral("a@b.com"), true}, {QStringLiteral("a@..."), true},
        {QStringLiteral("9@9@9.9"), true},
    };
    for (const auto& [email, kept] : cases)
        EXPECT_EQ(verifyEmail(email), kept) << email.toStdString();
}

TEST(EmailExtraction, MatchesAreThoseOfAWholeTextScan)
{
    // Random texts over the characters that matter, against the expression run by std::regex.
    const std::regex reference(kAddressPattern);
    // The second alphabet makes long labels, so that last labels of more than six characters come up.
    for (const std::string alphabet : {"ab1_.-@@@ .x-Z9", "abcdefgh1-.@"}) {
        std::mt19937 random(7);
        for (int round = 0; round < 4000; ++round) {
            std::string text;
            const int length = static_cast<int>(random() % 40);
            for (int i = 0; i < length; ++i)
                text += alphabet[random() % alphabet.size()];
            QStringList expected;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator();
                 ++it)
                expected.append(QString::fromStdString(it->str()));
            ASSERT_EQ(addressMatches(QString::fromStdString(text)), expected) << text;
        }
    }
}

// The page is read sixteen or thirty-two units at a time where the CPU allows, unit by unit elsewhere; every
// check below runs both ways.
class EachScan : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!detail::useVectorScan(GetParam()) && GetParam())
            GTEST_SKIP() << "no vector scan on this CPU";
    }
    void TearDown() override { detail::useVectorScan(true); }
};

TEST_P(EachScan, LongTextsMatchAsAWholeTextScanDoes)
{
    // Long enough for many vector steps and their tails; with letters beyond ASCII, among them units whose low
    // byte is "@" or a letter of a hiding keyword (U+0140, U+4D6D), and a surrogate pair.
    const std::regex reference(kAddressPattern);
    const QString extra = QString::fromUtf8("ü中") + QChar(0x0140) + QChar(0x4D6D) + QString::fromUtf8("😀");
    // The second alphabet makes long names, bounded by the units right beside the name characters' ranges.
    const QString alphabets[] = {QStringLiteral("ab1_.-@@ .xZ9:#=") + extra,
                                 QStringLiteral("aZz09_.-").repeated(6) + QStringLiteral("@@/,:`{[^") + extra};
    for (const QString& alphabet : alphabets) {
        std::mt19937 random(11);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            const int length = static_cast<int>(random() % 300);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(static_cast<int>(random() % alphabet.size()));
            const std::string utf8 = text.toStdString(); // the expression is ASCII: bytes beyond it never match
            QStringList expected;
            for (auto it = std::sregex_iterator(utf8.begin(), utf8.end(), reference); it != std::sregex_iterator();
                 ++it)
                expected.append(QString::fromStdString(it->str()));
            ASSERT_EQ(addressMatches(text), expected) << text.toStdString();
        }
    }
}

TEST_P(EachScan, HiddenAddressesAreFoundAtEveryOffset)
{
    const QString cf = cloudflareHex(QStringLiteral("shop@cf-mail.com"), 0x21);
    const struct
    {
        const char* name;
        QString form;
        QString address;
    } forms[] = {
        {"mailto", QStringLiteral("<a href=\"mailto:info%40x.com\">"), QStringLiteral("info@x.com")},
        {"MAILTO", QStringLiteral("<a href=\"MailTo:info%40x.com\">"), QStringLiteral("info@x.com")},
        {"Cloudflare attribute", QStringLiteral("<span data-cfemail=\"%1\">").arg(cf),
         QStringLiteral("shop@cf-mail.com")},
        {"Cloudflare attribute, blanks and capitals", QStringLiteral("<span DATA-CFEMAIL \t\n = '%1'>").arg(cf),
         QStringLiteral("shop@cf-mail.com")},
        {"Cloudflare link", QStringLiteral("<a href=\"/CDN-cgi/l/email-protection#%1\">").arg(cf),
         QStringLiteral("shop@cf-mail.com")},
    };
    // Padding of every length up to more than two vector steps, before and after the form, so each of its
    // units falls on every position of a step and at the page's end.
    const QString padding = QString::fromUtf8("mail cfemai protection 中文 @media x@y ").repeated(3);
    for (const auto& f : forms) {
        for (int before = 0; before < 80; ++before) {
            for (const int after : {0, 1, 7, 40}) {
                const QString page = padding.left(before) + f.form + padding.left(after);
                ASSERT_EQ(hiddenAddresses(page), QStringList{f.address}) << f.name << " " << before << " " << after;
                ASSERT_TRUE(emailListFromHtml(page).endsWith(f.address)) << f.name << " " << before << " " << after;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EmailExtraction, EachScan, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& scan) {
                             return scan.param ? "Vector" : "UnitByUnit";
                         });

TEST(EmailExtraction, WholeAddressTest)
{
    EXPECT_TRUE(isAddress(QStringLiteral("a.b-c_d@x-y.example.com")));
    EXPECT_FALSE(isAddress(QStringLiteral("a@b.c")));
    EXPECT_FALSE(isAddress(QStringLiteral(" a@b.com")));
    EXPECT_FALSE(isAddress(QStringLiteral("a@b.com x")));
    EXPECT_FALSE(isAddress(QString()));
}

TEST(EmailExtraction, HostilePagesEndQuicklyAndLaterAddressesAreStillFound)
{
    const struct
    {
        const char* name;
        QString page;
    } pages[] = {
        {"a megabyte of name characters", QString(1 << 20, QLatin1Char('a'))},
        {"a megabyte of at signs", QString(1 << 20, QLatin1Char('@'))},
        {"names and at signs", QStringLiteral("a@").repeated(1 << 19)},
        {"one endless dotted domain", QStringLiteral("x@") + QStringLiteral("a.").repeated(1 << 19)},
        {"many dotted domains", QString(QStringLiteral("x@") + QStringLiteral("a.").repeated(3000) + QStringLiteral(" ")).repeated(150)},
    };
    for (const auto& p : pages) {
        QElapsedTimer clock;
        clock.start();
        const QString list = emailListFromHtml(p.page + QStringLiteral(" last@end.com"));
        EXPECT_LT(clock.elapsed(), 3000) << p.name;
        EXPECT_TRUE(list.endsWith(QStringLiteral("last@end.com"))) << p.name;
    }
}

TEST(EmailExtraction, TrimRemovesControlsAndBlanksOnly)
{
    EXPECT_EQ(MyFunction::trimControls(QString::fromUtf8("\x01 \t a b \n\x1f")), QStringLiteral("a b"));
    EXPECT_EQ(MyFunction::trimControls(QString::fromUtf8("\xc2\xa0x\xc2\xa0")), QString::fromUtf8("\xc2\xa0x\xc2\xa0"));
}

} // namespace
