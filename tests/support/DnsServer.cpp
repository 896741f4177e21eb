/*
 * Runs a dnsmasq process on a loopback port with a configuration built from a DnsZone, and
 * provides a UDP relay that holds each question for a fixed delay before forwarding it. DnsZone
 * only collects configuration lines and silent names. DnsServer's constructor turns them into a
 * config file: it binds a never-read port for silent names, picks a free port, writes the file
 * into its temporary folder, launches the process and probes it until a reply arrives, recording a
 * failure reason at the first step that fails. DelayingDnsRelay's worker thread runs run(), which
 * rewrites question ids, delays and forwards questions, and maps replies back to their clients. It
 * shares counters with callers under a mutex and stops when a byte arrives on a pipe.
 */
#include "DnsServer.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <unordered_map>
#include <vector>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A socket bound to 127.0.0.1 and the port (0: any free one); -1 when it cannot be bound.
int boundSocket(int type, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads back the port the kernel assigned at bind, which is how a port-0 bind learns its number; 0
// when getsockname fails.
int portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// UDP and TCP sockets on one free port, both open; false when no port was found.
bool bindBoth(int* udp, int* tcp)
{
    // A port free for UDP may be taken for TCP, so each attempt takes a fresh kernel-chosen UDP
    // port and tries TCP on the same number, up to 20 times; a failed UDP bind ends the search at
    // once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        *udp = boundSocket(SOCK_DGRAM, 0);
        if (*udp < 0)
            return false;
        *tcp = boundSocket(SOCK_STREAM, portOf(*udp));
        if (*tcp >= 0)
            return true;
        ::close(*udp);
    }
    *udp = *tcp = -1;
    return false;
}

// A question for a name: header (id, recursion desired, one question), the name's labels, type, class IN.
QByteArray question(quint16 id, const QByteArray& name, quint16 type)
{
    QByteArray packet;
    // Bytes 0 and 1 hold the id big-endian, byte 2 is 0x01 so only the recursion-desired flag is
    // set, and byte 3 clears the remaining flags.
    packet.append(char(id >> 8)).append(char(id & 0xff)).append(char(0x01)).append(char(0x00));
    // QDCOUNT is 1, then ANCOUNT, NSCOUNT and ARCOUNT are six zero bytes, completing the 12-byte
    // header.
    packet.append(char(0)).append(char(1)).append(6, char(0));
    // Each dot-separated label is written as a length byte and its bytes, so "ready.probe" becomes
    // 5 "ready" 5 "probe".
    for (const QByteArray& label : name.split('.')) {
        packet.append(char(label.size()));
        packet.append(label);
    }
    // A zero byte ends the name; QTYPE follows big-endian, then class 1.
    packet.append(char(0)).append(char(type >> 8)).append(char(type & 0xff)).append(char(0)).append(char(1));
    return packet;
}

// The question's name (lower case) and type; false for a packet that holds none.
bool readQuestion(const unsigned char* packet, size_t length, QString* name, int* type)
{
    // The name starts right after the fixed 12-byte header; the caller has already checked that
    // the packet is at least that long.
    size_t at = 12;
    QByteArray text;
    while (at < length && packet[at] != 0) {
        const size_t label = packet[at];
        // Lengths above 63 also cover compression pointers, so compressed names are rejected, as
        // are labels running past the packet's end.
        if (label > 63 || at + 1 + label > length)
            return false;
        if (!text.isEmpty())
            text.append('.');
        text.append(reinterpret_cast<const char*>(packet + at + 1), static_cast<int>(label));
        at += 1 + label;
    }
    // The terminating zero and both type bytes must lie inside the packet; the class is not read.
    // Example: if the zero is at index 29, the type is bytes 30 and 31, so the length must be at
    // least 32.
    if (at + 3 > length)
        return false;
    *name = QString::fromLatin1(text).toLower();
    *type = (packet[at + 1] << 8) | packet[at + 2];
    return true;
}

} // namespace

