#pragma once

// What the tests of corvid-collect share: the simulated map service on 127.0.0.1 that counts the program's own
// fetches, a working folder with the page library, the program started as a user starts it, and what one clean
// run stores.
#include "core/base/MyFunction.h"
#include "core/store/DBconn.h"
#include "core/store/recordReader.h"
#include "mapsimData.h"
#include "support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace collectTests {

using Key = std::pair<QString, QString>;

struct Finished
{
    int exitCode = -1;
    QString out;
    QString err;
    QString summary() const { return out.trimmed().section(QLatin1Char('\n'), -1); }
};

class CollectKit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workingDir.isValid());
        ASSERT_TRUE(QDir(workingDir.path()).mkpath(QStringLiteral("libs")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/resources/libs/jqlite"),
                                workingDir.filePath(QStringLiteral("libs/jqlite"))));
        db = workingDir.filePath(QStringLiteral("dwz.db"));
        auto& http = server.server();
        http.new_task_queue = [] { return new httplib::ThreadPool(48); };
        http.Get("/maps", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(mapsim::mapPage().toStdString(), "text/html; charset=utf-8");
        });
        http.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string q = req.get_param_value("q");
            const bool ours = req.get_header_value("User-Agent").find("MSIE 6.0") != std::string::npos;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (ours)
                    ++refetches[q + "@" + req.get_param_value("start")];
            }
            if (ours && failing && q.rfind("broken", 0) == 0) {
                res.status = 500;
                return;
            }
            const auto all = mapsim::listingsFor(QString::fromStdString(q), server.baseUrl());
            res.set_content(mapsim::reply(all, std::stoi(req.get_param_value("start")), mapsim::kPageSize,
                                          mapsim::ReplyForm::Classic)
                                .toStdString(),
                            "application/json; charset=UTF-8");
        });
        // Place replies by the feature id in pb; some places answer with a consent page or a cut reply until healed.
        http.Get("/maps/preview/place", [this](const httplib::Request& req, httplib::Response& res) {
            const QString pb = QString::fromStdString(req.get_param_value("pb"));
            const qsizetype at = pb.indexOf(QLatin1String("!1s0x"));
            const QString dataId = at < 0 ? QString() : pb.mid(at + 3).section(QLatin1Char('!'), 0, 0);
            bool healed = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++placeFetches[dataId];
                healed = placesHealed;
            }
            if (placesChecked) {
                res.status = 429;
                return;
            }
            const mapsim::PlaceFault fault = healed ? mapsim::PlaceFault::None : mapsim::placeFault(dataId);
            const QByteArray reply = mapsim::placeReplyFor(dataId);
            if (fault == mapsim::PlaceFault::WallPage)
                res.set_content("<!DOCTYPE html><html><form action=\"https://consent.localhost/save\"></form></html>",
                                "text/html; charset=utf-8");
            else
                res.set_content((fault == mapsim::PlaceFault::Cut ? reply.left(reply.size() / 2) : reply).toStdString(),
                                "application/json; charset=UTF-8");
        });
        // The listings' websites: some show an address, some behind a contact page, some none.
        http.Get(R"(/site/(\d+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
            countSiteHit(req);
            res.set_content(mapsim::sitePage(std::stoi(req.matches[1]), server.baseUrl(), false).toStdString(),
                            "text/html; charset=utf-8");
        });
        http.Get(R"(/site/(\d+)/contact)", [this](const httplib::Request& req, httplib::Response& res) {
            countSiteHit(req);
            res.set_content(mapsim::sitePage(std::stoi(req.matches[1]), server.baseUrl(), true).toStdString(),
                            "text/html; charset=utf-8");
        });
        server.start();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVID_MAP_URL"), server.url(QStringLiteral("/maps")));
        env.insert(QStringLiteral("CORVID_SEARCH_MATCH"), QStringLiteral("127.0.0.1:%1/search").arg(server.port()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")); // no display needed
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QLatin1String(proxy));
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    void launch(QProcess& process, const QStringList& args) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(workingDir.path());
        process.start(QStringLiteral(CORVID_COLLECT_EXE), args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    static Finished finish(QProcess& process, int timeoutMs = 120000)
    {
        if (process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(process.waitForFinished(timeoutMs)) << "corvid-collect did not end";
        }
        Finished f;
        f.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        f.out = QString::fromUtf8(process.readAllStandardOutput());
        f.err += QString::fromUtf8(process.readAllStandardError());
        return f;
    }

    Finished collect(QStringList args)
    {
        QProcess process;
        launch(process, args << QStringLiteral("--db") << db);
        return finish(process);
    }

    // Waits until the program has reported this many result pages (one line each without a terminal).
    static QString waitForPages(QProcess& process, int pages)
    {
        QString err;
        while (err.count(QStringLiteral(" page ")) < pages && process.state() == QProcess::Running) {
            process.waitForReadyRead(500);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err;
    }

    // What one clean run stores: under the title-address rule every (title, address) once, under the website
    // rule every website once; the filters first.
    std::set<Key> expected(const QStringList& queries, DedupeRule rule, bool requirePhone = false) const
    {
        std::set<Key> keys;
        for (const QString& q : queries)
            for (const mapsim::Listing& l : mapsim::listingsFor(q, server.baseUrl())) {
                if (requirePhone && l.phone.isEmpty())
                    continue;
                if (rule == DedupeRule::SameWebsite) {
                    if (!l.siteUrl.isEmpty())
                        keys.insert({l.siteUrl, QString()});
                } else {
                    keys.insert({MyFunction::stripQuotes(l.title), MyFunction::stripQuotes(l.address)});
                }
            }
        return keys;
    }

    std::map<QString, int> placeFetches; // place replies asked for, by data id
    bool placesHealed = false;           // every place answers with its reply
    std::atomic<bool> placesChecked{false}; // every place reply is answered with HTTP 429

    std::vector<StoredRecord> stored() const
    {
        std::vector<StoredRecord> out;
        RecordReader reader(db);
        StoredRecord r;
        while (reader.next(r))
            out.push_back(r);
        return out;
    }

    // Every record once, and the store holds exactly the expected ones.
    void expectStoreHolds(const std::set<Key>& want, DedupeRule rule) const
    {
        std::set<Key> seen;
        for (const StoredRecord& r : stored()) {
            const Key key = rule == DedupeRule::SameWebsite ? Key{r.url, QString()} : Key{r.title, r.address};
            EXPECT_TRUE(seen.insert(key).second) << "stored twice: " << key.first.toStdString();
        }
        EXPECT_EQ(seen.size(), want.size());
        EXPECT_TRUE(seen == want) << "the store holds other records than one clean run stores";
    }

    // Requests for a website's pages made without a browser (the fast e-mail pass's own fetches).
    void countSiteHit(const httplib::Request& req)
    {
        if (req.get_header_value("User-Agent").find("QtWebEngine") != std::string::npos)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        ++siteFetches[req.path];
    }
    std::map<std::string, int> siteFetchCounts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return siteFetches;
    }

    // The address the farm's website shows for a record, directly or on its contact page; empty for none.
    static QString farmAddress(const QString& url)
    {
        const int n = url.section(QLatin1Char('/'), -1).toInt();
        if (n % 3 == 2)
            return {};
        return n % 3 == 0 ? QStringLiteral("info%1@company%1.test").arg(n) : QStringLiteral("sales%1@company%1.test").arg(n);
    }

    std::map<std::string, int> refetchCounts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return refetches;
    }

    QTemporaryDir workingDir;
    QString db;
    TestServer server;
    std::mutex mutex;
    std::map<std::string, int> refetches; // "q@start" → fetches by the program
    std::map<std::string, int> siteFetches; // website path → fetches without a browser
    bool failing = true;
    QMap<QString, QString> extraEnvironment; // for the program's environment, over the test's
};

} // namespace collectTests
