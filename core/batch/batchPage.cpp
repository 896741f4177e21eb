#include "core/batch/batchPage.h"

#include "core/base/Browser.h"
#include "core/collect/mapService.h"
#include "core/collect/pageLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr int kTypeRetryMs = 500; // the page's own scripts may build the search box late
constexpr int kPagerRecheckMs = 400;
constexpr int kPagerChecks = 3;    // a result list still being drawn may not show its button yet

} // namespace

BatchPage::BatchPage(Browser& browser, CountedIntake intake, Settings settings, QObject* parent)
    : QObject(parent)
    , m_browser(browser)
    , m_intake(std::move(intake))
    , m_settings(std::move(settings))
    , m_fetches(new TOBJGoogle(
          [this](const PlaceRecord& record) {
              switch (m_intake(record)) {
              case IntakeVerdict::Kept:
                  ++m_kept;
                  break;
              case IntakeVerdict::Duplicate:
                  ++m_duplicates;
                  break;
              case IntakeVerdict::Filtered:
                  break;
              }
          },
          this))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { deadlinePassed(); });
    connect(&m_browser, &Browser::loadEnded, this, [this](const QUrl& url, bool ok) {
        // The blank page every browser starts with is not the map.
        if (m_phase == Phase::LoadingMap && url != QUrl(QStringLiteral("about:blank")))
            mapLoaded(ok);
    });
    connect(&m_browser, &Browser::requestSeen, this, [this](const QUrl& url) { requestSeen(url); });
    connect(m_fetches, &TOBJGoogle::fetchFailed, this, [this](const QString&, const QString& reason) {
        if (m_failure.isEmpty())
            m_failure = reason;
    });
    connect(m_fetches, &TOBJGoogle::fetchFinished, this, [this](const QString& url, int) { fetchEnded(url); });
}

BatchPage::~BatchPage()
{
    // Fetches hand listings to this page's intake: they end first.
    m_fetches->shutdown();
}

QString BatchPage::typeQueryScript(const QString& query)
{
    // The query travels as a JSON string literal, so no text of it can end the script's own.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{query}).toJson(QJsonDocument::Compact)) + QStringLiteral("[0]");
    return QStringLiteral(
               "(function (q) {"
               "  var box = document.querySelector('#searchboxinput');"
               "  if (!box) return 'nobox';"
               "  box.focus(); box.value = q;"
               "  box.dispatchEvent(new Event('input', {bubbles: true}));"
               "  var button = document.querySelector('#searchbox-searchbutton');"
               "  if (button) { button.click(); return 'button'; }"
               "  var key = {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true};"
               "  ['keydown', 'keypress', 'keyup'].forEach(function (t) { box.dispatchEvent(new KeyboardEvent(t, key)); });"
               "  if (box.form && box.form.requestSubmit) box.form.requestSubmit();"
               "  return 'enter';"
               "})(%1)")
        .arg(literal);
}

QString BatchPage::pagerStateScript()
{
    return QStringLiteral("(function () {"
                          "  var b = document.querySelector(\"button[id*='section-pagination-button-next']\");"
                          "  if (!b) return 'none';"
                          "  if (b.disabled || b.getAttribute('aria-disabled') === 'true') return 'disabled';"
                          "  return 'enabled';"
                          "})()");
}

void BatchPage::start(const QString& query, int pagesDone)
{
    m_query = query;
    m_skipPages = pagesDone;
    m_pagesSeen = 0;
    m_pagesDone = pagesDone;
    m_outstanding = 0;
    m_typeTries = 0;
    m_pagerChecks = 0;
    m_kept = m_duplicates = 0;
    m_failure.clear();
    m_stopRequested = false;
    if (m_settings.maxPages > 0 && pagesDone >= m_settings.maxPages) {
        m_phase = Phase::AwaitingReply;
        finish(Outcome::Finished);
        return;
    }
    // A fresh map page for every search: nothing of the previous one is left in it.
    m_phase = Phase::LoadingMap;
    setDeadline(m_settings.loadLimitMs);
    m_browser.loadUrl(m_settings.mapUrl);
}

void BatchPage::stop()
{
    m_stopRequested = true;
    if (m_phase != Phase::Idle && m_phase != Phase::Fetching)
        finish(Outcome::Stopped);
}

void BatchPage::mapLoaded(bool ok)
{
    if (!ok) {
        finish(Outcome::Failed, QStringLiteral("the map page %1 did not load").arg(m_settings.mapUrl.toString()));
        return;
    }
    const QString missing = injectPageLibrary(m_browser, m_settings.library);
    if (!missing.isEmpty()) {
        finish(Outcome::Failed, missing);
        return;
    }
    m_deadline.stop();
    typeQuery();
}

