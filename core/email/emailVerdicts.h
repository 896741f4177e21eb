#pragma once

#include "core/email/emailListCheck.h"
#include "core/email/mailDomainCheck.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <utility>

class DBconn;
struct Paths;

// How many addresses ended in each state, by MailDomainState's order.
struct VerdictCounts
{
    std::array<int, 5> byState{};
    int records = 0; // 邮箱 values whose verdict was stored

    int addresses() const;
    int of(MailDomainState state) const { return byState[static_cast<size_t>(state)]; }
};

// The check's options as app/app.ini gives them: its DNS server (empty: the system's).
MailCheckOptions mailCheckSettings(const Paths& paths);

// Checks the addresses the e-mail passes store, in the background: each website's 邮箱 value goes through one
// EmailListCheck (so a domain is asked about once for all of them) and its verdict is written with
// DBconn::updateEmailVerdict when it comes, for the records whose 邮箱 is still that value. Nothing here waits:
// the questions run from the event loop of the thread this object lives on (the store's), and a domain without
// an answer ends 未验证 at its budget. Only DNS questions are asked; no mail server is ever connected to.
class EmailVerdicts : public QObject
{
    Q_OBJECT
public:
    explicit EmailVerdicts(DBconn& store, MailCheckOptions options = {}, QObject* parent = nullptr);
    ~EmailVerdicts() override;

    // Why no question can be asked (a bad server text); every address then ends 未验证, and is still stored.
    QString setupError() const { return m_domains.setupError(); }
    // The addresses just stored for a website's records, the website as they store it. An empty value is not checked.
    void checkWebsite(const QString& website, const QString& emails);
    // Values whose verdict has not been stored yet.
    int pending() const { return m_lists.pending(); }
    const VerdictCounts& counts() const { return m_counts; }
    const MailDomainCheck& domains() const { return m_domains; }

Q_SIGNALS:
    // A value's verdict was stored.
    void verdictStored(const QString& website, const QString& emails, const EmailListVerdict& verdict);
    // A verdict could not be stored (the store's error text); the others go on.
    void storeFailed(const QString& text);
    // Every value handed in has its verdict.
    void allChecked();

private:
    void listChecked(qint64 key, const EmailListVerdict& verdict);

    DBconn& m_store;
    MailDomainCheck m_domains;
    EmailListCheck m_lists;
    QHash<qint64, std::pair<QString, QString>> m_waiting; // key -> website, 邮箱 value
    qint64 m_nextKey = 1;
    VerdictCounts m_counts;
};
