/*
 * Opens the map pages that batch runs drive, waits in the event loop until a run ends, and turns
 * how each pass ended into an exit code. It also copies a local store into a team store.
 * openMapPages makes one BrowserRuntime for all its pages and hands each page, with shared
 * settings, to the caller's callback. runUntilQuit installs the stop handler, refreshes progress
 * each second and returns after a queued quit. runCollection and runEmailPass connect their run's
 * signals to Progress before starting it, and read its stats and stop reasons only after the loop
 * has returned.
 */
#include "app/collect/collectRun.h"

#include "app/collect/interrupts.h"
#include "app/collect/progress.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/batch/batchRun.h"
#include "core/collect/mapService.h"
#include "core/collect/pageBridge.h"
#include "core/email/emailVerdicts.h"
#include "core/email/fastEmailPass.h"
#include "core/store/DBconn.h"
#include "core/store/batchQueries.h"
#include "core/store/pgStore.h"
#include "core/store/recordReader.h"
#include "core/store/storeLocation.h"
#include "gui/browser/BrowserRuntime.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/email/fastPassLanes.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Each page gets its own 1280x900 window, and the browser view fills it. The window is shown;
// under the offscreen platform that the command sets by default, nothing appears on a display.
// Requests are observed, and the pages ask for Chinese.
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

MapPages openMapPages(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, int count,
                      const std::function<void(Browser&, const BatchPage::Settings&)>& add)
{
    MapPages opened;
    // A count of zero or less returns an empty MapPages with no runtime, so no profile is made.
    if (count <= 0)
        return opened;
    // All pages are made in the collector profile of this one runtime.
    opened.runtime = std::make_unique<BrowserRuntime>(paths, QStringLiteral("batch"));
    BatchPage::Settings settings;
    settings.mapUrl = QUrl(mapService::mapPageUrl());
    settings.library = paths.pageLibrary();
    settings.proxy = proxy;
    settings.delayMs = options.delayMs;
    settings.maxPages = options.maxPages;
    settings.consent = options.consent;
    // Windows are named from 1, so a count of 3 gives BatchPage1 to BatchPage3. The callback gets
    // each page as soon as it is made.
    for (int i = 0; i < count; ++i) {
        opened.pages.push_back(makeMapPage(opened.runtime->collectorProfile(), i + 1));
        add(*opened.pages.back().browser, settings);
    }
    return opened;
}

void runUntilQuit(Interrupts& interrupts, Progress& progress, const std::function<void()>& stop,
                  const std::function<BatchStats()>& stats)
{
    // The handler calls into the caller's run, so it is cleared after the loop; a later interrupt
    // must not reach a run that has gone.
    interrupts.setHandler(stop);
    QTimer tick;
    // Every second the progress line is redrawn with the current stats.
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] { progress.refresh(stats()); });
    tick.start(1000);
    QCoreApplication::exec();
    interrupts.setHandler({});
    tick.stop();
    progress.endLine();
}

namespace {

// Records that hold an address found on one of these websites (all records of a website share its addresses),
// among these ids when given. Other machines' finds on a team store are not counted.
int recordsWithAddresses(const QString& location, const QSet<QString>& websites, const std::optional<QSet<qint64>>& among)
{
    // With no websites nothing can match, so the store is not read.
    if (websites.isEmpty())
        return 0;
    // Only the address, website and id are used here, so the extras are skipped.
    RecordReader reader(location, RecordReader::Extras::Skip);
    StoredRecord r;
    int n = 0;
    while (reader.next(r))
        if (!r.email.isEmpty() && websites.contains(r.url) && (!among || among->contains(r.id)))
            ++n;
    return n;
}

} // namespace

