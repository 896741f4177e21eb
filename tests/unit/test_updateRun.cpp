#include "core/updater/manifestSignature.h"
#include "core/updater/updateRun.h"

#include "support/qtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readData(const char* name)
{
    QFile f(QStringLiteral(CORVID_TEST_DATA "/updater/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(UpdateRun, ManifestAddressAndVersionDecision)
{
    qunsetenv("CORVID_UPDATE_URL");
    EXPECT_TRUE(defaultUpdateInfoUrl().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(defaultUpdateInfoUrl().contains(QStringLiteral(".example/")));
    qputenv("CORVID_UPDATE_URL", "http://127.0.0.1:8123/UpdateInfo.xml");
    EXPECT_EQ(defaultUpdateInfoUrl(), QStringLiteral("http://127.0.0.1:8123/UpdateInfo.xml"));
    qunsetenv("CORVID_UPDATE_URL");

    struct Case
    {
        QString current, manifest;
        bool announce;
    } cases[] = {{"1.1.0.3", "1.1.0.4", true}, {"1.1.0.3", "1.1.0.10", false}, {"1.1.0.3", "1.1.0.3", false},
                 {"1.1.0.3", "", false},       {"1.1.0.3", "1.2", true},       {"1.1.0.3", "0.9.9.9", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(c.current, c.manifest), c.announce) << c.manifest.toStdString();
}

TEST(UpdateRun, SelectsSignedEntriesByDecisionOrForce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile same(dir.filePath(QStringLiteral("same.dll")));
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    same.write("abc");
    same.close();
    const QByteArray manifest = "<UpdateInfo><StartUpList><AppName>corvid</AppName></StartUpList>"
                                "<KillTaskList><AppName>helper.exe</AppName></KillTaskList><FileList>"
                                "<File><FileName>same.dll</FileName><CheckCode>900150983CD24FB0D6963F7D28E17F72"
                                "</CheckCode></File>"
                                "<File><FileName>new.dll</FileName></File>"
                                "<File><FileName>same.dll</FileName><UpdateMode>版本号</UpdateMode>"
                                "<Version>1.0.0.0</Version></File>"
                                "</FileList></UpdateInfo>";
    const QByteArray pub = readData("TEST-ONLY-signing-key.pub.pem");
    const QByteArray signedManifest = signManifest(manifest, readData("TEST-ONLY-signing-key.pem"));

    EXPECT_THROW(readSignedManifest(manifest, dir.path(), pub), ManifestError);
    const UpdateManifest m = readSignedManifest(signedManifest, dir.path(), pub);
    EXPECT_EQ(m.startUpList, QStringList{"corvid"});
    EXPECT_EQ(m.killTaskList, QStringList{"helper.exe"});

    const QVector<TUpdateInfo> chosen = selectUpdates(m, false);
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].FileName, QStringLiteral("new.dll"));
    EXPECT_EQ(chosen[1].Version, QStringLiteral("1.0.0.0"));
    EXPECT_EQ(selectUpdates(m, true).size(), 3);
}

TEST(UpdateRun, ErrorTextsAndLog)
{
    EXPECT_EQ(updateErrorHint(QStringLiteral("超时")), QStringLiteral("升级过程中出现如下错误：超时"));
    EXPECT_EQ(updateErrorQuestion(QStringLiteral("超时")),
              QStringLiteral("升级过程中出现如下错误：\r\r超时\r\r是否继续下载？"));
    EXPECT_FALSE(updateErrorQuestion(QStringLiteral("x")).contains(QLatin1Char('\n')));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("Error.Log"));
    const QDateTime when(QDate(2024, 3, 9), QTime(14, 5, 6));
    writeErrorLog(log, QStringLiteral("第一行"), when);
    writeErrorLog(log, QStringLiteral("second"), when.addSecs(1));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(": 第一行\r")) << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith(": second\r")) << lines[1].constData();
    EXPECT_TRUE(lines[0].contains("14:05:06")) << lines[0].constData();
    EXPECT_TRUE(lines[1].contains("14:05:07")) << lines[1].constData();
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_THROW(writeErrorLog(dir.filePath(QStringLiteral("no/such/Error.Log")), QStringLiteral("x")),
                 std::runtime_error);
}

TEST(UpdateRun, FtpAddressesTakenApart)
{
    struct Case
    {
        QString url;
        FtpAddress expected;
        bool asks;
    } cases[] = {
        {"ftp://h.example/pub/corvid/a.zip",
         {"anonymous", kAnonymousFtpPassword, "h.example", "21", "/pub/corvid", "a.zip"},
         false},
        {"FTP://u:p@ss@h.example:2121/a.dll", {"u", "p", "ss@h.example", "2121", "/", "a.dll"}, false},
        {"ftp://user:pw@127.0.0.1:2121/dir/a.dll", {"user", "pw", "127.0.0.1", "2121", "/dir", "a.dll"}, false},
        {"ftp://user@h.example/a.dll", {"user", "typed", "h.example", "21", "/", "a.dll"}, true},
        {"ftp://h.example/dir/x:1/a.dll",
         {"anonymous", kAnonymousFtpPassword, "h.example/dir/x", "", "/dir/x:1", "a.dll"},
         false},
        {"ftpx/h.example/a.dll", {"anonymous", kAnonymousFtpPassword, "ftpx", "21", "/h.example", "a.dll"}, false},
        // "ftp://" anywhere removes the first six characters, whatever they are
        {"xx ftp://h.example/a.dll", {"anonymous", kAnonymousFtpPassword, "", "", "//h.example", "a.dll"}, false},
    };
    for (const Case& c : cases) {
        bool asked = false;
        const FtpAddress a = parseFtpUrl(c.url, [&] {
            asked = true;
            return std::optional<QString>(QStringLiteral("typed"));
        });
        const QString what = c.url;
        EXPECT_EQ(a.user, c.expected.user) << what.toStdString();
        EXPECT_EQ(a.password, c.expected.password) << what.toStdString();
        EXPECT_EQ(a.host, c.expected.host) << what.toStdString();
        EXPECT_EQ(a.port, c.expected.port) << what.toStdString();
        EXPECT_EQ(a.directory, c.expected.directory) << what.toStdString();
        EXPECT_EQ(a.fileName, c.expected.fileName) << what.toStdString();
        EXPECT_EQ(asked, c.asks) << what.toStdString();
    }
    EXPECT_TRUE(parseFtpUrl(QStringLiteral("ftp://user@h.example/a"), [] {
                    return std::optional<QString>();
                }).password.isEmpty());
}

TEST(UpdateRun, CredentialsNeverShown)
{
    struct Case
    {
        QString url, shown;
    } cases[] = {
        {"ftp://user:secret@h.example/a.dll", "ftp://***@h.example/a.dll"},
        {"ftp://user@h.example/a.dll", "ftp://***@h.example/a.dll"},
        {"ftp://u:p@ss@h.example/a.dll", "ftp://***@ss@h.example/a.dll"},
        {"http://h.example/a.dll", "http://h.example/a.dll"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutCredentials(c.url), c.shown);
        EXPECT_FALSE(withoutCredentials(c.url).contains(QStringLiteral("secret")));
    }
}

} // namespace
