/*
 * A loopback HTTP or HTTPS server for tests, built on cpp-httplib. For HTTPS the constructor makes
 * a fresh self-signed key and certificate in the object's temporary folder and passes their paths
 * to SSLServer; certificateFile() gives clients the path so they can trust it. start() binds a
 * free port and runs the accept loop on m_thread, and stop() or the destructor shuts the loop down
 * and joins the thread. serveStreamed() makes large bodies chunk by chunk, and serveHeavyPage()
 * builds on it.
 */
#include "support/TestServer.h"

#include <QDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// Lets unique_ptr call OpenSSL's free functions, so the key and certificate are released on every
// throw below.
template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// The PEM writers answer 1 on success. Any other result, or a file that will not open, closes the
// file and throws.
void writePem(const QString& path, const std::function<int(FILE*)>& write)
{
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f || write(f) != 1) {
        if (f)
            std::fclose(f);
        throw std::runtime_error("cannot write test certificate");
    }
    std::fclose(f);
}

// A P-256 key and a one-day certificate for 127.0.0.1 and localhost, signed by itself.
void makeSelfSignedCertificate(const QString& certPath, const QString& keyPath)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("cannot make test key");
    // X.509 versions count from zero, so 2 means v3, which the subject-alternative-name extension
    // needs.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day ahead, so a small clock difference cannot make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject, which makes the extension context self-signed.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign test certificate");
    writePem(certPath, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    writePem(keyPath,
             [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

} // namespace

TestServer::TestServer(Scheme scheme)
    : m_scheme(scheme)
{
    if (m_scheme == Scheme::Https) {
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        makeSelfSignedCertificate(cert, key);
        m_server = std::make_unique<httplib::SSLServer>(QFile::encodeName(cert).constData(),
                                                        QFile::encodeName(key).constData());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
}

TestServer::~TestServer()
{
    stop();
}

void TestServer::start()
{
    // The port comes from binding, so no other server can take it between the choice and the
    // listen.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server cannot bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Connections queue on the bound socket already; wait for the accept loop so stop() finds it running.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The joinable check makes a second call, or a call on a server that was never started, do
// nothing.
void TestServer::stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

// httplib calls the provider with the offset already sent, and each call writes at most 1 MiB.
// Example: size 10, head "ab", tail "yz", offset 0 gives a chunk of ten 'x', head fills bytes 0–1,
// tailAt is 8 and the tail fills 8–9, giving "abxxxxxxyz". The code expects tail to be no longer
// than size.
void TestServer::serveStreamed(const std::string& path, size_t size, const std::string& type, const std::string& head,
                               const std::string& tail)
{
    m_server->Get(path, [size, type, head, tail](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, type, [size, head, tail](size_t offset, size_t, httplib::DataSink& sink) {
            constexpr size_t kChunk = 1024 * 1024;
            std::string chunk(std::min(kChunk, size - offset), 'x');
            const size_t end = offset + chunk.size();
            // Only the part of head that falls inside this chunk's range [offset, end) is copied.
            for (size_t i = offset; i < head.size() && i < end; ++i)
                chunk[i - offset] = head[i];
            const size_t tailAt = size - tail.size();
            // Starting at the larger of tailAt and offset copies only the tail bytes that fall in
            // this chunk.
            for (size_t i = std::max(tailAt, offset); i < end; ++i)
                chunk[i - offset] = tail[i - tailAt];
            return sink.write(chunk.data(), chunk.size());
        });
    });
}

void TestServer::serveHeavyPage(const std::string& path, size_t size)
{
    // The page's links are built from path, so the three large resources sit under the page's own
    // path.
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>Nothing to see.</p>"
                             "<img src=\"" +
                             path + "/big.png\"><iframe src=\"" + path +
                             "/frame\"></iframe>"
                             "<script src=\"" +
                             path + "/big.js\"></script></body></html>";
    m_server->Get(path, [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    serveStreamed(path + "/big.js", size, "application/javascript", "var filler = '", "';");
    serveStreamed(path + "/big.png", size, "image/png", "\x89PNG\r\n\x1a\n", "");
    serveStreamed(path + "/frame", size, "text/html", "<html><body><p>", "</p><p>deep@frame.test</p></body></html>");
}

QString TestServer::certificateFile() const
{
    // An HTTP server has no certificate and answers an empty string.
    return m_scheme == Scheme::Https ? m_dir.filePath(QStringLiteral("cert.pem")) : QString();
}
