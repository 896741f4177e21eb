#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "core/base/appSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ProxySettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths = {dir.filePath(QStringLiteral("program")), dir.filePath(QStringLiteral("work"))};
        ASSERT_TRUE(QDir().mkpath(paths.workingDir));
    }

    void writeIni(const QByteArray& content)
    {
        prepareSettingsFolder(paths);
        QFile f(paths.appSettings());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir dir;
    Paths paths;
};

TEST_F(ProxySettings, SettingsFileRules)
{
    struct Case
    {
        const char* what;
        QByteArray ini; // null: no settings folder at all
        QString systemProxy;
        QString startHost;
        int startPort;
        QString host;
        int port;
        bool conversionError;
    };
    const Case cases[] = {
        {"no settings folder: nothing changes", QByteArray(), QStringLiteral("sys:1"), QStringLiteral("old"), 9,
         QStringLiteral("old"), 9, false},
        {"flag 1 with host and port", "[A]\nflag=1\nproxyIP= 10.0.0.5 \nproxyPort= 3128 \n", {}, {}, 0,
         QStringLiteral("10.0.0.5"), 3128, false},
        {"flag 1 with empty host", "[A]\nflag=1\nproxyIP=\nproxyPort=3128\n", {}, QStringLiteral("old"), 1, QString(),
         3128, false},
        {"flag 1 with empty port gives 0", "[A]\nflag=1\nproxyIP=h\nproxyPort=\n", {}, {}, 5, QStringLiteral("h"), 0,
         false},
        {"flag 1 with a port that is no number keeps the host, not the port", "[A]\nflag=1\nproxyIP=h\nproxyPort=80a\n",
         {}, QStringLiteral("old"), 7, QStringLiteral("h"), 7, true},
        {"missing flag reads as 2: system proxy", "[A]\nproxyIP=h\n", QStringLiteral("http://sys.example:8080/"), {}, 0,
         QStringLiteral("sys.example"), 8080, false},
        {"flag 2, no system proxy: cleared", "[A]\nflag=2\n", QString(), QStringLiteral("old"), 9, QString(), 0, false},
        {"flag 2, https scheme and trailing slash", "[A]\nflag=2\n", QStringLiteral(" https://p.example:443/ "), {}, 0,
         QStringLiteral("p.example"), 443, false},
        {"flag 2, host without port keeps the port", "[A]\nflag=2\n", QStringLiteral("p.example:"), {}, 12,
         QStringLiteral("p.example"), 12, false},
        {"flag 2, per-protocol list prefers https", "[A]\nflag=2\n",
         QStringLiteral("http=h1.example:81;https=h2.example:82;ftp=h3:83"), {}, 0, QStringLiteral("h2.example"), 82,
         false},
        {"flag 2, per-protocol list with http only", "[A]\nflag=2\n", QStringLiteral("http=h1.example:81 ftp=h3:83"),
         {}, 0, QStringLiteral("h1.example"), 81, false},
        {"flag 2, credentials stay with the host", "[A]\nflag=2\n", QStringLiteral("http://u:p%40ss@px.example:3128/"),
         {}, 0, QStringLiteral("u:p%40ss@px.example"), 3128, false},
        {"flag 2, socks scheme stays", "[A]\nflag=2\n", QStringLiteral("socks5://px.example:1080"), {}, 0,
         QStringLiteral("socks5://px.example"), 1080, false},
        {"flag 2, IPv6", "[A]\nflag=2\n", QStringLiteral("http://[::1]:3128"), {}, 0, QStringLiteral("[::1]"), 3128,
         false},
        {"flag 2, port that is no number", "[A]\nflag=2\n", QStringLiteral("p.example:12x"), {}, 3,
         QStringLiteral("p.example"), 3, true},
        {"hand-written flag 3 changes nothing", "[A]\nflag=3\nproxyIP=h\nproxyPort=1\n", QStringLiteral("s:2"),
         QStringLiteral("old"), 4, QStringLiteral("old"), 4, false},
    };
    for (const Case& c : cases) {
        QDir(paths.workingDir + QStringLiteral("/app")).removeRecursively();
        if (!c.ini.isNull())
            writeIni(c.ini);
        AppState state;
        state.fetchProxyHost = c.startHost;
        state.fetchProxyPort = c.startPort;
        bool threw = false;
        try {
            resolveFetchProxy(state, paths, [&] { return c.systemProxy; });
        } catch (const ConversionError&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.conversionError) << c.what;
        EXPECT_EQ(state.fetchProxyHost, c.host) << c.what;
        EXPECT_EQ(state.fetchProxyPort, c.port) << c.what;
    }
}

