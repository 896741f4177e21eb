#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real FTP server (pyftpdlib, run by Debian's python3) on 127.0.0.1 and a free port, serving the
// folder root() to anonymous users and to one user with a password. Stops when this object goes.
class FtpServer
{
public:
    struct Options
    {
        QString user = QStringLiteral("corvid");
        QString password = QStringLiteral("s3cret-pass");
        bool refuseRest = false; // a server that cannot resume: REST is refused
        qint64 cutAfter = -1;    // the first retrieval from the start sends only this many bytes
    };

    FtpServer();
    explicit FtpServer(Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Starts the server; false when it did not come up (the reason is in errorText()).
    bool start();
    int port() const { return m_port; }
    QString root() const { return m_root.path(); }
    QString errorText() const { return m_error; }
    // Writes a file below root().
    void addFile(const QString& relativePath, const QByteArray& content);
    // The commands the server received so far, one per line (passwords not included).
    QStringList commands() const;

private:
    Options m_options;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
