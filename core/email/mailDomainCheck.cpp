/*
 * Checks whether e-mail domains can receive mail, asynchronously, with c-ares driven from the Qt
 * event loop. check() answers from the m_known cache or queues the name once, and startWaiting()
 * runs at most domainsAtOnce jobs. Each job asks for MX first, and for A and AAAA when no MX is
 * named; answers pass through answered() and onAnswer() to finish(), which caches the state and
 * queues it to be told. Socket notifiers made in socketState() and the resolver timer feed
 * ares_process_fd, while a budget timer over the m_deadlines deque ends slow jobs as Unverified.
 * Results always go out later from the event loop through tell(), never inside the caller's
 * check().
 */
#include "core/email/mailDomainCheck.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// The untranslated source text is the key in both directions: QT_TRANSLATE_NOOP only marks the
// string, so a stored text maps back to its state whatever the interface language.
struct StateText
{
    MailDomainState state;
    const char* text;
};
const StateText kStateTexts[] = {
    {MailDomainState::Deliverable, QT_TRANSLATE_NOOP("MailCheckWord", "可投递")},
    {MailDomainState::NoMailServer, QT_TRANSLATE_NOOP("MailCheckWord", "无邮件服务器")},
    {MailDomainState::NoSuchDomain, QT_TRANSLATE_NOOP("MailCheckWord", "域名不存在")},
    {MailDomainState::Unverified, QT_TRANSLATE_NOOP("MailCheckWord", "未验证")},
    {MailDomainState::Invalid, QT_TRANSLATE_NOOP("MailCheckWord", "无效")},
};

// The buffer is sized for in6_addr, which also holds an in_addr. inet_pton returns 1 only for a
// well-formed address of that family, so a host name fails for both families.
bool isIpAddress(const QString& text, int family)
{
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(family, text.toLatin1().constData(), buffer) == 1;
}

// A reply's records of one type: how many, or -1 when it cannot be read.
int addressCount(int type, const unsigned char* reply, int length)
{
    // At most four records are parsed, because count is in/out and the array has four slots. The
    // caller only needs to know whether there is more than zero.
    if (type == ns_t_a) {
        ares_addrttl addresses[4];
        int count = 4;
        hostent* host = nullptr;
        const int status = ares_parse_a_reply(reply, length, &host, addresses, &count);
        if (host)
            ares_free_hostent(host);
        return status == ARES_SUCCESS ? count : status == ARES_ENODATA ? 0 : -1;
    }
    ares_addr6ttl addresses[4];
    int count = 4;
    hostent* host = nullptr;
    const int status = ares_parse_aaaa_reply(reply, length, &host, addresses, &count);
    if (host)
        ares_free_hostent(host);
    return status == ARES_SUCCESS ? count : status == ARES_ENODATA ? 0 : -1;
}

} // namespace

// A state that is not in the table gives an empty string.
QString mailDomainStateText(MailDomainState state)
{
    for (const StateText& s : kStateTexts) {
        if (s.state == state)
            return QString::fromUtf8(s.text);
    }
    return {};
}

std::optional<MailDomainState> mailDomainStateFromText(const QString& text)
{
    for (const StateText& s : kStateTexts) {
        if (text == QString::fromUtf8(s.text))
            return s.state;
    }
    return std::nullopt;
}

std::optional<DnsServerAddress> parseDnsServer(const QString& text, QString* error)
{
    const QString t = text.trimmed();
    DnsServerAddress server;
    QString portText;
    if (t.startsWith(QLatin1Char('['))) {
        const int close = t.indexOf(QLatin1Char(']'));
        server.host = t.mid(1, close - 1);
        const QString rest = close < 0 ? QString() : t.mid(close + 1);
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))) {
            *error = QCoreApplication::translate("EmailPass", "DNS 服务器“%1”写得不对：应为 地址[:端口]").arg(text);
            return std::nullopt;
        }
        portText = rest.mid(1);
        if (rest == QLatin1String(":"))
            portText = QStringLiteral("-");
    } else if (t.count(QLatin1Char(':')) == 1) {
        server.host = t.section(QLatin1Char(':'), 0, 0);
        portText = t.section(QLatin1Char(':'), 1);
        if (portText.isEmpty())
            portText = QStringLiteral("-");
    } else {
        server.host = t; // an IPv4 address, or an IPv6 one without a port
    }
    // The host must be a literal IP address, since a name would itself need a resolver.
    if (!isIpAddress(server.host, AF_INET) && !isIpAddress(server.host, AF_INET6)) {
        *error =
            QCoreApplication::translate("EmailPass", "DNS 服务器“%1”不是 IP 地址（写法：地址[:端口]，IPv6 加方括号）")
                .arg(text);
        return std::nullopt;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        server.port = portText.toInt(&ok);
        if (!ok || server.port < 1 || server.port > 65535) {
            *error = QCoreApplication::translate("EmailPass", "DNS 服务器“%1”的端口不对：应为 1 到 65535").arg(text);
            return std::nullopt;
        }
    }
    return server;
}

