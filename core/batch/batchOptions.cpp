/*
 * Turns the batch tool's argument list into either a filled BatchOptions or a message with the
 * exit code to end with. parse registers every option on a QCommandLineParser and answers help and
 * version first. It then gathers the queries from the positional arguments and --queries, crosses
 * them with --locations, drops duplicates and caps the count. After that it checks which modes may
 * go together, reads the numeric options through number and finally checks --area. Every refusal
 * goes through usageError with exit code 2, and the first failed check returns, so the order of
 * the checks decides which message is printed.
 */
#include "core/batch/batchOptions.h"

#include "core/email/mailDomainCheck.h"
#include "core/store/storeLocation.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace batchOptions {

namespace {

// Upper bound of --parallel, the number of map pages working at once.
constexpr int kMaxParallel = 16;

// Why a query (or location) cannot be typed into the map, or empty: a control character would be sent along
// and cut the progress line; U+FFFD stands for bytes that were not UTF-8.
QString textFault(const QString& text)
{
    for (const QChar c : text) {
        if (c == QChar::ReplacementCharacter)
            return QStringLiteral("is not UTF-8 text");
        // Tab, CR and LF are of this category too. Callers trim first, so only a tab or other
        // control character inside the text is refused: "a\tb" fails, while "dentist\r" from a
        // CRLF file passes once trimmed.
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("holds a control character (U+%1)").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    // An empty text means the text may be used.
    return {};
}

BatchCommandLine usageError(const QString& message)
{
    BatchCommandLine result;
    // 2 is the bad-usage code listed in the help text. A set exitNow is what marks the result as a
    // message to print instead of options to run, and the options keep their defaults.
    result.exitNow = 2;
    result.message = QStringLiteral("corvid-collect: %1\nTry 'corvid-collect --help'.").arg(message);
    return result;
}

// The lines of a list file; the failure text stays empty when it could be read and holds at least one line.
QStringList readList(const QString& path, const char* what, QString& failure)
{
    // A FIFO would be waited on for ever and a device read without end: regular files only, and small ones.
    const QFileInfo info(path);
    // A path that does not exist passes these stat checks and reaches open below, whose failure
    // then carries the system's reason.
    if (info.exists() && !info.isFile()) {
        failure = QStringLiteral("the %1 file %2 is not a regular file").arg(QLatin1String(what), path);
        return {};
    }
    // Checked from the file's reported size, before anything is read.
    if (info.exists() && info.size() > kMaxListBytes) {
        failure = QStringLiteral("the %1 file %2 is larger than %3 MB").arg(QLatin1String(what), path).arg(kMaxListBytes >> 20);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("cannot read the %1 file %2: %3").arg(QLatin1String(what), path, file.errorString());
        return {};
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // At most one character past the limit is read, so a longer file is noticed without reading
    // all of it.
    const QString text = utf8(file.read(kMaxListBytes + 1));
    if (text.size() > kMaxListBytes) {
        failure = QStringLiteral("the %1 file %2 is larger than %3 MB").arg(QLatin1String(what), path).arg(kMaxListBytes >> 20);
        return {};
    }
    if (utf8.hasError()) {
        failure = QStringLiteral("the %1 file %2 is not UTF-8 text").arg(QLatin1String(what), path);
        return {};
    }
    // Every raw line is checked before blank and # lines are dropped, so a control character in a
    // comment line also refuses the file. The reported line number therefore counts every line of
    // the file from 1.
    const QStringList raw = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QString why = textFault(raw.at(i).trimmed());
        if (!why.isEmpty()) {
            failure = QStringLiteral("line %1 of the %2 file %3 %4").arg(i + 1).arg(QLatin1String(what), path, why);
            return {};
        }
    }
    // Filtering comes after the checks. A file of only blank and # lines passes them, yields
    // nothing and gets the failure text below.
    const QStringList lines = queryLines(text);
    if (lines.isEmpty())
        failure = QStringLiteral("the %1 file %2 holds no line to use").arg(QLatin1String(what), path);
    // On that failure the returned list is empty, and callers test the failure text rather than
    // the list.
    return lines;
}

// A whole number from min to max, else a failure text naming the option.
std::optional<int> number(const QString& text, const char* option, int min, int max, QString& failure)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Both a text that is not a number and a number outside the range give the same message. For
    // example, --parallel 20 with a maximum of 16 gives "--parallel takes a whole number from 1 to
    // 16, not '20'".
    if (!ok || value < min || value > max) {
        failure = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'")
                      .arg(QLatin1String(option)).arg(min).arg(max).arg(text);
        // failure is written only on this path, so parse can reuse one failure string across
        // calls.
        return std::nullopt;
    }
    return value;
}

} // namespace

