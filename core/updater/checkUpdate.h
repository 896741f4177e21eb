#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// The background version check, once per program start: waits a little, fetches the manifest, checks its
// signature and, when it names a newer version, ends with `updateAvailable` carrying the manifest address and the
// new version. The thread emits it; a receiver on the main thread gets it queued, after the thread has moved on, so
// nothing here waits for an answer. Every failure ends the check silently, except that a program without a usable
// update key writes why to Error.Log (once, not at every start) and fetches nothing.
//
// stop() ends the wait and the fetch soon, so that the program can end while the check runs; the thread frees
// itself (deleteLater) when it has ended.
class CheckUpdateThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kStartDelayMs = 1200;
    static constexpr int kReadTimeoutMs = 20000;

    // The object lives on the caller's (main) thread. Call start() to begin.
    CheckUpdateThread(QString updateInfoUrl, QString currentVersion);
    ~CheckUpdateThread() override;

    void stop();
    // Trust only this PEM file for HTTPS (tests' own servers).
    void setCaFile(const QString& path) { m_caFile = path; }
    // Error.Log: a program that can believe no manifest says there once why, and checks nothing.
    void setErrorLog(const QString& path) { m_errorLog = path; }

    // The manifest's UpdateMsg, kept and never shown.
    QString msg;
    const QString xCurrentVersion;
    const QString xUpdateInfoUrl;

Q_SIGNALS:
    // The signed manifest at `updateInfoUrl` names `newVersion`, newer than the running one. Not sent by a
    // stopped check.
    void updateAvailable(const QString& updateInfoUrl, const QString& newVersion);

protected:
    void run() override;

private:
    void checkUpdate();
    void sayOnceWhyUpdatesAreOff(const QString& reason) const;

    QString m_caFile;
    QString m_errorLog;
    std::atomic<bool> m_stopping{false};
};
