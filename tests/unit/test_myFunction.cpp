/*
 * Tests several core and platform helpers: storedText's line-broken base64 codec, MyFunction's
 * quote stripping and folder creation, GBK decoding, loading the jqlite page script, reading the
 * session proxy, and httpProfile's retrying GET. Fixtures keep shared state apart. PageScript
 * writes into a temporary folder. SessionProxy saves and restores the proxy variables and PATH,
 * and points PATH at a folder holding a generated gsettings script. GetRetry runs a local
 * TestServer whose handlers, on the server's own threads, count GETs and record Referer headers
 * under a mutex.
 */
#include "core/net/HttpClient.h"
#include "core/base/MyFunction.h"
#include "core/net/httpProfile.h"
#include "core/store/storedText.h"
#include "core/collect/pageLibrary.h"
#include "core/base/appSettings.h"
#include "platform/gbkText.h"
#include "platform/systemProxy.h"

#include "support/TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// ---- base64 text codec ------------------------------------------------------------------

TEST(Base64Text, LayoutBreaksLinesAfterEvery76Characters)
{
    struct Case
    {
        QString text;
        QString expected; // line layout: 'x' stands for any base64 character
    };
    const QString crlf = QStringLiteral("\r\n");
    // One full line: 57 input bytes encode to exactly 76 base64 characters.
    const QString line = QString(76, QLatin1Char('x'));
    // Three bytes give four characters. So 54 bytes give 72 characters with no break, and 58 bytes
    // give a full line, CRLF, then xx== for the last byte. A shorter final line gets no trailing
    // break.
    const Case cases[] = {
        {QString(), QString()},
        {QString(1, QLatin1Char('a')), QStringLiteral("xx==")},
        {QString(54, QLatin1Char('a')), QString(72, QLatin1Char('x'))},
        // 55 and 56 bytes already fill 76 characters with their padding, so the break follows them too
        {QString(55, QLatin1Char('a')), QString(72, QLatin1Char('x')) + QStringLiteral("xx==") + crlf},
        {QString(56, QLatin1Char('a')), QString(72, QLatin1Char('x')) + QStringLiteral("xxx=") + crlf},
        {QString(57, QLatin1Char('a')), line + crlf},
        {QString(58, QLatin1Char('a')), line + crlf + QStringLiteral("xx==")},
        {QString(19, QChar(0x9E26)), line + crlf}, // 19 CJK characters are 57 UTF-8 bytes
        {QString(114, QLatin1Char('b')), line + crlf + line + crlf},
    };
    for (const Case& c : cases) {
        const QString encoded = storedText::toBase64Text(c.text);
        // Every base64 character becomes 'x', so only the layout, CR, LF and padding are compared.
        QString shape = encoded;
        for (QChar& ch : shape)
            if (ch != QLatin1Char('\r') && ch != QLatin1Char('\n') && ch != QLatin1Char('='))
                ch = QLatin1Char('x');
        EXPECT_EQ(shape, c.expected) << c.text.size();
        QString joined = encoded;
        joined.remove(crlf);
        // With the breaks removed, the text must be the standard base64 of the UTF-8 bytes, so the
        // layout is the only difference.
        EXPECT_EQ(joined, QString::fromLatin1(c.text.toUtf8().toBase64())) << c.text.size();
        EXPECT_EQ(storedText::fromBase64Text(encoded), c.text) << c.text.size();
    }
}

TEST(Base64Text, RoundTripsAnyText)
{
    // Covers multi-byte UTF-8, a four-byte emoji, control characters and a text long enough to
    // span many lines.
    const QString texts[] = {
        QStringLiteral("Joe's Diner"),
        QStringLiteral("北京市朝阳区建国路 88 号"),
        QStringLiteral("emoji \U0001F600 and tabs\tand\r\nbreaks"),
        QString(1000, QChar(0x4E2D)),
    };
    for (const QString& text : texts)
        EXPECT_EQ(storedText::fromBase64Text(storedText::toBase64Text(text)), text);
}

