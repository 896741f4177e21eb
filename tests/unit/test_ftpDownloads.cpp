/*
 * Drives UpdateDownloader against a local FtpServer. It checks FTP logins, folder changes,
 * resuming with REST, restarting from zero when REST is refused, recovery from exceptions thrown
 * inside transfer event handlers for both FTP and HTTP, and the scrubbing of credentials from
 * messages. Each test starts its own server and adds files with known bytes from pattern(). It
 * downloads into a QTemporaryDir and compares the staged file byte for byte, while RecordedUi
 * collects what the downloader asked or reported. The fixture's m_ui is replaced for each case so
 * its counters start from zero. server.commands() is read after the downloads to check the FTP
 * commands that were sent.
 */
#include "core/updater/downloads.h"
#include "downloadTestKit.h"

#include "support/FtpServer.h"
#include "support/qtPrinters.h"
#include "support/testFiles.h"
#include "support/TestServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

using namespace downloadTests;

class FtpDownload : public ::testing::Test
{
protected:
    QString ftpUrl(const FtpServer& s, const QString& login, const QString& path) const
    {
        return QStringLiteral("ftp://") + login + QStringLiteral("127.0.0.1:") + QString::number(s.port()) +
               QLatin1Char('/') + path;
    }
    // Target folder for the staged files. Each case names its file after itself, so no case can
    // see bytes staged by another.
    QTemporaryDir m_dir;
    // Collects questions, logs, hints, errors and password prompts. Its ui() is handed to each
    // UpdateDownloader.
    RecordedUi m_ui;
};

TEST_F(FtpDownload, LogsInChangesFolderAndStagesTheExactBytes)
{
    FtpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    const QByteArray content = pattern(70000);
    // A nested path with a space in a folder name. The command check at the end expects "CWD sub
    // dir", so the folder name is sent with its space as is.
    server.addFile(QStringLiteral("pub/sub dir/data.bin"), content);
    server.addFile(QStringLiteral("top.bin"), content.left(3000));

    // login is the user-info part placed before the host. typedPassword is what the password
    // prompt returns, and nullopt means no prompt is expected. expected is the byte content the
    // staged file must hold afterwards.
    struct Case
    {
        const char* what;
        QString login;
        QString path;
        std::optional<QString> typedPassword;
        bool ok;
        QByteArray expected;
        QString user;
    } cases[] = {
        {"anonymous", "", "pub/sub dir/data.bin", std::nullopt, true, content, "anonymous"},
        {"user and password", "corvid:s3cret-pass@", "pub/sub dir/data.bin", std::nullopt, true, content, "corvid"},
        {"user, password typed", "corvid@", "top.bin", QStringLiteral("s3cret-pass"), true, content.left(3000),
         "corvid"},
        {"wrong password", "corvid:wrong@", "top.bin", std::nullopt, false, QByteArray(), "corvid"},
        {"missing file", "", "pub/none.bin", std::nullopt, false, QByteArray(), "anonymous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh recorder per case, so passwordAsks and the message lists count only this
        // download.
        m_ui = RecordedUi();
        m_ui.password = c.typedPassword;
        const QString path = m_dir.filePath(QString::fromLatin1(c.what));
        UpdateDownloader d(m_ui.ui());
        // retry starts true so the check below proves that downloadFile clears it: a failed FTP
        // download schedules no retry.
        bool retry = true;
        EXPECT_EQ(d.downloadFile(ftpUrl(server, c.login, c.path), path, retry), c.ok);
        EXPECT_FALSE(retry);
        EXPECT_EQ(readFile(path), c.expected);
        // Only the case whose URL has a user but no password may prompt, and exactly once.
        EXPECT_EQ(m_ui.passwordAsks, c.typedPassword ? 1 : 0);
        // FTP failures are silent.
        EXPECT_TRUE(m_ui.questions.isEmpty() && m_ui.logs.isEmpty() && m_ui.hints.isEmpty() && m_ui.errors.isEmpty());
        if (c.ok) {
            // Checked only on success, against the size of the whole file, e.g. 3000 for top.bin.
            EXPECT_EQ(d.bytesToTransfer(), static_cast<quint32>(c.expected.size()));
        }
    }
    // Commands from all five cases accumulate on the one server, so each check needs only one case
    // to have sent the command.
    const QStringList commands = server.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("USER anonymous")));
    EXPECT_TRUE(commands.contains(QStringLiteral("USER corvid")));
    EXPECT_TRUE(commands.contains(QStringLiteral("TYPE I")));
    EXPECT_TRUE(commands.contains(QStringLiteral("CWD sub dir")));
}

// The first retrieval is cut short; the next one continues at the staged length with REST.
TEST_F(FtpDownload, ResumesAfterACut)
{
    FtpServer::Options options;
    // The server stops the transfer after 25000 of the file's 60000 bytes.
    options.cutAfter = 25000;
    FtpServer server(options);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    const QByteArray content = pattern(60000);
    server.addFile(QStringLiteral("cut.bin"), content);
    const QString path = m_dir.filePath(QStringLiteral("cut.bin"));
    UpdateDownloader d(m_ui.ui());
    bool retry = false;
    // The cut makes the first call fail but leaves the 25000 received bytes staged.
    EXPECT_FALSE(d.downloadFile(ftpUrl(server, "", "cut.bin"), path, retry));
    EXPECT_EQ(readFile(path), content.left(25000));
    // The same path is passed again. The 25000 staged bytes make the downloader send REST 25000
    // and append the rest, giving the full 60000 bytes.
    ASSERT_TRUE(d.downloadFile(ftpUrl(server, "", "cut.bin"), path, retry));
    EXPECT_EQ(readFile(path), content);
    EXPECT_TRUE(server.commands().contains(QStringLiteral("REST 25000")));
}

