/*
 * Sorts one address text into junk or a real-looking address with labels, from its text alone.
 * assess splits at the last "@", converts the domain to its IDNA form and asks junkOf, which tries
 * file endings, domain shape, tracker keys and placeholders in that order. Only a non-junk address
 * goes on to the role-name test and the two provider lists. The provider lists are read once from
 * resources into DomainList objects held as function-local statics.
 */
#include "core/email/addressLabels.h"

#include "core/email/addressWords.h"
#include "core/store/emailVerdictColumns.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace addressLabels {

using namespace words;

// The same pointer as kNoEmailLabels, so labelsValue's empty result is that constant's text.
const char* const kNoLabels = kNoEmailLabels;

namespace {

// A list of domain names from the program's resources (core/email/lists/): one a line, "#" comments, "*.name"
// for the name and every name under it. Kept as the file's bytes with sorted views into them.
class DomainList
{
public:
    explicit DomainList(const char* resource)
    {
        QFile file(QString::fromLatin1(resource));
        if (!file.open(QIODevice::ReadOnly))
            throw std::logic_error("a domain list is missing from the program's resources");
        // The views below point into these bytes, so m_text must outlive them and never change
        // after this.
        m_text = file.readAll();
        const std::string_view text(m_text.constData(), static_cast<size_t>(m_text.size()));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            // Trailing CR and spaces go, so CRLF files read the same; leading spaces stay.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.remove_suffix(1);
            if (line.empty() || line.front() == '#')
                continue;
            // A "*.name" entry goes into both vectors: into m_names so the name itself matches,
            // and into m_everyUnder for names under it. A bare "*." is kept as a literal name.
            if (line.size() > 2 && line.substr(0, 2) == "*.") {
                line.remove_prefix(2);
                m_everyUnder.push_back(line);
            }
            m_names.push_back(line);
        }
        // The lists are written sorted; a hand-edited one is sorted here.
        for (auto* names : {&m_names, &m_everyUnder}) {
            if (!std::is_sorted(names->begin(), names->end()))
                std::sort(names->begin(), names->end());
        }
    }

    // The name itself is listed, or a name it lies under is listed with everything under it.
    bool covers(const QByteArray& domain) const
    {
        std::string_view name(domain.constData(), static_cast<size_t>(domain.size()));
        if (std::binary_search(m_names.begin(), m_names.end(), name))
            return true;
        // Drops one leading label at a time: "a.b.mail.ru" against "*.mail.ru" tries
        // "a.b.mail.ru", then "b.mail.ru", then finds "mail.ru".
        for (;;) {
            if (std::binary_search(m_everyUnder.begin(), m_everyUnder.end(), name))
                return true;
            const size_t dot = name.find('.');
            if (dot == std::string_view::npos)
                return false;
            name.remove_prefix(dot + 1);
        }
    }

    // Exact names only: a subdomain of a listed free-mail provider does not count.
    bool lists(const QByteArray& domain) const
    {
        return std::binary_search(m_names.begin(), m_names.end(),
                                  std::string_view(domain.constData(), static_cast<size_t>(domain.size())));
    }

private:
    QByteArray m_text;
    std::vector<std::string_view> m_names;
    std::vector<std::string_view> m_everyUnder;
};

const DomainList& freeMailProviders()
{
    // Built on the first call; a missing resource throws from there.
    static const DomainList list(":/email/lists/freemail-domains.txt");
    return list;
}

const DomainList& disposableProviders()
{
    static const DomainList list(":/email/lists/disposable-domains.txt");
    return list;
}

// The domain itself or a domain it lies under is in the set.
bool underAny(const QString& domain, const QSet<QString>& set)
{
    // Tries each tail after a dot, down to the last label alone: "mail.example.com" asks itself,
    // then "example.com", then "com".
    for (int from = 0; from >= 0;) {
        if (set.contains(domain.mid(from)))
            return true;
        const int dot = domain.indexOf(QLatin1Char('.'), from);
        from = dot < 0 ? -1 : dot + 1;
    }
    return false;
}

