/*
 * Shared libcurl setup: a process-wide global init that std::call_once runs only once, even when
 * first callers race, and the TLS options applied to each easy handle, with a CA file only when
 * one is given.
 */
#include "core/net/curlSetup.h"

#include <mutex>

namespace curlSetup {

void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void verifiedTls(CURL* easy, const QByteArray& caFile)
{
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
}

} // namespace curlSetup
