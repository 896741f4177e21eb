/*
 * Runs blocking HTTP(S) and FTP transfers over one reused libcurl easy handle. The setters only
 * store values in Impl. Each get or head goes through perform, which resets the handle, applies
 * every stored setting again, points libcurl's write, header and progress callbacks at Impl, runs
 * the transfer and turns the callbacks' flags and libcurl's result into an HttpResult. The
 * callbacks and perform share Impl's per-transfer fields, which perform clears before each
 * transfer and reads after it. The get overloads differ only in the Sink they pass: one grows a
 * QByteArray, one writes to a QIODevice, one uses the caller's own.
 */
#include "core/net/HttpClient.h"

#include "core/net/curlSetup.h"

#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>

namespace {

// Deleters that let unique_ptr free the easy handle and the header list with libcurl's own
// functions.
struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// Converts to whole seconds, rounded up, because LOW_SPEED_TIME takes seconds: 1500 gives
// (1500+999)/1000 = 2, 1000 gives 1, and 0 or less gives 0.
long secondsRoundedUp(int milliseconds)
{
    return milliseconds <= 0 ? 0L : static_cast<long>((milliseconds + 999) / 1000);
}

} // namespace

// Holds the settings copied in by the setters and applied again on every transfer, plus the state
// the static callbacks share with perform; libcurl passes this object as the user pointer to all
// three callbacks.
struct HttpClient::Impl
{
    EasyPtr easy;
    // Name and value pairs in the order they were set; setHeader keeps at most one entry per name,
    // compared case-insensitively.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray userAgent;
    QString referer;
    // 0 turns the stall check off; connectTimeoutMs at 0 or less leaves libcurl's own limit, and
    // maxBodyBytes 0 means no cap.
    int readTimeoutMs = 0;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    qint64 maxBodyBytes = 0;
    QString proxyHost;
    int proxyPort = 0;
    bool followRedirects = false;
    // rangeFirst -1 sends no Range; rangeLast -1 leaves the range open to the end of the resource.
    qint64 rangeFirst = -1;
    qint64 rangeLast = -1;
    // Not owned; onProgress reads it during each transfer.
    const std::atomic<bool>* abortFlag = nullptr;
    ProgressHandler progress;
    QString caFile;
    QString loginUser;
    QString loginPassword;
    // Counts every call to perform, including one that fails before libcurl runs.
    int requests = 0;

    // State of the transfer that runs.
    const Sink* sink = nullptr;
    // Filled by onHeader; after a redirect it holds only the last response's lines.
    QList<QByteArray> responseHeaders;
    // The callbacks set these so that perform can tell which of its own reasons caused a write
    // error or abort: a sink refusal or abort request, an error status, or the cap.
    bool abortedByUs = false;
    bool errorStatus = false;
    bool overCap = false;
    qint64 bodyBytes = 0; // body bytes received in this transfer
    bool http = true;     // FTP reply codes are no HTTP status

    // Checks each chunk against the status first, then the cap, then the sink; answering anything
    // but the chunk's size makes libcurl stop with CURLE_WRITE_ERROR.
    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t bytes = size * count;
        // Stays 0 for FTP, so the status check below never fires there.
        long status = 0;
        if (self->http)
            curl_easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            // An error page is nobody's body: stop here rather than hand it to the sink.
            self->errorStatus = true;
            return 0;
        }
        // Counted before the check, so the chunk that crosses the cap is refused whole: with a cap
        // of 100 and 80 bytes already received, a 30-byte chunk makes 110 and none of it reaches
        // the sink.
        self->bodyBytes += static_cast<qint64>(bytes);
        if (self->maxBodyBytes > 0 && self->bodyBytes > self->maxBodyBytes) {
            // Counted here because a chunked or unannounced reply has no length to refuse up front.
            self->overCap = true;
            return 0;
        }
        if (self->sink && !(*self->sink)(data, static_cast<qsizetype>(bytes))) {
            self->abortedByUs = true;
            return 0;
        }
        return bytes;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t bytes = size * count;
        QByteArray line(data, static_cast<qsizetype>(bytes));
        // Both CR and LF are cut, so the stored lines carry no line ends.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/"))
            self->responseHeaders.clear(); // a new response (after a redirect or an interim reply)
        // The blank line that ends a header block is not stored.
        if (!line.isEmpty())
            self->responseHeaders.append(line);
        return bytes;
    }

    // Answering non-zero makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. The abort flag is
    // checked before the handler, so a raised flag stops the transfer even when no handler is set;
    // the upload figures are ignored.
    static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<Impl*>(user);
        const bool stop = (self->abortFlag && self->abortFlag->load()) ||
                          (self->progress && !self->progress(static_cast<qint64>(dlNow), static_cast<qint64>(dlTotal)));
        if (stop)
            self->abortedByUs = true;
        return stop ? 1 : 0;
    }
};

