#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;

// What one transfer came to. A transfer fails when it did not run to its end (name or connection
// failure, time-out, TLS failure, abort, a sink that refused data, a body over the size cap) or when
// the server answered 400 or more.
struct HttpResult
{
    int curlCode = 0; // libcurl's result code, 0 when the transfer itself ran through
    long status = 0;  // the last response's status code, 0 when no response came
    bool aborted = false;
    QString errorText;         // why it failed, for logs; empty on success
    qint64 contentLength = -1; // as announced by the server, -1 when unknown
    QList<QByteArray> headers; // header lines of the last response, without line ends
    QString effectiveUrl;      // the address the last response came from, after any redirects

    bool ok() const { return curlCode == 0 && status < 400; }
};

// One HTTP(S)/FTP client over a libcurl easy handle. Settings stay with the client for all its
// transfers; connections may be reused between transfers of the same client. A client is used by
// one thread at a time.
//
// HTTPS always offers TLS 1.2 or newer and verifies the server's certificate and host name against
// the system's trust store. A redirect never leaves https for plain http (or any other scheme).
class HttpClient
{
public:
    // Receives body bytes as they arrive; answering false aborts the transfer.
    using Sink = std::function<bool(const char* data, qsizetype size)>;
    // Called while a transfer runs (at least once a second); answering false aborts it.
    using ProgressHandler = std::function<bool(qint64 received, qint64 total)>;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A request header sent with every transfer; an empty value removes the header.
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setUserAgent(const QByteArray& userAgent);
    void setReferer(const QString& referer);
    QString referer() const;

    // A transfer that receives nothing for this long fails; 0 waits for ever. Whole seconds,
    // rounded up.
    void setReadTimeout(int milliseconds);
    // Name look-up, connection and TLS handshake together may take this long (0: libcurl's own five
    // minutes). Every client starts with kDefaultConnectTimeoutMs.
    void setConnectTimeout(int milliseconds);
    static constexpr int kDefaultConnectTimeoutMs = 15000;
    // A body of more than this many bytes ends its transfer as failed (curlCode
    // CURLE_FILESIZE_EXCEEDED): refused up front when the announced length is larger, else counted
    // while bytes arrive, so chunked and unannounced replies are held to it too. The sink never
    // receives more than the cap. 0, the default: no cap.
    void setMaxBodySize(qint64 bytes);
    // Host and port of an HTTP proxy (the host may carry a scheme such as socks5://). An empty host
    // or port 0 means no proxy at all: the proxy variables of the environment are not used either.
    void setProxy(const QString& host, int port);
    void setFollowRedirects(bool follow);
    // Bytes first..last of the resource (last -1: to its end); first -1 asks for the whole resource.
    void setRange(qint64 first, qint64 last = -1);
    // The transfer stops soon after *flag becomes true. The flag must outlive the client's transfers.
    void setAbortFlag(const std::atomic<bool>* flag);
    void setProgressHandler(ProgressHandler handler);
    // Trust only the certificates in this PEM file instead of the system's store (tests use it for
    // their own server's self-signed certificate). Empty: the system's store.
    void setCaFile(const QString& path);
    // User name and password of the server's login (FTP), sent apart from the address so that the
    // address itself never carries them. An empty user: none.
    void setLogin(const QString& user, const QString& password);

    HttpResult get(const QString& url, QByteArray& body);
    HttpResult get(const QString& url, QIODevice& out);
    HttpResult get(const QString& url, const Sink& sink);
    HttpResult head(const QString& url);

    // Transfers started through this client so far.
    int requestCount() const;

    struct Impl;

private:
    HttpResult perform(const QString& url, bool headOnly, const Sink* sink);
    std::unique_ptr<Impl> d;
};
