// corvid-collect: map searches without a person, into the window's record store.
#include "app/Startup.h"
#include "core/base/AppState.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/base/version.h"
#include "core/collect/batchOptions.h"
#include "core/collect/batchOutput.h"
#include "core/collect/batchRun.h"
#include "core/collect/mapService.h"
#include "core/collect/pageBridge.h"
#include "core/mainwin/proxySettings.h"
#include "core/store/DBlite.h"
#include "core/store/batchQueries.h"
#include "core/store/fastEmailPass.h"
#include "core/store/pgStore.h"
#include "core/store/recordReader.h"
#include "core/store/storeLocation.h"
#include "gui/collect/BrowserRuntime.h"
#include "gui/collect/WebEngineBrowser.h"
#include "gui/store/fastPassLanes.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <functional>
#include <optional>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int interruptPipe[2] = {-1, -1};
volatile std::sig_atomic_t interruptCount = 0;

void onInterrupt(int)
{
    // A second Ctrl-C does not wait for the page being taken in.
    if (++interruptCount > 1)
        _exit(kExitInterrupted);
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(interruptPipe[1], &byte, 1);
}

void printErr(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The progress on stderr: one line kept up to date on a terminal, one line per result page otherwise.
class Progress
{
public:
    explicit Progress(bool quiet) : m_quiet(quiet), m_live(!quiet && ::isatty(STDERR_FILENO)) {}

    void page(const QString& query, int page, int kept, int duplicates, const BatchStats& stats)
    {
        if (m_quiet)
            return;
        if (m_live)
            refresh(stats);
        else
            printErr(batchReport::pageLine(query, page, kept, duplicates, stats));
    }
    void refresh(const BatchStats& stats)
    {
        if (!m_live)
            return;
        const QString line = batchReport::progressLine(stats, m_ended);
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        m_open = true;
    }
    void queryEnded(const QString& query, BatchPage::Outcome outcome, const QString& reason, const BatchStats& stats)
    {
        ++m_ended;
        // Failures are listed with their reasons at the end as well.
        if (!m_quiet && !m_live && outcome != BatchPage::Outcome::Stopped)
            printErr(QStringLiteral("%1: %2").arg(query, outcome == BatchPage::Outcome::Finished
                                                            ? QStringLiteral("finished")
                                                            : QStringLiteral("failed: ") + reason));
        refresh(stats);
    }
    // The e-mail pass: its live line, or a line per website.
    void website(const QString& url, const QString& emails, int visited, int withAddress)
    {
        if (m_quiet)
            return;
        if (!m_live) {
            printErr(QStringLiteral("e-mail %1: %2").arg(url, emails.isEmpty() ? QStringLiteral("-") : emails));
            return;
        }
        std::fprintf(stderr, "\r\033[Ke-mail pass: websites %d, with addresses %d", visited, withAddress);
        std::fflush(stderr);
        m_open = true;
    }
    void endLine()
    {
        if (m_open)
            std::fprintf(stderr, "\n");
        m_open = false;
    }

private:
    bool m_quiet;
    bool m_live;
    bool m_open = false;
    int m_ended = 0;
};

// A window of its own for every map page: pages of a window that is shown lay out and run their scripts as
// they would for a user. On the offscreen platform nothing appears on any screen.
struct MapPage
{
    std::unique_ptr<QWidget> window;
    WebEngineBrowser* browser = nullptr;
};

MapPage makeMapPage(QWebEngineProfile* profile, int index)
{
    MapPage page;
    page.window = std::make_unique<QWidget>();
    page.window->setObjectName(QStringLiteral("BatchPage%1").arg(index));
    page.window->resize(1280, 900);
    BrowserOptions options;
    options.observeRequests = true;
    options.acceptLanguage = QByteArrayLiteral("zh-CN,zh;q=0.8");
    page.browser = createChromium1(profile, options, &pageBridge::handleCollectorMessage, page.window.get());
    page.browser->view()->setGeometry(0, 0, 1280, 900);
    page.window->show();
    return page;
}

// Copies a local store's records into the team store under the duplicate rules; a record the team store holds
// already is a duplicate, so running it twice adds nothing.
int importStore(const BatchOptions& options, const QString& target)
{
    if (!storeLocation::isServer(target)) {
        printErr(QStringLiteral("corvid-collect: --import-store copies into a team store: give --db "
                                "postgresql://user:password@host:port/database or set CORVID_STORE"));
        return kExitUsage;
    }
    qint64 imported = 0, duplicates = 0;
    try {
        RecordReader reader(QDir().absoluteFilePath(options.importStore));
        PgStore team(target);
        team.initDB();
        StoredRecord record;
        while (reader.next(record)) {
            if (team.importRecord(record, options.rule))
                ++imported;
            else
                ++duplicates;
        }
    } catch (const StoreError& e) {
        printErr(QStringLiteral("corvid-collect: import into %1 failed after %2 records: %3")
                     .arg(storeLocation::forDisplay(target))
                     .arg(imported + duplicates)
                     .arg(e.message()));
        return kExitFailed;
    }
    std::printf("imported %lld, duplicates %lld\n", static_cast<long long>(imported), static_cast<long long>(duplicates));
    return 0;
}

// Runs the handler whenever Ctrl-C (or SIGTERM) arrives, from the event loop.
class Interrupts : public QObject
{
public:
    Interrupts()
    {
        if (::pipe(interruptPipe) != 0)
            return;
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
        m_notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char byte;
            [[maybe_unused]] const auto n = ::read(interruptPipe[0], &byte, 1);
            m_interrupted = true;
            if (m_handler)
                m_handler();
        });
    }
    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    bool interrupted() const { return m_interrupted; }

