/*
 * Fetches pages on a worker thread that drives one libcurl multi handle. fetch and cancelAll only
 * touch the queue and flags under the mutex, then wake the thread with curl_multi_wakeup. The
 * thread's run loop moves queued Transfers into running as the global and per-host limits allow,
 * drives the transfers, and on each completion builds a FetchedPage in end and hands it to done.
 * The running map and per-host counts belong to the thread alone. The destructor sets quit, wakes
 * the thread and joins it before the multi handle is cleaned up.
 */
#include "core/net/pageFetcher.h"

#include "core/net/curlSetup.h"

#include <curl/curl.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

QString hostKey(const QUrl& url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80));
}

} // namespace

struct PageFetcher::Impl
{
    // Heap-held and owned first by the queue, then by running, so address and errorBuffer stay at
    // a fixed place for as long as libcurl uses them.
    struct Transfer
    {
        quint64 id = 0;
        QUrl url;
        QString host;
        int budgetMs = 0;
        // Copied from maxPageBytes when the fetch is queued.
        qint64 cap = 0;
        QByteArray address;
        QByteArray body;
        bool truncated = false;
        char errorBuffer[CURL_ERROR_SIZE] = {};
    };

    PageFetchOptions options;
    Done done;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex; // guards the queue and the flags below
    std::deque<std::unique_ptr<Transfer>> queued;
    bool quit = false;
    bool cancel = false;
    quint64 nextId = 1;

    // The thread's own.
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    // Running transfers per hostKey; an entry is erased when it drops to zero.
    std::map<QString, int> perHost;

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const qint64 n = static_cast<qint64>(size * count);
        // Example: cap 100, 90 bytes held and a 30-byte chunk give room 10, so 10 bytes are kept,
        // truncated is set and the transfer stops with a write error, which end counts as
        // answered.
        const qint64 room = t->cap - t->body.size();
        if (n > room) {
            // The page's first maxPageBytes are kept; the rest is not fetched.
            t->body.append(data, static_cast<int>(qMax<qint64>(room, 0)));
            t->truncated = true;
            return 0;
        }
        t->body.append(data, static_cast<int>(n));
        return size * count;
    }

    void begin(std::unique_ptr<Transfer> t)
    {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, t->address.constData());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curlSetup::verifiedTls(easy, options.caFile.toLocal8Bit());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        // A budget of 0 or less becomes 1 ms, because 0 would mean no time limit at all to
        // libcurl.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(qMax(1, t->budgetMs)));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(qMin(options.connectTimeoutMs, qMax(1, t->budgetMs))));
        // An empty text offers every encoding libcurl supports, and libcurl decodes the body
        // before onWrite, so the cap counts decoded bytes.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        // The session's proxy variables apply, as in the browser, which never sends this machine's own
        // addresses through a proxy either.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.constData());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
        // Counted before the handle is added, so startWaiting sees the new count on its next
        // check.
        ++perHost[t->host];
        curl_multi_add_handle(multi, easy);
        running.emplace(easy, std::move(t));
    }

    void end(CURL* easy, CURLcode code)
    {
        auto it = running.find(easy);
        // A handle not in running is ignored.
        if (it == running.end())
            return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        running.erase(it);
        // Erasing at zero keeps the map from collecting hosts that have nothing running.
        if (--perHost[t->host] <= 0)
            perHost.erase(t->host);
        // The handle is removed from the multi before curl_easy_cleanup below.
        curl_multi_remove_handle(multi, easy);

        FetchedPage page;
        page.id = t->id;
        page.url = t->url;
        // Stays the requested address unless libcurl reports an effective one.
        page.finalUrl = t->url;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            page.finalUrl = QUrl(QString::fromUtf8(effective));
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        page.status = static_cast<int>(status);
        char* type = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            page.contentType = QByteArray(type);
        page.truncated = t->truncated;
        // A write error counts as an answer only when the cap caused it.
        page.answered = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->truncated);
        page.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        page.certificateRefused = code == CURLE_PEER_FAILED_VERIFICATION;
        // The body is handed on only for answered pages; error text only for the rest.
        if (!page.answered)
            page.error =
                t->errorBuffer[0] ? QString::fromUtf8(t->errorBuffer) : QString::fromUtf8(curl_easy_strerror(code));
        else
            page.body = std::move(t->body);
        curl_easy_cleanup(easy);
        if (done)
            done(std::move(page));
    }

    void dropRunning()
    {
        // Frees every running handle without calling done, which is how cancelAll and shutdown
        // drop their fetches.
        for (auto& [easy, t] : running) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        running.clear();
        perHost.clear();
    }

    // Starts the queued fetches whose host has room, in queue order.
    void startWaiting()
    {
        // Skips fetches whose host is at its limit, so later fetches to other hosts can start:
        // with maxPerHost 2 and a queue A, A, A, B, two A fetches and B start, and the third A
        // waits. Runs with the mutex held because queued is shared.
        for (auto it = queued.begin(); it != queued.end() && static_cast<int>(running.size()) < options.maxTransfers;) {
            if (perHost[(*it)->host] < options.maxPerHost) {
                std::unique_ptr<Transfer> t = std::move(*it);
                it = queued.erase(it);
                begin(std::move(t));
            } else {
                ++it;
            }
        }
    }

    void run()
    {
        for (;;) {
            {
                // The lock covers only the queue and the flags; libcurl runs outside it, so fetch
                // never waits on a transfer.
                std::lock_guard<std::mutex> lock(mutex);
                if (quit)
                    break;
                // Cancelling happens here because running belongs to this thread.
                if (cancel) {
                    cancel = false;
                    dropRunning();
                }
                startWaiting();
            }
            int still = 0;
            curl_multi_perform(multi, &still);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE)
                    end(msg->easy_handle, msg->data.result);
            }
            // With nothing running and something queued, the loop goes straight back to start it;
            // otherwise it waits up to 500 ms or until curl_multi_wakeup.
            if (!running.empty() || !hasQueued())
                curl_multi_poll(multi, nullptr, 0, 500, nullptr);
        }
        // Leaves no handle in the multi before the destructor cleans it up.
        dropRunning();
    }

    bool hasQueued()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !queued.empty();
    }
};