// A line is a comment only when # is its first character after trimming, so "cafe # old" is kept
// whole. For example, "  dentist \n\n# note\nbaker" gives ["dentist", "baker"]. Duplicates are
// kept here.
QStringList queryLines(const QString& text)
{
    QStringList out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        out << line;
    }
    return out;
}

QStringList crossed(const QStringList& queries, const QStringList& locations)
{
    // With no locations the queries are returned unchanged rather than as an empty product.
    if (locations.isEmpty())
        return queries;
    // The queries form the outer loop, so ["a", "b"] with ["X", "Y"] gives "a X", "a Y", "b X", "b
    // Y". The result has queries × locations entries, which is why parse checks that product
    // against kMaxSearches before calling this.
    QStringList out;
    for (const QString& q : queries)
        for (const QString& l : locations)
            out << q + QLatin1Char(' ') + l;
    return out;
}

std::optional<BatchOptions::Output> outputFor(const QString& fileName)
{
    // Only the part after the last dot counts, and it is lowercased. So "OUT.CSV" and "a.tar.csv"
    // both give Csv, while a name with no dot has an empty suffix and gives nothing.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return BatchOptions::Output::Csv;
    if (suffix == QLatin1String("xlsx"))
        return BatchOptions::Output::Excel;
    if (suffix == QLatin1String("jsonl"))
        return BatchOptions::Output::JsonLines;
    return std::nullopt;
}

