#include "core/email/emailListCheck.h"

#include <algorithm>
#include <utility>

const char* const kEmailListSeparator = " ; ";

namespace {

QString separator()
{
    return QString::fromLatin1(kEmailListSeparator);
}

// The values of a joined column, in order; empty for an empty column.
QStringList valuesOf(const QString& column)
{
    if (column.trimmed().isEmpty())
        return {};
    QStringList values = column.split(separator());
    for (QString& v : values)
        v = v.trimmed();
    return values;
}

} // namespace

QStringList emailAddressesOf(const QString& emailColumn)
{
    QStringList addresses = valuesOf(emailColumn);
    addresses.removeAll(QString());
    return addresses;
}

QString AddressVerdict::labelsValue() const
{
    return junk != addressLabels::Junk::None ? addressLabels::junkText(junk) : addressLabels::labelsValue(labels);
}

QString EmailListVerdict::statesValue() const
{
    QStringList values;
    for (const AddressVerdict& a : addresses)
        values << mailDomainStateText(a.state);
    return values.join(separator());
}

QString EmailListVerdict::labelsValue() const
{
    QStringList values;
    for (const AddressVerdict& a : addresses)
        values << a.labelsValue();
    return values.join(separator());
}

QString emailVerdictTooltip(const QString& emailColumn, const QString& statesValue, const QString& labelsValue)
{
    const QStringList addresses = emailAddressesOf(emailColumn);
    const QStringList states = valuesOf(statesValue);
    const QStringList labels = valuesOf(labelsValue);
    QStringList lines;
    for (int i = 0; i < addresses.size(); ++i) {
        const QString state = i < states.size() && !states[i].isEmpty() ? states[i] : QStringLiteral("未检查");
        const QString label = i < labels.size() ? labels[i] : QString();
        QString line = addresses[i] + QStringLiteral("：") + state;
        if (!label.isEmpty() && label != QString::fromUtf8(addressLabels::kNoLabels))
            line += QStringLiteral("（") + label + QStringLiteral("）");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

EmailListCheck::EmailListCheck(MailDomainCheck& domains, QObject* parent) : QObject(parent), m_domains(domains)
{
    connect(&m_domains, &MailDomainCheck::domainChecked, this, &EmailListCheck::domainChecked);
}

void EmailListCheck::check(qint64 key, const QString& emailColumn)
{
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
            list.waiting.append({static_cast<int>(list.verdict.addresses.size()), domain});
            if (!ask.contains(domain))
                ask << domain;
        }
        list.verdict.addresses << verdict;
    }
    if (list.waiting.isEmpty())
        m_done.push_back(id);
    m_lists.insert(id, list);
    for (const QString& domain : std::as_const(ask))
        m_waitingOnDomain[domain] << id;
    for (const QString& domain : std::as_const(ask))
        m_domains.check(domain);
    if (!m_done.empty() && !m_tellQueued) {
        m_tellQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { tellDone(); }, Qt::QueuedConnection);
    }
}

void EmailListCheck::domainChecked(const QString& domain, MailDomainState state)
{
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
    if (!done.empty() && m_lists.isEmpty())
        Q_EMIT allChecked();
}