// Our choice for a server that cannot resume: the file starts again from zero, never kept behind a part.
TEST_F(FtpDownload, ServerWithoutResumeRestartsFromZero)
{
    FtpServer::Options options;
    // The server refuses REST, so a download cannot continue at the staged offset.
    options.refuseRest = true;
    FtpServer server(options);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    const QByteArray content = pattern(40000);
    server.addFile(QStringLiteral("nr.bin"), content);
    const QString path = m_dir.filePath(QStringLiteral("nr.bin"));
    // 12000 bytes already staged make the downloader ask for REST 12000 first.
    writeFile(path, content.left(12000));
    UpdateDownloader d(m_ui.ui());
    bool retry = false;
    ASSERT_TRUE(d.downloadFile(ftpUrl(server, "", "nr.bin"), path, retry));
    // After the refusal the file holds exactly the 40000 served bytes, with no leftover 12000-byte
    // prefix in front.
    EXPECT_EQ(readFile(path), content);
    EXPECT_TRUE(server.commands().contains(QStringLiteral("REST 12000")));
}

// An error inside a transfer's event handler (here the window's progress bar or message handling failing
// once) is logged with the event's name, and the transfer still delivers the whole file.
TEST(Downloads, ErrorInsideATransferEventIsLoggedAndTheTransferGoesOn)
{
    FtpServer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.errorText().toStdString();
    const QByteArray content = pattern(30000);
    ftp.addFile(QStringLiteral("e.bin"), content);
    TestServer http;
    http.server().Get("/e.bin", [&](const httplib::Request& req, httplib::Response& res) {
        serveRanges(req, res, content.toStdString());
    });
    http.start();
    const QString ftpUrl = QStringLiteral("ftp://127.0.0.1:%1/e.bin").arg(ftp.port());

    // event is the handler name expected in the first log line. breakUi replaces one callback of
    // the recorder's TransferUi with one that throws.
    struct Case
    {
        const char* event;
        QString url;
        void (*breakUi)(TransferUi&);
    } cases[] = {
        {"IdFTP1WorkBegin", ftpUrl,
         [](TransferUi& u) { u.setProgressMax = [](qint64) { throw std::runtime_error("progress bar gone"); }; }},
        {"IdFTP1Work", ftpUrl,
         [](TransferUi& u) {
             // A position of 0 passes. Only a later, positive progress report throws, so the
             // failure happens mid-transfer.
             u.setProgressPos = [](qint64 pos) {
                 if (pos > 0)
                     throw std::runtime_error("progress bar gone");
             };
         }},
        {"IdHTTP1Work", http.url(QStringLiteral("/e.bin")),
         [](TransferUi& u) {
             // std::exchange returns the old value and stores true, so only the first call throws
             // and every later call passes.
             u.processEvents = [failed = false]() mutable {
                 if (!std::exchange(failed, true))
                     throw std::runtime_error("message handling failed");
             };
         }},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        RecordedUi recorded;
        TransferUi ui = recorded.ui();
        c.breakUi(ui);
        // The broken ui is moved into the downloader. Its remaining callbacks still come from
        // recorded.ui(), and the log checks below read from recorded.
        UpdateDownloader d(std::move(ui));
        const QString path = dir.filePath(QString::fromLatin1(c.event));
        bool retry = false;
        bool ok = false;
        // The exception must be caught inside downloadFile, and the download must still report
        // success.
        EXPECT_NO_THROW(ok = d.downloadFile(c.url, path, retry));
        EXPECT_TRUE(ok);
        EXPECT_EQ(readFile(path), content);
        ASSERT_FALSE(recorded.logs.isEmpty());
        // The first log line is the fixed message with the event name inserted, e.g.
        // 错误，出现在事件IdFTP1Work中.
        EXPECT_EQ(recorded.logs.first(), QStringLiteral("错误，出现在事件%1中").arg(QLatin1String(c.event)));
        EXPECT_TRUE(recorded.questions.isEmpty());
    }
}

// The second argument is the URL whose credentials must be hidden. A user:password pair in the URL
// text collapses to ***. The URL's password is masked wherever else it appears in the message. A
// typed password passed as the third argument is masked the same way.
TEST(FtpUrl, CredentialsNeverShowInMessages)
{
    EXPECT_EQ(scrubbedMessage(QStringLiteral("x ftp://u:pw@h/f y"), QStringLiteral("ftp://u:pw@h/f")),
              QStringLiteral("x ftp://***@h/f y"));
    EXPECT_EQ(scrubbedMessage(QStringLiteral("login pw failed"), QStringLiteral("http://u:pw@h/f")),
              QStringLiteral("login *** failed"));
    EXPECT_EQ(scrubbedMessage(QStringLiteral("typed tpw here"), QStringLiteral("ftp://u@h/f"), QStringLiteral("tpw")),
              QStringLiteral("typed *** here"));
}

} // namespace