TEST_F(ProxySettings, FirstRunCreatesFolderAndReadsDefaults)
{
    EXPECT_FALSE(QDir(paths.workingDir + QStringLiteral("/app")).exists());
    EXPECT_EQ(readAppSetting(paths, appSetting::proxyChoice), QString());
    prepareSettingsFolder(paths);
    EXPECT_TRUE(QDir(paths.workingDir + QStringLiteral("/app")).exists());
    const AppSettings s = loadAppSettings(paths);
    EXPECT_EQ(s.proxyIP, QString());
    EXPECT_EQ(s.proxyPort, QString());
    EXPECT_EQ(s.flag, QStringLiteral("2"));
    EXPECT_EQ(readAppSetting(paths, appSetting::proxyChoice), QStringLiteral("2"));
}

TEST_F(ProxySettings, SaveRoundTripAndWriteFailure)
{
    prepareSettingsFolder(paths);
    saveAppSettings(paths, {QStringLiteral("127.0.0.1"), QStringLiteral("8888"), QStringLiteral("1")});
    const AppSettings s = loadAppSettings(paths);
    EXPECT_EQ(s.proxyIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.proxyPort, QStringLiteral("8888"));
    EXPECT_EQ(s.flag, QStringLiteral("1"));

    // A settings file that cannot be written is an error, not a silent loss (a folder in its place fails for
    // every user, root included).
    ASSERT_TRUE(QFile::remove(paths.appSettings()));
    ASSERT_TRUE(QDir().mkdir(paths.appSettings()));
    EXPECT_THROW(saveAppSettings(paths, {QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("1")}),
                 std::runtime_error);
}

// The keys keep the sections and names the settings files of earlier versions have: written through the table they
// make the same file, and a hand-written file reads back through it. A choice is on only when its text is "1".
TEST_F(ProxySettings, EveryKeyWritesAndReadsTheFileAsItHasAlwaysBeen)
{
    // No settings folder: nothing is read, not even a fallback.
    EXPECT_EQ(readAppSetting(paths, appSetting::storeUrl), QString());
    EXPECT_FALSE(readAppSetting(paths, appSetting::fastEmail));

    prepareSettingsFolder(paths);
    EXPECT_EQ(readAppSetting(paths, appSetting::proxyChoice), QStringLiteral("2"));
    EXPECT_EQ(readAppSetting(paths, appSetting::proxyIP), QString());
    EXPECT_FALSE(readAppSetting(paths, appSetting::fastEmail));

    saveAppSettings(paths, {QStringLiteral("10.0.0.5"), QStringLiteral("3128"), QStringLiteral("1")});
    writeAppSetting(paths, appSetting::fastEmail, true);
    writeAppSetting(paths, appSetting::storeUrl, QStringLiteral("/data/leads.db"));
    QFile file(paths.appSettings());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[A]\nfastEmail=1\nflag=1\nproxyIP=10.0.0.5\nproxyPort=3128\n\n"
                                         "[Store]\nUrl=/data/leads.db\n"));
    file.close();
    writeAppSetting(paths, appSetting::fastEmail, false);
    EXPECT_FALSE(readAppSetting(paths, appSetting::fastEmail));

    struct Case
    {
        const char* fastEmail;
        bool chosen;
    };
    // Each file differs in length from the one before: QSettings takes a file of the same size and time as unchanged.
    for (const Case& c : {Case{"1", true}, Case{"yes", false}, Case{"0", false}, Case{"", false}}) {
        writeIni(QByteArray("[A]\nfastEmail=") + c.fastEmail + "\nflag=3\n[Store]\nUrl= postgresql://u@h/d \n");
        EXPECT_EQ(readAppSetting(paths, appSetting::fastEmail), c.chosen) << c.fastEmail;
        EXPECT_EQ(readAppSetting(paths, appSetting::proxyChoice), QStringLiteral("3"));
        EXPECT_EQ(readAppSetting(paths, appSetting::storeUrl), QStringLiteral("postgresql://u@h/d"));
    }
}

TEST(WholeNumber, DecimalOnly)
{
    EXPECT_EQ(toWholeNumber(QStringLiteral("3128")), 3128);
    EXPECT_EQ(toWholeNumber(QStringLiteral("-1")), -1);
    for (const char* bad : {"", " 1", "1.0", "0x10", "99999999999", "八"})
        EXPECT_THROW(toWholeNumber(QString::fromUtf8(bad)), ConversionError) << bad;
}

} // namespace
