#include "core/email/addressLabels.h"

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
        m_text = file.readAll();
        const std::string_view text(m_text.constData(), static_cast<size_t>(m_text.size()));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.remove_suffix(1);
            if (line.empty() || line.front() == '#')
                continue;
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
        for (;;) {
            if (std::binary_search(m_everyUnder.begin(), m_everyUnder.end(), name))
                return true;
            const size_t dot = name.find('.');
            if (dot == std::string_view::npos)
                return false;
            name.remove_prefix(dot + 1);
        }
    }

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
    static const DomainList list(":/email/lists/freemail-domains.txt");
    return list;
}

const DomainList& disposableProviders()
{
    static const DomainList list(":/email/lists/disposable-domains.txt");
    return list;
}

QSet<QString> wordSet(std::initializer_list<const char*> words)
{
    QSet<QString> set;
    for (const char* w : words)
        set.insert(QString::fromUtf8(w));
    return set;
}

// Local parts that name a function rather than a person, in the languages of the pages the program reads.
const QSet<QString>& roleWords()
{
    static const QSet<QString> words = wordSet({
        // English
        "info",
        "infos",
        "information",
        "sales",
        "contact",
        "contactus",
        "contacts",
        "office",
        "admin",
        "administrator",
        "administration",
        "support",
        "hello",
        "hi",
        "enquiries",
        "enquiry",
        "enquire",
        "inquiries",
        "inquiry",
        "mail",
        "email",
        "service",
        "services",
        "customerservice",
        "customercare",
        "customersupport",
        "help",
        "helpdesk",
        "team",
        "marketing",
        "press",
        "media",
        "news",
        "newsletter",
        "pr",
        "hr",
        "jobs",
        "job",
        "careers",
        "career",
        "recruiting",
        "recruitment",
        "billing",
        "accounts",
        "accounting",
        "finance",
        "invoice",
        "invoices",
        "orders",
        "order",
        "booking",
        "bookings",
        "reservations",
        "reservation",
        "reception",
        "frontdesk",
        "webmaster",
        "postmaster",
        "hostmaster",
        "noreply",
        "donotreply",
        "general",
        "feedback",
        "privacy",
        "legal",
        "security",
        "abuse",
        "partners",
        "export",
        "purchasing",
        "procurement",
        "shop",
        "store",
        "welcome",
        "events",
        "wholesale",
        "quotes",
        "quote",
        // German
        "kontakt",
        "verkauf",
        "vertrieb",
        "buero",
        "büro",
        "zentrale",
        "anfrage",
        "anfragen",
        "bestellung",
        "bestellungen",
        "kundenservice",
        "kundendienst",
        "personal",
        "buchhaltung",
        "rechnung",
        "rechnungen",
        "empfang",
        "post",
        "praxis",
        "kanzlei",
        "informationen",
        "auftrag",
        "termin",
        "termine",
        // Spanish
        "ventas",
        "contacto",
        "informacion",
        "información",
        "atencion",
        "atención",
        "atencionalcliente",
        "comercial",
        "oficina",
        "administracion",
        "administración",
        "soporte",
        "reservas",
        "pedidos",
        "clientes",
        "facturacion",
        "facturación",
        "hola",
        "recepcion",
        "recepción",
        // Portuguese
        "vendas",
        "contato",
        "atendimento",
        "suporte",
        "escritorio",
        "escritório",
        "financeiro",
        "geral",
        "orcamento",
        "orçamento",
        "ola",
        "olá",
        // French
        "accueil",
        "bonjour",
        "secretariat",
        "secrétariat",
        "devis",
        "compta",
        "comptabilite",
        "comptabilité",
        "direction",
        "ventes",
        "renseignements",
        // Italian
        "vendite",
        "contatti",
        "commerciale",
        "amministrazione",
        "ufficio",
        "segreteria",
        "assistenza",
        "prenotazioni",
        "ordini",
        "informazioni",
        // Dutch
        "verkoop",
        "klantenservice",
        "kantoor",
        "administratie",
        "receptie",
        "informatie",
        "boekhouding",
        // Polish, Turkish, Russian (Latin letters)
        "biuro",
        "sprzedaz",
        "zamowienia",
        "sekretariat",
        "obsluga",
        "satis",
        "iletisim",
        "bilgi",
        "destek",
        "muhasebe",
        "zakaz",
        "prodazhi",
        "ofis",
        // Chinese, and its pinyin
        "销售",
        "客服",
        "联系",
        "联系我们",
        "咨询",
        "服务",
        "市场",
        "财务",
        "人事",
        "招聘",
        "办公室",
        "xiaoshou",
        "kefu",
        "lianxi",
        "lianxiwomen",
        "zixun",
        "fuwu",
        "shichang",
        "caiwu",
        "renshi",
        "zhaopin",
        "bangongshi",
        // Japanese (Latin letters)
        "eigyo",
        "otoiawase",
        "soumu",
    });
    return words;
}