// One question in flight: which job and which record type. Owned by c-ares until its answer comes.
struct MailDomainCheck::Query
{
    // self routes the static c-ares callback back to its object. job is the key in m_jobs, and
    // type tells onAnswer which reply parser applies.
    MailDomainCheck* self;
    quint64 job;
    int type;
};

// Library init runs once per process. A server text that fails to parse, or a channel that cannot
// start, leaves m_setupError set; startWaiting() then marks every askable domain Unverified
// without asking.
MailDomainCheck::MailDomainCheck(MailCheckOptions options, QObject* parent) : QObject(parent), m_options(options)
{
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    m_clock.start();
    m_options.domainsAtOnce = std::max(1, m_options.domainsAtOnce);
    m_options.domainBudgetMs = std::max(1, m_options.domainBudgetMs);
    m_resolverTimer.setSingleShot(true);
    m_budgetTimer.setSingleShot(true);
    connect(&m_resolverTimer, &QTimer::timeout, this, [this] { process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
    connect(&m_budgetTimer, &QTimer::timeout, this, [this] {
        expire();
        afterResolverWork();
    });

    std::optional<DnsServerAddress> server;
    if (!m_options.server.trimmed().isEmpty()) {
        server = parseDnsServer(m_options.server, &m_setupError);
        if (!server)
            return;
    }
    ares_options ao{};
    // Three sends fit in a budget (a quarter, then twice that); the budget itself ends what is still open.
    ao.timeout = std::max(20, m_options.domainBudgetMs / 4);
    ao.tries = 3;
    ao.sock_state_cb = [](void* self, ares_socket_t fd, int readable, int writable) {
        socketState(self, fd, readable, writable);
    };
    ao.sock_state_cb_data = this;
    // The mask bits choose which ao fields c-ares reads; the rest keep c-ares defaults.
    const int status = ares_init_options(&m_channel, &ao, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB);
    if (status != ARES_SUCCESS) {
        m_channel = nullptr;
        m_setupError = QCoreApplication::translate("EmailPass", "DNS 查询无法开始：%1")
                           .arg(QString::fromLocal8Bit(ares_strerror(status)));
        return;
    }
    if (server) {
        const QString csv = server->host.contains(QLatin1Char(':'))
                                ? QStringLiteral("[%1]:%2").arg(server->host).arg(server->port)
                                : QStringLiteral("%1:%2").arg(server->host).arg(server->port);
        const int set = ares_set_servers_ports_csv(m_channel, csv.toLatin1().constData());
        if (set != ARES_SUCCESS)
            m_setupError = QCoreApplication::translate("EmailPass", "DNS 服务器“%1”无法使用：%2")
                               .arg(m_options.server, QString::fromLocal8Bit(ares_strerror(set)));
    }
}

MailDomainCheck::~MailDomainCheck()
{
    // Every open question is answered with ARES_EDESTRUCTION, which the answer callback only frees.
    // The socket watchers are children, deleted with the object.
    if (m_channel)
        ares_destroy(m_channel);
}

// Example: " Example.COM. " becomes "example.com", and an internationalized name becomes its ACE
// form. When toAce gives nothing, the lowered text is kept; if it is not ASCII, startWaiting()
// marks it Invalid.
QString MailDomainCheck::normalized(const QString& domain)
{
    QString name = domain.trimmed().toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QByteArray ace = QUrl::toAce(name);
    return ace.isEmpty() ? name : QString::fromLatin1(ace);
}

std::optional<MailDomainState> MailDomainCheck::known(const QString& domain) const
{
    const auto it = m_known.constFind(normalized(domain));
    if (it == m_known.constEnd())
        return std::nullopt;
    return *it;
}

// m_queued keeps a name from being queued twice while it waits or runs. The state arrives later
// through domainChecked.
std::optional<MailDomainState> MailDomainCheck::check(const QString& domain)
{
    const QString name = normalized(domain);
    const auto it = m_known.constFind(name);
    if (it != m_known.constEnd())
        return *it;
    if (!m_queued.contains(name)) {
        m_queued.insert(name);
        m_waiting.push_back(name);
        // Anything finished while starting (an answer c-ares gives at once) is told from the event loop.
        afterResolverWork();
    }
    return std::nullopt;
}

void MailDomainCheck::startWaiting()
{
    // A question that fails at once finishes its job inside ask(); its slot is taken again by the loop.
    while (!m_waiting.empty() && m_jobs.size() < m_options.domainsAtOnce) {
        const QString name = m_waiting.front();
        m_waiting.pop_front();
        // No name to ask about (empty, or labels that have no IDNA form): not an address anyone can write to.
        const bool askable =
            !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
        // States decided without a query are cached too, so asking again returns them at once.
        if (!askable || !m_channel || !m_setupError.isEmpty()) {
            const MailDomainState state = askable ? MailDomainState::Unverified : MailDomainState::Invalid;
            m_queued.remove(name);
            m_known.insert(name, state);
            m_toTell.append({name, state});
            continue;
        }
        const quint64 id = m_nextJob++;
        Job job;
        job.domain = name;
        job.name = name.toLatin1();
        // Every job gets the same budget and jobs start in order, so deadlines in m_deadlines
        // never decrease. This is what lets expire() stop at the first deadline still in the
        // future.
        job.deadline = m_clock.elapsed() + m_options.domainBudgetMs;
        m_jobs.insert(id, job);
        m_deadlines.emplace_back(job.deadline, id);
        m_mostAtOnce = std::max(m_mostAtOnce, static_cast<int>(m_jobs.size()));
        ask(id, ns_t_mx);
    }
}

void MailDomainCheck::ask(quint64 id, int type)
{
    const auto it = m_jobs.constFind(id);
    if (it == m_jobs.constEnd())
        return;
    // answered() takes ownership of the Query and frees it on every status.
    auto* query = new Query{this, id, type};
    ares_query(m_channel, it->name.constData(), ns_c_in, type, &MailDomainCheck::answered, query);
}

void MailDomainCheck::answered(void* query, int status, int, unsigned char* reply, int length)
{
    std::unique_ptr<Query> q(static_cast<Query*>(query));
    // The channel is going away with the object: nothing is left to tell.
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED)
        return;
    q->self->onAnswer(q->job, q->type, status, reply, length);
}

// A job missing from m_jobs has already been finished or expired, so a late answer changes
// nothing.
void MailDomainCheck::onAnswer(quint64 id, int type, int status, const unsigned char* reply, int length)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return; // its budget ran out before this answer came
    Job& job = *it;
    if (type == ns_t_mx) {
        if (status == ARES_SUCCESS) {
            ares_mx_reply* mx = nullptr;
            const int parsed = ares_parse_mx_reply(reply, length, &mx);
            // An answer holding only an alias parses without records (or as no data): no MX either way.
            if (parsed == ARES_SUCCESS && mx) {
                // "MX 0 ." (null MX) says the domain takes no mail; any other target is a mail server.
                bool server = false;
                for (const ares_mx_reply* r = mx; r; r = r->next)
                    server = server || (r->host && r->host[0] != '\0' && qstrcmp(r->host, ".") != 0);
                ares_free_data(mx);
                finish(id, server ? MailDomainState::Deliverable : MailDomainState::NoMailServer);
                return;
            }
            // A success with no records is treated like no data, so the A/AAAA fallback runs.
            status = parsed == ARES_SUCCESS ? ARES_ENODATA : parsed;
        }
        if (status == ARES_ENODATA) {
            // No mail servers named: mail goes to the domain's own address, if it has one.
            ask(id, ns_t_a);
            // Both address answers are counted in addressAnswers; the job is decided only after
            // both have come, unless one of them has an address.
            ask(id, ns_t_aaaa);
            return;
        }
        if (status == ARES_ENOTFOUND || status == ARES_EBADNAME) {
            finish(id, MailDomainState::NoSuchDomain);
            return;
        }
        // Any other failure, such as a timeout or a refused query, leaves the domain unproven
        // rather than calling it bad.
        finish(id, MailDomainState::Unverified);
        return;
    }
    ++job.addressAnswers;
    // ENOTFOUND gives -1 here, but the else below keeps it from marking the job unclear.
    const int count = status == ARES_SUCCESS ? addressCount(type, reply, length) : status == ARES_ENODATA ? 0 : -1;
    if (count > 0) {
        finish(id, MailDomainState::Deliverable);
        return;
    }
    if (status == ARES_ENOTFOUND)
        ++job.noSuchName;
    else if (count < 0)
        job.unclear = true;
    // Examples: A not found with AAAA no data gives NoMailServer; both not found gives
    // NoSuchDomain; any unreadable reply or other error gives Unverified.
    if (job.addressAnswers < 2)
        return;
    if (job.unclear)
        finish(id, MailDomainState::Unverified);
    else if (job.noSuchName == 2)
        finish(id, MailDomainState::NoSuchDomain);
    else
        finish(id, MailDomainState::NoMailServer);
}

