#pragma once

#include <QString>

#include <stdexcept>

class HttpClient;

// A file that could not be read (the page library, for one).
class IoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Small operations that several parts of the program share. None keeps state between calls.
namespace MyFunction {

// The request profile every HTTP request of the program's own carries: the old browser-like
// headers that the services it talks to expect, HTTP/1.1, and TLS 1.2+ with verification (the
// client does that by itself). Per-use settings (time-out, redirects, proxy) come on top.
void applyStandardProfile(HttpClient& client);

// GETs the address with the prepared client at most `attempts` times (at least 1), one right after
// the other, until one succeeds. Answers the body read as UTF-8 whatever the reply declares, and
// then sets the client's Referer to the address; answers empty text when every attempt failed, and then
// tells `failure` (when given) why the last attempt failed.
QString httpGetRetry(HttpClient& client, const QString& url, int attempts, QString* failure = nullptr);

// The proxy of the user's session as its text stands, or empty text. Never fails.
QString readSystemProxy();

// The page library injected into pages: <workingDir>/libs/jqlite if it exists, else
// <workingDir>/jqlite, read afresh, its lines joined with nothing between them.
// Throws IoError when the file cannot be read.
QString loadPageScript(const QString& workingDir);
QString loadPageScript(); // in the current working folder
// The page library file at `path`, read the same way.
QString readPageScript(const QString& path);

// Base64 of the text's UTF-8 bytes with CR LF after every 76 output characters (also at the very
// end when the length is a multiple of 76). Stored records depend on this exact layout.
QString toBase64Text(const QString& text);
// Skips everything outside the base64 alphabet and "=", decodes the rest, reads it as UTF-8.
QString fromBase64Text(const QString& base64);

// Trims spaces and control characters (everything up to U+0020) at both ends, nothing else.
QString trimControls(const QString& text);

// The text without any apostrophe.
QString stripQuotes(const QString& text);

// Creates the folder (one level). True only when it was created here.
bool ensureFolder(const QString& path);

// The edition of this build, `corvid` or `wrenfold` (CMake's CORVID_EDITION; defined in buildSettings.cpp).
QString editionId();

// Branding texts, kept as base64 of their GBK bytes.
QString productTitle();
QString vendorWebAddress(); // without a scheme
QString vendorNameLine();
QString vendorContactLine();

} // namespace MyFunction
