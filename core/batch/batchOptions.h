#pragma once

#include "core/batch/areaCells.h"
#include "core/batch/batchPage.h"
#include "core/collect/dituGoogle.h"
#include "core/store/DBconn.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a batch run is asked to do, read from its command line.
struct BatchOptions
{
    enum class Output { None, Csv, Excel, JsonLines };

    QStringList queries; // in order, each once
    QString database;    // empty: the store the window uses
    int parallel = 2;
    int maxPages = 0; // 0: every page
    int delayMs = 1000;
    bool requirePhone = false;
    bool requireWebsite = false;
    DedupeRule rule = DedupeRule::SameTitleAndAddress;
    std::optional<FetchProxy> proxy; // nothing: the window's fetch-proxy setting
    bool emails = false;
    bool emailsOnly = false;
    bool details = false;     // the place replies of this batch's listings after collecting
    bool detailsOnly = false; // collect nothing: the place replies of stored listings without details
    int detailsParallel = 4;
    QString importStore; // a local store file to copy into the team store
    QString outFile;
    Output output = Output::None;
    bool quiet = false;
    BatchPage::Consent consent = BatchPage::Consent::Reject;
    int maxWaitSeconds = 600;   // waiting in all for a traffic check to pass
    int firstCheckPauseMs = 30000; // the first pause at a traffic check; each next one is twice as long
    // --area: every query searched over the area's cells instead of once.
    std::optional<areaCells::Box> area;
    int minCellMetres = areaCells::kDefaultMinCell;
    int maxCells = areaCells::kDefaultMaxCells;
    int uniformCellMetres = 0; // --uniform-cell: square cells of this size, never split
    // The mail-domain check: of what the e-mail pass stores (--verify-emails), or alone of the stored addresses
    // not yet checked (--verify-only); --dns's server ("HOST[:PORT]", checked), empty: app.ini's, else the system's.
    bool verifyEmails = false;
    bool verifyOnly = false;
    QString dnsServer;
};

// The outcome of reading a command line: options, or the text to print and the exit code to end with
// (help and version with 0, bad usage with 2).
struct BatchCommandLine
{
    BatchOptions options;
    std::optional<int> exitNow;
    QString message; // for stdout when exitNow is 0, for stderr otherwise
};

namespace batchOptions {

// A query or locations file is a regular file of at most this size.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
// Searches one run takes at most, after crossing queries with locations.
constexpr qint64 kMaxSearches = 100000;

// Reads the arguments (without the program name). Query files are read here, so an unreadable or empty
// one is bad usage like an unknown option; nothing is touched.
BatchCommandLine parse(const QStringList& arguments, const QString& version);

// The queries of a query file's text: one per line, trimmed; blank lines and lines starting with # skipped.
QStringList queryLines(const QString& text);

// Every query joined with every location ("dentist" and "Berlin" give "dentist Berlin"), queries outer.
QStringList crossed(const QStringList& queries, const QStringList& locations);

// The output kind a file name asks for by its extension; nothing for an extension not known.
std::optional<BatchOptions::Output> outputFor(const QString& fileName);

} // namespace batchOptions
