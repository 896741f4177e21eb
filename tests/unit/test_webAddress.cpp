#include "core/base/webAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(WebAddress, OnlyWebAddressesAreOpened)
{
    struct Case
    {
        const char* text;
        const char* opened; // nullptr: not opened
    };
    const Case cases[] = {
        {"http://acme.example", "http://acme.example"},
        {"  https://acme.example/contact?x=1  ", "https://acme.example/contact?x=1"},
        {"HTTP://ACME.example/", "http://acme.example/"},
        {"www.acme.example", "http://www.acme.example"},
        {"acme.example:8080/shop", "http://acme.example:8080/shop"},
        {"127.0.0.1:8080/site/3", "http://127.0.0.1:8080/site/3"},
        {"", nullptr},
        {"   ", nullptr},
        {"file:///etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"C:\\Windows\\system32\\calc.exe", nullptr},
        {"javascript:alert(1)", nullptr},
        {"xterm", nullptr},
        {"calc.exe", "http://calc.exe"}, // a host name of that form is only ever handed to the web browser
        {"mailto:a@b.example", nullptr},
        {"ftp://files.example/x", nullptr},
        {"http://", nullptr},
        {"smb://server/share", nullptr},
    };
    for (const Case& c : cases) {
        const auto url = webAddressFromText(QString::fromUtf8(c.text));
        if (c.opened) {
            ASSERT_TRUE(url.has_value()) << c.text;
            EXPECT_EQ(url->toString(), QString::fromUtf8(c.opened)) << c.text;
            EXPECT_TRUE(url->scheme() == QLatin1String("http") || url->scheme() == QLatin1String("https"));
        } else {
            EXPECT_FALSE(url.has_value()) << c.text << " -> " << url->toString().toStdString();
        }
    }
}

} // namespace