int freeDnsPort()
{
    int udp = -1;
    int tcp = -1;
    // Both sockets are bound only to learn a port usable for UDP and TCP; they are closed again so
    // that dnsmasq can bind that port itself.
    if (!bindBoth(&udp, &tcp))
        return 0;
    const int port = portOf(udp);
    ::close(udp);
    ::close(tcp);
    return port;
}

DnsZone& DnsZone::mx(const QString& domain, const QString& mailHost, int preference)
{
    // The mail host also gets a host-record at a fixed address, so the MX target resolves;
    // mx("example.org", "mail.example.org", 10) writes "mx-host=example.org,mail.example.org,10".
    m_lines << QStringLiteral("mx-host=%1,%2,%3").arg(domain, mailHost).arg(preference);
    m_lines << QStringLiteral("host-record=%1,192.0.2.25").arg(mailHost);
    return *this;
}

DnsZone& DnsZone::nullMx(const QString& domain)
{
    // The target "." with preference 0 is the null-MX form.
    m_lines << QStringLiteral("mx-host=%1,.,0").arg(domain);
    return *this;
}

DnsZone& DnsZone::a(const QString& name, const QString& ipv4)
{
    m_lines << QStringLiteral("host-record=%1,%2").arg(name, ipv4);
    return *this;
}

DnsZone& DnsZone::aaaa(const QString& name, const QString& ipv6)
{
    // Uses the same host-record line as a(); the form of the address text alone decides whether it
    // is an A or an AAAA record.
    m_lines << QStringLiteral("host-record=%1,%2").arg(name, ipv6);
    return *this;
}

DnsZone& DnsZone::cname(const QString& alias, const QString& target)
{
    m_lines << QStringLiteral("cname=%1,%2").arg(alias, target);
    return *this;
}

DnsZone& DnsZone::noRecords(const QString& name)
{
    m_lines << QStringLiteral("txt-record=%1,\"v=none\"").arg(name);
    return *this;
}

DnsZone& DnsZone::silent(const QString& name)
{
    // Only recorded here; the DnsServer constructor turns each name into a server= line that
    // points at its unread socket.
    m_silent << name;
    return *this;
}