// The job's entry stays in m_deadlines; afterResolverWork() drops it once it reaches the front.
void MailDomainCheck::finish(quint64 id, MailDomainState state)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return;
    const QString domain = it->domain;
    m_jobs.erase(it);
    m_queued.remove(domain);
    m_known.insert(domain, state);
    m_toTell.append({domain, state});
}

// finish() ignores ids that were already answered, so stale deadlines only cost a pop.
void MailDomainCheck::expire()
{
    const qint64 now = m_clock.elapsed();
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        finish(m_deadlines.front().second, MailDomainState::Unverified);
        m_deadlines.pop_front();
    }
}

// Notifiers are made lazily for each socket and direction and follow what c-ares wants at the
// moment. A read event passes the fd as the read socket, and a write event as the write socket.
void MailDomainCheck::socketState(void* self, int fd, int readable, int writable)
{
    auto* check = static_cast<MailDomainCheck*>(self);
    Watch& w = check->m_watches[fd];
    auto watch = [check, fd](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool wanted) {
        if (wanted && !notifier) {
            notifier = new QSocketNotifier(fd, type, check);
            const bool reading = type == QSocketNotifier::Read;
            connect(notifier, &QSocketNotifier::activated, check, [check, fd, reading] {
                check->process(reading ? fd : ARES_SOCKET_BAD, reading ? ARES_SOCKET_BAD : fd);
            });
        }
        if (notifier)
            notifier->setEnabled(wanted);
    };
    watch(w.read, QSocketNotifier::Read, readable != 0);
    watch(w.write, QSocketNotifier::Write, writable != 0);
    if (!readable && !writable) {
        // c-ares closes the socket after this; the number may come back for a new socket at once.
        if (w.read)
            w.read->deleteLater();
        if (w.write)
            w.write->deleteLater();
        // Removing the entry lets a new socket with the same number get fresh notifiers.
        check->m_watches.remove(fd);
    }
}

