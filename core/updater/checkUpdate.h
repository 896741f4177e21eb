#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// The background version check, once per program start: waits a little, fetches the manifest, checks its
// signature and, when it names a newer version, asks the user on the main thread (`askToUpdate`, which gets
// the manifest address and the new version) while this thread waits. Every failure ends the check silently, except
// that a program without a usable update key writes why to Error.Log (once, not at every start) and fetches nothing.
//
// The prompt is held back until allowPrompt() is called, so that it never runs before the updater window
// exists. stop() ends the wait, the fetch and a pending hand-over soon, so that the program can end while
// the check runs; the thread frees itself (deleteLater) when it has ended.
class CheckUpdateThread : public QThread
{
    Q_OBJECT
public:
    using AskToUpdate = std::function<void(const QString& updateInfoUrl, const QString& newVersion)>;

    static constexpr int kStartDelayMs = 1200;
    static constexpr int kReadTimeoutMs = 20000;

    // The object lives on the caller's (main) thread; `askToUpdate` runs there. Call start() to begin.
    CheckUpdateThread(QString updateInfoUrl, QString currentVersion, AskToUpdate askToUpdate);
    ~CheckUpdateThread() override;

    void allowPrompt();
    void stop();
    // Trust only this PEM file for HTTPS (tests' own servers).
    void setCaFile(const QString& path) { m_caFile = path; }
    // Error.Log: a program that can believe no manifest says there once why, and checks nothing.
    void setErrorLog(const QString& path) { m_errorLog = path; }

    // The manifest's UpdateMsg, kept and never shown.
    QString msg;
    const QString xCurrentVersion;
    const QString xUpdateInfoUrl;

protected:
    void run() override;

private:
    void checkUpdate();
    // Waits until `ready` holds or the check is stopped; answers whether it may go on.
    bool waitUntil(const std::function<bool()>& ready, int timeoutMs = -1);

    void sayOnceWhyUpdatesAreOff(const QString& reason) const;

    AskToUpdate m_askToUpdate;
    QString m_caFile;
    QString m_errorLog;
    std::atomic<bool> m_stopping{false};
    bool m_promptAllowed = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
};
