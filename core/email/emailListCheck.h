#pragma once

#include "core/email/addressLabels.h"
#include "core/email/mailDomainCheck.h"
#include "core/store/emailVerdictColumns.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// One address's result.
struct AddressVerdict
{
    QString address;
    MailDomainState state = MailDomainState::Unverified;
    addressLabels::Labels labels;
    addressLabels::Junk junk = addressLabels::Junk::None;

    // Its value in the 邮箱标签 column: the labels (addressLabels::labelsValue), or for junk the reason.
    QString labelsValue() const;
};

// A record's 邮箱 value checked: one result per address, in the column's order.
struct EmailListVerdict
{
    QList<AddressVerdict> addresses;

    // 邮箱状态 and 邮箱标签: one value per address, joined like the 邮箱 column.
    QString statesValue() const;
    QString labelsValue() const;
};
Q_DECLARE_METATYPE(EmailListVerdict)

// Checks records' 邮箱 values: every address labelled, junk marked 无效 without a question, the other addresses'
// domains asked through one MailDomainCheck (so a domain shared by many records is asked about once). A record's
// result is told when all its domains are known, from the event loop, never from inside check(). The domain
// check must outlive this object.
class EmailListCheck : public QObject
{
    Q_OBJECT
public:
    explicit EmailListCheck(MailDomainCheck& domains, QObject* parent = nullptr);

    // Checks one 邮箱 value; listChecked tells its result with the same key.
    void check(qint64 key, const QString& emailColumn);
    // Values whose result has not been told yet.
    int pending() const { return static_cast<int>(m_lists.size()); }

Q_SIGNALS:
    void listChecked(qint64 key, const EmailListVerdict& verdict);
    // The last pending value's result has been told.
    void allChecked();

private:
    struct List
    {
        qint64 key = 0;
        EmailListVerdict verdict;
        QList<std::pair<int, QString>> waiting; // addresses (by index) whose domain is still being asked about
    };
    void domainChecked(const QString& domain, MailDomainState state);
    void tellDone();

    MailDomainCheck& m_domains;
    QHash<quint64, List> m_lists;                     // by the order they came in
    QHash<QString, QList<quint64>> m_waitingOnDomain; // lists waiting for a domain
    quint64 m_next = 0;
    std::vector<quint64> m_done; // lists complete but not told yet
    bool m_tellQueued = false;
};
