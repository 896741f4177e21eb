// corvid-collect: map searches without a person, into the window's record store.
#include "app/Corvid.h"
#include "app/collect/collectRun.h"
#include "app/collect/interrupts.h"
#include "app/collect/progress.h"
#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "core/base/appSettings.h"
#include "core/base/version.h"
#include "core/email/emailVerdicts.h"
#include "core/batch/batchOptions.h"
#include "core/batch/batchOutput.h"
#include "core/batch/areaRun.h"
#include "core/batch/batchRun.h"
#include "core/store/DBconn.h"
#include "core/store/batchCells.h"
#include "core/store/batchQueries.h"
#include "core/store/sqliteDb.h"
#include "core/store/storeLocation.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Blanks every password on the command line, which any user of the machine can read for as long as the run
// lasts (as database clients do); answers whether there was one.
bool blankPasswords(int argc, char* argv[])
{
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        const QString text = QString::fromLocal8Bit(argv[i]);
        if (!storeLocation::holdsSecret(text))
            continue;
        found = true;
        const QByteArray masked = storeLocation::maskSecrets(text).toLocal8Bit();
        const size_t length = std::strlen(argv[i]);
        std::memset(argv[i], 0, length);
        std::memcpy(argv[i], masked.constData(), qMin(length, static_cast<size_t>(masked.size())));
    }
    return found;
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
    if (blankPasswords(argc, argv))
        printErr(QStringLiteral("corvid-collect: warning: a password on the command line can be read by every user of "
                                "this machine; %1").arg(storeLocation::passwordWays()));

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
    if (options.database.isEmpty()) {
        const QString why = storeLocation::problem(location);
        if (!why.isEmpty()) {
            printErr(QStringLiteral("corvid-collect: the configured store (CORVID_STORE or app.ini) is not usable: %1").arg(why));
            return kExitUsage;
        }
    }
    if (!storeLocation::isServer(location))
        location = QDir().absoluteFilePath(location);
    // The output file is checked before the store opens: a mistake there is found now, not hours later.
    if (options.output != BatchOptions::Output::None) {
        const QString why = batchOutput::targetProblem(options.outFile, location);
        if (!why.isEmpty()) {
            printErr(QStringLiteral("corvid-collect: %1").arg(why));
            return kExitUsage;
        }
    }
    if (!options.importStore.isEmpty())
        return importStore(options, location);

    // A store file that opens but is damaged would get its searches' states written before the first record showed
    // the damage: it is checked whole first, and left exactly as it is.
    if (!storeLocation::isServer(location)) {
        if (const QString fault = sqlite::damage(location); !fault.isEmpty()) {
            printErr(QStringLiteral("corvid-collect: the record store %1 is damaged (%2); nothing was written into it. "
                                    "Repair it from a copy or name another store with --db.")
                         .arg(QDir::toNativeSeparators(location), fault));
            return kExitUsage;
        }
    }

    // The store first: one that cannot be opened ends the run before anything else starts.
    DBconn store(location);
    std::unique_ptr<BatchQueryStore> queryStates;
    std::unique_ptr<BatchCellStore> cellStates;
    try {
        store.initDB();
        queryStates = std::make_unique<BatchQueryStore>(location);
        if (options.area)
            cellStates = std::make_unique<BatchCellStore>(location);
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
            resolveFetchProxy(state, paths, &readSystemProxy);
        } catch (const std::exception& e) {
            printErr(QStringLiteral("corvid-collect: the fetch proxy of the settings cannot be used: %1")
                         .arg(QString::fromUtf8(e.what())));
            return kExitUsage;
        }
        proxy = {state.fetchProxyHost, state.fetchProxyPort};
    }

    Interrupts interrupts(kExitInterrupted);
    if (options.verifyOnly)
        return runVerifyOnly(options, paths, location, store, interrupts);
    Progress progress(options.quiet);
    BatchStats stats;
    int exitCode = 0;
    AreaStats area;
    if (options.area)
        exitCode = runAreaCollection(options, paths, proxy, store, *cellStates, location, interrupts, progress, stats, area);
    else if (!options.emailsOnly && !options.detailsOnly)
        exitCode = runCollection(options, paths, proxy, store, *queryStates, interrupts, progress, stats);

    DetailsStats details;
    if ((options.details || options.detailsOnly) && exitCode != kExitInterrupted) {
        try {
            exitCode = qMax(exitCode, runDetailsPass(options, paths, proxy, store, *queryStates, interrupts, progress,
                                                     details));
        } catch (const StoreError& e) {
            printErr(QStringLiteral("corvid-collect: the details pass failed: %1").arg(e.message()));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }

    int emails = 0;
    std::unique_ptr<EmailVerdicts> verdicts;
    if (options.verifyEmails)
        verdicts = makeVerdicts(options, paths, store);
    if ((options.emails || options.emailsOnly) && exitCode != kExitInterrupted) {
        try {
            emails = runEmailPass(options, location, store, *queryStates, interrupts, progress, exitCode, verdicts.get());
        } catch (const StoreError& e) {
            printErr(QStringLiteral("corvid-collect: the e-mail pass failed: %1").arg(e.message()));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }

    // On a team store, what this run claimed and did not settle is the others' at once, not after the lease.
    try {
        queryStates->releaseClaims();
        if (cellStates)
            cellStates->releaseClaims();
        store.releaseClaims();
    } catch (const StoreError&) {
        // The server is gone: the leases run out by themselves.
    }

    if (options.output != BatchOptions::Output::None && exitCode != kExitInterrupted) {
        try {
            // --details-only writes the records it fetched details for.
            const qint64 written =
                options.detailsOnly
                    ? batchOutput::writeDataIds(location, options.output, options.outFile, details.fetched)
                    : batchOutput::write(location, options.output, options.outFile,
                                         options.emailsOnly ? QStringList() : options.queries);
            if (!options.quiet)
                printErr(QStringLiteral("%1 records written to %2").arg(written).arg(QDir::toNativeSeparators(options.outFile)));
        } catch (const std::exception& e) {
            printErr(QStringLiteral("corvid-collect: %1").arg(QString::fromUtf8(e.what())));
            exitCode = qMax(exitCode, kExitFailed);
        }
    }
    QString summary = batchReport::summaryLine(stats, emails);
    if (options.details || options.detailsOnly)
        summary += QStringLiteral(", details %1, details failed %2").arg(details.stored).arg(details.failed);
    if (options.area)
        summary += areaReport::summaryFields(area);
    if (verdicts)
        summary += verdictSummaryFields(verdicts->counts());
    std::printf("%s\n", summary.toLocal8Bit().constData());
    std::fflush(stdout);
    return exitCode;
}
