// Address labels and junk: what an address's text tells about it, without any question to DNS.
#include "core/email/addressLabels.h"
#include "core/email/emailExtraction.h"
#include "support/qtPrinters.h"

#include <gtest/gtest.h>

#include <vector>

using addressLabels::Junk;
using addressLabels::Label;
using addressLabels::Labels;

namespace {

// One row of the table. The page text is first run through the extraction expression, so every
// address with a page is one the extraction step itself could hand to the labeller. The labels and
// the junk kind are what assess must answer for the address alone.
struct LabelCase
{
    // Used as the SCOPED_TRACE text, so a failing row is reported by what it shows rather than by
    // its index.
    const char* what;
    const char* page;    // where such an address is found; nullptr where the extraction's expression finds none
    const char* address; // as the e-mail passes store it
    // A set of flags: a row may carry several, as the free-mail role box does with kRole | kFree.
    Labels labels;
    // A single kind, not a set. In this table every junk row expects no labels, even
    // info@-mueller-bau.de, whose name alone would be a role box.
    Junk junk;
};

// Named sets that keep the rows short; kNone is the empty set, for which labelsValue gives a fixed
// text rather than an empty string.
const Labels kNone;
const Labels kRole = Label::Role;
const Labels kFree = Label::FreeMail;
const Labels kDisposable = Label::Disposable;

// Each row goes through both halves of the e-mail path: extraction from the page, then assess on
// the stored address. A nullptr page skips the first half, for addresses the expression cannot
// produce, such as a name in Chinese characters.
TEST(AddressLabels, PageAddressesGetTheirLabelsAndJunkIsMarked)
{
    // Rows come with near-misses. informatik@ only begins like a role word and stays unlabelled. A
    // long hex name is a tracker only at a tracker's host, and a short hex name at such a host is
    // not. A change to one rule must keep its near-miss rows passing.
    const std::vector<LabelCase> cases{
        // role boxes
        {"role: info@ in a footer",
         R"(<footer><p>Tel. 089 1234567 · <a href="mailto:info@mueller-bau.de">info@mueller-bau.de</a></p></footer>)",
         "info@mueller-bau.de", kRole, Junk::None},
        {"role: numbered", "<p>Anfragen bitte an info2@mueller-bau.de</p>", "info2@mueller-bau.de", kRole, Junk::None},
        {"role: with a region after it", "<li>Sales Europe: sales.eu@acme-industrial.com</li>",
         "sales.eu@acme-industrial.com", kRole, Junk::None},
        {"role: German", "<p>Schreiben Sie uns: kontakt@baeckerei-schmidt.de</p>", "kontakt@baeckerei-schmidt.de",
         kRole, Junk::None},
        {"role: German, with the city", "<td>kontakt-hamburg@mueller-bau.de</td>", "kontakt-hamburg@mueller-bau.de",
         kRole, Junk::None},
        {"role: Spanish", "<span>Email: ventas@ferreteria-lopez.es</span>", "ventas@ferreteria-lopez.es", kRole,
         Junk::None},
        {"role: Portuguese", "<p>Contato: vendas@padaria-sol.com.br</p>", "vendas@padaria-sol.com.br", kRole,
         Junk::None},
        {"role: Chinese in pinyin", "<p>销售邮箱：xiaoshou@hengda-jixie.cn</p>", "xiaoshou@hengda-jixie.cn", kRole,
         Junk::None},
        {"role: Chinese characters (typed or imported; the page expression finds ASCII names only)", nullptr,
         "销售@hengda-jixie.cn", kRole, Junk::None},
        {"role: customer service, hyphenated", "<a href=\"mailto:customer-service@acme-industrial.com\">Mail us</a>",
         "customer-service@acme-industrial.com", kRole, Junk::None},
        {"role at a free-mail provider", "<p>QQ邮箱：info@gmail.com</p>", "info@gmail.com", kRole | kFree, Junk::None},
        // people
        {"a person", "<p>Ansprechpartner: Hans Müller, h.mueller@mueller-bau.de</p>", "h.mueller@mueller-bau.de", kNone,
         Junk::None},
        {"a person whose name only begins like a role word", "<p>informatik@uni-beispielstadt.de</p>",
         "informatik@uni-beispielstadt.de", kNone, Junk::None},
        {"a person with a short role-like first word", "<p>hr.li@hengda-jixie.cn</p>", "hr.li@hengda-jixie.cn", kNone,
         Junk::None},
        // free mail
        {"free mail: 163", "<p>联系邮箱：zhangwei1988@163.com</p>", "zhangwei1988@163.com", kFree, Junk::None},
        {"free mail: upper case as written", "<p>E-Mail: Mueller.Bau@GMX.de</p>", "Mueller.Bau@GMX.de", kFree,
         Junk::None},
        {"free mail: qq", "<p>QQ: 123456@qq.com</p>", "123456@qq.com", kFree, Junk::None},
        {"free mail that the bigger list wrongly calls throwaway", "<p>lihua@21cn.com</p>", "lihua@21cn.com", kFree,
         Junk::None},
        {"a company domain under a free-mail provider's name is not free mail", "<p>press@corp.gmail.com</p>",
         "press@corp.gmail.com", kRole, Junk::None},
        // disposable
        {"disposable", "<p>Reply to test123@mailinator.com</p>", "test123@mailinator.com", kDisposable, Junk::None},
        {"disposable: any name under a listed one", "<p>anna.k@anna.33mail.com</p>", "anna.k@anna.33mail.com",
         kDisposable, Junk::None},
        // placeholders
        {"placeholder: a form's sample", R"(<input type="email" name="email" placeholder="you@example.com">)",
         "you@example.com", kNone, Junk::Placeholder},
        {"placeholder: example.org", "<p>Format: vorname@example.org</p>", "vorname@example.org", kNone,
         Junk::Placeholder},
        {"placeholder: under example.net", "<code>admin@mail.example.net</code>", "admin@mail.example.net", kNone,
         Junk::Placeholder},
        {"placeholder: domain.com", R"(<input placeholder="name@domain.com">)", "name@domain.com", kNone,
         Junk::Placeholder},
        {"placeholder: email.com", "<p>e.g. john@email.com</p>", "john@email.com", kNone, Junk::Placeholder},
        {"placeholder: yourname@", R"(<input placeholder="yourname@yourcompany.com">)", "yourname@yourcompany.com",
         kNone, Junk::Placeholder},
        {"placeholder: yourname@ at a real-looking domain", "<p>yourname@gmail.com</p>", "yourname@gmail.com", kNone,
         Junk::Placeholder},
        {"placeholder: name@", R"(<label>E-Mail<input placeholder="name@firma.de"></label>)", "name@firma.de", kNone,
         Junk::Placeholder},
        {"placeholder: user@", "<p>Login: user@mueller-bau.de</p>", "user@mueller-bau.de", kNone, Junk::Placeholder},
        {"placeholder: Chinese pages' xxx", "<p>邮箱格式：xxx@xxx.com</p>", "xxx@xxx.com", kNone, Junk::Placeholder},
        {"placeholder: a reserved top-level name", "<p>admin@intranet.local</p>", "admin@intranet.local", kNone,
         Junk::Placeholder},
        // error trackers and site builders
        {"tracker: a Wix site's error reporting key",
         R"(<script>var sentryConfig={"dsn":"https://8eb368c655b84e029ed79ad7a5c1718e@sentry.wixpress.com/3"};</script>)",
         "8eb368c655b84e029ed79ad7a5c1718e@sentry.wixpress.com", kNone, Junk::Tracker},
        {"tracker: Wix's newer host",
         R"(<script>dsn:"https://605a7baede844d278b89dc95ae0a9123@sentry-next.wixpress.com/68"</script>)",
         "605a7baede844d278b89dc95ae0a9123@sentry-next.wixpress.com", kNone, Junk::Tracker},
        {"tracker: a hosted error tracker's ingest host",
         R"(<script>Sentry.init({dsn:"https://a1b2c3d4e5f60718293a4b5c6d7e8f90@o450123.ingest.sentry.io/5512345"})</script>)",
         "a1b2c3d4e5f60718293a4b5c6d7e8f90@o450123.ingest.sentry.io", kNone, Junk::Tracker},
        {"tracker: a self-hosted one",
         R"(<script data-dsn="https://0f1e2d3c4b5a69788796a5b4c3d2e1f0@sentry.mueller-shop.de/4"></script>)",
         "0f1e2d3c4b5a69788796a5b4c3d2e1f0@sentry.mueller-shop.de", kNone, Junk::Tracker},
        {"not a tracker: a hex name at an ordinary host", "<p>0f1e2d3c4b5a69788796a5b4c3d2e1f0@mueller-bau.de</p>",
         "0f1e2d3c4b5a69788796a5b4c3d2e1f0@mueller-bau.de", kNone, Junk::None},
        {"not a tracker: a short hex name at a tracker's host", "<p>cafe1234@sentry.io</p>", "cafe1234@sentry.io",
         kNone, Junk::None},
        // file names
        {"file name: a retina image", R"(<img srcset="/img/logo@2x.png 2x" src="/img/logo.png">)", "logo@2x.png", kNone,
         Junk::FileName},
        {"file name: webp", R"(<img src="/assets/hero-banner@3x.webp" alt="">)", "hero-banner@3x.webp", kNone,
         Junk::FileName},
        {"file name: svg", R"(<img src="/icons/phone@2x.svg">)", "phone@2x.svg", kNone, Junk::FileName},
        {"file name: jpg", R"x(<div style="background:url(/media/team@2x.jpg)"></div>)x", "team@2x.jpg", kNone,
         Junk::FileName},
        {"file name: css", R"(<link rel="stylesheet" href="/css/theme@1.2.min.css">)", "theme@1.2.min.css", kNone,
         Junk::FileName},
        {"file name: js", R"(<script src="/static/chunks/vendor@2.bundle.js"></script>)", "vendor@2.bundle.js", kNone,
         Junk::FileName},
        {"not a file name: a top-level name that is also a file ending", "<p>hello@studio-kraft.ai</p>",
         "hello@studio-kraft.ai", kRole, Junk::None},
        // no domain name looks like this
        {"bad domain: a label beginning with a hyphen", "<p>info@-mueller-bau.de</p>", "info@-mueller-bau.de", kNone,
         Junk::BadDomain},
    };
    // EXPECT rather than ASSERT, so one run reports every row that changed, not just the first.
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString address = QString::fromUtf8(c.address);
        if (c.page) {
            EXPECT_TRUE(emailExtraction::addressMatches(QString::fromUtf8(c.page)).contains(address))
                << "the page example does not give the address";
        }
        // Junk and labels are compared separately, so a failure shows which of the two moved.
        const addressLabels::Assessment a = addressLabels::assess(address);
        EXPECT_EQ(a.junk, c.junk);
        // The labels actually got are appended in labelsValue's text form, so the message shows
        // what assess gave.
        EXPECT_EQ(a.labels, c.labels) << addressLabels::labelsValue(a.labels).toStdString();
    }
}

// The domain is lowered and its trailing dot dropped: Info@Mueller-Bau.DE. gives mueller-bau.de.
// Text with no @ gives an empty string, not an error.
TEST(AddressLabels, DomainIsLowerCaseWithoutTrailingDotAndLabelTextsAreFixed)
{
    EXPECT_EQ(addressLabels::domainOf(QStringLiteral("Info@Mueller-Bau.DE.")), QStringLiteral("mueller-bau.de"));
    EXPECT_EQ(addressLabels::domainOf(QStringLiteral("no address")), QString());
    // Several labels are joined into one text; for this pair Role comes before FreeMail.
    EXPECT_EQ(addressLabels::labelsValue(Label::Role | Label::FreeMail), QStringLiteral("角色邮箱、免费邮箱"));
    EXPECT_EQ(addressLabels::labelsValue(Label::Disposable), QStringLiteral("一次性邮箱"));
    EXPECT_EQ(addressLabels::labelsValue({}), QStringLiteral("无"));
    // Only the Tracker kind's text is pinned here.
    EXPECT_EQ(addressLabels::junkText(Junk::Tracker), QStringLiteral("错误跟踪地址"));
}

} // namespace
