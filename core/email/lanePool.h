#pragma once

#include "core/store/placeExtras.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Browser;

// Makes one browser for a lane; the window layer and the batch collector hand in real engine pages.
using BrowserFactory = std::function<std::unique_ptr<Browser>()>;

// Limits of the browser lanes.
struct LaneOptions
{
    int lanes = 3;          // browsers reading sites at the same time
    int pagesPerSite = 3;   // the home page and contact-like pages, loaded
    int budgetMs = 20000;   // one site, its pages together
    int settleMs = 250;     // a page is read again after this until two reads are the same
    int settleMaxMs = 3000; // and read as it is once this has passed since its load end
    qint64 maxDocumentChars = 2 * 1024 * 1024; // of a page read back from its browser, markup and text together
    // What a site may make its page's browser process take on top of what it held when the site began (its
    // documents, scripts, frames, images as they arrive), in kB; past it the load is given up. 0: no limit.
    qint64 pageMemoryBudgetKb = 512 * 1024;
    // How often a lane's process is looked at while it reads a site: a page can grow it by some hundred megabytes a
    // second, which is what the load may pass the budget by.
    int memoryCheckMs = 100;
};

// A website handed to the lanes, with what its fetched pages held: the lane's result holds that too.
struct LaneVisit
{
    quint64 site = 0; // the caller's key
    QUrl root;
    QString fetchedTexts;  // the decoded text of the pages fetched over HTTP
    bool answered = false; // some fetched page came
};

// The fast e-mail pass's browser lanes: websites that plain HTTP could not read are loaded in browsers, several
// at once (a lane's browser is made the first time it is needed). A page is read as soon as its load has ended
// and its document has stopped changing; a site that shows no address has its contact-like links loaded likewise,
// at most pagesPerSite pages. A site still loading at its budget is read as it stands; a browser that does not
// answer then is given a moment more. Everything runs on the thread this object lives on.
class LanePool : public QObject
{
    Q_OBJECT
public:
    LanePool(LaneOptions options, BrowserFactory makeBrowser, QObject* parent = nullptr);
    ~LanePool() override;

    // Whether there are lanes at all.
    bool available() const;
    // Queues a site; a free lane takes it at once.
    void add(LaneVisit visit);
    // Sites waiting for a free lane.
    size_t waiting() const { return m_queue.size(); }
    // Ends every visit without a result: the waiting sites are dropped, and the lanes show a blank page rather
    // than go on running the last site's scripts.
    void stopAll();

Q_SIGNALS:
    // A lane (1…) took a site.
    void siteStarted(quint64 site, int lane);
    // A site is read: its addresses (" ; " joined, its fetched pages' included; empty when none), the social
    // profiles its loaded pages linked to, and whether it failed (neither fetched nor loaded). The lane is free
    // again when this is sent.
    void siteRead(quint64 site, const QString& emails, const SocialProfiles& social, bool failed);
    // A site's load was given up: its page took `takenKb` in its browser process, over the budget. siteRead
    // follows, failed.
    void siteGivenUp(quint64 site, qint64 takenKb);

private:
    struct Lane;

    void startWaiting();
    Lane* freeLane();
    void load(Lane& lane, const QUrl& url);
    void loaded(Lane& lane);
    void requestDocument(Lane& lane, std::function<void(Lane&, const QString&)> then);
    void read(Lane& lane);
    void timedOut(Lane& lane);
    void checkMemory(Lane& lane);
    void finish(Lane& lane, const QString& emails, bool failed);
    static void release(Lane& lane);

    LaneOptions m_options;
    BrowserFactory m_makeBrowser;
    std::deque<LaneVisit> m_queue;
    std::vector<std::unique_ptr<Lane>> m_lanes;
};