void BatchPage::typeQuery()
{
    m_phase = Phase::Typing;
    m_sinceTurn.start();
    // The submitted search may be seen before the script's answer comes back.
    setDeadline(m_settings.idleLimitMs);
    m_browser.evaluateScript(typeQueryScript(m_query), [this](const QVariant& answer) {
        if (m_phase != Phase::Typing)
            return;
        if (answer.toString() != QLatin1String("nobox")) {
            m_phase = Phase::AwaitingReply;
            return;
        }
        if (++m_typeTries * kTypeRetryMs >= m_settings.searchBoxLimitMs) {
            finish(Outcome::Failed, QStringLiteral("the map page has no search box (#searchboxinput)"));
            return;
        }
        m_deadline.stop();
        QTimer::singleShot(kTypeRetryMs, this, [this, query = m_query] {
            if (m_phase == Phase::Typing && m_query == query)
                typeQuery();
        });
    });
}

void BatchPage::requestSeen(const QUrl& url)
{
    if (m_phase == Phase::Idle || m_phase == Phase::LoadingMap || !mapService::isSearchAddress(url))
        return;
    m_deadline.stop();
    ++m_pagesSeen;
    if (m_pagesSeen <= m_skipPages) {
        // Taken in by an earlier run: only turned.
        m_phase = Phase::WaitingToTurn;
        turnWhenDue();
        return;
    }
    m_phase = Phase::Fetching;
    ++m_outstanding;
    m_fetches->processUrl(url.toString(QUrl::FullyEncoded), m_settings.proxy);
}

void BatchPage::fetchEnded(const QString&)
{
    if (m_phase != Phase::Fetching || --m_outstanding > 0)
        return;
    if (!m_failure.isEmpty()) {
        finish(Outcome::Failed, QStringLiteral("result page %1: %2").arg(m_pagesSeen).arg(m_failure));
        return;
    }
    m_pagesDone = m_pagesSeen;
    const int kept = m_kept, duplicates = m_duplicates;
    m_kept = m_duplicates = 0;
    Q_EMIT pageTaken(m_query, m_pagesDone, kept, duplicates);
    if (m_phase != Phase::Fetching)
        return; // the listener stopped this page
    if (m_stopRequested) {
        finish(Outcome::Stopped);
        return;
    }
    turnWhenDue();
}

void BatchPage::turnWhenDue()
{
    if (m_settings.maxPages > 0 && m_pagesSeen >= m_settings.maxPages) {
        m_pagesDone = qMax(m_pagesDone, m_pagesSeen);
        finish(Outcome::Finished);
        return;
    }
    m_phase = Phase::WaitingToTurn;
    m_pagerChecks = 0;
    const qint64 wait = qMax<qint64>(0, m_settings.delayMs - m_sinceTurn.elapsed());
    QTimer::singleShot(static_cast<int>(wait), this, [this, query = m_query, seen = m_pagesSeen] {
        if (m_phase == Phase::WaitingToTurn && m_query == query && m_pagesSeen == seen)
            checkPager();
    });
}

void BatchPage::checkPager()
{
    m_phase = Phase::CheckingPager;
    m_browser.evaluateScript(pagerStateScript(), [this, query = m_query, seen = m_pagesSeen](const QVariant& state) {
        if (m_phase != Phase::CheckingPager || m_query != query || m_pagesSeen != seen)
            return;
        if (state.toString() == QLatin1String("enabled")) {
            m_phase = Phase::AwaitingReply;
            m_sinceTurn.start();
            setDeadline(m_settings.idleLimitMs);
            m_browser.executeScript(TOBJGoogle::nextPageScript);
            return;
        }
        if (++m_pagerChecks >= kPagerChecks) {
            finish(Outcome::Finished);
            return;
        }
        QTimer::singleShot(kPagerRecheckMs, this, [this, query, seen] {
            if (m_phase == Phase::CheckingPager && m_query == query && m_pagesSeen == seen)
                checkPager();
        });
    });
}

void BatchPage::deadlinePassed()
{
    switch (m_phase) {
    case Phase::LoadingMap:
        finish(Outcome::Failed, QStringLiteral("the map page %1 did not load within %2 s")
                                    .arg(m_settings.mapUrl.toString())
                                    .arg(m_settings.loadLimitMs / 1000));
        break;
    case Phase::Typing:
    case Phase::AwaitingReply:
        if (m_pagesSeen == 0)
            finish(Outcome::Failed,
                   QStringLiteral("no search reply within %1 s of submitting the search").arg(m_settings.idleLimitMs / 1000));
        else
            finish(Outcome::Finished); // the last turn brought nothing new
        break;
    default:
        break;
    }
}

void BatchPage::setDeadline(int milliseconds)
{
    m_deadline.start(milliseconds);
}

void BatchPage::finish(Outcome outcome, const QString& reason)
{
    if (m_phase == Phase::Idle)
        return;
    m_phase = Phase::Idle;
    m_deadline.stop();
    Q_EMIT ended(m_query, outcome, m_pagesDone, reason);
}