TEST(Base64Text, DecoderSkipsStrangersAndStopsGroupsAtPadding)
{
    struct Case
    {
        QString input;
        QString expected;
    };
    // Characters outside the base64 alphabet are skipped, and '=' ends the current group. So
    // QQ==QQ== decodes as two groups, giving "AA". A trailing group of two characters still yields
    // one byte, and a single leftover character yields nothing.
    const Case cases[] = {
        {QStringLiteral("SGVs\r\nbG8="), QStringLiteral("Hello")},
        {QStringLiteral(" S*G-V.s b\tG 8 = "), QStringLiteral("Hello")},
        {QStringLiteral("QQ==QQ=="), QStringLiteral("AA")},
        {QStringLiteral("QUI=QQ"), QStringLiteral("ABA")},
        {QStringLiteral("QQ"), QStringLiteral("A")},
        {QStringLiteral("Q"), QString()},
        {QStringLiteral("===="), QString()},
        {QStringLiteral("5Lit5paH"), QStringLiteral("中文")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storedText::fromBase64Text(c.input), c.expected) << c.input.toStdString();
}

// ---- small helpers ----------------------------------------------------------------------

TEST(SmallHelpers, StripQuotesRemovesApostrophesOnly)
{
    struct Case
    {
        QString input;
        QString expected;
    };
    // Only the ASCII apostrophe is removed; double quotes, curly quotes and backticks are kept.
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("O'Neil's Pub"), QStringLiteral("ONeils Pub")},
        {QStringLiteral("''"), QString()},
        {QStringLiteral("say \"hi\" \u2019curly\u2019 `tick`"), QStringLiteral("say \"hi\" \u2019curly\u2019 `tick`")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MyFunction::stripQuotes(c.input), c.expected) << c.input.toStdString();
}

TEST(SmallHelpers, EnsureFolderCreatesOneLevelOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    // True only when the folder is newly made. An existing folder, a missing parent, an existing
    // file or an empty path all give false.
    EXPECT_TRUE(MyFunction::ensureFolder(fresh));
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    EXPECT_FALSE(MyFunction::ensureFolder(fresh)); // already there

    const QString deep = dir.filePath(QStringLiteral("missing/child"));
    EXPECT_FALSE(MyFunction::ensureFolder(deep));
    // The missing parent is not created along the way.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));

    const QString file = dir.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(MyFunction::ensureFolder(file));
    EXPECT_FALSE(MyFunction::ensureFolder(QString()));
}

TEST(SmallHelpers, GbkBytesAreReadAsGbkNotUtf8)
{
    EXPECT_EQ(platform::decodeGbk(QByteArray("\xD6\xD0\xCE\xC4")), QStringLiteral("中文"));
    EXPECT_EQ(platform::decodeGbk(QByteArray("plain ascii")), QStringLiteral("plain ascii"));
    EXPECT_EQ(platform::decodeGbk(QByteArray()), QString());
}

// ---- page library -----------------------------------------------------------------------

class PageScript : public ::testing::Test
{
protected:
    // Parent folders are made first so that paths like libs/jqlite can be written in a fresh
    // folder. An ASSERT here only returns from this helper.
    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QTemporaryDir dir;
};

TEST_F(PageScript, PrefersLibsFolderAndJoinsLinesWithNothing)
{
    // Both files exist, so this checks that the libs copy wins and that its LF and CRLF breaks are
    // removed with nothing put in their place.
    write(QStringLiteral("libs/jqlite"), "a\nb\r\nc");
    write(QStringLiteral("jqlite"), "fallback");
    EXPECT_EQ(loadPageScript(dir.path()), QStringLiteral("abc"));

    // Rewriting the file changes the result, so the script is read again on each call.
    write(QStringLiteral("libs/jqlite"), "var s='中';\r\nvar t=1;\n");
    EXPECT_EQ(loadPageScript(dir.path()), QStringLiteral("var s='中';var t=1;")); // read afresh

    QFile::remove(dir.filePath(QStringLiteral("libs/jqlite")));
    // Once the libs copy is gone, the top-level jqlite is used.
    EXPECT_EQ(loadPageScript(dir.path()), QStringLiteral("fallback"));
}

