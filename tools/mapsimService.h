#pragma once

#include "mapsimData.h"
#include "mapsimWorld.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The simulated map service's routes on an HTTP server: the classic page (a result list behind a next-page
// button) or today's page (a results feed that loads the next 20 when scrolled to its end, a consent wall
// on a second host name, a traffic check after some answers). Used by corvid-mapsim, the tests and the
// benchmarks, so that all of them meet the same service.
namespace mapsim {

enum class PageKind { Classic, Today };

struct ServiceOptions
{
    PageKind page = PageKind::Classic;
    ReplyForm form = ReplyForm::Classic;
    int total = 97; // listings of a search (today's page shows at most kTodayMost)
    // Listings of one search text, when it should differ from `total`.
    std::function<int(const QString& query)> totalFor;
    int delayMinMs = 0, delayMaxMs = 0; // every /search answered after a random time in this range
    bool consentWall = true;            // today's page: map page and /search need the SOCS cookie
    int checkAfter = 0;                 // today's page: the traffic check starts after this many answers (0: never)
    int checkForSeconds = 60;           // and lasts this long
    // Today's page: searches answered from this world by the viewport their pb carries (and the world's truth
    // at /test-only/truth?q=…); searches without a viewport as without a world.
    std::shared_ptr<const World> world;
    int placeDelayMs = 0; // every place reply answered after this long
};

// Today's service shows at most this many places of one search.
constexpr int kTodayMost = 120;

// PageKind from "classic" or "today"; Classic for anything else.
PageKind pageFromName(const QString& name);

class Service
{
public:
    // Installs the routes; `port` is the one the server listens on (needed for the host names of today's
    // page: maps.localhost:<port>, consent.localhost:<port>; *.localhost is this machine for browsers and
    // libcurl alike). Listings' websites live on http://127.0.0.1:<port>.
    Service(httplib::Server& server, int port, ServiceOptions options);

    // The map page's address and the search match text (for CORVID_MAP_URL and CORVID_SEARCH_MATCH).
    QString mapUrl() const;
    QString searchMatch() const;
    QString siteBase() const;

    // What the service saw. A refetch is a /search asked by a client that is no browser.
    std::map<std::string, int> refetches() const; // "q@offset" → answered with results
    // Refetches answered from the world: "q minLat,minLng,maxLat,maxLng@offset" → how many.
    std::map<std::string, int> viewportRefetches() const;
    int refetchesSentToWall() const;              // answered with a redirect to the consent wall
    int refetchesChecked() const;                 // answered with the traffic check (429)
    int consentChoices(const std::string& choice) const; // "reject" or "accept": forms submitted
    bool checking() const;                        // the traffic check is on now
    // Place replies answered (whatever the answer), by data id.
    std::map<std::string, int> placeFetches() const;
    // Starts the traffic check now, for checkForSeconds (tests and demos that want it at a moment of theirs).
    void startCheck();

private:
    bool hasConsent(const httplib::Request& req) const;
    bool checkNow();
    void countAnswer();
    void sendToWall(const httplib::Request& req, httplib::Response& res) const;
    void search(const httplib::Request& req, httplib::Response& res);
    void place(const httplib::Request& req, httplib::Response& res, bool page);

    ServiceOptions m_options;
    int m_port;
    QString m_mapHost, m_consentHost;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_refetches;
    std::map<std::string, int> m_choices;
    int m_sentToWall = 0;
    int m_checked = 0;
    int m_answers = 0;
    std::map<std::string, int> m_viewportSearches;
    std::map<std::string, int> m_placeFetches;
    bool m_checkStarted = false;
    std::chrono::steady_clock::time_point m_checkStart;
};

} // namespace mapsim