// Sample addresses of forms and templates: the whole domain, or a domain it lies under.
const QSet<QString>& placeholderDomains()
{
    static const QSet<QString> domains = wordSet({
        "example.com",
        "example.net",
        "example.org",
        "example.edu",
        "domain.com",
        "email.com",
        "yourdomain.com",
        "yoursite.com",
        "yourwebsite.com",
        "yourcompany.com",
        "mycompany.com",
        "company.com",
        "website.com",
        "mysite.com",
        "mydomain.com",
        "test.com",
        "sample.com",
        "xxx.com",
        "domain.de",
        "beispiel.de",
        "musterfirma.de",
        "mustermann.de",
        "ejemplo.com",
        "exemple.com",
        "esempio.it",
        // top-level names reserved for examples and tests: no mail is ever delivered there
        "example",
        "invalid",
        "localhost",
        "test",
        "local",
    });
    return domains;
}

const QSet<QString>& placeholderLocalParts()
{
    static const QSet<QString> locals = wordSet({
        "yourname",
        "your.name",
        "your_name",
        "your-name",
        "yourmail",
        "youremail",
        "your.email",
        "your-email",
        "your_email",
        "youraddress",
        "name",
        "username",
        "user",
        "firstname.lastname",
        "first.last",
        "firstname",
        "lastname",
        "vorname.nachname",
        "max.mustermann",
        "maxmustermann",
        "john.doe",
        "jane.doe",
        "johndoe",
        "janedoe",
        "xxx",
        "xxxx",
        "someone",
        "somebody",
        "nombre",
        "votre.nom",
    });
    return locals;
}

// Where error trackers and site builders take reports: their page scripts carry a key as "<hex>@<host>".
const QSet<QString>& trackerDomains()
{
    static const QSet<QString> domains =
        wordSet({"sentry.io", "getsentry.com", "sentry-cdn.com", "wixpress.com", "bugsnag.com", "rollbar.com"});
    return domains;
}

// Endings of file names that are no top-level domain (".ai", ".md", ".py", ".zip" are, and stay out).
const QSet<QString>& fileEndings()
{
    static const QSet<QString> endings = wordSet({
        "png", "jpg",  "jpeg", "gif", "svg", "webp", "avif", "bmp", "ico",  "tif",   "tiff", "heic",
        "css", "scss", "less", "js",  "mjs", "cjs",  "json", "map", "woff", "woff2", "ttf",  "otf",
        "eot", "mp4",  "webm", "mp3", "pdf", "php",  "html", "htm", "aspx", "jsp",   "txt",  "xml",
    });
    return endings;
}

// The domain itself or a domain it lies under is in the set.
bool underAny(const QString& domain, const QSet<QString>& set)
{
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
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Every label 1–63 characters without a hyphen at either end, at least two labels, 253 characters at most.
bool isDomainName(const QString& ace)
{
    if (ace.isEmpty() || ace.size() > 253)
        return false;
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
    if (name.size() >= 16 && isHex(name)) {
        const QStringList labels = domain.split(QLatin1Char('.'));
        const bool trackerHost =
            underAny(domain, trackerDomains()) || std::any_of(labels.begin(), labels.end(), [](const QString& label) {
                return label.startsWith(QLatin1String("sentry")) || label == QLatin1String("ingest");
            });
        if (trackerHost)
            return Junk::Tracker;
    }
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
    if (roleWords().contains(withoutTrailingDigits(joined)))
        return true;
    if (cut < 0)
        return false;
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
    a.local = at < 0 ? address.trimmed() : address.left(at).trimmed();
    a.domain = domainOf(address);
    // Non-ASCII names are looked up, and listed, in their IDNA form.
    const QByteArray ace = QUrl::toAce(a.domain);
    const QString aceText = QString::fromLatin1(ace);
    a.junk = at < 0 || a.local.isEmpty() ? Junk::BadDomain : junkOf(a.local, aceText.isEmpty() ? a.domain : aceText);
    if (a.junk == Junk::None && ace.isEmpty())
        a.junk = Junk::BadDomain;
    if (a.junk != Junk::None)
        return a;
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
    if (labels & Label::Role)
        texts << QStringLiteral("角色邮箱");
    if (labels & Label::FreeMail)
        texts << QStringLiteral("免费邮箱");
    if (labels & Label::Disposable)
        texts << QStringLiteral("一次性邮箱");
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
        return QStringLiteral("占位地址");
    case Junk::Tracker:
        return QStringLiteral("错误跟踪地址");
    case Junk::FileName:
        return QStringLiteral("文件名");
    case Junk::BadDomain:
        return QStringLiteral("域名格式不对");
    }
    return {};
}

} // namespace addressLabels
