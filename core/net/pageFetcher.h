#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// Limits of the fetcher.
struct PageFetchOptions
{
    int maxTransfers = 32;                 // transfers running at once, over every host
    int maxPerHost = 2;                    // transfers running at once to one host (scheme, name and port)
    qint64 maxPageBytes = 2 * 1024 * 1024; // a page is read up to here, the rest is never fetched
    int connectTimeoutMs = 8000;
    QByteArray userAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/108.0 "
                           "Safari/537.36";
    QString caFile; // certificates to trust besides the system's; empty: the system's only
};

// What one fetch brought.
struct FetchedPage
{
    quint64 id = 0;
    QUrl url;              // as asked for
    QUrl finalUrl;         // after redirects
    bool answered = false; // a response came (any status); false: no connection, time-out, refused certificate
    int status = 0;
    QByteArray contentType; // the Content-Type header, as sent
    QByteArray body; // at most maxPageBytes
    bool truncated = false;
    bool timedOut = false;
    bool certificateRefused = false;
    QString error; // why it was not answered
};

// Fetches web pages over HTTP(S) with libcurl's multi interface on a thread of its own: many transfers at
// once, connections kept alive and reused, HTTP/2 where the server offers it, at most maxPerHost transfers per
// host (the rest wait their turn in order). Certificates are verified; only http and https are fetched,
// redirects included. Each fetch has a time budget of its own.
//
// `done` is called on the fetcher's thread for every fetch, also for those that failed or were cancelled
// (answered false); it must not block for long.
class PageFetcher
{
public:
    using Done = std::function<void(FetchedPage page)>;

    PageFetcher(const PageFetchOptions& options, Done done);
    ~PageFetcher(); // cancels what runs and waits for the thread
    PageFetcher(const PageFetcher&) = delete;
    PageFetcher& operator=(const PageFetcher&) = delete;

    // Queues a fetch and answers its id; 0 when the address is not http(s) (done is not called then).
    quint64 fetch(const QUrl& url, int budgetMs);
    // Drops every queued and running fetch; done is not called for them.
    void cancelAll();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