bool isHex(const QString& text)
{
    // Lower-case hex only; junkOf lowers the name first. An empty text passes, hence junkOf's
    // length floor.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Every label 1–63 characters without a hyphen at either end, at least two labels, 253 characters at most.
bool isDomainName(const QString& ace)
{
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    // split keeps empty parts, so a leading or doubled dot gives an empty label and fails.
    const QStringList labels = ace.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    return std::all_of(labels.begin(), labels.end(), [](const QString& label) {
        return !label.isEmpty() && label.size() <= 63 && !label.startsWith(QLatin1Char('-')) &&
               !label.endsWith(QLatin1Char('-'));
    });
}

Junk junkOf(const QString& local, const QString& domain)
{
    const QString last = domain.section(QLatin1Char('.'), -1);
    if (fileEndings().contains(last))
        return Junk::FileName;
    if (!isDomainName(domain))
        return Junk::BadDomain;
    const QString name = local.toLower();
    // A tracker key needs a name of at least 16 hex digits and a tracker host: one under
    // trackerDomains, or one with a label starting "sentry" or equal to "ingest".
    if (name.size() >= 16 && isHex(name)) {
        const QStringList labels = domain.split(QLatin1Char('.'));
        const bool trackerHost =
            underAny(domain, trackerDomains()) || std::any_of(labels.begin(), labels.end(), [](const QString& label) {
                return label.startsWith(QLatin1String("sentry")) || label == QLatin1String("ingest");
            });
        if (trackerHost)
            return Junk::Tracker;
    }
    // Either set alone suffices, so "yourname@" is junk at any domain.
    if (underAny(domain, placeholderDomains()) || placeholderLocalParts().contains(name))
        return Junk::Placeholder;
    return Junk::None;
}

QString withoutTrailingDigits(QString word)
{
    while (!word.isEmpty() && word.back().isDigit())
        word.chop(1);
    return word;
}

// info@, info2@, sales.eu@, kontakt-hamburg@, customer-service@: the whole name without separators and
// trailing digits, or its first word when that is long enough not to be a person's initials.
bool isRole(const QString& local)
{
    const QString name = local.toLower();
    auto separator = [](QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('+');
    };
    QString joined;
    int cut = -1;
    for (int i = 0; i < name.size(); ++i) {
        if (!separator(name[i]))
            joined.append(name[i]);
        else if (cut < 0)
            cut = i;
    }
    // Whole-name test: "customer-service" joins to "customerservice", and "info2" becomes "info".
    if (roleWords().contains(withoutTrailingDigits(joined)))
        return true;
    if (cut < 0)
        return false;
    // First-word test: "kontakt-hamburg" gives "kontakt". The four-character floor leaves short
    // entries like "hr" to whole names, so "hr.smith" is no role. A leading separator gives an
    // empty first word.
    const QString first = withoutTrailingDigits(name.left(cut));
    return first.size() >= 4 && roleWords().contains(first);
}

} // namespace

QString domainOf(const QString& address)
{
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    QString domain = address.mid(at + 1).trimmed().toLower();
    while (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    return domain;
}

Assessment assess(const QString& address)
{
    Assessment a;
    const int at = address.lastIndexOf(QLatin1Char('@'));
    // Without an "@", the whole text is the local part and the address is BadDomain.
    a.local = at < 0 ? address.trimmed() : address.left(at).trimmed();
    a.domain = domainOf(address);
    // Non-ASCII names are looked up, and listed, in their IDNA form.
    const QByteArray ace = QUrl::toAce(a.domain);
    const QString aceText = QString::fromLatin1(ace);
    // junkOf reads the IDNA text when there is one, else the raw domain. A domain that passes
    // junkOf but has no IDNA form is still BadDomain. "x@" has an empty domain and fails
    // isDomainName.
    a.junk = at < 0 || a.local.isEmpty() ? Junk::BadDomain : junkOf(a.local, aceText.isEmpty() ? a.domain : aceText);
    if (a.junk == Junk::None && ace.isEmpty())
        a.junk = Junk::BadDomain;
    if (a.junk != Junk::None)
        return a;
    // Role and a provider label can combine, so info@ at a free-mail provider has both; FreeMail
    // and Disposable exclude each other.
    if (isRole(a.local))
        a.labels |= Label::Role;
    // A provider on the hand-kept free-mail list is that, whatever the bigger list of throwaway ones says.
    if (freeMailProviders().lists(ace))
        a.labels |= Label::FreeMail;
    else if (disposableProviders().covers(ace))
        a.labels |= Label::Disposable;
    return a;
}

QStringList labelTexts(Labels labels)
{
    QStringList texts;
    // QT_TRANSLATE_NOOP only marks the text for the translation tools under MailCheckWord; the
    // untranslated text is what is returned.
    if (labels & Label::Role)
        texts << QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "角色邮箱"));
    if (labels & Label::FreeMail)
        texts << QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "免费邮箱"));
    if (labels & Label::Disposable)
        texts << QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "一次性邮箱"));
    return texts;
}

QString labelsValue(Labels labels)
{
    const QStringList texts = labelTexts(labels);
    return texts.isEmpty() ? QString::fromUtf8(kNoLabels) : texts.join(QStringLiteral("、"));
}

QString junkText(Junk junk)
{
    switch (junk) {
    case Junk::None:
        return {};
    case Junk::Placeholder:
        return QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "占位地址"));
    case Junk::Tracker:
        return QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "错误跟踪地址"));
    case Junk::FileName:
        return QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "文件名"));
    case Junk::BadDomain:
        return QStringLiteral(QT_TRANSLATE_NOOP("MailCheckWord", "域名格式不对"));
    }
    // Reached only by a Junk value outside the named ones.
    return {};
}

} // namespace addressLabels
