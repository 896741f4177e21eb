/*
 * Gives a client the program's fixed request headers and user agent, and runs GETs with immediate
 * retries. A success becomes UTF-8 text and makes its address the Referer of the client's next
 * request.
 */
#include "core/net/httpProfile.h"

#include "core/net/HttpClient.h"

namespace httpProfile {

void applyStandardProfile(HttpClient& client)
{
    client.setHeader("Accept",
                     "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, */*");
    client.setHeader("Accept-Language", "zh-cn");
    client.setHeader("Content-Type", "application/x-www-form-urlencoded");
    client.setUserAgent("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 1.1.4322)");
}

QString httpGetRetry(HttpClient& client, const QString& url, int attempts, QString* failure)
{
    for (;;) {
        // A fresh body on each attempt, so bytes from a failed attempt are never kept.
        QByteArray body;
        const HttpResult result = client.get(url, body);
        if (result.ok()) {
            client.setReferer(url);
            return QString::fromUtf8(body);
        }
        // Checked after each try, so attempts of 0 or less still makes one try, and 3 makes
        // exactly three.
        if (--attempts <= 0) {
            if (failure)
                *failure = result.errorText;
            return {};
        }
    }
}

} // namespace httpProfile
