#pragma once

#include "core/collect/searchReply.h"

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class Browser;

// The proxy of the program's own fetches, taken as one value when a fetch is started.
struct FetchProxy
{
    QString host;
    int port = 0;
    bool inUse() const { return !host.isEmpty() && port != 0; }
};

// Takes a listing in on the main thread; an exception ends the walk of the reply it came from.
using ListingIntake = std::function<void(const PlaceRecord&)>;

class TOBJGoogle;

// One fetch of a captured search address: request it again, walk the reply, hand each listing over to the
// main thread and wait until it has been taken in, so listings of one reply arrive in reply order.
class FetchDataThread : public QRunnable
{
public:
    FetchDataThread(TOBJGoogle& owner, QString url, FetchProxy proxy);
    void run() override;

    // The search text of a search address: its q value, decoded ('+' is a space); empty when it has none.
    static QString searchText(const QString& url);

    const QString xxurl;

private:
    void handOver();

    TOBJGoogle& m_owner;
    const FetchProxy m_proxy;
    // The listing being handed over.
    QString xxname, xxtel, xxaddress, xxwebsite, xxlabel;
    PlaceExtras xxextras;
};

// The collection coordinator: starts a fetch for every captured search address and turns result pages.
// Fetches run on a small pool (queued beyond it); at shutdown running fetches are aborted and joined.
class TOBJGoogle : public QObject
{
    Q_OBJECT
public:
    explicit TOBJGoogle(ListingIntake intake, QObject* parent = nullptr);
    ~TOBJGoogle() override;

    // Starts one fetch of the address; returns at once. The same address twice is fetched twice.
    void processUrl(const QString& url, const FetchProxy& proxy);
    // The auto-paging tick: clicks the result list's next-page button when paging is ticked.
    void processDitu(Browser& collector, bool autoPaging);

    // Aborts running fetches, drops queued ones and waits for the running ones to end (bounded).
    void shutdown(int waitMilliseconds = 2000);

    static const QString nextPageScript;
    static constexpr int kReadTimeoutMs = 10000;
    // Real replies stay far below this; a larger one is no search reply and fails like any failed fetch.
    static constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
    static constexpr int kAttempts = 2;
    static constexpr int kMaxParallelFetches = 4;

Q_SIGNALS:
    // A fetch started / ended (for status and tests); `listings` is how many were handed over.
    void fetchFinished(const QString& url, int listings);
    // Sent just before fetchFinished when the fetch failed, the reply could not be read or intake failed.
    void fetchFailed(const QString& url, const QString& reason);

private:
    friend class FetchDataThread;
    void withHumanHandle(Browser& collector, bool autoPaging);

    ListingIntake m_intake;
    QThreadPool m_pool;
    std::atomic<bool> m_stopping{false};
};
