#pragma once

#include "core/collect/dituGoogle.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class Browser;

// What intake made of one listing.
enum class IntakeVerdict { Kept, Filtered, Duplicate };
using CountedIntake = std::function<IntakeVerdict(const PlaceRecord&)>;
// What intake made of one search reply's listings.
struct ReplyCount
{
    int kept = 0;
    int duplicates = 0;
};
// Takes the listings of one reply of the search in, in one commit; `pageDone`: the result pages of the search
// done once this reply is stored (its mark goes into the same commit), none while another reply of the page is
// still awaited. An exception: the reply was not taken in.
using ReplyTake = std::function<ReplyCount(const QString& query, const std::vector<PlaceRecord>& listings,
                                           std::optional<int> pageDone)>;

// One map page of a batch, driven as a user would drive it: load the map page, type a search into its
// search box and submit it, then turn the result pages with the next-page button, or where the page has a
// results feed instead, by scrolling the feed to its end. Every search request the page makes is fetched
// again (with the cookies of the page's profile) and taken in through the same path as in the collector
// window; the next page is turned as soon as the previous page's reply has been taken in (never sooner than
// the least gap after the previous turn). A search ends when no enabled next-page button is left, when the
// feed shows its end text, when a reply brings fewer than a full page, when the page limit is reached, or
// when no new result page comes for the idle limit. The service's consent wall is answered with the
// configured choice; its traffic check ends the search with Outcome::TrafficCheck, never answered.
class BatchPage : public QObject
{
    Q_OBJECT
public:
    // TrafficCheck: the service asks for a check for a person; the search is not done and runs again later.
    enum class Outcome { Finished, Failed, Stopped, TrafficCheck };
    enum class Consent { Reject, Accept };
    Q_ENUM(Outcome)

    struct Settings
    {
        QUrl mapUrl;
        QString library; // the page library file (Paths::pageLibrary)
        FetchProxy proxy;
        int delayMs = 1000;     // least time between two turns
        int maxPages = 0;       // 0: no limit
        int idleLimitMs = 20000; // a page that brings nothing new for this long ends the search
        int loadLimitMs = 60000; // the map page must load within this
        int searchBoxLimitMs = 15000; // the page's scripts must have built its search box within this
        Consent consent = Consent::Reject; // the choice submitted at the service's consent wall
    };

    BatchPage(Browser& browser, ReplyTake intake, Settings settings, QObject* parent = nullptr);
    // Each listing of a reply in turn, without a page mark.
    BatchPage(Browser& browser, CountedIntake intake, Settings settings, QObject* parent = nullptr);
    ~BatchPage() override;

    // Starts a search; the first `pagesDone` result pages were taken in before and are only turned.
    void start(const QString& query, int pagesDone);
    // The same on the map page at this address (a map centred and zoomed on a place) instead of the settings'.
    void start(const QString& query, int pagesDone, const QUrl& mapUrl);
    // Loads the map page (past any consent wall) and reads the size of its viewport as its scripts see it
    // (window.innerWidth and innerHeight): viewportRead follows, or ended with the reason it could not.
    void measureViewport();
    // Ends the search once the page being taken in is done (at once when none is).
    void stop();
    bool busy() const { return m_phase != Phase::Idle; }

    // The script that finds the search box, types the query and submits it. Answers "button" or "enter"
    // for how it submitted, "nobox" when the page has no search box yet.
    static QString typeQueryScript(const QString& query);
    // The script that tells how the page turns: its next-page button "enabled" or "disabled", its results
    // feed "feed" (more to load) or "end" (its end text is shown), or "none".
    static QString pagerStateScript();
    // The script that submits the consent wall's reject form (the first form posting to a path ending in
    // /save) or its accept form (the last such form, when there are two or more): "submitted" or "noform".
    static QString consentScript(Consent choice);
    // A full result page: a reply with fewer places is the search's last.
    static constexpr int kFullPage = 20;

Q_SIGNALS:
    // The map page itself loaded (past any consent wall).
    void mapReady();
    // measureViewport()'s answer; the page is idle again.
    void viewportRead(const QSize& viewport);
    // A result page was taken in: its number in the search (from 1), and what intake made of its listings.
    void pageTaken(const QString& query, int page, int kept, int duplicates);
    // The search ended; pagesDone result pages are taken in. The reason says why it failed.
    void ended(const QString& query, BatchPage::Outcome outcome, int pagesDone, const QString& reason);

private:
    enum class Phase { Idle, LoadingMap, Typing, AwaitingReply, Fetching, WaitingToTurn, CheckingPager };

    void mapLoaded(const QUrl& url, bool ok);
    void answerWall(const QUrl& url);
    void typeQuery();
    void requestSeen(const QUrl& url);
    void refetch(); // the result page in m_fetchUrl, with the cookies the browser holds now
    void fetchEnded(const QString& url);
    void takeReply(const std::vector<PlaceRecord>& listings);
    void turnWhenDue();
    void checkPager();
    void scrollFeed();
    void deadlinePassed();
    void finish(Outcome outcome, const QString& reason = {});
    void setDeadline(int milliseconds);

    Browser& m_browser;
    ReplyTake m_intake;
    Settings m_settings;
    TOBJGoogle* m_fetches;
    QTimer m_deadline;
    QElapsedTimer m_sinceTurn;
    Phase m_phase = Phase::Idle;
    QString m_query;
    int m_skipPages = 0;   // pages taken in before this run
    int m_pagesSeen = 0;   // result pages the page asked for in this search
    int m_pagesDone = 0;
    int m_outstanding = 0; // fetches running
    int m_typeTries = 0;
    int m_pagerChecks = 0;
    int m_kept = 0, m_duplicates = 0; // of the page being taken in
    bool m_replyTaken = false;        // a reply of the page being taken in is committed
    int m_listings = 0;   // places in the replies of the page being taken in
    int m_wallsInRow = 0; // consent walls met since the map page last loaded
    QString m_failure;
    ServiceRefusal m_refusal = ServiceRefusal::None;
    bool m_wallRefetched = false; // the page's refetch, refused by the wall, was asked again with fresh cookies
    QUrl m_fetchUrl;              // the result page being refetched
    bool m_stopRequested = false;
    QUrl m_loadUrl;         // the map page of the current search
    bool m_measuring = false; // loading the map only to read its viewport
};
