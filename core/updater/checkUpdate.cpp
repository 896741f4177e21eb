#include "core/updater/checkUpdate.h"

#include "core/net/HttpClient.h"
#include "core/net/httpProfile.h"
#include "core/updater/manifestSignature.h"
#include "core/updater/updateRun.h"

#include <QFile>

#include <chrono>
#include <future>

CheckUpdateThread::CheckUpdateThread(QString updateInfoUrl, QString currentVersion, AskToUpdate askToUpdate)
    : xCurrentVersion(std::move(currentVersion)), xUpdateInfoUrl(std::move(updateInfoUrl)),
      m_askToUpdate(std::move(askToUpdate))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

CheckUpdateThread::~CheckUpdateThread()
{
    stop();
    wait();
}

void CheckUpdateThread::allowPrompt()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_promptAllowed = true;
    }
    m_wake.notify_all();
}

void CheckUpdateThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool CheckUpdateThread::waitUntil(const std::function<bool()>& ready, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto done = [&] { return m_stopping.load() || ready(); };
    if (timeoutMs < 0)
        m_wake.wait(lock, done);
    else
        m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    return !m_stopping;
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
    if (!waitUntil([] { return false; }, kStartDelayMs))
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
    if (!waitUntil([this] { return m_promptAllowed; }))
        return;

    // Hand the question to the main thread and wait for the answer, but never past the program's end: a
    // stopped check leaves at once, and the queued call is dropped when this object is gone.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    QMetaObject::invokeMethod(
        this,
        [this, answered, version = manifest.appVersion] {
            if (!m_stopping && m_askToUpdate) {
                try {
                    m_askToUpdate(xUpdateInfoUrl, version);
                } catch (...) {
                }
            }
            answered->set_value();
        },
        Qt::QueuedConnection);
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (m_stopping)
            return;
}
