/*
 * Sets up a throwaway PostgreSQL cluster for tests. The constructor finds the server programs
 * through pg_config, hands a temporary folder and a password file to the server user, runs initdb,
 * picks a free loopback port and starts the server with pg_ctl. Every server program goes through
 * run(), which switches to nobody through runuser when the tests run as root. Failures are
 * recorded in m_failure instead of thrown, so the constructor stops at the first one and ok()
 * reports it. The destructor calls stop() only once a port was chosen, which happens only after
 * initdb succeeded.
 */
#include "PgServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user the server runs as: ourselves, or nobody when we are root.
const passwd* serverUser()
{
    // getpwnam answers null when there is no nobody account; the constructor checks for that.
    return ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
}

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back.
// The socket is closed before the server starts, so the port is free at that moment but not held.
// Answers 0 when bind or getsockname fails.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

PgServer::PgServer()
{
    QProcess config;
    config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    config.waitForFinished(10000);
    // When pg_config is absent or prints nothing, m_bin stays empty and the initdb check below
    // fails with that empty path in the message.
    m_bin = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
    if (!QFile::exists(m_bin + QStringLiteral("/initdb"))) {
        m_failure = QStringLiteral("no PostgreSQL server programs (pg_config --bindir: '%1')").arg(m_bin);
        return;
    }
    const passwd* runAs = serverUser();
    if (!m_dir.isValid() || !runAs) {
        m_failure = QStringLiteral("no folder or user for the server");
        return;
    }
    // The server's user must reach its folder; nobody else needs to.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    ::chown(QFile::encodeName(m_dir.path()).constData(), runAs->pw_uid, runAs->pw_gid);
    // The password reaches initdb through a file, and the file is handed to the server user so
    // that initdb can read it under runuser.
    QFile pw(m_dir.filePath(QStringLiteral("pw")));
    pw.open(QIODevice::WriteOnly);
    pw.write(password().toUtf8() + '\n');
    pw.close();
    ::chown(QFile::encodeName(pw.fileName()).constData(), runAs->pw_uid, runAs->pw_gid);
    QString out;
    // -U makes user() the superuser, and scram-sha-256 makes every login need the password.
    // --no-sync skips flushing the new cluster to disk.
    if (!run(m_bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"), user(),
              QStringLiteral("--pwfile=") + pw.fileName(), QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
             &out)) {
        m_failure = QStringLiteral("initdb failed: ") + out;
        return;
    }
    // The port is taken only after initdb, so a nonzero m_port tells the destructor there may be a
    // server to stop.
    m_port = freePort();
    if (!start())
        return;
}

PgServer::~PgServer()
{
    if (m_port)
        stop();
}

bool PgServer::run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    // Merged channels put stderr into the same output, so error text reaches m_failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    if (::geteuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                             QStringLiteral("--"), program} + arguments);
    else
        process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A run that takes longer than 60 s, crashes or exits nonzero all count as failure.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PgServer::start()
{
    QString out;
    // -k puts the Unix socket in the temporary folder, and the server accepts TCP only on
    // 127.0.0.1. fsync and full-page writes are off for speed.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                           "-c full_page_writes=off -c max_connections=60")
                                .arg(m_port)
                                .arg(m_dir.path());
    // -w makes pg_ctl wait until the server accepts connections; on failure the server log is
    // added to the reason.
    if (!run(m_bin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-o"), options,
              QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("start")},
             &out)) {
        QFile log(m_dir.filePath(QStringLiteral("log")));
        log.open(QIODevice::ReadOnly);
        m_failure = QStringLiteral("the server did not start: ") + out + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    return true;
}

void PgServer::stop()
{
    // Immediate mode ends the server without a checkpoint, and its result is ignored. m_port stays
    // set, so start() reuses the same port.
    run(m_bin + QStringLiteral("/pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                                            QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                            QStringLiteral("stop")});
}

QString PgServer::url(const QString& database) const
{
    // The password is percent-encoded so that characters with a meaning in URLs cannot break the
    // user:password part.
    return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
        .arg(user(), QString::fromLatin1(QUrl::toPercentEncoding(password())))
        .arg(m_port)
        .arg(database);
}

QString PgServer::database(const QString& name)
{
    QProcess createdb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password());
    createdb.setProcessEnvironment(env);
    createdb.setProcessChannelMode(QProcess::MergedChannels);
    // createdb runs directly rather than through run(), and PGPASSWORD answers the password prompt
    // that scram authentication needs.
    createdb.start(m_bin + QStringLiteral("/createdb"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                                         QStringLiteral("-p"), QString::number(m_port),
                                                         QStringLiteral("-U"), user(), name});
    createdb.waitForFinished(30000);
    // A failure is recorded, but the address is still answered.
    if (createdb.exitCode() != 0)
        m_failure = QStringLiteral("createdb failed: ") + QString::fromLocal8Bit(createdb.readAll());
    return url(name);
}