TEST_F(PageScript, MissingLibraryRaisesAnIoError)
{
    // Neither location holds the file yet.
    EXPECT_THROW(loadPageScript(dir.path()), IoError);
    // A folder where the file should be cannot be read either.
    QDir(dir.path()).mkpath(QStringLiteral("jqlite"));
    try {
        loadPageScript(dir.path());
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        // The error text must name the file it looked for.
        EXPECT_NE(std::string(e.what()).find("jqlite"), std::string::npos);
    }
}

TEST_F(PageScript, WithoutArgumentReadsTheCurrentFolder)
{
    write(QStringLiteral("libs/jqlite"), "x\ny");
    const QString before = QDir::currentPath();
    // The process-wide current folder is restored before the comparison, so a failing check cannot
    // leave it changed.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QString script;
    EXPECT_NO_THROW(script = loadPageScript());
    QDir::setCurrent(before);
    EXPECT_EQ(script, QStringLiteral("xy"));
}

// ---- session proxy ----------------------------------------------------------------------

// Sets the proxy variables and PATH for one test and puts them back afterwards. PATH leads to a
// folder with a stand-in gsettings program (a real script run as a real process).
class SessionProxy : public ::testing::Test
{
protected:
    // PATH is saved and restored with the proxy variables but is skipped by clearProxyVariables.
    static constexpr const char* names[] = {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY",
                                            "all_proxy",   "ALL_PROXY",  "PATH"};

