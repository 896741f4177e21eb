#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Finding e-mail addresses in a page's source.
namespace emailExtraction {

// The expression every address must match, as Perl-compatible text.
extern const char* const kAddressPattern;

// Every match of the address expression in the text, left to right and without overlap, exactly as a
// Perl-compatible engine scanning the whole text would report them. Runs in time linear in the text
// (each "@" is read once, with the name before it and the domain after it), so a hostile page cannot
// stall the caller.
QStringList addressMatches(const QString& text);

// True when the whole text is one match of the address expression.
bool isAddress(const QString& text);

// False when the part after the first "@" (the whole text without one) is digits and dots only.
bool verifyEmail(const QString& email);

// Addresses a page hides from the expression: Cloudflare's encoded ones (data-cfemail="…" and
// /cdn-cgi/l/email-protection#…) and percent-encoded mailto: targets, decoded, in page order. Only
// decoded texts that are whole addresses are answered.
QStringList hiddenAddresses(const QString& text);

// The e-mail list of a page: the expression's matches, then the hidden addresses, each skipped when
// it names an image file (".png", ".jpg", ".jpeg", ".gif"), when verifyEmail rejects it or when the
// list so far already contains it as a substring; the rest joined by " ; " in the order found.
QString emailListFromHtml(const QString& src);

namespace detail {
// The hidden addresses of a page's UTF-8 text (hiddenAddresses without its check for a hiding form).
QStringList hiddenAddressesIn(const QByteArray& utf8);
// Tests: reads pages with the vector scan (the default where the CPU has one) or unit by unit; answers
// whether a vector scan exists here.
bool useVectorScan(bool on);
} // namespace detail

} // namespace emailExtraction
