#pragma once

#include <httplib.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <thread>

// A real HTTP or HTTPS server on 127.0.0.1 and a free port, for tests. Register handlers on
// server() before start(); the server stops when this object goes.
class TestServer
{
public:
    enum class Scheme { Http, Https };

    explicit TestServer(Scheme scheme = Scheme::Http);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return *m_server; }
    void start();
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing slash.
    QString baseUrl() const;
    QString url(const QString& path) const { return baseUrl() + path; }
    // The self-signed certificate of an HTTPS server (PEM), made when the server was built.
    QString certificateFile() const;

    // Serves `size` bytes at `path` made as they are sent, so the server holds no copy: `head`, filler, `tail`.
    void serveStreamed(const std::string& path, size_t size, const std::string& type, const std::string& head,
                       const std::string& tail);
    // A page of a few bytes at `path` with no address in it, pulling a script, an image and a frame of `size` bytes
    // each (the frame ends with deep@frame.test).
    void serveHeavyPage(const std::string& path, size_t size);

private:
    Scheme m_scheme;
    QTemporaryDir m_dir;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};