    // Saved values follow the order of names; null means the variable was unset, and TearDown
    // restores it as unset. PATH points only at the temporary folder, so the only gsettings found
    // is one written there.
    void SetUp() override
    {
        for (const char* name : names)
            saved.push_back(qgetenv(name));
        clearProxyVariables();
        qputenv("PATH", QFile::encodeName(dir.path()));
    }
    void TearDown() override
    {
        for (size_t i = 0; i < std::size(names); ++i) {
            if (saved[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved[i]);
        }
    }
    void clearProxyVariables()
    {
        for (const char* name : names)
            if (std::string(name) != "PATH")
                qunsetenv(name);
    }
    // A gsettings that answers the given mode, host and port for both the http and https schemas.
    void fakeGsettings(const QString& mode, const QString& httpsHost, const QString& httpHost, int port)
    {
        QFile script(dir.filePath(QStringLiteral("gsettings")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script switches on its second and third arguments, the schema and the key. The mode
        // and host keys echo quoted values, any port key echoes the bare number, and anything else
        // exits with 1.
        const QString text = QStringLiteral("#!/bin/sh\n"
                                            "case \"$2 $3\" in\n"
                                            "  'org.gnome.system.proxy mode') echo \"'%1'\" ;;\n"
                                            "  'org.gnome.system.proxy.https host') echo \"'%2'\" ;;\n"
                                            "  'org.gnome.system.proxy.http host') echo \"'%3'\" ;;\n"
                                            "  *port) echo %4 ;;\n"
                                            "  *) exit 1 ;;\n"
                                            "esac\n")
                                 .arg(mode, httpsHost, httpHost)
                                 .arg(port);
        script.write(text.toUtf8());
        script.close();
        // Owner execute permission lets the script run as a process.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir dir;
    std::vector<QByteArray> saved;
};

TEST_F(SessionProxy, FirstNonEmptyVariableWinsAsItStands)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> variables;
        QString expected;
    };
    // The cases show the lookup order: https_proxy before http_proxy, and HTTPS_PROXY before
    // all_proxy. A blank value is skipped, a value is returned as it stands, and HTTP_PROXY alone
    // is not read.
    const Case cases[] = {
        {{}, QString()},
        {{{"http_proxy", "10.0.0.1:3128"}}, QStringLiteral("10.0.0.1:3128")},
        {{{"http_proxy", "plain:1"}, {"https_proxy", "secure:2"}}, QStringLiteral("secure:2")},
        {{{"HTTPS_PROXY", "upper:3"}, {"all_proxy", "all:4"}}, QStringLiteral("upper:3")},
        {{{"https_proxy", "   "}, {"ALL_PROXY", "socks5://all:1080"}}, QStringLiteral("socks5://all:1080")},
        {{{"http_proxy", "http://user:pw@proxy.lan:8080/"}}, QStringLiteral("http://user:pw@proxy.lan:8080/")},
        {{{"HTTP_PROXY", "ignored:9"}}, QString()},
    };
    for (const Case& c : cases) {
        // The previous case's variables are cleared so each case sees only its own.
        clearProxyVariables();
        for (const auto& [name, value] : c.variables)
            qputenv(name, value);
        EXPECT_EQ(readSystemProxy(), c.expected) << c.expected.toStdString();
    }
}

TEST_F(SessionProxy, GnomeManualSettingWhenNoVariableIsSet)
{
    struct Case
    {
        QString mode, httpsHost, httpHost;
        int port;
        QString expected;
    };
    // Only mode manual gives a proxy. The https host is preferred over the http host, and port 0
    // leaves the port off, as with noport.lan.
    const Case cases[] = {
        {QStringLiteral("manual"), QStringLiteral("secure.lan"), QStringLiteral("plain.lan"), 3128,
         QStringLiteral("secure.lan:3128")},
        {QStringLiteral("manual"), QString(), QStringLiteral("plain.lan"), 8080, QStringLiteral("plain.lan:8080")},
        {QStringLiteral("manual"), QStringLiteral("noport.lan"), QString(), 0, QStringLiteral("noport.lan")},
        {QStringLiteral("none"), QStringLiteral("secure.lan"), QString(), 3128, QString()},
        {QStringLiteral("auto"), QStringLiteral("secure.lan"), QString(), 3128, QString()},
        {QStringLiteral("manual"), QString(), QString(), 3128, QString()},
    };
    for (const Case& c : cases) {
        fakeGsettings(c.mode, c.httpsHost, c.httpHost, c.port);
        EXPECT_EQ(readSystemProxy(), c.expected) << c.mode.toStdString() << c.port;
    }
    // A variable outranks the desktop setting.
    qputenv("http_proxy", "env:1");
    EXPECT_EQ(readSystemProxy(), QStringLiteral("env:1"));
}

TEST_F(SessionProxy, NoDesktopSettingsProgramMeansNoProxy)
{
    // PATH holds only the empty temporary folder, so no gsettings is found and no variable is set.
    EXPECT_EQ(readSystemProxy(), QString());
}

// ---- httpGetRetry -----------------------------------------------------------------------

// Counts the GETs of every path; /fail-first fails its first GET only.
class GetRetry : public ::testing::Test
{
protected:
    // Handlers run on server threads, so each one goes through note, which takes the mutex.
    void SetUp() override
    {
        auto& s = server.server();
        s.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content("first try", "text/plain");
        });
        s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // 2.5 seconds is longer than the 1000 ms read timeout set by prepare, so every attempt
            // times out.
            std::this_thread::sleep_for(2500ms);
            res.set_content("too late", "text/plain");
        });
        s.Get("/fail-first", [this](const httplib::Request& req, httplib::Response& res) {
            // note returns the running total of all GETs, so only the test's first GET overall
            // gets the 503. The test using this path makes it its first request.
            if (note(req) == 1) {
                res.status = 503;
                res.set_content("busy", "text/plain");
            } else {
                res.set_content("second reply", "text/plain");
            }
        });
        s.Get("/gbk-declared", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // The body's bytes are UTF-8 although the header declares gbk.
            res.set_content("客户名单 ü", "text/html; charset=gbk");
        });
        server.start();
    }

    // Records the Referer, which is empty when absent, and returns the new total.
    int note(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock(mutex);
        referers.push_back(req.get_header_value("Referer"));
        return ++gets;
    }
    int getCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return gets;
    }

    static void prepare(HttpClient& client)
    {
        httpProfile::applyStandardProfile(client);
        client.setReadTimeout(1000);
    }

    TestServer server;
    std::mutex mutex;
    int gets = 0;
    std::vector<std::string> referers;
};

TEST_F(GetRetry, EveryAttemptFailsGivesEmptyTextAfterExactlyThatManyGets)
{
    struct Case
    {
        const char* path;
        int attempts;
    };
    const Case cases[] = {{"/missing", 2}, {"/slow", 2}, {"/missing", 1}, {"/missing", 3}};
    for (const Case& c : cases) {
        // The count restarts for each case so that case's GET total is compared on its own.
        gets = 0;
        HttpClient client;
        prepare(client);
        EXPECT_EQ(httpProfile::httpGetRetry(client, server.url(QLatin1String(c.path)), c.attempts), QString()) << c.path;
        EXPECT_EQ(getCount(), c.attempts) << c.path;
        EXPECT_EQ(client.requestCount(), c.attempts) << c.path;
        // A fetch where every attempt fails never sets the Referer.
        EXPECT_TRUE(client.referer().isEmpty()) << c.path;
    }
}

