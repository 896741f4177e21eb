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
#include "gui/collect/BrowserRuntime.h"
#include "gui/collect/WebEngineBrowser.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int interruptPipe[2] = {-1, -1};
volatile std::sig_atomic_t interrupts = 0;

void onInterrupt(int)
{
    // A second Ctrl-C does not wait for the page being taken in.
    if (++interrupts > 1)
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
        if (outcome == BatchPage::Outcome::Failed) {
            endLine();
            printErr(QStringLiteral("corvid-collect: query \"%1\" failed: %2").arg(query, reason));
        } else if (!m_quiet && !m_live && outcome == BatchPage::Outcome::Finished) {
            printErr(QStringLiteral("%1: finished").arg(query));
        }
        refresh(stats);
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
    const QString database = options.database.isEmpty() ? paths.database() : QDir().absoluteFilePath(options.database);

    // The store first: one that cannot be opened ends the run before anything else starts.
    DBconn store(database);
    std::unique_ptr<BatchQueryStore> queryStates;
    try {
        store.initDB();
        queryStates = std::make_unique<BatchQueryStore>(database);
    } catch (const StoreError& e) {
        printErr(QStringLiteral("corvid-collect: cannot open the record store %1: %2")
                     .arg(QDir::toNativeSeparators(database), e.message()));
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

    ::pipe(interruptPipe);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    Progress progress(options.quiet);
    int exitCode = 0;
    BatchStats stats;
    std::unique_ptr<BrowserRuntime> runtime;
    std::vector<MapPage> pages;
    std::unique_ptr<BatchRun> run;
    if (!options.emailsOnly) {
        run = std::make_unique<BatchRun>(store, *queryStates, options);
        // No more map pages than searches left to run (none when an earlier run finished them all).
        const int pageCount = qMin(options.parallel, run->prepare());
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
            run->addPage(*pages.back().browser, settings);
        }
        BatchRun* r = run.get();
        QObject::connect(r, &BatchRun::pageTaken, r, [&, r](const QString& q, int page, int kept, int dups) {
            progress.page(q, page, kept, dups, r->stats());
        });
        QObject::connect(r, &BatchRun::queryEnded, r,
                         [&, r](const QString& q, BatchPage::Outcome outcome, const QString& reason) {
                             progress.queryEnded(q, outcome, reason, r->stats());
                         });
        QObject::connect(r, &BatchRun::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QSocketNotifier interrupted(interruptPipe[0], QSocketNotifier::Read);
        QObject::connect(&interrupted, &QSocketNotifier::activated, r, [r] {
            char byte;
            [[maybe_unused]] const auto n = ::read(interruptPipe[0], &byte, 1);
            r->stop();
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, r, [&, r] { progress.refresh(r->stats()); });
        tick.start(1000);
        run->start();
        app.exec();
        tick.stop();
        progress.endLine();
        stats = run->stats();
        if (!run->fatalError().isEmpty()) {
            printErr(QStringLiteral("corvid-collect: the record store failed: %1").arg(run->fatalError()));
            exitCode = kExitFailed;
        }
        for (const auto& [query, reason] : run->failures())
            printErr(QStringLiteral("corvid-collect: failed: \"%1\": %2").arg(query, reason));
        if (run->stopped() && run->fatalError().isEmpty())
            exitCode = kExitInterrupted;
        else if (stats.failed > 0)
            exitCode = kExitFailed;
    }

    int emails = 0;
    // The e-mail pass comes here.

    if (options.output != BatchOptions::Output::None && exitCode != kExitInterrupted) {
        try {
            const qint64 written = batchOutput::write(database, options.output, options.outFile,
                                                      options.emailsOnly ? QStringList() : options.queries);
            if (!options.quiet)
                printErr(QStringLiteral("%1 records written to %2").arg(written).arg(QDir::toNativeSeparators(options.outFile)));
        } catch (const std::exception& e) {
            printErr(QStringLiteral("corvid-collect: %1").arg(QString::fromUtf8(e.what())));
            exitCode = kExitFailed;
        }
    }
    std::printf("%s\n", batchReport::summaryLine(stats, emails).toLocal8Bit().constData());
    std::fflush(stdout);

    // Pages go before their profiles.
    run.reset();
    pages.clear();
    runtime.reset();
    return exitCode;
}
