// Reading a page as text for the fast e-mail pass: entities, contact links, scripts that write into the page.
#include "core/email/pageText.h"
#include "support/qtPrinters.h"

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
             {"<script src=\"/app.js\"></script>", false},
             {"<script type=\"application/ld+json\">{\"email\":\"x\"}</script>", false},
             {"<script>var a = 1;</script>", false},
             {"<script>document.write('<a href=mailto:' + u + '@' + d + '>')</script>", true},
             {"<script>eval(function(p,a,c,k,e,d){return p}('x',1,1,'x'.split('|'),0,{}))</script>", true},
             {"<SCRIPT>x.innerHTML = String.fromCharCode(105,64)</SCRIPT>", true},
         })
        EXPECT_EQ(pageText::hasWritingScript(QLatin1String(c.html)), c.writes) << c.html;
}

} // namespace