DnsServer::DnsServer(const DnsZone& zone)
{
    const QString program = QFile::exists(QStringLiteral("/usr/sbin/dnsmasq")) ? QStringLiteral("/usr/sbin/dnsmasq")
                                                                               : QStringLiteral("dnsmasq");
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return;
    }
    // The silent sockets are bound only when there are silent names; otherwise both stay -1, and
    // the destructor and the server= loop skip them.
    if (!zone.silentNames().isEmpty() && !bindBoth(&m_silentUdp, &m_silentTcp)) {
        m_failure = QStringLiteral("no port for the silent server");
        return;
    }
    if (m_silentTcp >= 0)
        ::listen(m_silentTcp, 64); // connections wait in the backlog, never accepted
    m_port = freeDnsPort();
    // dnsmasq is told to run as the current effective user and group, looked up by name; either
    // lookup failing stops startup.
    const passwd* user = ::getpwuid(::geteuid());
    const group* userGroup = ::getgrgid(::getegid());
    if (!m_port || !user || !userGroup) {
        m_failure = QStringLiteral("no free port or no user name");
        return;
    }
    // The log goes into the temporary folder, so it is removed with the folder.
    QStringList config{
        QStringLiteral("port=%1").arg(m_port),
        QStringLiteral("listen-address=127.0.0.1"),
        QStringLiteral("bind-interfaces"),
        // Nothing of the system's: no upstream servers, no hosts file, no watching of resolv.conf.
        QStringLiteral("no-resolv"),
        QStringLiteral("no-hosts"),
        QStringLiteral("no-poll"),
        QStringLiteral("no-negcache"),
        // Every name is answered from the zone alone: unknown ones are NXDOMAIN.
        QStringLiteral("local=/#/"),
        QStringLiteral("user=%1").arg(QString::fromLocal8Bit(user->pw_name)),
        QStringLiteral("group=%1").arg(QString::fromLocal8Bit(userGroup->gr_name)),
        QStringLiteral("log-facility=%1").arg(m_dir.filePath(QStringLiteral("dnsmasq.log"))),
    };
    // The zone's lines follow the fixed options in the order the DnsZone calls added them.
    config << zone.lines();
    for (const QString& name : zone.silentNames())
        config << QStringLiteral("server=/%1/127.0.0.1#%2").arg(name).arg(portOf(m_silentUdp));
    const QString configFile = m_dir.filePath(QStringLiteral("dnsmasq.conf"));
    QFile file(configFile);
    // Lines are joined by newlines with a final newline added; a failed open or write stops
    // startup before any process is launched.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.join(QLatin1Char('\n')).toUtf8() + '\n') < 0) {
        m_failure = QStringLiteral("cannot write ") + configFile;
        return;
    }
    file.close();
    // Merged channels let the single readAll at the end collect both output streams for the
    // failure text.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Staying in the foreground keeps dnsmasq as the child QProcess tracks and can terminate; an
    // empty pid-file value writes no pid file.
    m_process.start(program, {QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=") + configFile,
                              QStringLiteral("--pid-file=")});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("dnsmasq did not start: ") + m_process.errorString();
        return;
    }
    // Ready once it answers a question (NXDOMAIN for this one).
    const int probe = boundSocket(SOCK_DGRAM, 0);
    const sockaddr_in server = loopback(m_port);
    // Type 1 asks for an A record for a name absent from the zone; any reply, even NXDOMAIN, shows
    // the server is answering.
    const QByteArray packet = question(0x4242, "ready.probe", 1);
    // Up to 100 rounds of a 50 ms poll, about five seconds, resending each round in case dnsmasq
    // was not yet listening; the loop stops early if the process has exited.
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::sendto(probe, packet.constData(), static_cast<size_t>(packet.size()), 0,
                 reinterpret_cast<const sockaddr*>(&server), sizeof server);
        pollfd p{probe, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char reply[512];
            if (::recv(probe, reply, sizeof reply, 0) > 0) {
                ::close(probe);
                return;
            }
        }
        if (m_process.state() != QProcess::Running)
            break;
    }
    ::close(probe);
    // Gives an exiting process a moment, so the output read next is complete.
    m_process.waitForFinished(500);
    m_failure = QStringLiteral("dnsmasq did not answer: ") + QString::fromLocal8Bit(m_process.readAll());
}

DnsServer::~DnsServer()
{
    // Sends a terminate request first and kills the process only if it has not ended within three
    // seconds.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    if (m_silentUdp >= 0)
        ::close(m_silentUdp);
    if (m_silentTcp >= 0)
        ::close(m_silentTcp);
}

QString DnsServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

