#pragma once

#include "core/collect/dituGoogle.h"
#include "core/store/placeExtras.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

// Fetches place replies (/maps/preview/place) the way captured search addresses are fetched again: the browser
// profile's cookies, the fetch proxy, no redirects followed, and the consent wall, the traffic check, HTTP 429
// and HTML pages refused (classifyRefetch). Several run at once; request starts to one host are at least the
// delay apart. Each reply is parsed on its fetch's thread and handed to `store` on the fetcher's thread; a place
// whose reply is refused, fails or cannot be read stores nothing and counts as failed.
class DetailsFetcher : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        FetchProxy proxy;
        int parallel = 4;
        int delayMs = 0; // between request starts to one host
    };
    // Takes the details of a data id in; an exception counts the place as failed.
    using Store = std::function<void(const QString& dataId, const PlaceDetails& details)>;

    DetailsFetcher(Store store, const Settings& settings, QObject* parent = nullptr);
    ~DetailsFetcher() override;

    // Fetches `url` (a place reply address) for the place of `dataId`, sending `cookies` as the Cookie header.
    void fetch(const QString& dataId, const QString& url, const QByteArray& cookies);
    // The same through this proxy instead of the settings' one.
    void fetch(const QString& dataId, const QString& url, const QByteArray& cookies, const FetchProxy& proxy);
    // Drops queued fetches and aborts running ones (bounded wait).
    void stop(int waitMilliseconds = 2000);
    bool idle() const { return m_running == 0; }
    int stored() const { return m_stored; }
    int failed() const { return m_failed; }

    static constexpr int kReadTimeoutMs = 15000;
    static constexpr qint64 kMaxReplyBytes = qint64(16) << 20;

Q_SIGNALS:
    // One place ended: stored, or failed with the reason.
    void placeDone(const QString& dataId, bool stored, const QString& reason);
    // Every fetch asked for has ended.
    void drained();
    // The service answered with its traffic check: the caller may want to stop.
    void trafficCheck(const QString& reason);

private:
    class Fetch;
    // Waits until a request to `host` may start (false when stopping).
    bool waitTurn(const QString& host);
    void ended(const QString& dataId, const std::optional<PlaceDetails>& details, const QString& reason, bool check);

    Store m_store;
    Settings m_settings;
    QThreadPool m_pool;
    std::atomic<bool> m_stopping{false};
    std::mutex m_turns;
    QHash<QString, std::chrono::steady_clock::time_point> m_nextStart;
    int m_running = 0;
    int m_stored = 0;
    int m_failed = 0;
};
