#pragma once

#include "core/updater/updateRun.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;
class QFile;

// What the updater window does for the transfers: status line, progress bar, boxes, log, and letting
// the window breathe while the run blocks on the network. Every member may be empty.
struct TransferUi
{
    std::function<void(const QString&)> setHint;            // status line, repainted at once
    std::function<void(qint64)> setProgressMax;             // pbTotal maximum
    std::function<void(qint64)> setProgressPos;             // pbTotal position
    std::function<void()> processEvents;                    // the window handles its pending messages
    std::function<void(const QString&)> writeLog;           // one Error.Log line
    std::function<void(const QString&)> showError;          // error box, caption "系统提示"
    std::function<bool(const QString&)> askYesNo;           // error question with Yes/No; true on Yes
    std::function<void()> scheduleRun;                      // turns tmrCheckUpdate on: a new run a second later
    std::function<std::optional<QString>()> askFtpPassword; // masked input box; no value: cancelled
};

// The updater window's two network clients and the transfers made with them: the manifest fetch and the
// file downloads over HTTP (in 10240-byte ranges) and FTP, both continuing a partial staging file.
// Everything runs on the window's (main) thread; the window keeps handling messages through `ui`.
class UpdateDownloader
{
public:
    static constexpr int kReadTimeoutMs = 20000;
    static constexpr qint64 kRangeSize = 10240;

    explicit UpdateDownloader(TransferUi ui);
    ~UpdateDownloader();
    UpdateDownloader(const UpdateDownloader&) = delete;
    UpdateDownloader& operator=(const UpdateDownloader&) = delete;

    // The window's FAbortTransfer: tested between entries, between ranges and while bytes arrive.
    std::atomic<bool>& abortFlag() { return m_abort; }
    bool abortRequested() const { return m_abort.load(); }

    // The user agent sent by the window's HTTP client, asked for before each request sequence; empty: none.
    void setUserAgentSource(std::function<QByteArray()> source) { m_userAgent = std::move(source); }
    // Trust only this PEM file for HTTPS (tests' own servers). Empty: the system's store.
    void setCaFile(const QString& path);

    // The manifest stage's fetch with the window's client. Throws std::runtime_error with a message fit for
    // the status line (no credentials) when the fetch fails; the client is then replaced by a fresh one.
    QByteArray fetchManifest(const QString& url);
    // Discards the HTTP client (and its connection) for a fresh one with the window's profile.
    void resetHttpClient();

    // Fetches one file into its staging path, continuing a partial one. `retry` is set when the user asked
    // for a new run after a failure. Answers whether the file is complete.
    bool downloadFile(const QString& url, const QString& stagingPath, bool& retry);
    bool httpDownload(const QString& url, const QString& stagingPath, bool& retry);
    bool ftpDownload(const QString& url, const QString& stagingPath, bool& retry);

    // Size of the current FTP file as the server reported it.
    quint32 bytesToTransfer() const { return FBytesToTransfer; }
    // Transfers the HTTP client has made since it was last replaced (tests).
    int httpRequestCount() const;

private:
    void prepareHttp();
    void freshHttpClient();
    void freshFtpClient();
    void httpFailure(const QString& message, bool& retry);
    bool httpGetWhole(const QString& url, QFile& file, QString& error);

    TransferUi m_ui;
    std::function<QByteArray()> m_userAgent;
    QString m_caFile;
    std::atomic<bool> m_abort{false};
    quint32 FBytesToTransfer = 0;
    std::unique_ptr<HttpClient> IdHTTP1;
    std::unique_ptr<HttpClient> IdFTP1;
};

// A failed transfer's message without the address's credentials (or a typed password) in it.
QString scrubbedMessage(QString message, const QString& url, const QString& password = {});