TEST_F(GetRetry, RefusedConnectionIsTriedTwiceWithoutPause)
{
    // The server is started only to get a free address, then stopped, so connecting is refused.
    TestServer gone;
    gone.start();
    const QString url = gone.url(QStringLiteral("/x"));
    gone.stop();
    HttpClient client;
    prepare(client);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(httpProfile::httpGetRetry(client, url, 2), QString());
    EXPECT_EQ(client.requestCount(), 2);
    // Both attempts finishing within one second shows there is no pause after a refused
    // connection.
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(GetRetry, SecondReplyWhenOnlyTheFirstFails)
{
    HttpClient client;
    prepare(client);
    EXPECT_EQ(httpProfile::httpGetRetry(client, server.url(QStringLiteral("/fail-first")), 2),
              QStringLiteral("second reply"));
    EXPECT_EQ(getCount(), 2);
}

TEST_F(GetRetry, RefererIsSetAfterASuccessForLaterRequests)
{
    HttpClient client;
    prepare(client);
    const QString first = server.url(QStringLiteral("/ok"));
    EXPECT_EQ(httpProfile::httpGetRetry(client, first, 2), QStringLiteral("first try"));
    EXPECT_EQ(client.referer(), first);
    EXPECT_EQ(httpProfile::httpGetRetry(client, server.url(QStringLiteral("/missing")), 1), QString());
    EXPECT_EQ(client.referer(), first); // a failure leaves it
    std::lock_guard<std::mutex> lock(mutex);
    // Two GETs were made: the first carried no Referer, and the second carried the first
    // successful address.
    ASSERT_EQ(referers.size(), 2u);
    EXPECT_EQ(referers[0], "");
    EXPECT_EQ(referers[1], first.toStdString());
}

TEST_F(GetRetry, BodyIsUtf8WhateverTheReplyDeclares)
{
    HttpClient client;
    prepare(client);
    // The text is decoded as UTF-8 whatever charset the reply declares.
    EXPECT_EQ(httpProfile::httpGetRetry(client, server.url(QStringLiteral("/gbk-declared")), 2),
              QStringLiteral("客户名单 ü"));
}

TEST_F(GetRetry, StandardProfileHeadersArrive)
{
    httplib::Request seen;
    // Registered after the server has started. The handler copies the request under the mutex
    // because it runs on a server thread.
    server.server().Get("/profile", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        seen = req;
        res.set_content("ok", "text/plain");
    });
    HttpClient client;
    prepare(client);
    ASSERT_EQ(httpProfile::httpGetRetry(client, server.url(QStringLiteral("/profile")), 1), QStringLiteral("ok"));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.get_header_value("Accept"),
              "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, */*");
    EXPECT_EQ(seen.get_header_value("Accept-Language"), "zh-cn");
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.get_header_value("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 1.1.4322)");
    EXPECT_EQ(seen.version, "HTTP/1.1");
}

// Without the test certificate as its CA file, the client fails the TLS handshake on both attempts
// and returns empty text without throwing. With setCaFile, the same address succeeds.
TEST(GetRetryTls, HttpsWorksWithTrustAndFailsQuietlyWithout)
{
    TestServer server(TestServer::Scheme::Https);
    server.server().Get(
        "/s", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "text/plain"); });
    server.start();
    HttpClient untrusting;
    httpProfile::applyStandardProfile(untrusting);
    EXPECT_EQ(httpProfile::httpGetRetry(untrusting, server.url(QStringLiteral("/s")), 2), QString());
    EXPECT_EQ(untrusting.requestCount(), 2);
    HttpClient trusting;
    httpProfile::applyStandardProfile(trusting);
    trusting.setCaFile(server.certificateFile());
    EXPECT_EQ(httpProfile::httpGetRetry(trusting, server.url(QStringLiteral("/s")), 2), QStringLiteral("over tls"));
}

} // namespace
