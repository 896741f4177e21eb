/*
 * Tests mapService's check of whether an address is a map search: isSearchAddress, in its string
 * and QUrl forms, compares the address with match texts. The match texts are built in, or are read
 * by searchMatchTexts from the comma-separated CORVID_SEARCH_MATCH variable. The SearchMatch guard
 * sets or unsets that variable for one scope and restores the previous value, so each test sees a
 * known setup. The cases show that a match needs an http or https scheme, the exact host, the port
 * when the text names one, and a path that starts with the text's path. Text found only in the
 * query, fragment, user name or another host's path never matches.
 */
#include "core/collect/mapService.h"

#include "support/qtPrinters.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Sets CORVID_SEARCH_MATCH for one scope (unset: the built-in match texts).
class SearchMatch
{
public:
    // The old value is saved before any change. qgetenv gives a null array when the variable is
    // unset, which lets the destructor tell "unset" apart from "set to empty".
    explicit SearchMatch(const QByteArray& value) : m_saved(qgetenv("CORVID_SEARCH_MATCH"))
    {
        // A null value means unset; an empty but non-null value would set the variable to an empty
        // string.
        if (value.isNull())
            qunsetenv("CORVID_SEARCH_MATCH");
        else
            qputenv("CORVID_SEARCH_MATCH", value);
    }
    ~SearchMatch()
    {
        if (m_saved.isNull())
            qunsetenv("CORVID_SEARCH_MATCH");
        else
            qputenv("CORVID_SEARCH_MATCH", m_saved);
    }

private:
    QByteArray m_saved;
};

// what labels the failure, url is the address tried and search is the expected answer.
struct Case
{
    const char* what;
    const char* url;
    bool search;
};

TEST(MapService, BuiltInMatchTextsTakeOnlyTheServicesSearches)
{
    // A null array unsets the variable, so the built-in match texts apply.
    const SearchMatch unset{QByteArray()};
    // The host is compared case-insensitively and the default port is accepted when written out as
    // :443. The path is compared with its case intact, and sub-domains on either side of the host
    // are rejected.
    const Case cases[] = {
        {"the service's search", "https://www.google.com/search?tbm=map&q=bakery&start=20", true},
        {"the other built-in host", "https://www.google.com.hk/search?tbm=map&authuser=0", true},
        {"host in capitals", "https://WWW.Google.COM/search?tbm=map", true},
        {"default port written out", "https://www.google.com:443/search?tbm=map", true},
        {"match text only in the query", "https://company.example/x?www.google.com/search", false},
        {"match text in the query of a path that fits", "https://company.example/search?www.google.com/search", false},
        {"match text in the path of another host", "https://company.example/www.google.com/search?q=1", false},
        {"match text in the fragment", "https://company.example/#www.google.com/search", false},
        {"a sub-domain of the host", "https://maps.www.google.com/search?tbm=map", false},
        {"the host as a sub-domain of another", "https://www.google.com.evil.example/search?tbm=map", false},
        {"the host as user name", "https://www.google.com@evil.example/search?tbm=map", false},
        {"another path on the host", "https://www.google.com/maps/preview/place?q=1", false},
        {"path in other capitals", "https://www.google.com/Search?tbm=map", false},
        {"not a web address", "ftp://www.google.com/search", false},
        {"no address at all", "", false},
    };
    for (const Case& c : cases) {
        // Both overloads get every address, so the string and QUrl paths must agree.
        EXPECT_EQ(mapService::isSearchAddress(QString::fromLatin1(c.url)), c.search) << c.what << ": " << c.url;
        EXPECT_EQ(mapService::isSearchAddress(QUrl(QString::fromLatin1(c.url))), c.search) << c.what;
    }
}

TEST(MapService, ConfiguredMatchTextsWithPortsAndSpaces)
{
    // Spaces around entries are trimmed, and the empty entries left by the trailing commas are
    // dropped, as the three-item expected list shows.
    const SearchMatch configured{"127.0.0.1:8080/search, [::1]:9000/s ,shop.example/api/find,,"};
    EXPECT_EQ(mapService::searchMatchTexts(),
              QStringList({QStringLiteral("127.0.0.1:8080/search"), QStringLiteral("[::1]:9000/s"),
                           QStringLiteral("shop.example/api/find")}));
    const Case cases[] = {
        {"simulator search", "http://127.0.0.1:8080/search?tbm=map&q=tea&start=0", true},
        {"another port", "http://127.0.0.1:8081/search?tbm=map", false},
        {"no port: the scheme's", "http://127.0.0.1/search?tbm=map", false},
        {"injected by a page on the simulator", "http://127.0.0.1:8080/x?127.0.0.1:8080/search", false},
        {"IPv6 host and port", "http://[::1]:9000/search?q=1", true},
        {"a text without port takes any port", "https://shop.example:8443/api/find?q=1", true},
        {"default port, longer path", "http://shop.example/api/finder", true},
        {"path prefix not reached", "http://shop.example/api/fin", false},
        {"built-in texts replaced", "https://www.google.com/search?tbm=map", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapService::isSearchAddress(QString::fromLatin1(c.url)), c.search) << c.what << ": " << c.url;
}

} // namespace