HttpClient::HttpClient() : d(std::make_unique<Impl>())
{
    // The global init must run before the first easy handle is made. If curl_easy_init fails, easy
    // stays null and perform answers CURLE_FAILED_INIT.
    curlSetup::initOnce();
    d->easy.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;

void HttpClient::setHeader(const QByteArray& name, const QByteArray& value)
{
    // Removes an existing entry of the same name first, so setting a header again replaces it and
    // moves it to the end. Every addition goes through here, so one removal is enough.
    for (int i = 0; i < d->headers.size(); ++i) {
        if (d->headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0) {
            d->headers.removeAt(i);
            break;
        }
    }
    // An empty value only removes the header.
    if (!value.isEmpty())
        d->headers.append({name, value});
}

void HttpClient::setUserAgent(const QByteArray& userAgent)
{
    d->userAgent = userAgent;
}

void HttpClient::setReferer(const QString& referer)
{
    d->referer = referer;
}

QString HttpClient::referer() const
{
    return d->referer;
}

void HttpClient::setReadTimeout(int milliseconds)
{
    d->readTimeoutMs = milliseconds;
}

void HttpClient::setConnectTimeout(int milliseconds)
{
    d->connectTimeoutMs = milliseconds;
}

void HttpClient::setMaxBodySize(qint64 bytes)
{
    d->maxBodyBytes = bytes;
}

void HttpClient::setProxy(const QString& host, int port)
{
    d->proxyHost = host;
    d->proxyPort = port;
}

void HttpClient::setFollowRedirects(bool follow)
{
    d->followRedirects = follow;
}

void HttpClient::setRange(qint64 first, qint64 last)
{
    d->rangeFirst = first;
    d->rangeLast = last;
}

void HttpClient::setAbortFlag(const std::atomic<bool>* flag)
{
    d->abortFlag = flag;
}

void HttpClient::setProgressHandler(ProgressHandler handler)
{
    d->progress = std::move(handler);
}

void HttpClient::setCaFile(const QString& path)
{
    d->caFile = path;
}

void HttpClient::setLogin(const QString& user, const QString& password)
{
    d->loginUser = user;
    d->loginPassword = password;
}

int HttpClient::requestCount() const
{
    return d->requests;
}

HttpResult HttpClient::get(const QString& url, QByteArray& body)
{
    // The cap is read once here, so the growth limit stays the one in force when get was called.
    const qint64 cap = d->maxBodyBytes;
    // Appends to whatever body already holds; body is not cleared first.
    const Sink sink = [&body, cap](const char* data, qsizetype size) {
        const qsizetype needed = body.size() + size;
        if (needed > body.capacity()) {
            // Grown by reserve, which reallocates in place, and never past the cap: append alone would copy the
            // body into a new block, so that a large body briefly cost twice its bytes.
            qsizetype grown = std::max(needed, body.capacity() * 2);
            // Example: capacity 1000, size 900 and a 200-byte chunk give needed 1100 and grown
            // 2000; with a cap of 1500, min(2000, max(1100, 1500)) reserves 1500.
            if (cap > 0)
                grown = std::min(grown, std::max(needed, static_cast<qsizetype>(cap)));
            body.reserve(grown);
        }
        body.append(data, size);
        return true;
    };
    return perform(url, false, &sink);
}

HttpResult HttpClient::get(const QString& url, QIODevice& out)
{
    // A short or failed write answers false, which aborts the transfer and sets aborted in the
    // result.
    const Sink sink = [&out](const char* data, qsizetype size) { return out.write(data, size) == size; };
    return perform(url, false, &sink);
}

HttpResult HttpClient::get(const QString& url, const Sink& sink)
{
    return perform(url, false, &sink);
}

HttpResult HttpClient::head(const QString& url)
{
    // Passes no sink, because NOBODY keeps libcurl from delivering a body.
    return perform(url, true, nullptr);
}

HttpResult HttpClient::perform(const QString& url, bool headOnly, const Sink* sink)
{
    HttpResult result;
    ++d->requests;
    CURL* easy = d->easy.get();
    if (!easy) {
        result.curlCode = CURLE_FAILED_INIT;
        result.errorText = QStringLiteral("no HTTP client available");
        return result;
    }

    // Clears every option of the previous transfer, so a setting cleared since then does not
    // linger; libcurl keeps its open connections across a reset, which is what lets them be
    // reused.
    curl_easy_reset(easy);
    // The per-transfer state is reset before libcurl can call back into it.
    d->sink = sink;
    d->responseHeaders.clear();
    d->abortedByUs = false;
    d->errorStatus = false;
    d->overCap = false;
    d->bodyBytes = 0;

    // Qt keeps the text of a URL as given; libcurl wants it percent-encoded.
    const QByteArray address = QUrl(url).toEncoded();
    const QByteArray userAgent = d->userAgent;
    const QByteArray referer = d->referer.toUtf8();
    const QByteArray caFile = d->caFile.toLocal8Bit();
    QByteArray proxy;
    const bool useProxy = !d->proxyHost.isEmpty() && d->proxyPort != 0;
    if (useProxy)
        proxy = d->proxyHost.toUtf8();
    QByteArray range;
    // first 100 and last 199 give "100-199", and last -1 gives "100-"; first -1 leaves range
    // empty, so no Range is set.
    if (d->rangeFirst >= 0) {
        range = QByteArray::number(d->rangeFirst) + '-';
        if (d->rangeLast >= 0)
            range += QByteArray::number(d->rangeLast);
    }
    // libcurl uses the list in place, so it must live until curl_easy_perform returns; it is freed
    // when perform returns.
    ListPtr headerList;
    for (const auto& header : std::as_const(d->headers)) {
        const QByteArray line = header.first + ": " + header.second;
        // Answers the head of the grown list, or null on failure; then the existing list is kept
        // and this header is dropped.
        curl_slist* grown = curl_slist_append(headerList.get(), line.constData());
        if (grown) {
            (void)headerList.release();
            headerList.reset(grown);
        }
    }

    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curlSetup::verifiedTls(easy, caFile);
    // Only these four schemes are accepted for the starting address.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    // Once on https, stay there: a redirect to plain http would undo the verified connection.
    const bool secure = address.startsWith("https:");
    // Any other address, so ftp or ftps, is treated as having no HTTP status.
    d->http = address.startsWith("http:") || secure;
    // A redirect from http may go to http or https, and one from https only to https; an ftp
    // address gets the http list as well.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    const QByteArray loginUser = d->loginUser.toUtf8();
    const QByteArray loginPassword = d->loginPassword.toUtf8();
    // The password is sent only together with a user name; an empty user sends neither.
    if (!loginUser.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, loginUser.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, loginPassword.constData());
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, d->followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // An empty proxy text also keeps libcurl from taking one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    if (useProxy)
        curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(d->proxyPort));
    if (d->connectTimeoutMs > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d->connectTimeoutMs));
    // libcurl then refuses with CURLE_FILESIZE_EXCEEDED a reply whose announced length is over the
    // cap; onWrite covers replies without a length.
    if (d->maxBodyBytes > 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(d->maxBodyBytes));
    if (d->readTimeoutMs > 0) {
        // Less than one byte a second over the whole period counts as silence.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, secondsRoundedUp(d->readTimeoutMs));
    }
    if (!userAgent.isEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
    if (!referer.isEmpty())
        curl_easy_setopt(easy, CURLOPT_REFERER, referer.constData());
    if (headerList)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
    if (!range.isEmpty())
        curl_easy_setopt(easy, CURLOPT_RANGE, range.constData());
    if (headOnly)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, d.get());
    // Progress calls are off by default; turning them on is what lets the abort flag and the
    // handler stop a transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, d.get());
    // Zeroed so that an empty first byte below means libcurl wrote no message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);

    // Blocks until the transfer ends; the callbacks run on this thread, inside this call.
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    if (d->http)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    // libcurl answers -1 when the length is unknown, and that value is passed on as is.
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective)
        result.effectiveUrl = QString::fromUtf8(effective);
    // Detached because the buffer lives in this stack frame, while the handle outlives the call.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    // Cleared because the sink points into the caller's frame.
    d->sink = nullptr;

    result.status = status;
    result.contentLength = static_cast<qint64>(length);
    result.headers = d->responseHeaders;
    // Covers a sink refusal as well as the abort flag or handler; a sink refusal still leaves
    // curlCode at CURLE_WRITE_ERROR.
    result.aborted = d->abortedByUs || code == CURLE_ABORTED_BY_CALLBACK;
    // A refused error page shows up as a write error; the status says what really happened.
    result.curlCode = (d->errorStatus && code == CURLE_WRITE_ERROR) ? 0 : static_cast<int>(code);
    // libcurl's up-front refusal and onWrite's own count both end in the same code.
    const bool overCap = code == CURLE_FILESIZE_EXCEEDED || (d->overCap && code == CURLE_WRITE_ERROR);
    if (overCap)
        result.curlCode = CURLE_FILESIZE_EXCEEDED;
    // The status text comes first, then the cap text, then libcurl's message: the error buffer
    // when filled, else the generic text for the code.
    if (status >= 400)
        result.errorText = QStringLiteral("HTTP status %1").arg(status);
    else if (overCap)
        result.errorText = QStringLiteral("reply larger than %1 bytes").arg(d->maxBodyBytes);
    else if (code != CURLE_OK)
        result.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    return result;
}
