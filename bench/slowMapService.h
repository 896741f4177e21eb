#pragma once

// The simulated map service as the collection benchmarks use it: its map page, and search replies answered after
// 400–1200 ms, as the real service takes its time. Listens on 127.0.0.1 from construction until destruction.
#include "mapsimData.h"

#include <httplib.h>

#include <QRandomGenerator>
#include <QString>

#include <chrono>
#include <thread>

class SlowMapService
{
public:
    SlowMapService()
    {
        // Every map page keeps connections open, and every kept connection holds a worker.
        m_server.new_task_queue = [] { return new httplib::ThreadPool(96); };
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.bind_to_any_port("127.0.0.1"));
        m_server.Get("/maps", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(mapsim::mapPage().toStdString(), "text/html; charset=utf-8");
        });
        m_server.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400 + QRandomGenerator::global()->bounded(801)));
            const auto all = mapsim::listingsFor(QString::fromStdString(req.get_param_value("q")), m_base);
            res.set_content(mapsim::reply(all, std::stoi(req.get_param_value("start")), mapsim::kPageSize,
                                          mapsim::ReplyForm::Classic)
                                .toStdString(),
                            "application/json; charset=UTF-8");
        });
        m_listener = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~SlowMapService()
    {
        m_server.stop();
        m_listener.join();
    }

    // "http://127.0.0.1:<port>"
    QString base() const { return m_base; }
    QString mapUrl() const { return m_base + QStringLiteral("/maps"); }
    QString searchMatch() const { return m_base.mid(7) + QStringLiteral("/search"); }

private:
    httplib::Server m_server;
    std::thread m_listener;
    QString m_base;
};
