#pragma once

#include "core/collect/searchReply.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Browser;
class QTimer;
struct AppState;

// The proxy of the program's own fetches, taken as one value when a fetch is started.
struct FetchProxy
{
    QString host;
    int port = 0;
    bool inUse() const { return !host.isEmpty() && port != 0; }
};

// What the map service answered instead of a search reply. Such a reply is never read as listings.
enum class ServiceRefusal {
    None,
    ConsentWall,  // a redirect to the consent page, or that page itself
    TrafficCheck, // the service's check for unusual traffic (its /sorry/ page, or HTTP 429)
    OtherPage,    // an HTML page, or a redirect to another host
};

// What one answer to a refetch was, from its status, its headers and the start of its body.
struct RefetchAnswer
{
    ServiceRefusal refusal = ServiceRefusal::None;
    QString reason; // for the status line and the batch: says "consent wall", "traffic check" or "HTTP 429"
};
RefetchAnswer classifyRefetch(const QString& url, long status, const QList<QByteArray>& headers, const QByteArray& body);

// Takes a listing in on the main thread; an exception ends the walk of the reply it came from.
using ListingIntake = std::function<void(const PlaceRecord&)>;
// Takes the listings of one search reply in on the main thread, all at once (the address it was fetched from
// goes along); an exception means the reply was not taken in.
using ReplyIntake = std::function<void(const QString& url, const std::vector<PlaceRecord>& listings)>;

class TOBJGoogle;

// One fetch of a captured search address: request it again, walk the reply, hand its listings over to the
// main thread in reply order, together, and wait until they have been taken in. A reply that cannot be read to
// its end hands over nothing.
class FetchDataThread : public QRunnable
{
public:
    // `cookies` is the Cookie header of the page's own browser profile for the address (empty: none).
    FetchDataThread(TOBJGoogle& owner, QString url, FetchProxy proxy, QByteArray cookies = {});
    void run() override;

    // The search text of a search address: its q value, decoded ('+' is a space); empty when it has none.
    static QString searchText(const QString& url);

    const QString xxurl;

private:
    void handOver(std::vector<PlaceRecord> listings);

    TOBJGoogle& m_owner;
    const FetchProxy m_proxy;
    const QByteArray m_cookies;
};

// The collection coordinator: starts a fetch for every captured search address and turns result pages on its
// paging clock. Fetches run on a small pool (queued beyond it); at shutdown running fetches are aborted and joined
// and the clock stops.
class TOBJGoogle : public QObject
{
    Q_OBJECT
public:
    explicit TOBJGoogle(ReplyIntake intake, QObject* parent = nullptr);
    // Every listing of a reply in turn; the first that throws ends the reply's intake.
    explicit TOBJGoogle(ListingIntake intake, QObject* parent = nullptr);
    ~TOBJGoogle() override;

    // Starts one fetch of the address; returns at once. The same address twice is fetched twice. `cookies`
    // is what the page's browser profile holds for the address, sent as the Cookie header and never logged.
    void processUrl(const QString& url, const FetchProxy& proxy, const QByteArray& cookies = {});
    // A place the user opened: its place reply address (/maps/preview/place) goes to the place fetch (nothing
    // happens without one), which fetches it again the same way and stores the place's details.
    using PlaceFetch = std::function<void(const QString& url, const FetchProxy& proxy, const QByteArray& cookies)>;
    void processPlaceUrl(const QString& url, const FetchProxy& proxy, const QByteArray& cookies = {});
    void setPlaceFetch(PlaceFetch fetch) { m_placeFetch = std::move(fetch); }
    // The auto-paging tick: when paging is ticked, clicks the result list's next-page button, or where the
    // page has a results feed instead, scrolls the feed to its end so the page asks for the next places.
    // Does nothing while a fetch is running (the previous page is not stored yet) or after the service
    // asked for a traffic check, until a search reply comes again.
    void processDitu(Browser& collector, bool autoPaging);
    bool waitingForCheck() const { return m_waitingForCheck; }
    // The paging clock: from now on, every kPagingInterval ms while workMode is 1 (map collection), the auto-paging
    // tick in the collector's browser with the auto-paging choice of that moment.
    void startPaging(const AppState& state, Browser& collector);
    // The collector's "自动翻页".
    void setAutoPaging(bool on) { m_autoPaging = on; }
    // Null until startPaging.
    QTimer* pagingClock() const { return m_pagingClock; }

    // Stops the paging clock, aborts running fetches, drops queued ones and waits for the running ones to end
    // (bounded).
    void shutdown(int waitMilliseconds = 2000);

    static const QString nextPageScript;
    // Scrolls the results feed (div[role=feed]) to its end when the page has no next-page button and the
    // feed does not end with its end text yet.
    static const QString feedScrollScript;
    // A script function of the results feed answering 'end' when an element with text that holds no place
    // follows the feed's last place (the feed's end text, whatever the page's language), else 'more'.
    static const QString feedEndFunction;
    static constexpr int kReadTimeoutMs = 10000;
    // Real replies stay far below this; a larger one is no search reply and fails like any failed fetch.
    static constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
    static constexpr int kAttempts = 2;
    static constexpr int kMaxParallelFetches = 4;
    static constexpr int kPagingInterval = 3000;

Q_SIGNALS:
    // A fetch started / ended (for status and tests); `listings` is how many were taken in (none when intake
    // failed).
    void fetchFinished(const QString& url, int listings);
    // Sent just before fetchFinished when the fetch failed, the reply could not be read or intake failed.
    void fetchFailed(const QString& url, const QString& reason);
    // Sent before fetchFailed when the service answered with its consent wall, its traffic check or another
    // page instead of a search reply.
    void serviceRefused(const QString& url, ServiceRefusal refusal, const QString& reason);

private:
    friend class FetchDataThread;
    void withHumanHandle(Browser& collector, bool autoPaging);

    ReplyIntake m_intake;
    QThreadPool m_pool;
    std::atomic<bool> m_stopping{false};
    int m_running = 0; // fetches started and not yet reported, main thread only
    bool m_waitingForCheck = false;
    QTimer* m_pagingClock = nullptr;
    QPointer<Browser> m_collector;
    bool m_autoPaging = false;
    PlaceFetch m_placeFetch;
};
