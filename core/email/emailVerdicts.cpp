/*
 * Connects the store to EmailListCheck. checkWebsite() gives each usable 邮箱 value a fresh key and
 * remembers its website and value. listChecked() writes the verdict back under those exact texts,
 * counts the addresses by state, and reports either success or the store's error.
 */
#include "core/email/emailVerdicts.h"

#include "core/base/MyFunction.h"
#include "core/base/appSettings.h"
#include "core/store/DBconn.h"

#include <numeric>

int VerdictCounts::addresses() const
{
    // Each stored address adds one to exactly one state slot, so the sum is the number of
    // addresses counted.
    return std::accumulate(byState.begin(), byState.end(), 0);
}

MailCheckOptions mailCheckSettings(const Paths& paths)
{
    MailCheckOptions options;
    options.server = readAppSetting(paths, appSetting::dnsServer).trimmed();
    return options;
}

EmailVerdicts::EmailVerdicts(DBconn& store, MailCheckOptions options, QObject* parent)
    : QObject(parent), m_store(store), m_domains(std::move(options)), m_lists(m_domains)
{
    connect(&m_lists, &EmailListCheck::listChecked, this, &EmailVerdicts::listChecked);
    connect(&m_lists, &EmailListCheck::allChecked, this, &EmailVerdicts::allChecked);
}

EmailVerdicts::~EmailVerdicts() = default;

void EmailVerdicts::checkWebsite(const QString& website, const QString& emails)
{
    // A blank website, or a value with no address, is dropped before a key is used and so never
    // becomes pending.
    if (MyFunction::trimControls(website).isEmpty() || emailAddressesOf(emails).isEmpty())
        return;
    const qint64 key = m_nextKey++;
    // The verdict is written by the website as its record stores it, white space and all.
    m_waiting.insert(key, {website, emails});
    m_lists.check(key, emails);
}

void EmailVerdicts::listChecked(qint64 key, const EmailListVerdict& verdict)
{
    // The key's entry is dropped whether the write below succeeds or not.
    const auto [website, emails] = m_waiting.take(key);
    try {
        m_store.updateEmailVerdict(website, emails, verdict.statesValue(), verdict.labelsValue());
    } catch (const StoreError& e) {
        Q_EMIT storeFailed(e.message());
        // A failed write adds nothing to m_counts and sends no verdictStored.
        return;
    }
    ++m_counts.records;
    for (const AddressVerdict& a : verdict.addresses)
        ++m_counts.byState[static_cast<size_t>(a.state)];
    Q_EMIT verdictStored(website, emails, verdict);
}
