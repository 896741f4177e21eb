#include "core/updater/downloads.h"
#include "downloadTestKit.h"

#include "support/qtPrinters.h"
#include "support/testFiles.h"
#include "support/TestServer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <utility>

namespace {

using namespace downloadTests;

class HttpDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_server.server().Get("/file/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            m_seen.add(req);
            const auto it = m_files.find(req.matches[1].str());
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            if (m_failGetNumber > 0 && req.method == "GET" && ++m_getCount == m_failGetNumber) {
                res.status = 500;
                return;
            }
            serveRanges(req, res, it->second);
        });
        m_server.server().Get("/nolength/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            m_seen.add(req);
            const std::string body = m_files.at(req.matches[1].str());
            res.set_chunked_content_provider(
                "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size())
                        sink.write(body.data() + offset, std::min<size_t>(4000, body.size() - offset));
                    else
                        sink.done();
                    return true;
                });
        });
        m_server.server().Get("/moved/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            m_seen.add(req);
            res.set_redirect("/file/" + req.matches[1].str());
        });
        m_server.start();
    }

    void addFile(const std::string& name, const QByteArray& content) { m_files[name] = content.toStdString(); }
    QString staging(const QString& name = QStringLiteral("staged.bin")) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    TestServer m_server;
    std::map<std::string, std::string> m_files;
    Seen m_seen;
    int m_failGetNumber = 0;
    int m_getCount = 0;
    RecordedUi m_ui;
};

