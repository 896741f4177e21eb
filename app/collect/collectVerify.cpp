// corvid-collect's mail-domain check: of what the e-mail pass stores, or alone of the stored addresses not yet
// checked.
#include "app/collect/collectRun.h"
#include "app/collect/interrupts.h"
#include "app/collect/progress.h"
#include "core/batch/batchOutput.h"
#include "core/email/emailVerdicts.h"
#include "core/store/DBconn.h"
#include "core/store/recordReader.h"
#include "core/store/storeLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QSet>

#include <cstdio>

// Reads the mail-check settings from app.ini first, then lets a non-empty --dns replace only the
// server. The storeFailed lambda uses the verdicts object as its context, so that connection ends
// when the object is destroyed.
std::unique_ptr<EmailVerdicts> makeVerdicts(const BatchOptions& options, const Paths& paths, DBconn& store)
{
    MailCheckOptions check = mailCheckSettings(paths);
    if (!options.dnsServer.isEmpty())
        check.server = options.dnsServer;
    auto verdicts = std::make_unique<EmailVerdicts>(store, check);
    // Only app.ini's text can be bad here (--dns was checked): every address then ends 未验证, and is kept.
    if (!verdicts->setupError().isEmpty())
        printErr(QStringLiteral("corvid-collect: the mail-domain check asks nothing: %1 (app.ini [Email] dnsServer)")
                     .arg(verdicts->setupError()));
    QObject::connect(verdicts.get(), &EmailVerdicts::storeFailed, verdicts.get(), [](const QString& text) {
        printErr(QStringLiteral("corvid-collect: a check's result could not be stored: %1").arg(text));
    });
    return verdicts;
}

bool waitForVerdicts(EmailVerdicts& verdicts, Interrupts& interrupts)
{
    // The loop runs only while a check is outstanding and no Ctrl-C has come yet. Otherwise the
    // answer is read at once.
    if (verdicts.pending() > 0 && !interrupts.interrupted()) {
        const QMetaObject::Connection done =
            QObject::connect(&verdicts, &EmailVerdicts::allChecked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        interrupts.setHandler([] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        // Clearing the handler lets a later Ctrl-C only mark the interrupt instead of quitting
        // some other caller's loop.
        interrupts.setHandler({});
        // Without this, a later allChecked would still quit whatever loop is running then.
        QObject::disconnect(done);
    }
    return !interrupts.interrupted();
}

QString verdictSummaryFields(const VerdictCounts& counts)
{
    // Each field starts with ", " so callers can append it to their own summary line. `records`
    // counts the verified records, not the addresses.
    return QStringLiteral(", verified %1, addresses %2, deliverable %3, no mail server %4, no such domain %5, "
                          "unverified %6, invalid %7")
        .arg(counts.records)
        .arg(counts.addresses())
        .arg(counts.of(MailDomainState::Deliverable))
        .arg(counts.of(MailDomainState::NoMailServer))
        .arg(counts.of(MailDomainState::NoSuchDomain))
        .arg(counts.of(MailDomainState::Unverified))
        .arg(counts.of(MailDomainState::Invalid));
}

int runVerifyOnly(const BatchOptions& options, const Paths& paths, const QString& location, DBconn& store,
                  Interrupts& interrupts)
{
    std::unique_ptr<EmailVerdicts> verdicts = makeVerdicts(options, paths, store);
    // Ids of every record with a website that was read, including those whose check was shared
    // with another record. Only these records go into the output file.
    QSet<qint64> checked;
    try {
        // One check per website and 邮箱 value; its verdict is stored for every record that holds them.
        QSet<QPair<QString, QString>> asked;
        // Reads only records whose addresses are not yet checked, with their extras.
        RecordReader reader(location, RecordReader::Extras::Read, RecordReader::Only::UncheckedEmails);
        StoredRecord r;
        while (reader.next(r)) {
            if (r.url.trimmed().isEmpty())
                continue; // kept by website: a record without one cannot be told apart
            checked.insert(r.id);
            // Two records with the same website and 邮箱 value send one checkWebsite, and both of
            // their ids land in `checked`.
            const QPair<QString, QString> key{r.url, r.email};
            if (asked.contains(key))
                continue;
            asked.insert(key);
            verdicts->checkWebsite(r.url, r.email);
        }
    } catch (const StoreError& e) {
        printErr(QStringLiteral("corvid-collect: cannot read the record store %1: %2")
                     .arg(storeLocation::forDisplay(location), e.message()));
        return kExitFailed;
    }
    if (!options.quiet)
        printErr(QStringLiteral("checking the addresses of %1 records").arg(checked.size()));
    int exitCode = 0;
    // An interrupt gives 130. The output file is then skipped, but the summary below is still
    // printed.
    if (!waitForVerdicts(*verdicts, interrupts))
        exitCode = kExitInterrupted;
    if (options.output != BatchOptions::Output::None && exitCode != kExitInterrupted) {
        try {
            const qint64 written = batchOutput::writeRecords(location, options.output, options.outFile, checked);
            if (!options.quiet)
                printErr(QStringLiteral("%1 records written to %2").arg(written).arg(QDir::toNativeSeparators(options.outFile)));
        } catch (const std::exception& e) {
            printErr(QStringLiteral("corvid-collect: %1").arg(QString::fromUtf8(e.what())));
            exitCode = kExitFailed;
        }
    }
    // mid(2) drops the leading ", ". The summary goes to stdout, while every message goes to
    // stderr.
    QString summary = verdictSummaryFields(verdicts->counts()).mid(2);
    std::printf("%s\n", summary.toLocal8Bit().constData());
    std::fflush(stdout);
    return exitCode;
}
