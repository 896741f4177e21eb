/*
 * Holds the tables that address labelling compares against, each a QSet built once on first use
 * and kept for the program's life. The rules in addressLabels.cpp lower the text before asking, so
 * every entry is written in lower case. Domains reach these tables in their IDNA form, so domain
 * entries are plain ASCII. Local parts are lowered with Unicode rules, so non-ASCII entries such
 * as "büro" match as written.
 */
#include "core/email/addressWords.h"

namespace addressLabels::words {

namespace {

// Entries are read as UTF-8, so "büro" and "销售" compare with QString text as written; a repeated
// entry collapses into one.
QSet<QString> wordSet(std::initializer_list<const char*> words)
{
    QSet<QString> set;
    for (const char* w : words)
        set.insert(QString::fromUtf8(w));
    return set;
}

} // namespace

// Local parts that name a function rather than a person, in the languages of the pages the program reads.
const QSet<QString>& roleWords()
{
    // isRole compares the whole local part with its separators (".", "-", "_", "+") and trailing
    // digits removed, or else its first word before any separator when that word has four or more
    // characters. So entries hold no separator or trailing digit: "customerservice" stands for
    // customer-service and customer.service. Entries shorter than four characters ("hi", "pr",
    // "hr", "job", "ola") match only a whole name, so "hr2@" is a role and "hr.smith@" is not.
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
    // underAny tries the domain and every tail of it, so "mail.example.com" matches "example.com".
    // A bare entry such as "test" or "local" matches every domain whose last label it is, like
    // "shop.test". A lone "localhost" domain never gets this far: isDomainName wants two labels
    // and makes it BadDomain first.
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
    // Compared with the whole lower-cased local part with its separators kept, so each spelling
    // ("your.name", "your_name") is its own entry. junkOf asks this set at any domain, so "name@"
    // or "user@" is Placeholder wherever it is sent.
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
    // Asked only when the local part is 16 or more hex digits. A host under one of these, such as
    // "o1.ingest.sentry.io", makes it Tracker, as does any label starting with "sentry" or equal
    // to "ingest".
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

} // namespace addressLabels::words