// The ranges go out exactly as 10240-byte pieces, the last one naming the total as its end.
TEST_F(HttpDownload, FetchesInRangesAndStagesTheExactBytes)
{
    struct Case
    {
        qsizetype size;
        qsizetype staged; // bytes already in the staging file
        QStringList ranges;
    } cases[] = {
        {100, 0, {"bytes=0-100"}},
        {10240, 0, {"bytes=0-10240"}},
        {10241, 0, {"bytes=0-10239", "bytes=10240-10241"}},
        {20480, 0, {"bytes=0-10239", "bytes=10240-20480"}},
        {25000, 0, {"bytes=0-10239", "bytes=10240-20479", "bytes=20480-25000"}},
        {25000, 12345, {"bytes=12345-22584", "bytes=22585-25000"}},
        {25000, 25000, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", staged " << c.staged);
        const QByteArray content = pattern(c.size, static_cast<quint32>(c.size));
        addFile("f.bin", content);
        const QString path = staging();
        QFile::remove(path);
        if (c.staged > 0)
            writeFile(path, content.left(c.staged));
        m_seen.requests.clear();
        UpdateDownloader d(m_ui.ui());
        bool retry = true;
        EXPECT_TRUE(d.httpDownload(m_server.url("/file/f.bin"), path, retry));
        EXPECT_FALSE(retry);
        EXPECT_EQ(readFile(path), content);
        QStringList ranges;
        for (const QString& get : m_seen.gets())
            ranges << get.section(QLatin1Char(' '), 2);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(m_seen.all().value(0), QStringLiteral("HEAD /file/f.bin "));
        EXPECT_EQ(m_ui.progressMax, c.size);
        EXPECT_EQ(m_ui.progressPos, c.size);
        EXPECT_TRUE(m_ui.questions.isEmpty()) << m_ui.hints.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(HttpDownload, FollowsRedirectsAndFetchesTheRangesFromTheFinalAddress)
{
    const QByteArray content = pattern(15000);
    addFile("r.bin", content);
    UpdateDownloader d(m_ui.ui());
    bool retry = false;
    ASSERT_TRUE(d.downloadFile(m_server.url("/moved/r.bin"), staging(), retry));
    EXPECT_EQ(readFile(staging()), content);
    EXPECT_EQ(m_seen.gets(), (QStringList{"GET /file/r.bin bytes=0-10239", "GET /file/r.bin bytes=10240-15000"}));
}

// A range that fails in the middle: the user is asked, the bytes so far stay, the next attempt continues.
TEST_F(HttpDownload, FailingRangeAsksAndTheNextAttemptContinues)
{
    const QByteArray content = pattern(30000);
    addFile("m.bin", content);
    struct Case
    {
        bool answerYes;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerYes ? "Yes" : "No");
        QFile::remove(staging());
        m_ui = RecordedUi();
        m_ui.answers = {c.answerYes};
        m_failGetNumber = 2;
        m_getCount = 0;
        UpdateDownloader d(m_ui.ui());
        bool retry = false;
        EXPECT_FALSE(d.downloadFile(m_server.url("/file/m.bin"), staging(), retry));
        EXPECT_EQ(readFile(staging()), content.left(10240));
        const QString hint = QStringLiteral("升级过程中出现如下错误：HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(m_ui.hints, QStringList{hint});
        EXPECT_EQ(m_ui.logs, QStringList{hint});
        EXPECT_EQ(m_ui.questions, QStringList{QStringLiteral("升级过程中出现如下错误：\r\rHTTP/1.1 500 Internal "
                                                             "Server Error\r\r是否继续下载？")});
        EXPECT_EQ(retry, c.answerYes);
        EXPECT_EQ(m_ui.scheduled, c.answerYes ? 1 : 0);
        EXPECT_EQ(d.abortRequested(), !c.answerYes);

        m_failGetNumber = 0;
        m_seen.requests.clear();
        d.abortFlag() = false;
        ASSERT_TRUE(d.downloadFile(m_server.url("/file/m.bin"), staging(), retry));
        EXPECT_EQ(readFile(staging()), content);
        EXPECT_EQ(m_seen.gets().value(0), QStringLiteral("GET /file/m.bin bytes=10240-20479"));
    }
}

TEST_F(HttpDownload, AbortStopsBetweenRanges)
{
    const QByteArray content = pattern(100000);
    addFile("a.bin", content);
    UpdateDownloader d(m_ui.ui());
    m_ui.onProgress = [&d](qint64 pos) {
        if (pos >= 20480)
            d.abortFlag() = true;
    };
    bool retry = false;
    EXPECT_FALSE(d.downloadFile(m_server.url("/file/a.bin"), staging(), retry));
    EXPECT_FALSE(retry);
    EXPECT_EQ(readFile(staging()), content.left(20480));
    EXPECT_EQ(m_seen.gets().size(), 2);
    EXPECT_TRUE(m_ui.questions.isEmpty());
}

// Our choice for a reply without a length: one plain GET of the whole file, never an empty or partial one.
TEST_F(HttpDownload, MissingLengthFetchesTheWholeFileInOneGet)
{
    const QByteArray content = pattern(23456);
    addFile("n.bin", content);
    writeFile(staging(), "stale part of an earlier attempt");
    UpdateDownloader d(m_ui.ui());
    bool retry = false;
    ASSERT_TRUE(d.downloadFile(m_server.url("/nolength/n.bin"), staging(), retry));
    EXPECT_EQ(readFile(staging()), content);
    EXPECT_EQ(m_seen.gets(), QStringList{"GET /nolength/n.bin "});
}

// Python's simple web server answers every GET with the whole file and status 200, ranges or not.
TEST_F(HttpDownload, ServerIgnoringRangesStillGivesTheExactFile)
{
    QTemporaryDir root;
    const QByteArray content = pattern(25000);
    writeFile(root.filePath(QStringLiteral("w.bin")), content);
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), root.path()});
    QByteArray banner;
    while (!banner.contains("port") && server.waitForReadyRead(10000))
        banner += server.readAllStandardOutput();
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromLatin1(banner));
    ASSERT_TRUE(port.hasMatch()) << banner.toStdString();
    writeFile(staging(), content.left(5000));
    UpdateDownloader d(m_ui.ui());
    bool retry = false;
    EXPECT_TRUE(d.downloadFile(QStringLiteral("http://127.0.0.1:%1/w.bin").arg(port.captured(1)), staging(), retry));
    EXPECT_EQ(readFile(staging()), content);
    server.kill();
    server.waitForFinished();
}