int runCollection(const BatchOptions& commandLine, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                  BatchQueryStore& queryStates, Interrupts& interrupts, Progress& progress, BatchStats& stats)
{
    // The options are copied, so the test pause changes this run only and not the caller's
    // options.
    BatchOptions options = commandLine;
    // For the tests only: a first traffic-check pause shorter than the real 30 s.
    const int testPause = qEnvironmentVariableIntValue("CORVID_TEST_ONLY_CHECK_PAUSE_MS");
    if (testPause > 0)
        options.firstCheckPauseMs = testPause;
    BatchRun run(store, queryStates, options);
    // No more map pages than searches left to run (none when an earlier run finished them all).
    const int pageCount = qMin(options.parallel, run.prepare());
    MapPages pages = openMapPages(options, paths, proxy, pageCount,
                                  [&](Browser& browser, const BatchPage::Settings& settings) { run.addPage(browser, settings); });
    QObject::connect(&run, &BatchRun::pageTaken, &run, [&](const QString& q, int page, int kept, int dups) {
        progress.page(q, page, kept, dups, run.stats());
    });
    QObject::connect(&run, &BatchRun::queryEnded, &run,
                     [&](const QString& q, BatchPage::Outcome outcome, const QString& reason) {
                         progress.searchEnded(q, outcome, reason, run.stats());
                     });
    QObject::connect(&run, &BatchRun::checkPause, &run, [&](int milliseconds, const QString& reason) {
        progress.checkPause(milliseconds, reason);
    });
    QObject::connect(&run, &BatchRun::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    run.start();
    runUntilQuit(interrupts, progress, [&] { run.stop(); }, [&] { return run.stats(); });
    stats = run.stats();
    int exitCode = 0;
    // A fatal store error keeps kExitFailed. The traffic-check and interrupt codes below are
    // skipped for it.
    if (!run.fatalError().isEmpty()) {
        printErr(QStringLiteral("corvid-collect: the record store failed: %1").arg(run.fatalError()));
        exitCode = kExitFailed;
    }
    for (const auto& [query, reason] : run.failures())
        printErr(QStringLiteral("corvid-collect: failed: \"%1\": %2").arg(query, reason));
    // The unfinished count is the queries less those done. For example, 10 queries with 7 done
    // reports 3.
    if (run.stoppedByCheck() && run.fatalError().isEmpty()) {
        printErr(QStringLiteral("corvid-collect: stopped by the map service's traffic check (%1); waited %2 s in all. "
                                "Run the same command again later: the %3 unfinished queries go on from where they stopped.")
                     .arg(run.checkReason())
                     .arg(options.maxWaitSeconds)
                     .arg(stats.queries - stats.queriesDone));
        exitCode = kExitTrafficCheck;
    } else if (run.stopped() && run.fatalError().isEmpty()) {
        exitCode = kExitInterrupted;
    }
    else if (stats.failed > 0)
        exitCode = kExitFailed;
    // The map pages go before their profiles.
    pages.close();
    return exitCode;
}

int runEmailPass(const BatchOptions& options, const QString& location, DBconn& store, BatchQueryStore& queryStates,
                 Interrupts& interrupts, Progress& progress, int& exitCode, EmailVerdicts* verdicts)
{
    // With --emails-only both stay empty, so the pass visits all records and the final count is
    // not limited. Otherwise both hold the ids of the records these queries found.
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
        // The pass is declared after its lanes, so it is destroyed before them when this block
        // ends. Both are gone before the verdicts are awaited and the records counted.
        HiddenBrowserLanes lanes;
        FastEmailPass pass(store, FastEmailOptions{}, lanes.factory());
        QObject::connect(&pass, &FastEmailPass::siteDone, &pass,
                         [&](const QString& url, const QString& emails, const SocialProfiles&, bool) {
                             // A website joins the set only when addresses were found on it. Each
                             // such website is also given to the mail-domain check at once.
                             if (!emails.isEmpty())
                                 foundOn.insert(url); // as the records store it
                             if (verdicts && !emails.isEmpty())
                                 verdicts->checkWebsite(url, emails);
                             progress.website(url, emails, pass.summary().sitesVisited,
                                              pass.summary().recordsWithAddress);
                         });
        QObject::connect(&pass, &FastEmailPass::siteGivenUp, &pass,
                         [&](const QString& url, qint64 takenKb, qint64 budgetKb) {
                             progress.websiteGivenUp(url, takenKb, budgetKb);
                         });
        QString why;
        // Only the last status text is kept. It is printed as the reason when the pass stops
        // without an interrupt.
        QObject::connect(&pass, &FastEmailPass::statusText, &pass, [&](const QString& text) { why = text; });
        QObject::connect(&pass, &FastEmailPass::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        interrupts.setHandler([&] { pass.stop(); });
        pass.start(only);
        // The loop is entered only while the pass still runs after start.
        if (pass.isRunning())
            QCoreApplication::exec();
        interrupts.setHandler({});
        progress.endLine();
        // A stop caused by an interrupt replaces any earlier code with kExitInterrupted. Any other
        // stop raises the code to at least kExitFailed.
        if (pass.summary().stopped && interrupts.interrupted()) {
            exitCode = kExitInterrupted;
        } else if (pass.summary().stopped) {
            printErr(QStringLiteral("corvid-collect: the e-mail pass stopped: %1").arg(why));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }
    // The checks still pending are awaited unless the run was already interrupted. An interrupt
    // during the wait makes the run interrupted.
    if (verdicts && exitCode != kExitInterrupted && !waitForVerdicts(*verdicts, interrupts))
        exitCode = kExitInterrupted;
    // This counts records, not websites, and only among the queries' records unless the run is
    // --emails-only.
    return recordsWithAddresses(location, foundOn, scope);
}

namespace {

// Why a local record cannot go to the team store unaltered, or empty: the server cuts a text at a NUL byte
// (a cut address would mark the record visited), and bytes that were not UTF-8 were read as U+FFFD.
QString importFault(const StoredRecord& r)
{
    // The fields are checked in the order listed, and the first fault found is returned with the
    // field's name. For example, a website holding a NUL byte gives "its website holds a NUL
    // byte". The categories are joined with newlines and checked last.
    const PlaceExtras& e = r.extras;
    const SocialProfiles& s = e.social;
    const std::pair<const char*, const QString*> fields[] = {
        {"title", &r.title}, {"category", &r.xlabel}, {"phone", &r.phone}, {"website", &r.url},
        {"address", &r.address}, {"email", &r.email}, {"data id", &e.dataId}, {"place id", &e.placeId},
        {"price", &e.priceRange}, {"open status", &e.openStatus}, {"time zone", &e.timeZone},
        {"phone", &e.phoneInternational}, {"query", &e.query}, {"facebook", &s.facebook},
        {"instagram", &s.instagram}, {"linkedin", &s.linkedin}, {"twitter", &s.twitter}, {"youtube", &s.youtube},
        {"tiktok", &s.tiktok}};
    const QString categories = e.categories.join(QLatin1Char('\n'));
    const auto check = [](const char* name, const QString& text) -> QString {
        if (text.contains(QChar(0)))
            return QStringLiteral("its %1 holds a NUL byte").arg(QLatin1String(name));
        if (text.contains(QChar(QChar::ReplacementCharacter)))
            return QStringLiteral("its %1 is not UTF-8 text").arg(QLatin1String(name));
        return {};
    };
    for (const auto& [name, text] : fields)
        if (const QString why = check(name, *text); !why.isEmpty())
            return why;
    return check("categories", categories);
}

} // namespace

// A record the team store holds already is a duplicate, so running it twice adds nothing.
int importStore(const BatchOptions& options, const QString& target)
{
    // The target must be a team store. A local target ends the run with a usage error before
    // anything is read.
    if (!storeLocation::isServer(target)) {
        printErr(QStringLiteral("corvid-collect: --import-store copies into a team store: give --db "
                                "postgresql://user@host:port/database (%1)").arg(storeLocation::passwordWays()));
        return kExitUsage;
    }
    qint64 imported = 0, duplicates = 0, refused = 0;
    try {
        // A relative path to the local store is taken from the current directory.
        RecordReader reader(QDir().absoluteFilePath(options.importStore));
        PgStore team(target);
        team.initDB();
        StoredRecord record;
        while (reader.next(record)) {
            // A refused record is reported and skipped, and the import goes on with the next one.
            if (const QString why = importFault(record); !why.isEmpty()) {
                printErr(QStringLiteral("corvid-collect: record %1 not imported: %2").arg(record.id).arg(why));
                ++refused;
                continue;
            }
            // Under --rule, importRecord answers false for a record the team store already holds,
            // and that record is counted as a duplicate.
            if (team.importRecord(record, options.rule))
                ++imported;
            else
                ++duplicates;
        }
    } catch (const StoreError& e) {
        // A store error ends the import. The message gives how many records were handled before it
        // came.
        printErr(QStringLiteral("corvid-collect: import into %1 failed after %2 records: %3")
                     .arg(storeLocation::forDisplay(target))
                     .arg(imported + duplicates + refused)
                     .arg(e.message()));
        return kExitFailed;
    }
    std::printf("imported %lld, duplicates %lld, refused %lld\n", static_cast<long long>(imported),
                static_cast<long long>(duplicates), static_cast<long long>(refused));
    // A single refused record makes the whole run fail, even when all the others were imported.
    return refused > 0 ? kExitFailed : 0;
}
