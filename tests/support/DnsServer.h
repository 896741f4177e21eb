#pragma once

#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

// The names a DnsServer answers for. Every name it is not told about is answered NXDOMAIN.
class DnsZone
{
public:
    // A mail server for the domain (MX), with the mail server's own address so that it resolves too.
    DnsZone& mx(const QString& domain, const QString& mailHost, int preference = 10);
    // "MX 0 .": the domain says it takes no mail.
    DnsZone& nullMx(const QString& domain);
    DnsZone& a(const QString& name, const QString& ipv4);
    DnsZone& aaaa(const QString& name, const QString& ipv6);
    DnsZone& cname(const QString& alias, const QString& target);
    // A name that exists (it has a TXT record) but has no MX, A or AAAA record.
    DnsZone& noRecords(const QString& name);
    // A name whose questions are handed to a server that never answers.
    DnsZone& silent(const QString& name);

    QStringList lines() const { return m_lines; }
    QStringList silentNames() const { return m_silent; }

private:
    QStringList m_lines;
    QStringList m_silent;
};

// A real DNS server for tests: Debian's dnsmasq on 127.0.0.1 and a free port (UDP and TCP), answering for the
// zone only. It reads no file of the system's (no /etc/resolv.conf, /etc/hosts or /etc/dnsmasq.conf), writes no
// pid file and forwards nothing except the silent names' questions, which go to a loopback port that this object
// holds open and never reads.
class DnsServer
{
public:
    explicit DnsServer(const DnsZone& zone);
    ~DnsServer();
    DnsServer(const DnsServer&) = delete;
    DnsServer& operator=(const DnsServer&) = delete;

    // False, with the reason, when the server could not be started.
    bool ok() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

    int port() const { return m_port; }
    // "127.0.0.1:<port>", as the mail-domain check takes a server.
    QString address() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_failure;
    int m_port = 0;
    int m_silentUdp = -1;
    int m_silentTcp = -1;
};

// A free port on 127.0.0.1 for both UDP and TCP; 0 when none was found.
int freeDnsPort();

// A UDP relay on 127.0.0.1 in front of a DNS server that holds every question for a while before passing it on,
// as a far-away server would answer: the stand-in for a slow network. It counts the questions by name and type,
// and the most it held or had passed on without an answer at one time.
class DelayingDnsRelay
{
public:
    DelayingDnsRelay(int upstreamPort, int delayMs);
    ~DelayingDnsRelay();
    DelayingDnsRelay(const DelayingDnsRelay&) = delete;
    DelayingDnsRelay& operator=(const DelayingDnsRelay&) = delete;

    bool ok() const { return m_socket >= 0; }
    int port() const { return m_port; }
    QString address() const;

    // Questions seen for a name (lower case, without a trailing dot) and record type (1 A, 15 MX, 28 AAAA).
    int questions(const QString& name, int type) const;
    int questionsTotal() const;
    int mostOpenAtOnce() const;

private:
    void run();

    int m_socket = -1;
    int m_upstreamSocket = -1;
    int m_port = 0;
    int m_upstreamPort = 0;
    int m_delayMs = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QHash<QString, int> m_counts; // "type name"
    int m_total = 0;
    int m_mostOpen = 0;
};
