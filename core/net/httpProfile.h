#pragma once

#include <QString>

class HttpClient;

// What the program's own HTTP requests carry and how they are retried.
namespace httpProfile {

// The request profile every HTTP request of the program's own carries: the old browser-like
// headers that the services it talks to expect, HTTP/1.1, and TLS 1.2+ with verification (the
// client does that by itself). Per-use settings (time-out, redirects, proxy) come on top.
void applyStandardProfile(HttpClient& client);

// GETs the address with the prepared client at most `attempts` times (at least 1), one right after
// the other, until one succeeds. Answers the body read as UTF-8 whatever the reply declares, and
// then sets the client's Referer to the address; answers empty text when every attempt failed, and then
// tells `failure` (when given) why the last attempt failed.
QString httpGetRetry(HttpClient& client, const QString& url, int attempts, QString* failure = nullptr);

} // namespace httpProfile
