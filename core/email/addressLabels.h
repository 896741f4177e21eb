#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>

// What an address is, as far as its text tells without asking anyone: the labels a user filters by, and
// whether it is junk that only looks like an address (a placeholder, an error tracker's key, a file name).
// Nothing here changes what the 邮箱 column stores.
namespace addressLabels {

enum class Label : unsigned
{
    Role = 0x1,       // a function's box (info@, sales@, kontakt@, ventas@ …), not a person's
    FreeMail = 0x2,   // at a free-mail provider (gmail.com, qq.com, 163.com …)
    Disposable = 0x4, // at a throwaway-mailbox provider
};
Q_DECLARE_FLAGS(Labels, Label)

// Why an address is junk; None for a real-looking one.
enum class Junk
{
    None,
    Placeholder, // example.com, domain.com, yourname@ … : sample text of a form or a template
    Tracker,     // an error tracker's or site builder's key (a hex name at its ingest host)
    FileName,    // the "domain" is a file name (logo@2x.png, jquery@3.6.0.min.js)
    BadDomain,   // no domain name can look like this (an empty or over-long label, a hyphen at a label's end)
};

struct Assessment
{
    QString local;  // the part before the last "@", as written
    QString domain; // after it, lower case, without a trailing dot
    Junk junk = Junk::None;
    Labels labels; // empty for junk
};

// The address's domain, lower case, without a trailing dot; empty when the text has no "@".
QString domainOf(const QString& address);

Assessment assess(const QString& address);

// The labels' display texts, in the order Role, FreeMail, Disposable: 角色邮箱, 免费邮箱, 一次性邮箱.
QStringList labelTexts(Labels labels);
// One address's labels as one value: the texts joined by "、", or kNoLabels when it has none.
QString labelsValue(Labels labels);
extern const char* const kNoLabels;
// The reason shown beside 无效: 占位地址, 错误跟踪地址, 文件名, 域名格式不对; empty for None.
QString junkText(Junk junk);

} // namespace addressLabels

Q_DECLARE_OPERATORS_FOR_FLAGS(addressLabels::Labels)