// One socket faces clients and provides the relay's port; the other talks to upstream, so replies
// arrive on a separate descriptor. Any failure sets m_socket to -1, so ok() is false and no thread
// starts.
DelayingDnsRelay::DelayingDnsRelay(int upstreamPort, int delayMs) : m_upstreamPort(upstreamPort), m_delayMs(delayMs)
{
    m_socket = boundSocket(SOCK_DGRAM, 0);
    m_upstreamSocket = boundSocket(SOCK_DGRAM, 0);
    if (m_socket < 0 || m_upstreamSocket < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_socket = -1;
        return;
    }
    // Many questions may arrive at once; none should be lost to a full buffer.
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(m_upstreamSocket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    m_port = portOf(m_socket);
    // The thread starts last, once every descriptor it polls is set.
    m_thread = std::thread([this] { run(); });
}

DelayingDnsRelay::~DelayingDnsRelay()
{
    // One byte on the wake pipe makes run() return; joining before the close loop keeps the thread
    // from using closed descriptors.
    if (m_thread.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (const int fd : {m_socket, m_upstreamSocket, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString DelayingDnsRelay::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

int DelayingDnsRelay::questions(const QString& name, int type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key is the type, a space and the lower-cased name, as run() builds it;
    // questions("Example.org", 15) looks up "15 example.org".
    return m_counts.value(QString::number(type) + QLatin1Char(' ') + name.toLower());
}

int DelayingDnsRelay::questionsTotal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

int DelayingDnsRelay::mostOpenAtOnce() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostOpen;
}

void DelayingDnsRelay::run()
{
    using Clock = std::chrono::steady_clock;
    // A question waiting for its due time, already carrying the relay's id.
    struct Held
    {
        Clock::time_point due;
        std::vector<unsigned char> packet; // with the relay's id
    };
    // A question received but not yet answered, keyed in open by the relay's id, so the reply can
    // return to its client with the client's own id.
    struct Open
    {
        sockaddr_in client;
        uint16_t id; // the client's
        Clock::time_point since;
    };
    std::deque<Held> held; // the delay is the same for all, so the earliest due is in front
    std::unordered_map<uint16_t, Open> open;
    // Relay ids are handed out in order, wrap at 65536 and skip any id still open.
    uint16_t nextId = 0;
    const sockaddr_in upstream = loopback(m_upstreamPort);
    unsigned char packet[4096];
    for (;;) {
        // With nothing held, poll waits until input arrives; otherwise it waits until the front
        // packet is due, clamped to zero when that time has passed.
        int wait = -1;
        if (!held.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - Clock::now());
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[3] = {{m_socket, POLLIN, 0}, {m_upstreamSocket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 3, wait);
        // Shutdown takes precedence: held packets are dropped without being sent.
        if (fds[2].revents)
            return;
        if (fds[0].revents & POLLIN) {
            sockaddr_in client{};
            socklen_t length = sizeof client;
            const ssize_t size = ::recvfrom(m_socket, packet, sizeof packet, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&client), &length);
            QString name;
            int type = 0;
            // Packets shorter than the header or without a readable question are dropped without a
            // reply.
            if (size >= 12 && readQuestion(packet, static_cast<size_t>(size), &name, &type)) {
                // Questions never answered (a silent name) are forgotten after a while.
                const auto now = Clock::now();
                // Entries older than 30 s are purged before a new id is chosen, so unanswered
                // questions do not use up the id space.
                for (auto it = open.begin(); it != open.end();)
                    it = now - it->second.since > std::chrono::seconds(30) ? open.erase(it) : std::next(it);
                while (open.count(nextId))
                    ++nextId;
                // The client's id is saved before the first two bytes are overwritten with the
                // relay's id.
                const uint16_t clientId = static_cast<uint16_t>((packet[0] << 8) | packet[1]);
                open[nextId] = Open{client, clientId, now};
                packet[0] = static_cast<unsigned char>(nextId >> 8);
                packet[1] = static_cast<unsigned char>(nextId & 0xff);
                ++nextId;
                // Every packet gets the same delay, so pushing at the back keeps the deque in
                // due-time order.
                held.push_back(
                    {now + std::chrono::milliseconds(m_delayMs), std::vector<unsigned char>(packet, packet + size)});
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_counts[QString::number(type) + QLatin1Char(' ') + name];
                ++m_total;
                // An entry is created on arrival and removed on reply or expiry, so open.size()
                // counts both held questions and forwarded ones still unanswered.
                m_mostOpen = std::max(m_mostOpen, static_cast<int>(open.size()));
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t size = ::recv(m_upstreamSocket, packet, sizeof packet, MSG_DONTWAIT);
            if (size >= 12) {
                const uint16_t id = static_cast<uint16_t>((packet[0] << 8) | packet[1]);
                const auto it = open.find(id);
                // Replies whose id is unknown, such as expired or repeated ones, are dropped.
                if (it != open.end()) {
                    packet[0] = static_cast<unsigned char>(it->second.id >> 8);
                    packet[1] = static_cast<unsigned char>(it->second.id & 0xff);
                    ::sendto(m_socket, packet, static_cast<size_t>(size), 0,
                             reinterpret_cast<const sockaddr*>(&it->second.client), sizeof it->second.client);
                    open.erase(it);
                }
            }
        }
        // Due packets are sent after input is handled, so anything that fell due during the poll
        // goes out in this same round.
        while (!held.empty() && held.front().due <= Clock::now()) {
            ::sendto(m_upstreamSocket, held.front().packet.data(), held.front().packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream);
            held.pop_front();
        }
    }
}
