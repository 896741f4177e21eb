/*
 * Runs a pyftpdlib FTP server as a /usr/bin/python3 child process that serves a temporary root
 * folder on a loopback port, which the script prints to standard output. Options are fixed at
 * construction and passed as script arguments in start(). addFile writes into the root folder, and
 * commands() reads back the log the script appends to, one command per line, with PASS logged
 * without its argument. The script can refuse REST and can cut a RETR from offset 0 short after
 * cutAfter bytes.
 */
#include "support/FtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// With -c, argv[0] is "-c", so the six values follow in the order start() passes them. A negative
// cut_after disables cutting; otherwise only the first RETR from offset 0 is cut, across all
// sessions, because state is module-level.
const char kServerScript[] = R"PY(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, refuse_rest, cut_after, log_path = sys.argv[1:7]
refuse_rest = refuse_rest == "1"
cut_after = int(cut_after)
state = {"cuts": 1 if cut_after >= 0 else 0}
log = open(log_path, "a", buffering=1)

class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        log.write((cmd if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)

    def ftp_REST(self, line):
        if refuse_rest:
            self.respond("502 Command not implemented.")
            return
        return super().ftp_REST(line)

    def ftp_RETR(self, file):
        if state["cuts"] > 0 and self._restart_position == 0:
            state["cuts"] -= 1
            with open(file, "rb") as f:
                data = f.read(cut_after)
            self.push_dtp_data(data, isproducer=False, cmd="RETR")
            return file
        return super().ftp_RETR(file)

logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
authorizer.add_anonymous(root, perm="elr")
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0.1
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)PY";

} // namespace

FtpServer::FtpServer() : FtpServer(Options()) {}

FtpServer::FtpServer(Options options) : m_options(std::move(options)) {}

FtpServer::~FtpServer()
{
    // The process is killed outright, with no graceful stop.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool FtpServer::start()
{
    // Debian's interpreter: the one first on PATH may lack Debian's modules.
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    // The argument order must match the script's unpacking of sys.argv[1:7].
    m_process.setArguments({QStringLiteral("-c"), QString::fromUtf8(kServerScript), m_root.path(), m_options.user,
                            m_options.password, m_options.refuseRest ? QStringLiteral("1") : QStringLiteral("0"),
                            QString::number(m_options.cutAfter), m_work.filePath(QStringLiteral("commands.log"))});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // Reads standard output until a full line arrives or 15 s pass with no output; that line is
    // the port chosen for the script's port-0 bind.
    QByteArray line;
    while (!line.contains('\n') && m_process.waitForReadyRead(15000))
        line += m_process.readAllStandardOutput();
    m_port = line.trimmed().toInt();
    // A missing or non-numeric line gives 0, and standard error, where a Python traceback would
    // appear, becomes the error.
    if (m_port <= 0)
        m_error = QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_port > 0;
}

void FtpServer::addFile(const QString& relativePath, const QByteArray& content)
{
    const QString path = m_root.filePath(relativePath);
    // Creates any intermediate folders; a failed open leaves the file unwritten, with no error
    // reported.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

QStringList FtpServer::commands() const
{
    QFile f(m_work.filePath(QStringLiteral("commands.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The script's log is line-buffered, so each completed command line is in the file; empty
    // lines are skipped.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
