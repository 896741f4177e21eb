#pragma once

#include "core/email/lanePool.h"
#include "core/email/socialLinks.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class DBconn;
class PageFetcher;
struct FetchedPage;

// Limits of the fast e-mail pass.
struct FastEmailOptions
{
    int sitesAtOnce = 24;                  // websites fetched at the same time
    int maxPerHost = 2;                    // requests at the same time to one host
    int siteBudgetMs = 15000;              // every fetch of one website together
    qint64 maxPageBytes = 2 * 1024 * 1024; // of one page
    int pagesPerSite = 3;                  // the home page and contact-like pages, fetched or loaded
    int browserLanes = 3;                  // browsers reading sites that need one, at the same time
    int browserBudgetMs = 20000;           // one site in a browser lane, its pages together
    int settleMs = 250;                    // a page is read again after this until two reads are the same
    int settleMaxMs = 3000;                // and read as it is once this has passed since its load end
    qint64 lanePageMemoryKb = 512 * 1024;  // what one site may make its lane's browser process take (0: no limit)
    QString caFile;                        // certificates to trust besides the system's (tests)
};

// What one run did.
struct FastPassSummary
{
    int sitesVisited = 0;       // websites taken and finished
    int recordsWithAddress = 0; // websites that got at least one address
    int failedSites = 0;        // websites that never answered (no connection, time-out, refused certificate)
    int browserSites = 0;       // websites read in a browser lane
    bool stopped = false;       // stop() ended the run
};

// The fast e-mail pass. It takes pending records from the store the way the browser pass does (each marked
// taken when taken, the lowest id first) and fetches their websites over plain HTTP(S), many at once
// (PageFetcher: at most maxPerHost per host, keep-alive, HTTP/2, a budget per site, a size cap per page).
// Each page's text, its HTML entities decoded, goes through the same extraction as the browser pass
// (emailExtraction::emailListFromHtml); a page without an address has its contact-like links followed (same
// host, at most pagesPerSite pages per site). Links to the company's social profiles are collected on every
// page read.
//
// What HTTP cannot see goes to browser lanes (LanePool): a site whose pages hold no address, or whose page has
// inline script that can write text into it, is loaded in a browser; a site's result in a lane also holds what its
// fetched pages held. A refused certificate sends the site to a lane too (whether the lane's browser accepts it is
// the browser's rule). Sites that never answer are given up at their budget and stay taken, without an address.
//
// Addresses are written with DBconn::updateRecordEmail (the record taken, and every other whose website is the same
// text), social profiles with DBconn::updateRecordSocial. The fetching runs on the fetcher's thread; everything else, store writes included,
// on the thread this object lives on (the store's), driven by its event loop. Store errors end the run
// (finished, with statusText saying why).
class FastEmailPass : public QObject
{
    Q_OBJECT
public:
    FastEmailPass(DBconn& store, FastEmailOptions options, BrowserFactory lanes, QObject* parent = nullptr);
    ~FastEmailPass() override;

    // Starts a run: every pending record (nullopt), or only the pending ones among these record ids. A run
    // already going on is left as it is.
    void start(const std::optional<QList<int>>& onlyRecordIds = std::nullopt);
    // Ends the run: fetches and browser lanes stop, finished is sent with stopped set. Records taken but not
    // finished stay taken, as in the browser pass.
    void stop();
    bool isRunning() const { return m_running; }
    const FastPassSummary& summary() const { return m_summary; }

Q_SIGNALS:
    // A website is being visited (lane 0: fetched over HTTP; 1…: in that browser lane).
    void siteStarted(const QString& url, int lane);
    // A website is finished; emails is what was stored (" ; " joined), empty when none was found.
    void siteDone(const QString& url, const QString& emails, const SocialProfiles& social, bool failed);
    // A website's load in a browser lane was given up: its page took `takenKb` in the browser, over `budgetKb`.
    // siteDone follows, failed.
    void siteGivenUp(const QString& url, qint64 takenKb, qint64 budgetKb);
    // Lines for the status line ("待采集数据：…条", a store error).
    void statusText(const QString& text);
    void finished(const FastPassSummary& summary);

private:
    struct Site;

    void fill();
    bool takeNext();
    void fetchNext(Site& site);
    void onFetched(const FetchedPage& page);
    void toBrowser(Site& site);
    void finishSite(quint64 key, const QString& emails, bool failed);
    void finishRun(bool stopped);
    bool storeGuarded(const std::function<void()>& work);

    DBconn& m_store;
    FastEmailOptions m_options;
    LanePool m_lanes;
    std::unique_ptr<PageFetcher> m_fetcher;
    std::optional<QList<int>> m_only;
    bool m_running = false;
    bool m_noneLeft = false;
    quint64 m_generation = 0;
    quint64 m_nextKey = 1;
    std::map<quint64, std::unique_ptr<Site>> m_sites; // taken and not finished
    std::map<quint64, quint64> m_fetchToSite;         // fetch id -> site key
    FastPassSummary m_summary;
};
