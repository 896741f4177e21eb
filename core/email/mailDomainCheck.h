#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <optional>
#include <utility>

// What the mail-domain check found for an address's domain.
enum class MailDomainState
{
    Deliverable,  // 可投递: mail servers named (MX), or with none the domain's own address (A/AAAA)
    NoMailServer, // 无邮件服务器: the domain exists but has neither, or says it takes no mail (null MX)
    NoSuchDomain, // 域名不存在: the name servers say the domain does not exist (NXDOMAIN)
    Unverified,   // 未验证: no clear answer within the budget (time-out, server failure, no network)
    Invalid,      // 无效: junk that only looks like an address; never asked about
};

// The state's display text, the same in the window, the exports and the stores.
QString mailDomainStateText(MailDomainState state);
// The state a display text names; nullopt for any other text.
std::optional<MailDomainState> mailDomainStateFromText(const QString& text);

// Limits of the mail-domain check.
struct MailCheckOptions
{
    QString server;            // "HOST[:PORT]" (an IP address; IPv6 in brackets before a port); empty: the system's
    int domainBudgetMs = 5000; // from the first question about a domain to its last answer
    int domainsAtOnce = 100;   // domains being asked about at the same time
};

// A DNS server given as "HOST[:PORT]": its address and port, or nullopt with the reason in *error.
struct DnsServerAddress
{
    QString host; // an IPv4 or IPv6 address
    int port = 53;
};
std::optional<DnsServerAddress> parseDnsServer(const QString& text, QString* error);

typedef struct ares_channeldata* ares_channel;
class QSocketNotifier;

// Asks DNS whether mail can reach a domain, the way a mail server would decide where to deliver: its MX records,
// and with none its A and AAAA records. Asks nothing else, and never connects to a mail server.
//
// Many domains are asked about at once (c-ares, one channel, its sockets watched by this object's event loop), each
// at most once in the object's life: a known domain is answered from memory. A domain not answered clearly within
// its budget ends 未验证, and so does every domain when no server can be reached or the server text is bad (see
// setupError). Every domain asked about is answered, one way or another.
//
// Lives on one thread and runs from that thread's event loop; nothing in it blocks. Signals are sent from the
// event loop, never from inside check().
class MailDomainCheck : public QObject
{
    Q_OBJECT
public:
    explicit MailDomainCheck(MailCheckOptions options = {}, QObject* parent = nullptr);
    ~MailDomainCheck() override;

    // Why no question can be asked (a server text that is not "HOST[:PORT]", a resolver that could not be set up);
    // empty when the check can ask. With a reason every domain ends 未验证.
    QString setupError() const { return m_setupError; }

    // The form a domain is known by: lower case, without a trailing dot, non-ASCII labels in IDNA form.
    static QString normalized(const QString& domain);

    // Asks about a domain. Already known: its state, and nothing is sent. Otherwise nullopt, and domainChecked
    // tells the state later (无效 for a name that cannot be asked about: empty, or without an IDNA form).
    std::optional<MailDomainState> check(const QString& domain);
    // The domain's state when known, without asking.
    std::optional<MailDomainState> known(const QString& domain) const;
    // Domains waiting or being asked about.
    int pending() const { return static_cast<int>(m_waiting.size()) + m_jobs.size(); }
    // The most domains that were being asked about at the same time.
    int mostAtOnce() const { return m_mostAtOnce; }

Q_SIGNALS:
    // A domain's state, by its normalized name.
    void domainChecked(const QString& domain, MailDomainState state);
    // The last pending domain has been answered.
    void allChecked();

private:
    struct Job
    {
        QString domain;
        QByteArray name; // as asked
        qint64 deadline = 0;
        int addressAnswers = 0; // of A and AAAA, asked when there is no MX record
        int noSuchName = 0;
        bool unclear = false;
    };
    struct Watch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    struct Query;
    static void answered(void* query, int status, int timeouts, unsigned char* reply, int length);
    static void socketState(void* self, int fd, int readable, int writable);

    void ask(quint64 id, int type);
    void onAnswer(quint64 id, int type, int status, const unsigned char* reply, int length);
    void finish(quint64 id, MailDomainState state);
    void startWaiting();
    void expire();
    void process(int readFd, int writeFd);
    void afterResolverWork();
    void tell();

    MailCheckOptions m_options;
    QString m_setupError;
    ares_channel m_channel = nullptr;
    QHash<QString, MailDomainState> m_known;
    QSet<QString> m_queued; // waiting or being asked
    std::deque<QString> m_waiting;
    QHash<quint64, Job> m_jobs;
    quint64 m_nextJob = 1;
    std::deque<std::pair<qint64, quint64>> m_deadlines; // in start order, so in deadline order
    QList<std::pair<QString, MailDomainState>> m_toTell;
    QHash<int, Watch> m_watches;
    QElapsedTimer m_clock;
    QTimer m_resolverTimer; // c-ares' own time-outs and retries
    QTimer m_budgetTimer;   // the earliest domain's budget
    bool m_tellQueued = false;
    int m_mostAtOnce = 0;
};