TEST_F(HttpDownload, NotFoundAndUnreachableGoThroughTheFailurePathWithoutCredentials)
{
    struct Case
    {
        QString url;
        QString message;
    } cases[] = {
        {m_server.url("/file/none.bin"), "HTTP/1.1 404 Not Found"},
        {QStringLiteral("http://admin:topsecret@127.0.0.1:1/file/x.bin"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        m_ui = RecordedUi();
        QFile::remove(staging());
        UpdateDownloader d(m_ui.ui());
        bool retry = false;
        EXPECT_FALSE(d.downloadFile(c.url, staging(), retry));
        ASSERT_EQ(m_ui.hints.size(), 1);
        ASSERT_EQ(m_ui.questions.size(), 1);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(m_ui.hints.first(), QStringLiteral("升级过程中出现如下错误：") + c.message);
        }
        for (const QString& shown : m_ui.hints + m_ui.logs + m_ui.questions)
            EXPECT_FALSE(shown.contains(QLatin1String("topsecret"))) << shown.toStdString();
        EXPECT_EQ(readFile(staging()), QByteArray()); // created, nothing in it
        EXPECT_TRUE(d.abortRequested());
    }
}

TEST(Downloads, UnknownSchemeIsRefusedWithItsBox)
{
    RecordedUi ui;
    UpdateDownloader d(ui.ui());
    QTemporaryDir dir;
    bool retry = true;
    EXPECT_FALSE(d.downloadFile(QStringLiteral("gopher://127.0.0.1/x"), dir.filePath(QStringLiteral("x")), retry));
    EXPECT_FALSE(retry);
    EXPECT_EQ(ui.errors, QStringList{QStringLiteral("不可识别的地址")});
    EXPECT_TRUE(ui.questions.isEmpty());
}

TEST(Downloads, HttpsIsVerifiedAndNeverRedirectedToHttp)
{
    const QByteArray content = pattern(12000);
    TestServer plain;
    plain.server().Get("/f", [&](const httplib::Request& req, httplib::Response& res) {
        serveRanges(req, res, content.toStdString());
    });
    plain.start();
    TestServer secure(TestServer::Scheme::Https);
    secure.server().Get("/f", [&](const httplib::Request& req, httplib::Response& res) {
        serveRanges(req, res, content.toStdString());
    });
    secure.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url(QStringLiteral("/f")).toStdString());
    });
    secure.start();
    QTemporaryDir dir;

    struct Case
    {
        const char* what;
        QString url;
        bool trustTestCa;
        bool ok;
    } cases[] = {
        {"trusted test certificate", secure.url(QStringLiteral("/f")), true, true},
        {"certificate not trusted", secure.url(QStringLiteral("/f")), false, false},
        {"redirect from https to http", secure.url(QStringLiteral("/down")), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedUi ui;
        UpdateDownloader d(ui.ui());
        if (c.trustTestCa)
            d.setCaFile(secure.certificateFile());
        const QString path = dir.filePath(QString::fromLatin1(c.what));
        bool retry = false;
        EXPECT_EQ(d.downloadFile(c.url, path, retry), c.ok);
        EXPECT_EQ(readFile(path), c.ok ? content : QByteArray());
        EXPECT_EQ(ui.questions.size(), c.ok ? 0 : 1);
    }
}

TEST(Downloads, ManifestFetchFailsWithAMessageAndRecovers)
{
    TestServer server;
    server.server().Get("/UpdateInfo.xml",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("<x/>", "text/xml"); });
    server.start();
    RecordedUi ui;
    UpdateDownloader d(ui.ui());
    EXPECT_EQ(d.fetchManifest(server.url(QStringLiteral("/UpdateInfo.xml"))), QByteArray("<x/>"));
    try {
        d.fetchManifest(server.url(QStringLiteral("/missing.xml")));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
    EXPECT_EQ(d.fetchManifest(server.url(QStringLiteral("/UpdateInfo.xml"))), QByteArray("<x/>"));
}

TEST(Downloads, ManifestFetchHoldsRepliesToTheManifestCap)
{
    const std::string atCap(kMaxManifestBytes, 'm');
    TestServer server;
    server.server().Get("/at-cap.xml", [&atCap](const httplib::Request&, httplib::Response& res) {
        res.set_content(atCap, "text/xml");
    });
    server.server().Get("/over-cap.xml", [&atCap](const httplib::Request&, httplib::Response& res) {
        res.set_content(atCap + "m", "text/xml");
    });
    // Endless as far as the client can tell; the server itself gives up after 64 MB, which only a client
    // without a cap ever reaches.
    std::atomic<qint64> sent{0};
    server.server().Get("/endless.xml", [&sent](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/xml", [&sent](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'm');
            sent += static_cast<qint64>(block.size());
            return sent <= (qint64(64) << 20) && sink.write(block.data(), block.size());
        });
    });
    server.start();
    RecordedUi ui;
    UpdateDownloader d(ui.ui());
    EXPECT_EQ(d.fetchManifest(server.url(QStringLiteral("/at-cap.xml"))).size(), kMaxManifestBytes);
    for (const char* path : {"/over-cap.xml", "/endless.xml"}) {
        SCOPED_TRACE(path);
        try {
            d.fetchManifest(server.url(QLatin1String(path)));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::number(kMaxManifestBytes))) << e.what();
        }
    }
    EXPECT_LT(sent.load(), qint64(64) << 20);
    // A manifest within the cap is read again afterwards.
    EXPECT_EQ(d.fetchManifest(server.url(QStringLiteral("/at-cap.xml"))).size(), kMaxManifestBytes);
}

} // namespace