PageFetcher::PageFetcher(const PageFetchOptions& options, Done done) : m_impl(std::make_unique<Impl>())
{
    curlSetup::initOnce();
    m_impl->options = options;
    // Limits below 1 are raised to 1, since a limit of 0 would let no fetch start.
    m_impl->options.maxTransfers = qMax(1, options.maxTransfers);
    m_impl->options.maxPerHost = qMax(1, options.maxPerHost);
    m_impl->done = std::move(done);
    m_impl->multi = curl_multi_init();
    curl_multi_setopt(m_impl->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(m_impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_impl->options.maxPerHost));
    // Keeps up to twice maxTransfers idle connections for reuse: 32 allows 64.
    curl_multi_setopt(m_impl->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(m_impl->options.maxTransfers * 2));
    // Started last, so the thread sees a fully set-up Impl; the raw pointer stays valid because
    // the destructor joins the thread before m_impl goes.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

PageFetcher::~PageFetcher()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->quit = true;
        // Clearing the queue means nothing new starts before the thread sees quit.
        m_impl->queued.clear();
    }
    // Wakes a thread blocked in curl_multi_poll so it sees quit at once.
    curl_multi_wakeup(m_impl->multi);
    // Joined before curl_multi_cleanup, because the thread uses the multi handle until run
    // returns.
    m_impl->thread.join();
    curl_multi_cleanup(m_impl->multi);
}

quint64 PageFetcher::fetch(const QUrl& url, int budgetMs)
{
    const QString scheme = url.scheme().toLower();
    // Invalid, hostless or non-http(s) addresses are refused with 0; ids start at 1, so 0 never
    // names a fetch.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return 0;
    auto t = std::make_unique<Impl::Transfer>();
    t->url = url;
    t->host = hostKey(url);
    t->budgetMs = budgetMs;
    t->cap = m_impl->options.maxPageBytes;
    t->address = url.toEncoded();
    quint64 id = 0;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        // Taken under the lock so concurrent callers get distinct ids.
        id = m_impl->nextId++;
        t->id = id;
        m_impl->queued.push_back(std::move(t));
    }
    curl_multi_wakeup(m_impl->multi);
    return id;
}

void PageFetcher::cancelAll()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->queued.clear();
        // The running transfers are dropped by the thread on its next pass, since only it may
        // touch them.
        m_impl->cancel = true;
    }
    curl_multi_wakeup(m_impl->multi);
}
