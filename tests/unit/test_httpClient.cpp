/*
 * Exercises HttpClient against a local TestServer built on cpp-httplib and a hand-made socket
 * listener. It covers success by status, the scheme limit, request headers, redirects, timeouts,
 * aborting, body caps, ranges, HEAD, sinks, proxy choice and certificate checks. The
 * HttpClientTest fixture registers its routes in SetUp and then starts the server, once per test.
 * Each test builds fresh HttpClient objects, calls get or head, and compares the HttpResult fields
 * (ok(), status, curlCode, aborted, errorText) with what reached the body or sink. Tests that
 * might hang arm an abort flag from a watchdog thread and then check that the watchdog never had
 * to fire.
 */
#include "core/net/HttpClient.h"

#include "support/TestServer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A server with the replies the client tests need.
class HttpClientTest : public ::testing::Test
{
protected:
    // Routes must be registered before server.start().
    void SetUp() override
    {
        auto& s = server.server();
        s.Get("/hello",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("hello body", "text/plain"); });
        s.Get("/digits",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("0123456789", "text/plain"); });
        // Uses the number from the path as the status, e.g. /status/404 answers 404 with the body
        // "error page".
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("error page", "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // 2500 ms is longer than the 1000 ms read timeout and the 300 ms abort used by the
            // tests below.
            std::this_thread::sleep_for(2500ms);
            res.set_content("late", "text/plain");
        });
        s.Get("/chunked-digits", [](const httplib::Request&, httplib::Response& res) {
            // Sends the ten digits in two chunked writes with no Content-Length, so a cap must be
            // enforced while the body streams in.
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                sink.write("01234", 5);
                sink.write("56789", 5);
                sink.done();
                return true;
            });
        });
        // Replies that never end, as fast as the client reads: chunked, and without any length.
        const auto endless = [](size_t, httplib::DataSink& sink) {
            // One 64 KiB block, built once and shared by both endless routes. Returning write's
            // result stops the provider once writing fails.
            static const std::string block(64 * 1024, 'x');
            return sink.write(block.data(), block.size());
        };
        s.Get("/endless", [endless](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", endless);
        });
        s.Get("/endless-unannounced", [endless](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider("text/plain", endless);
        });
        // Copies the whole request under the mutex, because handlers run on server threads while
        // the test reads the copy through lastRequest.
        s.Get("/echo-headers", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            seen = req;
            res.set_content("ok", "text/plain");
        });
        server.start();
    }

    // Returns a copy taken under the lock, so the test never reads seen while a handler writes it.
    httplib::Request lastRequest()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    TestServer server;
    std::mutex mutex;
    httplib::Request seen;
};

TEST_F(HttpClientTest, StatusDecidesSuccessAndErrorPagesReachNoSink)
{
    struct Case
    {
        const char* path;
        bool ok;
        long status;
        QByteArray body;
    };
    // Statuses below 400 count as success and fill the body, even 399 with its error page. 400 and
    // above fail, leave the body empty and set errorText.
    const Case cases[] = {
        {"/hello", true, 200, "hello body"}, {"/status/204", true, 204, ""},  {"/status/399", true, 399, "error page"},
        {"/status/400", false, 400, ""},     {"/status/404", false, 404, ""}, {"/status/500", false, 500, ""},
    };
    for (const Case& c : cases) {
        HttpClient client;
        QByteArray body;
        const HttpResult result = client.get(server.url(QLatin1String(c.path)), body);
        EXPECT_EQ(result.ok(), c.ok) << c.path;
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_EQ(body, c.body) << c.path;
        // errorText is empty exactly when the request succeeded.
        EXPECT_EQ(result.errorText.isEmpty(), c.ok) << c.path;
    }
}