BatchCommandLine parse(const QStringList& arguments, const QString& version)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs map searches without a person, with the collection rules, the record store and the grid of the\n"
        "window: each query is typed into the map page, every result page is taken in and the next one turned.\n"
        "Run the same command again to continue where it stopped. Ctrl-C stops at once: the page being taken in\n"
        "is fetched again by the next run.\n"
        "CORVID_MAP_URL and CORVID_SEARCH_MATCH apply as in the window.\n\n"
        "The store is the window's (CORVID_STORE, app.ini [Store] Url, else dwz.db) unless --db names a file or\n"
        "a team store (postgresql://user@host:port/database). Keep the team store's password out of the command\n"
        "line, which every user of the machine can read: in ~/.pgpass (host:port:database:user:password), in\n"
        "PGPASSWORD, or the whole address in CORVID_STORE. A password given in --db is blanked from the command\n"
        "line at once, with a warning.\n\n"
        "Query and locations files are regular UTF-8 files of at most 16 MB; a run takes at most 100000 searches\n"
        "(queries x locations). A query holding a control character is refused. --out is checked before the\n"
        "run starts: its folder must exist and be writable, and it may not be the store itself (or its -wal,\n"
        "-shm or -journal file, also through a link) nor a device or other non-regular file.\n"
        "Ctrl-C, SIGTERM and SIGHUP (a closed terminal) stop the run alike; the searches that were running go\n"
        "on at the next run.\n\n"
        "The map service's consent wall is answered with --consent's choice (the profile keeps it). At its\n"
        "traffic check no search starts; it is tried again after 30 s, 60 s, 120 s ... up to --max-wait, then\n"
        "the run stops with exit code 3 and the unfinished queries run on the next run. The check is never\n"
        "answered by the program.\n\n"
        "Exit codes: 0 every query finished, 1 some failed, 2 bad usage, 3 stopped by the map service's\n"
        "traffic check, 130 interrupted.\n"
        "With --area every query is searched over the area cell by cell: a cell whose search comes back full\n"
        "(120 places) is split into four down to --min-cell; the cells' states are kept in the store like the\n"
        "searches', and shared by the machines of a team store.\n\n"
        "At the end one line on stdout: queries N, pages P, stored S, duplicates D, failed F, emails E; with\n"
        "--details or --details-only followed by: details D, details failed F; with\n"
        "--area followed by: cells C (searched), splits K, inside N (stored listings of the queries inside the area);\n"
        "with --verify-emails followed by: verified R (records), addresses A, deliverable, no mail server,\n"
        "no such domain, unverified and invalid counts. --verify-only prints: verified R, addresses A and the counts.\n\n"
        "The mail-domain check only asks DNS (MX, else A/AAAA) about each address's domain: it never connects to a\n"
        "mail server and never sends anything."));
    // The third text is what the usage line shows for the positional arguments.
    parser.addPositionalArgument(QStringLiteral("QUERY"), QStringLiteral("Search texts, as typed into the map."),
                                 QStringLiteral("QUERY..."));
    const QCommandLineOption queries(QStringLiteral("queries"),
                                     QStringLiteral("One query per line (blank lines and lines starting with # skipped)."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption locations(QStringLiteral("locations"),
                                       QStringLiteral("Cross every query with every location: \"dentist\" x \"Berlin\" "
                                                      "-> \"dentist Berlin\"."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("The record store (default: the window's)."),
                                QStringLiteral("PATH"));
    const QCommandLineOption parallel(QStringLiteral("parallel"), QStringLiteral("Map pages working at once (default 2)."),
                                      QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption maxPages(QStringLiteral("max-pages"), QStringLiteral("Result pages per query (default: all)."),
                                      QStringLiteral("N"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Least time between two page turns of one map page (default 1000)."),
                                   QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption requirePhone(QStringLiteral("require-phone"), QStringLiteral("Keep only listings with a phone."));
    const QCommandLineOption requireWebsite(QStringLiteral("require-website"),
                                            QStringLiteral("Keep only listings with a website."));
    const QCommandLineOption dedup(QStringLiteral("dedup"),
                                   QStringLiteral("Duplicates are listings with the same website (url) or the same title "
                                                  "and address (title-address, the default)."),
                                   QStringLiteral("url|title-address"));
    const QCommandLineOption proxy(QStringLiteral("proxy"),
                                   QStringLiteral("Proxy of the program's own fetches (default: the window's setting)."),
                                   QStringLiteral("HOST:PORT"));
    const QCommandLineOption emails(QStringLiteral("emails"),
                                    QStringLiteral("After collecting, visit the websites of this batch's records for "
                                                   "e-mail addresses."));
    const QCommandLineOption emailsOnly(QStringLiteral("emails-only"),
                                        QStringLiteral("Collect nothing: visit the websites of every record not yet taken."));
    const QCommandLineOption details(QStringLiteral("details"),
                                     QStringLiteral("After collecting, fetch the place reply of every listing of this "
                                                    "batch: opening hours, popular times, owner, photos and more."));
    const QCommandLineOption detailsOnly(
        QStringLiteral("details-only"),
        QStringLiteral("Collect nothing: fetch the place reply of every stored listing that has a data id and no "
                       "details yet (resumable)."));
    const QCommandLineOption detailsParallel(QStringLiteral("details-parallel"),
                                             QStringLiteral("Place replies fetched at once (default 4); never more "
                                                            "often than --delay to one map host."),
                                             QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption importStore(
        QStringLiteral("import-store"),
        QStringLiteral("Collect nothing: copy the records of a local store file into the team store (--db or "
                       "CORVID_STORE), applying the duplicate rules; running it again adds nothing twice."),
        QStringLiteral("FILE"));
    const QCommandLineOption verifyEmails(
        QStringLiteral("verify-emails"),
        QStringLiteral("With --emails or --emails-only: check the domain of every address stored (DNS only) and keep "
                       "each address's state and labels."));
    const QCommandLineOption verifyOnly(
        QStringLiteral("verify-only"),
        QStringLiteral("Collect nothing: check the stored addresses not yet checked; with --out, write every record "
                       "checked."));
    const QCommandLineOption dns(QStringLiteral("dns"),
                                 QStringLiteral("The DNS server the check asks (default: app.ini [Email] dnsServer, "
                                                "else the system's)."),
                                 QStringLiteral("SERVER[:PORT]"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Also write this batch's records to FILE: .csv, .xlsx or .jsonl."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print errors only."));
    const QCommandLineOption consent(QStringLiteral("consent"),
                                     QStringLiteral("The choice at the map service's consent wall (default reject)."),
                                     QStringLiteral("reject|accept"), QStringLiteral("reject"));
    const QCommandLineOption maxWait(QStringLiteral("max-wait"),
                                     QStringLiteral("How long to wait in all for the map service's traffic check to "
                                                    "pass before stopping with exit code 3 (default 600)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("600"));
    const QCommandLineOption area(
        QStringLiteral("area"),
        QStringLiteral("Search every query all over an area, cell by cell, past the map's 120 places a search: a box "
                       "MINLAT,MINLNG,MAXLAT,MAXLNG or a circle LAT,LNG,RADIUS_KM. Cells whose search comes back full "
                       "are split into four. Not with --locations; an area across the 180° line is given as two."),
        QStringLiteral("BOX|CIRCLE"));
    const QCommandLineOption minCell(QStringLiteral("min-cell"),
                                     QStringLiteral("--area: the smallest cell's height; never split below (default 200)."),
                                     QStringLiteral("METRES"), QString::number(areaCells::kDefaultMinCell));
    const QCommandLineOption maxCells(QStringLiteral("max-cells"),
                                      QStringLiteral("--area: refuse an area that holds more smallest cells than this "
                                                     "(default 20000)."),
                                      QStringLiteral("N"), QString::number(areaCells::kDefaultMaxCells));
    const QCommandLineOption uniformCell(QStringLiteral("uniform-cell"),
                                         QStringLiteral("--area: square cells of this size, one search each, never split "
                                                        "(a fixed grid, for comparison)."),
                                         QStringLiteral("METRES"));
    // An option missing from this list is unknown to the parser: given on the command line it is
    // refused as bad usage, and isSet on it never becomes true.
    for (const auto* o : {&queries, &locations, &db, &parallel, &maxPages, &delay, &requirePhone, &requireWebsite,
                          &dedup, &proxy, &consent, &maxWait, &emails, &emailsOnly, &importStore, &out, &quiet, &area,
                          &minCell, &maxCells, &uniformCell, &verifyEmails, &verifyOnly, &dns, &details, &detailsOnly,
                          &detailsParallel})
        parser.addOption(*o);
    // Help and version are built by the parser but handled below. parse, unlike
    // QCommandLineParser::process, never ends the program itself, so both become messages with
    // exit code 0.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    // QCommandLineParser::parse takes the first element as the program name, and the arguments
    // arrive without one.
    if (!parser.parse(QStringList{QStringLiteral("corvid-collect")} + arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        BatchCommandLine result;
        result.exitNow = 0;
        // The parser names the program after the application object, which does not exist yet.
        result.message = parser.helpText();
        // The usage line's head up to " [options]" is replaced whatever program name the parser
        // put there. If " [options]" is not found, or is at the very start, the help text is left
        // as it is.
        const qsizetype options = result.message.indexOf(QLatin1String(" [options]"));
        if (options > 0)
            result.message.replace(0, options, QStringLiteral("Usage: corvid-collect"));
        return result;
    }
    if (parser.isSet(versionOption)) {
        BatchCommandLine result;
        result.exitNow = 0;
        result.message = QStringLiteral("corvid-collect %1\n").arg(version);
        return result;
    }

    BatchOptions o;
    QString failure;
    QStringList wanted;
    const QStringList given = parser.positionalArguments();
    // Queries are trimmed before the check. The position in the message counts every given
    // argument from 1, blank ones included, and an argument that is blank after trimming is
    // dropped without complaint.
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QString q = given.at(i).trimmed();
        const QString why = textFault(q);
        if (!why.isEmpty())
            return usageError(QStringLiteral("query %1 %2").arg(i + 1).arg(why));
        if (!q.isEmpty())
            wanted << q;
    }
    // File queries are appended after the positional ones, so those come first in the run's order.
    if (parser.isSet(queries)) {
        wanted << readList(parser.value(queries), "query", failure);
        // readList may return an empty list with the failure set, so the failure text is tested
        // rather than the list.
        if (!failure.isEmpty())
            return usageError(failure);
    }
    if (parser.isSet(locations)) {
        const QStringList places = readList(parser.value(locations), "locations", failure);
        if (!failure.isEmpty())
            return usageError(failure);
        // The product is computed in 64 bits and checked before the list is built, so a huge pair
        // of lists is refused without building it. For example, 400 queries × 300 locations =
        // 120000 searches, more than 100000, and the run is refused.
        if (static_cast<qint64>(wanted.size()) * places.size() > kMaxSearches)
            return usageError(QStringLiteral("%1 queries x %2 locations make more than %3 searches: split the lists")
                                  .arg(wanted.size())
                                  .arg(places.size())
                                  .arg(kMaxSearches));
        wanted = crossed(wanted, places);
    }
    // Duplicates are removed after crossing, keeping each first occurrence. A query given both as
    // an argument and in the file, or a doubled line in the locations file, therefore counts once
    // against the cap below.
    wanted.removeDuplicates();
    // Without --locations this is the only cap on the number of searches.
    if (wanted.size() > kMaxSearches)
        return usageError(QStringLiteral("%1 queries are more than %2 searches: split the list").arg(wanted.size()).arg(kMaxSearches));
    o.queries = wanted;
    o.emails = parser.isSet(emails);
    o.emailsOnly = parser.isSet(emailsOnly);
    o.importStore = parser.value(importStore);
    o.details = parser.isSet(details);
    o.detailsOnly = parser.isSet(detailsOnly);
    // These checks run after the query list is final, so queries from a --queries file count just
    // like positional ones.
    if (o.emailsOnly && !o.queries.isEmpty())
        return usageError(QStringLiteral("--emails-only collects nothing and takes no query"));
    if (o.detailsOnly && (!o.queries.isEmpty() || o.details))
        return usageError(QStringLiteral("--details-only collects nothing and takes no query or --details"));
    // --import-store is the only mode that takes a value, so an empty value stands for not given.
    if (!o.importStore.isEmpty() && (!o.queries.isEmpty() || o.emailsOnly || o.emails || o.details || o.detailsOnly))
        return usageError(QStringLiteral("--import-store copies records and takes no query, --emails, --emails-only, "
                                         "--details or --details-only"));
    o.verifyEmails = parser.isSet(verifyEmails);
    o.verifyOnly = parser.isSet(verifyOnly);
    // --verify-only refuses every other mode and every query.
    if (o.verifyOnly && (!o.queries.isEmpty() || o.emails || o.emailsOnly || !o.importStore.isEmpty() || o.verifyEmails ||
                         o.details || o.detailsOnly))
        return usageError(QStringLiteral("--verify-only checks stored addresses and takes no query, --emails, "
                                         "--emails-only, --verify-emails, --details, --details-only or --import-store"));
    // The domain check works on what the e-mail pass stores, so it needs one of the two e-mail
    // modes.
    if (o.verifyEmails && !o.emails && !o.emailsOnly)
        return usageError(QStringLiteral("--verify-emails goes with --emails or --emails-only"));
    if (parser.isSet(dns)) {
        // The server matters only when a check runs.
        if (!o.verifyEmails && !o.verifyOnly)
            return usageError(QStringLiteral("--dns goes with --verify-emails or --verify-only"));
        QString why;
        // parseDnsServer decides whether the value is usable, and its reason text is not passed
        // on. The stored value is the value as given, minus surrounding blanks.
        if (!parseDnsServer(parser.value(dns), &why))
            return usageError(QStringLiteral("--dns takes SERVER[:PORT] (an IP address; IPv6 in brackets before a "
                                             "port), not '%1'")
                                  .arg(parser.value(dns)));
        o.dnsServer = parser.value(dns).trimmed();
    }
    // Checked only after the mode flags are known, because the modes that collect nothing need no
    // query. For example, "--emails" alone gives "no query given", while "--emails-only" alone is
    // accepted.
    if (!o.emailsOnly && !o.detailsOnly && !o.verifyOnly && o.importStore.isEmpty() && o.queries.isEmpty())
        return usageError(QStringLiteral("no query given"));
    // The parser gives this option the default "4", so value() always has text to check, from 1 to
    // 32.
    if (const auto n = number(parser.value(detailsParallel), "details-parallel", 1, 32, failure))
        o.detailsParallel = *n;
    else
        return usageError(failure);

    if (const auto n = number(parser.value(parallel), "parallel", 1, kMaxParallel, failure))
        o.parallel = *n;
    else
        return usageError(failure);
    // --max-pages has no default value, so it is read only when given. Otherwise maxPages keeps 0,
    // which means every page.
    if (parser.isSet(maxPages)) {
        if (const auto n = number(parser.value(maxPages), "max-pages", 1, 100000, failure))
            o.maxPages = *n;
        else
            return usageError(failure);
    }
    // 0 allows page turns with no pause, and the maximum 600000 ms is ten minutes.
    if (const auto n = number(parser.value(delay), "delay", 0, 600000, failure))
        o.delayMs = *n;
    else
        return usageError(failure);
    o.requirePhone = parser.isSet(requirePhone);
    o.requireWebsite = parser.isSet(requireWebsite);
    if (parser.isSet(dedup)) {
        const QString rule = parser.value(dedup);
        // The rule names are compared exactly, so "URL" is refused. Without --dedup the struct's
        // default rule stays.
        if (rule == QLatin1String("url"))
            o.rule = DedupeRule::SameWebsite;
        else if (rule == QLatin1String("title-address"))
            o.rule = DedupeRule::SameTitleAndAddress;
        else
            return usageError(QStringLiteral("--dedup takes url or title-address, not '%1'").arg(rule));
    }
    // The parser's default "reject" leaves consent at its Reject default. Any value other than the
    // two names is refused, and case counts here too.
    if (parser.value(consent) == QLatin1String("accept"))
        o.consent = BatchPage::Consent::Accept;
    else if (parser.value(consent) != QLatin1String("reject"))
        return usageError(QStringLiteral("--consent takes reject or accept, not '%1'").arg(parser.value(consent)));
    // 0 is allowed, and the maximum 86400 s is one day.
    if (const auto n = number(parser.value(maxWait), "max-wait", 0, 86400, failure))
        o.maxWaitSeconds = *n;
    else
        return usageError(failure);
    if (parser.isSet(proxy)) {
        const QString text = parser.value(proxy);
        // The text is split at the last colon, so the host may hold colons itself. For example,
        // "proxy.local:3128" gives host "proxy.local" and port 3128, and "[::1]:8080" gives host
        // "[::1]" with its brackets. "host" alone or ":8080" has no usable colon and is refused.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        const QString host = colon > 0 ? text.left(colon) : QString();
        // The failure text that number writes is replaced by the HOST:PORT message below.
        const auto port = colon > 0 ? number(text.mid(colon + 1), "proxy", 1, 65535, failure) : std::nullopt;
        if (host.isEmpty() || !port)
            return usageError(QStringLiteral("--proxy takes HOST:PORT, not '%1'").arg(text));
        o.proxy = FetchProxy{host, *port};
    }
    if (parser.isSet(out)) {
        o.outFile = parser.value(out);
        // Only the name's extension is checked here, and the file itself is not touched.
        const auto kind = outputFor(o.outFile);
        if (!kind)
            return usageError(QStringLiteral("--out writes .csv, .xlsx or .jsonl files, not '%1'").arg(o.outFile));
        o.output = *kind;
    }
    if (parser.isSet(db)) {
        // A non-empty reason from storeLocation::problem refuses the value. What is stored is the
        // normalised form, not the text as typed.
        const QString why = storeLocation::problem(parser.value(db));
        if (!why.isEmpty())
            return usageError(why);
        o.database = storeLocation::normalised(parser.value(db));
    }
    o.quiet = parser.isSet(quiet);

    if (parser.isSet(area)) {
        // --area already spreads each query over the area's cells, so crossing with locations is
        // refused.
        if (parser.isSet(locations))
            return usageError(QStringLiteral("--area searches each query over the area's cells and takes no --locations"));
        if (o.emailsOnly || o.detailsOnly || !o.importStore.isEmpty() || o.verifyOnly)
            return usageError(QStringLiteral("--area collects: not with --emails-only, --details-only, --import-store "
                                             "or --verify-only"));
        // parseArea gives either a box or a reason, and the missing box is what signals the
        // failure.
        const areaCells::ParsedArea parsed = areaCells::parseArea(parser.value(area));
        if (!parsed.box)
            return usageError(parsed.failure);
        o.area = parsed.box;
        // --min-cell and --max-cells have parser defaults, so they are always read, within 10 to
        // 1000000 m and 1 to 100000000 cells.
        if (const auto n = number(parser.value(minCell), "min-cell", 10, 1000000, failure))
            o.minCellMetres = *n;
        else
            return usageError(failure);
        if (const auto n = number(parser.value(maxCells), "max-cells", 1, 100000000, failure))
            o.maxCells = *n;
        else
            return usageError(failure);
        // Without --uniform-cell, uniformCellMetres stays 0, which selects the splitting mode
        // below.
        if (parser.isSet(uniformCell)) {
            if (const auto n = number(parser.value(uniformCell), "uniform-cell", 10, 1000000, failure))
                o.uniformCellMetres = *n;
            else
                return usageError(failure);
        }
        // The cells of the chosen mode are counted before any search runs, so an area too large
        // for --max-cells is refused at once. The message shows the width and height in km with
        // one decimal (50000 m gives "50.0") and names the option that would have to grow.
        const qint64 cells = o.uniformCellMetres > 0 ? areaCells::uniformCellsFor(*o.area, o.uniformCellMetres)
                                                     : areaCells::smallestCellsFor(*o.area, o.minCellMetres);
        if (cells > o.maxCells)
            return usageError(QStringLiteral("--area of %1 x %2 km holds %3 cells of %4 m, more than --max-cells %5: "
                                             "give a smaller area or a larger %6")
                                  .arg(o.area->widthMetres() / 1000, 0, 'f', 1)
                                  .arg(o.area->heightMetres() / 1000, 0, 'f', 1)
                                  .arg(cells)
                                  .arg(o.uniformCellMetres > 0 ? o.uniformCellMetres : o.minCellMetres)
                                  .arg(o.maxCells)
                                  .arg(o.uniformCellMetres > 0 ? QStringLiteral("--uniform-cell")
                                                               : QStringLiteral("--min-cell")));
    } else {
        // isSet is true only for options actually given, so the parser defaults of --min-cell and
        // --max-cells do not trip this. Giving any of the three without --area is refused, and
        // names().constFirst() gives the message "--min-cell goes with --area".
        for (const auto* areaOnly : {&minCell, &maxCells, &uniformCell})
            if (parser.isSet(*areaOnly))
                return usageError(QStringLiteral("--%1 goes with --area").arg(areaOnly->names().constFirst()));
    }

    // A result with no exitNow means the options are to be run.
    BatchCommandLine result;
    result.options = o;
    return result;
}

} // namespace batchOptions
