#pragma once

#include "core/collect/dituGoogle.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class Browser;

// What intake made of one listing.
enum class IntakeVerdict { Kept, Filtered, Duplicate };
using CountedIntake = std::function<IntakeVerdict(const PlaceRecord&)>;

// One map page of a batch, driven as a user would drive it: load the map page, type a search into its
// search box and submit it, then turn the result pages with the next-page button. Every search request the
// page makes is fetched again and taken in through the same path as in the collector window; the next page
// is turned as soon as the previous page's reply has been taken in (never sooner than the least gap after
// the previous turn). A search ends when no enabled next-page button is left, when the page limit is
// reached, or when no new result page comes for the idle limit.
class BatchPage : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Finished, Failed, Stopped };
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
    };

    BatchPage(Browser& browser, CountedIntake intake, Settings settings, QObject* parent = nullptr);
    ~BatchPage() override;

    // Starts a search; the first `pagesDone` result pages were taken in before and are only turned.
    void start(const QString& query, int pagesDone);
    // Ends the search once the page being taken in is done (at once when none is).
    void stop();
    bool busy() const { return m_phase != Phase::Idle; }

    // The script that finds the search box, types the query and submits it. Answers "button" or "enter"
    // for how it submitted, "nobox" when the page has no search box yet.
    static QString typeQueryScript(const QString& query);
    // The script that tells whether the next-page button is there and enabled: "enabled", "disabled" or
    // "none".
    static QString pagerStateScript();

Q_SIGNALS:
    // A result page was taken in: its number in the search (from 1), and what intake made of its listings.
    void pageTaken(const QString& query, int page, int kept, int duplicates);
    // The search ended; pagesDone result pages are taken in. The reason says why it failed.
    void ended(const QString& query, BatchPage::Outcome outcome, int pagesDone, const QString& reason);

private:
    enum class Phase { Idle, LoadingMap, Typing, AwaitingReply, Fetching, WaitingToTurn, CheckingPager };

    void mapLoaded(bool ok);
    void typeQuery();
    void requestSeen(const QUrl& url);
    void fetchEnded(const QString& url);
    void turnWhenDue();
    void checkPager();
    void deadlinePassed();
    void finish(Outcome outcome, const QString& reason = {});
    void setDeadline(int milliseconds);

    Browser& m_browser;
    CountedIntake m_intake;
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
    QString m_failure;
    bool m_stopRequested = false;
};