private:
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_handler;
    bool m_interrupted = false;
};

// Records that hold an address found on one of these websites (all records of a website share its addresses),
// among these ids when given. Other machines' finds on a team store are not counted.
int recordsWithAddresses(const QString& location, const QSet<QString>& websites, const std::optional<QSet<qint64>>& among)
{
    if (websites.isEmpty())
        return 0;
    RecordReader reader(location, RecordReader::Extras::Skip);
    StoredRecord r;
    int n = 0;
    while (reader.next(r))
        if (!r.email.isEmpty() && websites.contains(r.url) && (!among || among->contains(r.id)))
            ++n;
    return n;
}

// The searches of the batch. Answers the exit code so far.
int runCollection(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                  BatchQueryStore& queryStates, Interrupts& interrupts, Progress& progress, BatchStats& stats)
{
    BatchRun run(store, queryStates, options);
    // No more map pages than searches left to run (none when an earlier run finished them all).
    const int pageCount = qMin(options.parallel, run.prepare());
    std::unique_ptr<BrowserRuntime> runtime;
    std::vector<MapPage> pages;
    if (pageCount > 0)
        runtime = std::make_unique<BrowserRuntime>(paths, QStringLiteral("batch"));
    BatchPage::Settings settings;
    settings.mapUrl = QUrl(mapService::mapPageUrl());
    settings.library = paths.pageLibrary();
    settings.proxy = proxy;
    settings.delayMs = options.delayMs;
    settings.maxPages = options.maxPages;
    for (int i = 0; i < pageCount; ++i) {
        pages.push_back(makeMapPage(runtime->collectorProfile(), i + 1));
        run.addPage(*pages.back().browser, settings);
    }
    QObject::connect(&run, &BatchRun::pageTaken, &run, [&](const QString& q, int page, int kept, int dups) {
        progress.page(q, page, kept, dups, run.stats());
    });
    QObject::connect(&run, &BatchRun::queryEnded, &run,
                     [&](const QString& q, BatchPage::Outcome outcome, const QString& reason) {
                         progress.queryEnded(q, outcome, reason, run.stats());
                     });
    QObject::connect(&run, &BatchRun::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    interrupts.setHandler([&] { run.stop(); });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &run, [&] { progress.refresh(run.stats()); });
    tick.start(1000);
    run.start();
    QCoreApplication::exec();
    interrupts.setHandler({});
    tick.stop();
    progress.endLine();
    stats = run.stats();
    int exitCode = 0;
    if (!run.fatalError().isEmpty()) {
        printErr(QStringLiteral("corvid-collect: the record store failed: %1").arg(run.fatalError()));
        exitCode = kExitFailed;
    }
    for (const auto& [query, reason] : run.failures())
        printErr(QStringLiteral("corvid-collect: failed: \"%1\": %2").arg(query, reason));
    if (run.stopped() && run.fatalError().isEmpty())
        exitCode = kExitInterrupted;
    else if (stats.failed > 0)
        exitCode = kExitFailed;
    // The map pages go before their profiles.
    pages.clear();
    return exitCode;
}

