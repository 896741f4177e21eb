#pragma once

#include <QString>
#include <QTemporaryDir>

// A real PostgreSQL server for tests: its own cluster in a temporary folder, listening on 127.0.0.1 and a free
// port, run as an unprivileged user (the server refuses root; when the tests run as root, through runuser).
// Logins need a password. Each database() is a fresh, empty database.
class PgServer
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // False, with the reason, when the server could not be set up.
    bool ok() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

    int port() const { return m_port; }
    static QString user() { return QStringLiteral("corvid"); }
    static QString password() { return QStringLiteral("s3cret-Pw!"); }

    // Creates an empty database and answers its address: postgresql://corvid:<password>@127.0.0.1:<port>/<name>.
    QString database(const QString& name);
    QString url(const QString& database) const;

    // Stops the server at once (connections are cut) and starts it again on the same port.
    void stop();
    bool start();

private:
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr);

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_failure;
    int m_port = 0;
};
