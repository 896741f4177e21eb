/*
 * Turns one 邮箱 value into a verdict per address. check() labels each address and settles junk, and
 * domains the shared MailDomainCheck already knows, at once. Every other address is recorded as
 * waiting, under a list id that only grows. domainChecked() fills in every address waiting on the
 * answered domain and moves complete lists to m_done. tellDone() emits those lists in id order,
 * removes them, and sends allChecked once none remain. Lists that are complete inside check() are
 * told through a queued call, so listChecked never fires from within check().
 */
#include "core/email/emailListCheck.h"

#include <algorithm>
#include <utility>

namespace {

QString separator()
{
    return QString::fromLatin1(kEmailListSeparator);
}

} // namespace

QString AddressVerdict::labelsValue() const
{
    // Junk takes precedence, so its reason replaces the labels entirely.
    return junk != addressLabels::Junk::None ? addressLabels::junkText(junk) : addressLabels::labelsValue(labels);
}

QString EmailListVerdict::statesValue() const
{
    QStringList values;
    for (const AddressVerdict& a : addresses)
        values << mailDomainStateText(a.state);
    // Entries follow the order of addresses, so the i-th state lines up with the i-th value from
    // labelsValue().
    return values.join(separator());
}

QString EmailListVerdict::labelsValue() const
{
    QStringList values;
    for (const AddressVerdict& a : addresses)
        values << a.labelsValue();
    return values.join(separator());
}

EmailListCheck::EmailListCheck(MailDomainCheck& domains, QObject* parent) : QObject(parent), m_domains(domains)
{
    connect(&m_domains, &MailDomainCheck::domainChecked, this, &EmailListCheck::domainChecked);
}

void EmailListCheck::check(qint64 key, const QString& emailColumn)
{
    // Ids only grow, so sorting m_done in tellDone() restores the order in which values were
    // handed in.
    const quint64 id = m_next++;
    List list;
    list.key = key;
    QStringList ask; // domains to wait for, each once per value
    for (const QString& address : emailAddressesOf(emailColumn)) {
        const addressLabels::Assessment assessed = addressLabels::assess(address);
        AddressVerdict verdict;
        verdict.address = address;
        verdict.labels = assessed.labels;
        verdict.junk = assessed.junk;
        const QString domain = MailDomainCheck::normalized(assessed.domain);
        if (assessed.junk != addressLabels::Junk::None) {
            verdict.state = MailDomainState::Invalid;
        } else if (const std::optional<MailDomainState> known = m_domains.known(domain)) {
            verdict.state = *known;
        } else {
            // The index is taken before this verdict is appended below, so it is this address's
            // position in verdict.addresses.
            list.waiting.append({static_cast<int>(list.verdict.addresses.size()), domain});
            if (!ask.contains(domain))
                ask << domain;
        }
        list.verdict.addresses << verdict;
    }
    if (list.waiting.isEmpty())
        m_done.push_back(id);
    // The list and its waiting ids are registered before any domain is asked, so an answer emitted
    // during m_domains.check() still finds them.
    m_lists.insert(id, list);
    for (const QString& domain : std::as_const(ask))
        m_waitingOnDomain[domain] << id;
    for (const QString& domain : std::as_const(ask))
        m_domains.check(domain);
    // m_tellQueued allows only one queued tellDone, however many lists complete before the event
    // loop runs.
    if (!m_done.empty() && !m_tellQueued) {
        m_tellQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { tellDone(); }, Qt::QueuedConnection);
    }
}

void EmailListCheck::domainChecked(const QString& domain, MailDomainState state)
{
    // take() removes the entry, so a later answer for the same domain, or one for a domain never
    // asked about, finds no ids.
    const QList<quint64> waiting = m_waitingOnDomain.take(domain);
    for (const quint64 id : waiting) {
        const auto it = m_lists.find(id);
        if (it == m_lists.end())
            continue;
        for (auto w = it->waiting.begin(); w != it->waiting.end();) {
            if (w->second == domain) {
                it->verdict.addresses[w->first].state = state;
                w = it->waiting.erase(w);
            } else {
                ++w;
            }
        }
        if (it->waiting.isEmpty())
            m_done.push_back(id);
    }
    // Here lists are told straight away. A tellDone already queued by check() then finds m_done
    // empty and emits nothing.
    if (!m_done.empty())
        tellDone();
}

void EmailListCheck::tellDone()
{
    m_tellQueued = false;
    std::vector<quint64> done = std::exchange(m_done, {});
    // In the order the values came in.
    std::sort(done.begin(), done.end());
    for (const quint64 id : done) {
        const List list = m_lists.take(id);
        Q_EMIT listChecked(list.key, list.verdict);
    }
    // The guard on done stops an empty queued call from sending allChecked a second time.
    if (!done.empty() && m_lists.isEmpty())
        Q_EMIT allChecked();
}