TEST_F(HttpClientTest, OnlyNetworkSchemesAreFetched)
{
    QTemporaryDir dir;
    QFile local(dir.filePath(QStringLiteral("local.txt")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("local secret");
    local.close();
    HttpClient client;
    QByteArray body;
    // A file URL to an existing local file must fail and deliver none of its bytes.
    EXPECT_FALSE(client.get(QUrl::fromLocalFile(local.fileName()).toString(), body).ok());
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(HttpClientTest, SendsItsHeadersRefererAndHttp11)
{
    HttpClient client;
    client.setUserAgent("Agent/1.0");
    client.setHeader("Accept-Language", "zh-cn");
    client.setHeader("X-Removed", "soon");
    // Setting a header to an empty value removes it, as the has_header check below confirms.
    client.setHeader("X-Removed", "");
    client.setReferer(QStringLiteral("http://origin.example/page"));
    QByteArray body;
    ASSERT_TRUE(client.get(server.url(QStringLiteral("/echo-headers")), body).ok());
    const httplib::Request req = lastRequest();
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.get_header_value("User-Agent"), "Agent/1.0");
    EXPECT_EQ(req.get_header_value("Accept-Language"), "zh-cn");
    EXPECT_EQ(req.get_header_value("Referer"), "http://origin.example/page");
    EXPECT_FALSE(req.has_header("X-Removed"));
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked)
{
    HttpClient client;
    QByteArray body;
    HttpResult result = client.get(server.url(QStringLiteral("/moved")), body);
    // Without setFollowRedirects, the 302 itself is the result and the target's body is not
    // fetched.
    EXPECT_EQ(result.status, 302);
    EXPECT_NE(body, "hello body");

    client.setFollowRedirects(true);
    body.clear();
    result = client.get(server.url(QStringLiteral("/moved")), body);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(body, "hello body");
}

TEST_F(HttpClientTest, ReadTimeoutEndsASilentReply)
{
    HttpClient client;
    // With 1000 ms allowed without data, the 2500 ms /slow reply must be cut off. The 2400 ms
    // bound below shows the client did not wait for it.
    client.setReadTimeout(1000);
    QByteArray body;
    QElapsedTimer clock;
    clock.start();
    const HttpResult result = client.get(server.url(QStringLiteral("/slow")), body);
    EXPECT_FALSE(result.ok());
    // status 0 means no response status was received.
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(clock.elapsed(), 2400);
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(HttpClientTest, AbortFlagAndProgressHandlerStopATransfer)
{
    // Both stop mechanisms are checked: an atomic flag the client reads, and a progress handler
    // whose false return stops the transfer.
    for (const bool useFlag : {true, false}) {
        HttpClient client;
        std::atomic<bool> abort{false};
        if (useFlag)
            client.setAbortFlag(&abort);
        else
            client.setProgressHandler([&abort](qint64, qint64) { return !abort.load(); });
        // Raises the flag after 300 ms, well within the 2500 ms the server sleeps.
        std::thread trigger([&abort] {
            std::this_thread::sleep_for(300ms);
            abort = true;
        });
        QByteArray body;
        QElapsedTimer clock;
        clock.start();
        const HttpResult result = client.get(server.url(QStringLiteral("/slow")), body);
        trigger.join();
        EXPECT_FALSE(result.ok()) << useFlag;
        // aborted separates a stop asked for by the caller from a network failure.
        EXPECT_TRUE(result.aborted) << useFlag;
        EXPECT_LT(clock.elapsed(), 2000) << useFlag;
    }
}

TEST_F(HttpClientTest, BodyCapEndsAnyLongerReply)
{
    struct Case
    {
        const char* path;
        qint64 cap;
        bool ok;
    };
    // A cap equal to the 10-byte body passes, and a cap one below it fails, for both fixed-length
    // and chunked replies. A cap of 0 means no limit. The endless replies must end at 1 MiB.
    const Case cases[] = {
        {"/digits", 10, true},
        {"/digits", 9, false},
        {"/digits", 0, true},
        {"/chunked-digits", 10, true},
        {"/chunked-digits", 9, false},
        {"/endless", 1 << 20, false},
        {"/endless-unannounced", 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
        HttpClient client;
        client.setMaxBodySize(c.cap);
        qint64 received = 0;
        const HttpClient::Sink count = [&received](const char*, qsizetype size) {
            received += size;
            return true;
        };
        // The abort flag only bounds a client that ignores its cap.
        std::atomic<bool> giveUp{false};
        client.setAbortFlag(&giveUp);
        // Polls every 50 ms for up to 200 rounds, about 10 s, then raises giveUp so a client that
        // ignores its cap still returns.
        std::thread watchdog([&giveUp] {
            for (int i = 0; i < 200 && !giveUp; ++i)
                std::this_thread::sleep_for(50ms);
            giveUp = true;
        });
        const HttpResult result = client.get(server.url(QLatin1String(c.path)), count);
        // exchange(true) both reads whether the watchdog fired and tells it to stop early.
        const bool gaveUp = giveUp.exchange(true);
        watchdog.join();
        EXPECT_FALSE(gaveUp);
        EXPECT_EQ(result.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(received, 10);
        } else {
            // An exceeded cap is reported as CURLE_FILESIZE_EXCEEDED, not as an abort, and
            // errorText names the cap value.
            EXPECT_EQ(result.curlCode, CURLE_FILESIZE_EXCEEDED);
            EXPECT_FALSE(result.aborted);
            EXPECT_TRUE(result.errorText.contains(QString::number(c.cap))) << result.errorText.toStdString();
            // No byte beyond the cap reaches the sink.
            EXPECT_LE(received, c.cap);
        }
    }
}

// The accept queue of a listener that never accepts, filled up: further connection attempts go unanswered.
class UnansweredListener
{
public:
    // Binds to a kernel-chosen loopback port and listens with a backlog of 0. It reads the port
    // back with getsockname, then opens four connections that nobody accepts.
    UnansweredListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // If any step fails, m_port stays 0, which the test rejects with ASSERT_NE.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, so each connect returns at once even while its connection stays
            // pending.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
        // Gives the kernel time to queue the filler connections before the client makes its own
        // attempt.
        std::this_thread::sleep_for(100ms);
    }
    ~UnansweredListener()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

TEST(HttpClientConnect, AnUnansweredConnectionEndsByDefault)
{
    UnansweredListener listener;
    ASSERT_NE(listener.port(), 0);
    HttpClient client;
    // Bounds the test where the client would wait for libcurl's five minutes.
    std::atomic<bool> giveUp{false};
    client.setAbortFlag(&giveUp);
    // Up to 500 rounds of 50 ms, about 25 s, bounds the test well above the expected timeout.
    std::thread watchdog([&giveUp] {
        for (int i = 0; i < 500 && !giveUp; ++i)
            std::this_thread::sleep_for(50ms);
        giveUp = true;
    });
    QElapsedTimer clock;
    clock.start();
    QByteArray body;
    const HttpResult result = client.get(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port()), body);
    const qint64 elapsed = clock.elapsed();
    const bool gaveUp = giveUp.exchange(true);
    watchdog.join();
    EXPECT_FALSE(gaveUp) << "still connecting after " << elapsed << " ms";
    EXPECT_FALSE(result.ok());
    // The client's default connect timeout, not the watchdog, must end the attempt. The bounds
    // below allow from 500 ms under kDefaultConnectTimeoutMs to 3000 ms over it.
    EXPECT_EQ(result.curlCode, CURLE_OPERATION_TIMEDOUT);
    EXPECT_GE(elapsed, HttpClient::kDefaultConnectTimeoutMs - 500);
    EXPECT_LT(elapsed, HttpClient::kDefaultConnectTimeoutMs + 3000);
}

TEST_F(HttpClientTest, RangeAndHeadServeTheUpdater)
{
    struct Case
    {
        qint64 first;
        qint64 last;
        QByteArray body;
        long status;
    };
    // first and last form a byte range: 2..4 gives "234" with 206; 7 with last -1 is open-ended
    // and gives "789"; -1,-1 sends no range and gets the whole body with 200.
    const Case cases[] = {{2, 4, "234", 206}, {7, -1, "789", 206}, {-1, -1, "0123456789", 200}};
    for (const Case& c : cases) {
        HttpClient client;
        client.setRange(c.first, c.last);
        QByteArray body;
        const HttpResult result = client.get(server.url(QStringLiteral("/digits")), body);
        EXPECT_TRUE(result.ok()) << c.first;
        EXPECT_EQ(result.status, c.status) << c.first;
        EXPECT_EQ(body, c.body) << c.first;
    }

    HttpClient client;
    // head fills contentLength and the raw header lines. The lines are compared lowercased because
    // header name case may differ.
    const HttpResult head = client.head(server.url(QStringLiteral("/digits")));
    EXPECT_TRUE(head.ok());
    EXPECT_EQ(head.contentLength, 10);
    bool sawType = false;
    for (const QByteArray& line : head.headers)
        sawType = sawType || line.toLower().startsWith("content-type: text/plain");
    EXPECT_TRUE(sawType);
    EXPECT_FALSE(client.head(server.url(QStringLiteral("/status/404"))).ok());
}

TEST_F(HttpClientTest, FileSinkAndRefusingSink)
{
    HttpClient client;
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    // The QIODevice overload of get writes the body into the device.
    EXPECT_TRUE(client.get(server.url(QStringLiteral("/digits")), file).ok());
    EXPECT_EQ(file.data(), "0123456789");

    // A sink that returns false stops the transfer, and the result counts as aborted rather than
    // as a network error.
    const HttpClient::Sink refuse = [](const char*, qsizetype) { return false; };
    const HttpResult result = client.get(server.url(QStringLiteral("/digits")), refuse);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.aborted);
}

TEST_F(HttpClientTest, RefusedConnectionFailsWithoutStatus)
{
    TestServer gone;
    gone.start();
    const QString url = gone.url(QStringLiteral("/x"));
    // Starting and then stopping the server yields a port that was just in use and now refuses
    // connections.
    gone.stop();
    HttpClient client;
    client.setConnectTimeout(2000);
    QByteArray body;
    const HttpResult result = client.get(url, body);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.curlCode, 0);
    // No connection means no status, but curlCode and errorText still explain the failure.
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.errorText.isEmpty());
}

