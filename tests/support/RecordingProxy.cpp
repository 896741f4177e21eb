/*
 * A forward proxy built on TestServer. One catch-all GET handler parses the absolute target that a
 * proxy client sends, records it under m_mutex and repeats the request to that host with an
 * httplib client. It copies the status, body and content type back to the client. The handler runs
 * on the server's threads, so forwarded() copies the list under the same lock.
 */
#include "support/RecordingProxy.h"

#include <regex>

RecordingProxy::RecordingProxy()
{
    m_server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // A proxy request carries the absolute address: http://host:port/path?query
        static const std::regex absolute(R"(^http://([^/:]+):(\d+)(/.*)?$)");
        std::smatch m;
        const std::string target = req.target;
        if (!std::regex_match(target, m, absolute)) {
            res.status = 400;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_forwarded.push_back(target);
        }
        httplib::Client upstream(m[1].str(), std::stoi(m[2].str()));
        upstream.set_read_timeout(10, 0);
        httplib::Headers headers;
        // Host and Proxy-Connection are dropped, along with the REMOTE_/LOCAL_ entries that
        // httplib adds to incoming requests.
        for (const auto& [name, value] : req.headers)
            if (name != "Host" && name != "Proxy-Connection" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" &&
                name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                headers.emplace(name, value);
        const std::string path = m[3].matched ? m[3].str() : "/";
        // A missing target or a read that takes longer than 10 s is answered with 502.
        if (auto answer = upstream.Get(path, headers)) {
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type"));
        } else {
            res.status = 502;
        }
    });
    m_server.start();
}

std::vector<std::string> RecordingProxy::forwarded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forwarded;
}
