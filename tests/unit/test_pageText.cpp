// Reading a page as text for the fast e-mail pass: entities, contact links, scripts that write into the page.
#include "core/email/pageText.h"
#include "support/qtPrinters.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PageText, DecodesEntitiesFindsContactLinksAndWritingScripts)
{
    EXPECT_EQ(pageText::decodeEntities(QStringLiteral("a&#64;b&#x2E;c &amp;amp; &commat; &bogus; & x")),
              QStringLiteral("a@b.c &amp; @ &bogus; & x"));

    const QUrl page(QStringLiteral("http://shop.test/en/home"));
    const QString html = QStringLiteral(
        "<a href=\"/about-us\">About us</a><a href=\"contact.html#form\">Contact</a>"
        "<a href='http://shop.test/c2'>Contact Us</a><a href=\"https://other.test/contact\">Contact</a>"
        "<a href=\"mailto:x@shop.test\">Contact us by mail</a><a href=\"/impressum\"><span>Impressum</span></a>"
        "<a href=\"/products\">Products</a><a href=\"/kontakt\">Kontakt</a><a href=\"/cn\">关于我们</a>");
    const QList<QUrl> links = pageText::contactLinks(html, page);
    QStringList got;
    for (const QUrl& u : links)
        got << u.toString();
    EXPECT_EQ(got,
              (QStringList{QStringLiteral("http://shop.test/c2"), QStringLiteral("http://shop.test/en/contact.html"),
                           QStringLiteral("http://shop.test/about-us"), QStringLiteral("http://shop.test/impressum"),
                           QStringLiteral("http://shop.test/kontakt"), QStringLiteral("http://shop.test/cn")}));

    struct Case
    {
        const char* html;
        bool writes;
    };
    for (const Case& c : std::vector<Case>{
             {"<p>plain</p>", false},
             {"<p>Kontakt</p><script src=\"/app.js\"></script>", false},
             {"<p>Kontakt</p><script type=\"application/ld+json\">{\"email\":\"x@y.example\"}</script>", false},
             {"<p>Kontakt</p><script>var a = 1;</script>", false},
             {"<p>Kontakt</p><script>document.write('<a href=mailto:' + u + '@' + d + '>')</script>", true},
             {"<p>Kontakt</p><script>eval(function(p,a,c,k,e,d){return p}('x',1,1,'x'.split('|'),0,{}))</script>", true},
             {"<p>Kontakt</p><SCRIPT>x.innerHTML = String.fromCharCode(105,64)</SCRIPT>", true},
             // Writing without an address's marks, and marks without writing.
             {"<p>Kontakt</p><script>$('.nav').append('<li>Shop</li>'); el.textContent = n + ' items';</script>", false},
             {"<p>Kontakt</p><script>var mail = 'info@shop.example'; console.log(mail);</script>", false},
             {"<p>Kontakt</p><script>el.innerHTML = '<b>' + title + '</b>'; /* @license MIT */</script>", false},
             // A decoder feeding the writing.
             {"<p>Kontakt</p><script>el.innerHTML = unescape('%69%6e%66%6f');</script>", true},
             // Script is case-sensitive: only the constructor counts.
             {"<p>Kontakt</p><script>var f = function(a) { return a; }; f(1);</script>", false},
             {"<p>Kontakt</p><script>new Function(code)();</script>", false},
             {"<p>Kontakt</p><script>new Function(atob(code))();</script>", true},
             // A script application's empty mount, and a body that shows nothing.
             {"<body><div id=\"app\" class=\"x\"></div><p>Cookies</p></body>", true},
             {"<body><div id=\"app\">Bäckerei</div></body>", false},
             {"<head><title>Shop</title></head><body><!-- nothing --><noscript>JavaScript!</noscript></body>", true},
         })
        EXPECT_EQ(pageText::hasWritingScript(QString::fromUtf8(c.html)), c.writes) << c.html;
}

// Real pages' shapes: analytics, menus, ads and cookie notes write no address, so their sites stay with the fetched
// text; address encoders and cloakers, script applications and empty pages go to a browser.
TEST(PageText, SendsOnlyPagesThatCouldShowMoreToABrowser)
{
    struct Shape
    {
        const char* file;
        bool toBrowser;
    };
    for (const Shape& s : std::vector<Shape>{
             {"analytics-gtag.html", false},
             {"analytics-tagmanager.html", false},
             {"analytics-pixel.html", false},
             {"menu-jquery.html", false},
             {"ad-document-write.html", false},
             {"wordpress-emoji.html", false},
             {"cookie-banner.html", false},
             {"cloudflare-protected.html", false},
             {"next-rendered.html", false},
             {"structured-data.html", false},
             {"cloak-joomla.html", true},
             {"cloak-spamspan.html", true},
             {"encoder-char-codes.html", true},
             {"encoder-hex-escapes.html", true},
             {"encoder-reversed.html", true},
             {"encoder-concatenated.html", true},
             {"encoder-uri-components.html", true},
             {"encoder-base64.html", true},
             {"encoder-packed.html", true},
             {"app-root.html", true},
             {"app-empty-body.html", true},
             {"app-angular.html", true},
         }) {
        QFile file(QStringLiteral(CORVID_TEST_DATA "/pageShapes/") + QLatin1String(s.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << s.file;
        const QString html = pageText::fromBody(file.readAll(), "text/html; charset=utf-8");
        EXPECT_EQ(pageText::hasWritingScript(html), s.toBrowser) << s.file;
    }
}

} // namespace