// Both fds set to ARES_SOCKET_BAD, which the resolver timer passes, makes c-ares handle only its
// timeouts and retries.
void MailDomainCheck::process(int readFd, int writeFd)
{
    if (m_channel)
        ares_process_fd(m_channel, readFd, writeFd);
    afterResolverWork();
}

void MailDomainCheck::afterResolverWork()
{
    // Deadlines of domains already answered are dropped as they come to the front.
    while (!m_deadlines.empty() && !m_jobs.contains(m_deadlines.front().second))
        m_deadlines.pop_front();
    startWaiting();
    // Questions started above can be answered at once inside ask(), finishing jobs whose deadlines
    // were already queued, so the front is cleaned again. Example: front deadline 5000 ms with
    // 4200 elapsed arms the timer for 800 ms; a past deadline gives 0.
    while (!m_deadlines.empty() && !m_jobs.contains(m_deadlines.front().second))
        m_deadlines.pop_front();
    if (m_deadlines.empty())
        m_budgetTimer.stop();
    else
        m_budgetTimer.start(static_cast<int>(std::max<qint64>(0, m_deadlines.front().first - m_clock.elapsed())));

    timeval wait{};
    if (m_channel && ares_timeout(m_channel, nullptr, &wait))
        m_resolverTimer.start(static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000));
    else
        m_resolverTimer.stop();
    // One queued tell per batch. Results found while check() runs reach listeners only after that
    // call returns.
    if (!m_toTell.isEmpty() && !m_tellQueued) {
        m_tellQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { tell(); }, Qt::QueuedConnection);
    }
}

void MailDomainCheck::tell()
{
    // The flag is cleared and the list is taken out first. A slot that calls check() then
    // schedules a new tell instead of changing the list being walked.
    m_tellQueued = false;
    const QList<std::pair<QString, MailDomainState>> told = std::exchange(m_toTell, {});
    for (const auto& [domain, state] : told)
        Q_EMIT domainChecked(domain, state);
    // allChecked only follows a batch that told something, once pending() reports nothing left.
    if (!told.isEmpty() && pending() == 0)
        Q_EMIT allChecked();
}
