#pragma once

// What every libcurl transfer of the program shares: the library set up once per process, and TLS as the program
// requires it (1.2 or later, the peer's certificate and name verified).
#include <QByteArray>

#include <curl/curl.h>

namespace curlSetup {

// curl_global_init, once per process, before the first handle is made.
void initOnce();

// TLS 1.2 or later with the certificate and host name verified; `caFile` (when not empty) replaces the system's
// certificate authorities (libcurl keeps its own copy of the text).
void verifiedTls(CURL* easy, const QByteArray& caFile);

} // namespace curlSetup