// The fast e-mail pass over this batch's records (or every pending one). Answers how many records got an address.
int runEmailPass(const BatchOptions& options, const QString& location, DBconn& store, BatchQueryStore& queryStates,
                 Interrupts& interrupts, Progress& progress, int& exitCode)
{
    std::optional<QList<int>> only;
    std::optional<QSet<qint64>> scope;
    if (!options.emailsOnly) {
        only.emplace();
        scope.emplace();
        for (const qint64 id : queryStates.recordIds(options.queries)) {
            only->append(static_cast<int>(id));
            scope->insert(id);
        }
    }
    QSet<QString> foundOn;
    {
        HiddenBrowserLanes lanes;
        FastEmailPass pass(store, FastEmailOptions{}, lanes.factory());
        QObject::connect(&pass, &FastEmailPass::siteDone, &pass,
                         [&](const QString& url, const QString& emails, const SocialProfiles&, bool) {
                             if (!emails.isEmpty())
                                 foundOn.insert(MyFunction::trimControls(url));
                             progress.website(url, emails, pass.summary().sitesVisited,
                                              pass.summary().recordsWithAddress);
                         });
        QString why;
        QObject::connect(&pass, &FastEmailPass::statusText, &pass, [&](const QString& text) { why = text; });
        QObject::connect(&pass, &FastEmailPass::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        interrupts.setHandler([&] { pass.stop(); });
        pass.start(only);
        if (pass.isRunning())
            QCoreApplication::exec();
        interrupts.setHandler({});
        progress.endLine();
        if (pass.summary().stopped && interrupts.interrupted()) {
            exitCode = kExitInterrupted;
        } else if (pass.summary().stopped) {
            printErr(QStringLiteral("corvid-collect: the e-mail pass stopped: %1").arg(why));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }
    return recordsWithAddresses(location, foundOn, scope);
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const BatchCommandLine commandLine = batchOptions::parse(arguments, QStringLiteral(CORVID_VERSION));
    if (commandLine.exitNow) {
        if (*commandLine.exitNow == 0)
            std::fputs(commandLine.message.toLocal8Bit().constData(), stdout);
        else
            printErr(commandLine.message);
        return *commandLine.exitNow;
    }
    const BatchOptions& options = commandLine.options;

    // No display is needed: the map pages render off screen unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's report of the graphics it found is of no use on a terminal.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Corvid"));
    app.setApplicationVersion(QStringLiteral(CORVID_VERSION));
    app.setQuitOnLastWindowClosed(false);

    const Paths paths = Paths::fromEnvironment();
    QString location = options.database.isEmpty() ? storeLocation::configured(paths) : options.database;
    if (!storeLocation::isServer(location))
        location = QDir().absoluteFilePath(location);
    if (!options.importStore.isEmpty())
        return importStore(options, location);

    // The store first: one that cannot be opened ends the run before anything else starts.
    DBconn store(location);
    std::unique_ptr<BatchQueryStore> queryStates;
    try {
        store.initDB();
        queryStates = std::make_unique<BatchQueryStore>(location);
    } catch (const StoreError& e) {
        // The store's messages name a team server without its password.
        printErr(QStringLiteral("corvid-collect: cannot open the record store %1: %2")
                     .arg(storeLocation::forDisplay(location), e.message()));
        return kExitUsage;
    }

    FetchProxy proxy;
    if (options.proxy) {
        proxy = *options.proxy;
    } else {
        AppState state;
        try {
            resolveFetchProxy(state, paths, &MyFunction::readSystemProxy);
        } catch (const std::exception& e) {
            printErr(QStringLiteral("corvid-collect: the fetch proxy of the settings cannot be used: %1")
                         .arg(QString::fromUtf8(e.what())));
            return kExitUsage;
        }
        proxy = {state.fetchProxyHost, state.fetchProxyPort};
    }

    Interrupts interrupts;
    Progress progress(options.quiet);
    BatchStats stats;
    int exitCode = 0;
    if (!options.emailsOnly)
        exitCode = runCollection(options, paths, proxy, store, *queryStates, interrupts, progress, stats);

    int emails = 0;
    if ((options.emails || options.emailsOnly) && exitCode != kExitInterrupted) {
        try {
            emails = runEmailPass(options, location, store, *queryStates, interrupts, progress, exitCode);
        } catch (const StoreError& e) {
            printErr(QStringLiteral("corvid-collect: the e-mail pass failed: %1").arg(e.message()));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }

    if (options.output != BatchOptions::Output::None && exitCode != kExitInterrupted) {
        try {
            const qint64 written = batchOutput::write(location, options.output, options.outFile,
                                                      options.emailsOnly ? QStringList() : options.queries);
            if (!options.quiet)
                printErr(QStringLiteral("%1 records written to %2").arg(written).arg(QDir::toNativeSeparators(options.outFile)));
        } catch (const std::exception& e) {
            printErr(QStringLiteral("corvid-collect: %1").arg(QString::fromUtf8(e.what())));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }
    std::printf("%s\n", batchReport::summaryLine(stats, emails).toLocal8Bit().constData());
    std::fflush(stdout);
    return exitCode;
}