// A proxy that answers every request itself and remembers the request line's target.
class RecordingProxy
{
public:
    // Answers every GET path itself and records req.target, which for a proxied request holds the
    // absolute URL.
    RecordingProxy()
    {
        server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            targets.push_back(req.target);
            res.set_content("from proxy", "text/plain");
        });
        server.start();
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return targets;
    }
    TestServer server;
    std::mutex mutex;
    std::vector<std::string> targets;
};

TEST_F(HttpClientTest, ProxyIsUsedOnlyWhenHostAndPortAreSet)
{
    RecordingProxy proxy;
    HttpClient client;
    client.setProxy(QStringLiteral("127.0.0.1"), proxy.server.port());
    QByteArray body;
    // The .invalid host cannot resolve, so a successful reply can only come from the proxy.
    ASSERT_TRUE(client.get(QStringLiteral("http://shop.invalid/list?q=1"), body).ok());
    EXPECT_EQ(body, "from proxy");
    ASSERT_EQ(proxy.seen().size(), 1u);
    EXPECT_EQ(proxy.seen().front(), "http://shop.invalid/list?q=1");

    // No proxy set: neither host-without-port nor the environment's proxy variables count.
    const QByteArray saved = qgetenv("http_proxy");
    // Points http_proxy at the recording proxy, so any request that followed the environment would
    // be counted.
    qputenv("http_proxy", proxy.server.baseUrl().toUtf8());
    // Port 0 with a host, and an empty host with a real port, must both mean no proxy.
    for (const int port : {0, proxy.server.port()}) {
        HttpClient direct;
        direct.setProxy(port == 0 ? QStringLiteral("127.0.0.1") : QString(), port);
        body.clear();
        EXPECT_TRUE(direct.get(server.url(QStringLiteral("/hello")), body).ok());
        EXPECT_EQ(body, "hello body");
    }
    // Restores the caller's http_proxy, or removes it if it was unset before.
    if (saved.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    // Still one: neither direct client went through the proxy.
    EXPECT_EQ(proxy.seen().size(), 1u);
}

TEST(HttpClientTls, VerifiesCertificatesAgainstTheTrustStore)
{
    TestServer server(TestServer::Scheme::Https);
    server.server().Get(
        "/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    server.start();
    const QString url = server.url(QStringLiteral("/secure"));

    // A default client does not trust the test server's certificate, so the handshake fails and no
    // body is delivered.
    HttpClient untrusting;
    QByteArray body;
    const HttpResult refused = untrusting.get(url, body);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.curlCode, 0);
    EXPECT_TRUE(body.isEmpty());

    HttpClient trusting;
    // Naming the server's certificate file as the CA file makes the same URL succeed.
    trusting.setCaFile(server.certificateFile());
    EXPECT_TRUE(trusting.get(url, body).ok());
    EXPECT_EQ(body, "secret");
}

} // namespace
