#pragma once

#include "support/TestServer.h"

#include <mutex>
#include <string>
#include <vector>

// A plain HTTP forward proxy on 127.0.0.1 that records every address it forwards (GET only, http targets).
class RecordingProxy
{
public:
    RecordingProxy();
    int port() const { return m_server.port(); }
    std::vector<std::string> forwarded() const;

private:
    TestServer m_server;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_forwarded;
};
