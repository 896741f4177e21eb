#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <deque>

// Reading a website's page as text for the fast e-mail pass: its encoding, its entities, the addresses in it,
// the links that lead to a contact page, and whether its own scripts could write what the text lacks.
namespace pageText {

// A fetched page's text in the encoding its Content-Type header or its meta element names (UTF-8 when neither
// does).
QString fromBody(const QByteArray& body, const QByteArray& contentType);
// The entity-decoded text the extraction reads (numeric references and the common named ones).
QString decodeEntities(const QString& html);
// Whether a browser could show an address on this page that its fetched text lacks: an inline script writes
// text holding an address's marks or decoded text, or is packed; the markup of a known address cloaker; a
// page whose body is empty or the empty mount of a script application. Scripts loaded by src are not read.
bool hasWritingScript(const QString& html);
// The page's links that look like the way to a contact or imprint page, on the page's own host, absolute,
// without fragment, the most likely first.
QList<QUrl> contactLinks(const QString& html, const QUrl& page);

// The address list (" ; " joined) of page text whose entities are already decoded.
QString addressesIn(const QString& text);
// What a browser's document shows, together with the decoded text of the site's fetched pages.
QString addressesIn(const QString& document, const QString& fetchedTexts);

// One link's identity for "followed already": without fragment and trailing slash.
QString linkKey(const QUrl& url);
// Links not followed yet join the end of the queue, each once.
void queueUnseen(const QList<QUrl>& links, QSet<QString>& seen, std::deque<QUrl>& next);

} // namespace pageText
