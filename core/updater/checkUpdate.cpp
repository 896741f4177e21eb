#include "core/updater/checkUpdate.h"

#include "core/net/HttpClient.h"
#include "core/net/httpProfile.h"
#include "core/updater/manifestSignature.h"
#include "core/updater/updateRun.h"

#include <QFile>
#include <QTimer>

namespace {
// exec()'s answer when the start delay ran out; stop() ends it with 0.
constexpr int kDelayOver = 1;
} // namespace

CheckUpdateThread::CheckUpdateThread(QString updateInfoUrl, QString currentVersion)
    : xCurrentVersion(std::move(currentVersion)), xUpdateInfoUrl(std::move(updateInfoUrl))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

CheckUpdateThread::~CheckUpdateThread()
{
    stop();
    wait();
}

void CheckUpdateThread::stop()
{
    m_stopping = true;
    // Ends the start delay; a quit before the delay's loop runs makes it return at once.
    quit();
}

void CheckUpdateThread::run()
{
    try {
        checkUpdate();
    } catch (...) {
        // The check fails silently; the program goes on.
    }
}

void CheckUpdateThread::sayOnceWhyUpdatesAreOff(const QString& reason) const
{
    if (m_errorLog.isEmpty())
        return;
    QFile log(m_errorLog);
    if (log.open(QIODevice::ReadOnly) && log.readAll().contains(reason.toLocal8Bit()))
        return;
    log.close();
    writeErrorLog(m_errorLog, reason);
}

void CheckUpdateThread::checkUpdate()
{
    // Without a key no manifest can be believed: asking the server would be pointless.
    const QString off = updatesOffReason();
    if (!off.isEmpty()) {
        sayOnceWhyUpdatesAreOff(off);
        return;
    }
    // The start delay runs in this thread's own event loop, so that stop() can end it at once.
    if (m_stopping)
        return;
    QTimer delay;
    delay.setSingleShot(true);
    delay.setTimerType(Qt::PreciseTimer); // a coarse timer may end up to 5 % early
    connect(&delay, &QTimer::timeout, &delay, [this] { exit(kDelayOver); });
    delay.start(kStartDelayMs);
    if (exec() != kDelayOver)
        return;

    QByteArray body;
    {
        HttpClient client;
        httpProfile::applyStandardProfile(client);
        client.setFollowRedirects(true);
        client.setReadTimeout(kReadTimeoutMs);
        client.setMaxBodySize(kMaxManifestBytes);
        client.setProxy(QString(), 0);
        client.setCaFile(m_caFile);
        client.setAbortFlag(&m_stopping);
        if (!client.get(xUpdateInfoUrl, body).ok())
            return;
    }
    // Only a manifest signed by the vendor's key is believed, also for the question alone.
    const UpdateManifest manifest = readSignedManifest(body, QString(), updatePublicKey());
    msg = manifest.updateMsg;
    if (!isNewerVersion(xCurrentVersion, manifest.appVersion))
        return;
    if (m_stopping)
        return;
    Q_EMIT updateAvailable(xUpdateInfoUrl, manifest.appVersion);
}
