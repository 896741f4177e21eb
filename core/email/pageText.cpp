#include "core/email/pageText.h"

#include "core/base/MyFunction.h"
#include "core/email/emailExtraction.h"
#include "platform/gbkText.h"

#include <QHash>
#include <QRegularExpression>

#include <cstdlib>

namespace pageText {

namespace {

bool sameHost(const QUrl& a, const QUrl& b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

} // namespace

QString fromBody(const QByteArray& body, const QByteArray& contentType)
{
    static const QRegularExpression inHeader(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression inMeta(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString charset = inHeader.match(QString::fromLatin1(contentType)).captured(1).toLower();
    if (charset.isEmpty())
        charset = inMeta.match(QString::fromLatin1(body.left(4096))).captured(1).toLower();
    if (charset.isEmpty() || charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return QString::fromUtf8(body);
    if (charset == QLatin1String("gbk") || charset == QLatin1String("gb2312"))
        return platform::decodeGbk(body);
    if (charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1"))
        return QString::fromLatin1(body);
    if (const std::optional<QString> text = platform::decodeWithIconv(body, charset.toLatin1(), true))
        return *text;
    return QString::fromUtf8(body);
}

QString decodeEntities(const QString& html)
{
    if (!html.contains(QLatin1Char('&')))
        return html;
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("commat"), QStringLiteral("@")}, {QStringLiteral("period"), QStringLiteral(".")},
        {QStringLiteral("lowbar"), QStringLiteral("_")}, {QStringLiteral("hyphen"), QStringLiteral("-")},
        {QStringLiteral("dash"), QStringLiteral("-")},   {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("sol"), QStringLiteral("/")},
    };
    QString out;
    out.reserve(html.size());
    const int n = static_cast<int>(html.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = html.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        const int semi = static_cast<int>(html.indexOf(QLatin1Char(';'), i + 1));
        if (semi < 0 || semi - i > 12) {
            out += c;
            continue;
        }
        const QString name = html.mid(i + 1, semi - i - 1);
        QString decoded;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = (name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X')))
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t ch = code;
                decoded = QString::fromUcs4(&ch, 1);
            }
        } else {
            decoded = named.value(name.toLower());
        }
        if (decoded.isEmpty()) {
            out += c;
            continue;
        }
        out += decoded;
        i = semi;
    }
    return out;
}

namespace {

// The page's inline scripts: the bodies of <script> elements without src that hold code (not JSON data).
QList<QStringView> inlineScripts(const QString& html)
{
    static const QRegularExpression script(QStringLiteral("<script\\b([^>]*)>(.*?)</script\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression src(QStringLiteral("\\bsrc\\s*="), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dataType(
        QStringLiteral("\\btype\\s*=\\s*[\"']?(application/(ld\\+)?json|text/template|text/x-template)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<QStringView> out;
    QRegularExpressionMatchIterator it = script.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView attributes = m.capturedView(1);
        if (!src.match(attributes).hasMatch() && !dataType.match(attributes).hasMatch())
            out.append(m.capturedView(2));
    }
    return out;
}

// Whether one inline script could put an address into the document that its text does not show: it writes
// text or a link, and what it writes holds an address's marks ("@", "mailto", an encoded "@") or comes out of
// a decoder near the writing; or its code is packed, so what it writes cannot be seen at all. Scripts that
// only load other scripts, count visits or move menus (appendChild of a script element, dataLayer.push,
// $('.nav').append('<li>…')) write no address and are left to the text.
bool scriptMayWriteAddress(QStringView code)
{
    // JavaScript is case-sensitive: `Function(` is the constructor, `function(` is not.
    static const QRegularExpression writes(
        QStringLiteral("document\\s*\\.\\s*write|\\.innerHTML\\b|\\.outerHTML\\b|\\.insertAdjacent(HTML|Text)\\b|"
                       "\\.textContent\\b|\\.innerText\\b|createTextNode|\\.(append|prepend|after|before|html|text|"
                       "replaceWith|attr|prop)\\s*\\(|setAttribute\\s*\\(|\\.href\\s*=[^=]|\\beval\\s*\\(|"
                       "\\bFunction\\s*\\("));
    // An "@" in code, written or encoded; "@" of comment tags and of CSS rules inside strings is no address.
    static const QRegularExpression addressMark(
        QStringLiteral("mailto|&#0*64;|&#x0*40;|&commat;|%40|\\\\x40|\\\\u0040|\\\\u\\{40\\}|\\\\100|"
                       "@(?!(license|preserve|cc_on|if|end|set|media|font-face|keyframes|import|charset|supports|"
                       "context|type|id|graph|vocab)\\b|\\s*sourceMappingURL)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression decodes(
        QStringLiteral("fromCharCode|fromCodePoint|\\batob\\s*\\(|\\bunescape\\s*\\(|decodeURI(Component)?\\s*\\(|"
                       "\\beval\\s*\\("));
    // Packed code (eval(function(p,a,c,k,e,…)) shows nothing of what it does.
    static const QRegularExpression packed(
        QStringLiteral("eval\\s*\\(\\s*function\\s*\\(\\s*p\\s*,\\s*a\\s*,\\s*c\\s*,\\s*k\\s*,\\s*e\\b"));
    // How far a decoder may stand from the writing and still feed it.
    constexpr qsizetype kNear = 800;

    if (packed.match(code).hasMatch())
        return true;
    QList<qsizetype> writing;
    QRegularExpressionMatchIterator w = writes.globalMatch(code);
    while (w.hasNext())
        writing.append(w.next().capturedStart());
    if (writing.isEmpty())
        return false;
    if (addressMark.match(code).hasMatch())
        return true;
    QRegularExpressionMatchIterator d = decodes.globalMatch(code);
    while (d.hasNext()) {
        const qsizetype at = d.next().capturedStart();
        for (const qsizetype write : writing) {
            if (std::abs(write - at) <= kNear)
                return true;
        }
    }
    return false;
}

// Markup that the common address cloakers leave for their (external) script to turn into an address.
bool hasCloakedMarkup(const QString& html)
{
    static const QRegularExpression cloaked(
        QStringLiteral("\\bid\\s*=\\s*[\"']?cloak[0-9a-f]|class\\s*=\\s*[\"'][^\"']*\\bspamspan\\b|data-enc-email\\b|"
                       "\\bdata-(mail|email)-(user|name)\\s*="),
        QRegularExpression::CaseInsensitiveOption);
    return cloaked.match(html).hasMatch();
}

// A page a browser builds from script: its body shows no text at all, or holds the empty mount element of a
// script application (<div id="root"></div>, <div id="app">, Next's __next, Nuxt's __nuxt, <app-root>).
bool isScriptApplication(const QString& html)
{
    static const QRegularExpression mount(
        QStringLiteral("<div\\b[^>]*\\bid\\s*=\\s*[\"']?(root|app|__next|__nuxt|___gatsby|svelte)[\"'\\s>][^>]*>\\s*"
                       "</div>|<app-root\\b[^>]*>\\s*</app-root>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hidden(
        QStringLiteral("<(script|style|noscript|template)\\b[^>]*>.*?</\\1\\s*>|<!--.*?-->|<head\\b.*?</head\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    if (mount.match(html).hasMatch())
        return true;
    QString text = html;
    text.remove(hidden).remove(tags);
    return decodeEntities(text).trimmed().isEmpty();
}

} // namespace

bool hasWritingScript(const QString& html)
{
    if (hasCloakedMarkup(html) || isScriptApplication(html))
        return true;
    for (const QStringView code : inlineScripts(html)) {
        if (scriptMayWriteAddress(code))
            return true;
    }
    return false;
}

QList<QUrl> contactLinks(const QString& html, const QUrl& page)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\b([^>]*)>(.*?)</a\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    // The contact-link script's words first (the last such link first, as it clicks the last one), then
    // the other words of contact and imprint pages, in page order.
    static const QRegularExpression words(QStringLiteral("contact|about|impressum|kontakt|联系我们|关于我们"),
                                          QRegularExpression::CaseInsensitiveOption);
    QList<QUrl> exact;
    QList<QUrl> others;
    QSet<QString> seen;
    QRegularExpressionMatchIterator it = anchor.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch a = it.next();
        const QRegularExpressionMatch h = href.match(a.capturedView(1));
        if (!h.hasMatch())
            continue;
        QString target = !h.captured(1).isNull()   ? h.captured(1)
                         : !h.captured(2).isNull() ? h.captured(2)
                                                   : h.captured(3);
        target = decodeEntities(target).trimmed();
        const QString text = decodeEntities(a.captured(2).remove(tags)).simplified();
        const bool isExact = text == QLatin1String("Contact Us") || text == QLatin1String("Contact");
        if (!isExact && !words.match(text).hasMatch() &&
            !words.match(QUrl::fromPercentEncoding(target.toUtf8())).hasMatch())
            continue;
        const QUrl url = page.resolved(QUrl(target)).adjusted(QUrl::RemoveFragment);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            !sameHost(url, page) || linkKey(url) == linkKey(page))
            continue;
        if (isExact)
            exact.prepend(url);
        else
            others.append(url);
    }
    QList<QUrl> out;
    for (const QUrl& url : exact + others) {
        if (!seen.contains(linkKey(url))) {
            seen.insert(linkKey(url));
            out.append(url);
        }
    }
    return out;
}

QString addressesIn(const QString& text)
{
    return MyFunction::trimControls(emailExtraction::emailListFromHtml(text));
}

QString addressesIn(const QString& document, const QString& fetchedTexts)
{
    return addressesIn(decodeEntities(document) + QLatin1Char('\n') + fetchedTexts);
}

QString linkKey(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment | QUrl::StripTrailingSlash).toString();
}

void queueUnseen(const QList<QUrl>& links, QSet<QString>& seen, std::deque<QUrl>& next)
{
    for (const QUrl& link : links) {
        if (!seen.contains(linkKey(link))) {
            seen.insert(linkKey(link));
            next.push_back(link);
        }
    }
}

} // namespace pageText
