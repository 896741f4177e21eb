#include "core/batch/batchRun.h"

#include "core/base/MyFunction.h"
#include "core/collect/recordIntake.h"
#include "core/store/DBconn.h"
#include "core/store/batchQueries.h"

#include <QTimer>

BatchRun::BatchRun(DBconn& store, BatchQueryStore& queryStates, const BatchOptions& options, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_queryStates(queryStates)
    , m_options(options)
{
    m_stats.queries = static_cast<int>(options.queries.size());
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryWaitingMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_queue += m_waiting;
        m_waiting.clear();
        for (auto& page : m_pages)
            feed(*page);
        endIfIdle();
    });
    m_nextPauseMs = qMax(1, options.firstCheckPauseMs);
    m_checkPause.setSingleShot(true);
    connect(&m_checkPause, &QTimer::timeout, this, [this] {
        m_pausing = false;
        for (auto& page : m_pages)
            feed(*page);
        endIfIdle();
    });
}

BatchRun::~BatchRun() = default;

void BatchRun::addPage(Browser& browser, const BatchPage::Settings& settings)
{
    auto page = std::make_unique<BatchPage>(
        browser,
        ReplyTake([this](const QString& query, const std::vector<PlaceRecord>& listings, std::optional<int> pageDone) {
            return take(query, listings, pageDone);
        }),
        settings, this);
    BatchPage* p = page.get();
    connect(p, &BatchPage::pageTaken, this, [this](const QString& query, int number, int kept, int duplicates) {
        m_stats.pages += 1;
        m_stats.duplicates += duplicates;
        // A search reply came: a later check waits from the start again.
        m_waitedMs = 0;
        m_nextPauseMs = qMax(1, m_options.firstCheckPauseMs);
        // The page is marked done in the commit of its listings (take).
        Q_EMIT pageTaken(query, number, kept, duplicates);
    });
    // The first page goes alone until it has reached the map page, so a consent wall is answered once and
    // the other pages find the choice in the profile they share.
    connect(p, &BatchPage::mapReady, this, [this] { mapReached(); });
    connect(p, &BatchPage::ended, this,
            [this, p](const QString& query, BatchPage::Outcome outcome, int pagesDone, const QString& reason) {
                pageEnded(*p, query, outcome, pagesDone, reason);
            });
    m_pages.push_back(std::move(page));
}

ReplyCount BatchRun::take(const QString& query, const std::vector<PlaceRecord>& listings, std::optional<int> pageDone)
{
    // A store that failed (damaged, full) is written no more.
    if (!m_fatal.isEmpty())
        throw StoreError(0, m_fatal, QString());
    std::optional<PageMark> mark;
    if (pageDone)
        mark = m_queryStates.pageMark(query, *pageDone);
    ReplyCount count;
    try {
        count = takeReply(m_store, m_options, listings, mark);
    } catch (const StoreError& e) {
        // A store that fails a write (damaged, full, its server gone) ends the run as a store failure; the
        // search fails with it (counted when its page ends) and nothing of the reply is stored.
        if (m_fatal.isEmpty())
            m_fatal = e.message();
        throw;
    }
    m_stats.stored += count.kept;
    return count;
}

namespace {

// The listing's trimmed texts as the store takes them, or nothing when the window's filters refuse it.
std::optional<ListingRow> passingRow(const BatchOptions& options, const PlaceRecord& r)
{
    IntakeView choices;
    choices.refuseWithoutPhone = options.requirePhone;
    choices.refuseWithoutWebsite = options.requireWebsite;
    choices.rule = options.rule;
    const QString phone = MyFunction::trimControls(r.phone);
    const QString site = MyFunction::trimControls(r.website);
    if (filterRefusal(choices, MyFunction::trimControls(r.title), phone, site))
        return std::nullopt;
    // Title and address go to the store as they came, as the window hands them over.
    return ListingRow{r.title, phone, site, r.address, r.label, r.extras};
}

} // namespace

IntakeVerdict takeRecord(DBconn& store, const BatchOptions& options, const PlaceRecord& r)
{
    const std::optional<ListingRow> row = passingRow(options, r);
    if (!row)
        return IntakeVerdict::Filtered;
    return store.addRow(row->title, row->phone, row->url, row->address, row->xlabel, options.rule, row->extras)
               ? IntakeVerdict::Kept
               : IntakeVerdict::Duplicate;
}

ReplyCount takeReply(DBconn& store, const BatchOptions& options, const std::vector<PlaceRecord>& listings,
                     const std::optional<PageMark>& mark)
{
    std::vector<ListingRow> rows;
    rows.reserve(listings.size());
    for (const PlaceRecord& r : listings)
        if (std::optional<ListingRow> row = passingRow(options, r))
            rows.push_back(std::move(*row));
    ReplyCount count;
    if (rows.empty() && !mark)
        return count;
    for (const bool stored : store.addReply(rows, options.rule, mark))
        ++(stored ? count.kept : count.duplicates);
    return count;
}

int BatchRun::prepare()
{
    if (m_prepared)
        return static_cast<int>(m_queue.size());
    m_prepared = true;
    try {
        for (const QString& query : m_options.queries) {
            const BatchQueryState state = m_queryStates.state(query);
            if (state.status == BatchQueryState::Status::Finished)
                ++m_stats.queriesDone; // found whole by an earlier run
            else
                m_queue.append(query);
        }
    } catch (const StoreError& e) {
        m_queue.clear();
        storeFailed(e.message());
    }
    return static_cast<int>(m_queue.size());
}

void BatchRun::start()
{
    prepare();
    m_started = true;
    m_clock.start();
    for (auto& page : m_pages)
        feed(*page);
    // Nothing to do at all still ends through the event loop, as a run with work does.
    QTimer::singleShot(0, this, [this] { endIfIdle(); });
}

void BatchRun::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_pausing = false;
    m_checkPause.stop();
    for (auto& page : m_pages)
        page->stop();
    endIfIdle();
}

const BatchStats& BatchRun::stats() const
{
    if (m_clock.isValid())
        m_stats.elapsedMs = m_clock.elapsed();
    return m_stats;
}

void BatchRun::feed(BatchPage& page)
{
    if (!m_mapReached && &page != m_pages.front().get())
        return;
    while (!m_stopping && m_fatal.isEmpty() && !m_pausing && !page.busy() && !m_queue.isEmpty()) {
        const QString query = m_queue.takeFirst();
        try {
            if (const std::optional<int> pagesDone = m_queryStates.claim(query)) {
                page.start(query, *pagesDone);
                return;
            }
            // Finished meanwhile, or another machine of the team runs it: looked at again later, in case that
            // machine dies before it is done.
            if (m_queryStates.state(query).status == BatchQueryState::Status::Finished)
                ++m_stats.queriesDone;
            else
                m_waiting.append(query);
        } catch (const StoreError& e) {
            storeFailed(e.message());
            return;
        }
    }
    if (!m_stopping && m_queue.isEmpty() && !m_waiting.isEmpty() && !m_retry.isActive())
        m_retry.start();
}

void BatchRun::mapReached()
{
    if (m_mapReached)
        return;
    m_mapReached = true;
    QTimer::singleShot(0, this, [this] {
        for (auto& page : m_pages)
            feed(*page);
    });
}

void BatchRun::pageEnded(BatchPage& page, const QString& query, BatchPage::Outcome outcome, int pagesDone,
                         const QString& reason)
{
    if (!m_mapReached)
        mapReached(); // the first page never got there: the others try for themselves
    // A failure counts before it is recorded: when recording fails too (the store went away), it still failed.
    if (outcome == BatchPage::Outcome::Failed) {
        ++m_stats.queriesDone;
        ++m_stats.failed;
        m_failures.append({query, reason});
    }
    bool written = m_fatal.isEmpty(); // a store that failed (damaged, full) is written no more
    if (written) try {
        switch (outcome) {
        case BatchPage::Outcome::Finished:
            m_queryStates.markFinished(query, pagesDone);
            ++m_stats.queriesDone;
            break;
        case BatchPage::Outcome::Failed:
            m_queryStates.markFailed(query, pagesDone, reason);
            break;
        case BatchPage::Outcome::Stopped:
            m_queryStates.setPagesDone(query, pagesDone); // resumed by the next run
            break;
        case BatchPage::Outcome::TrafficCheck:
            m_queryStates.setPagesDone(query, pagesDone);
            m_queue.prepend(query); // first again once the check has passed
            break;
        }
    } catch (const StoreError& e) {
        written = false;
        storeFailed(e.message());
    }
    // A state is told once the store holds it; the store's failure is told instead.
    if (written)
        Q_EMIT queryEnded(query, outcome, reason);
    else
        storeFailed(m_fatal);
    if (outcome == BatchPage::Outcome::TrafficCheck)
        trafficCheck(reason);
    // The next search starts from the event loop, after the page has left this one's signal.
    QTimer::singleShot(0, this, [this, p = &page] {
        feed(*p);
        endIfIdle();
    });
}

void BatchRun::storeFailed(const QString& message)
{
    if (m_fatal.isEmpty())
        m_fatal = message;
    stop();
}

void BatchRun::trafficCheck(const QString& reason)
{
    m_checkReason = reason;
    if (m_pausing || m_stopping)
        return; // another page met the same check
    const qint64 left = qint64(m_options.maxWaitSeconds) * 1000 - m_waitedMs;
    if (left <= 0) {
        m_stoppedByCheck = true;
        stop();
        return;
    }
    const int pause = static_cast<int>(qMin<qint64>(m_nextPauseMs, left));
    m_waitedMs += pause;
    m_nextPauseMs = static_cast<int>(qMin<qint64>(qint64(m_nextPauseMs) * 2, 24 * 3600 * 1000));
    m_pausing = true;
    m_checkPause.start(pause);
    Q_EMIT checkPause(pause, reason);
}

void BatchRun::endIfIdle()
{
    if (!m_started || m_finished)
        return;
    for (auto& page : m_pages)
        if (page->busy())
            return;
    if (!m_stopping && (!m_queue.isEmpty() || !m_waiting.isEmpty()))
        return;
    m_retry.stop();
    m_finished = true;
    stats();
    Q_EMIT finished();
}

namespace batchReport {

QString duration(qint64 milliseconds)
{
    const qint64 s = qMax<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString progressLine(const BatchStats& stats, int queriesEndedThisRun)
{
    const double minutes = static_cast<double>(stats.elapsedMs) / 60000.0;
    const qint64 perMinute = minutes > 0 ? qRound64(stats.stored / minutes) : 0;
    const int left = stats.queries - stats.queriesDone;
    QString eta = QStringLiteral("?");
    if (left == 0)
        eta = duration(0);
    else if (queriesEndedThisRun > 0)
        eta = duration(stats.elapsedMs * left / queriesEndedThisRun);
    return QStringLiteral("queries %1/%2, pages %3, stored %4, duplicates %5, %6/min, %7 elapsed, %8 left")
        .arg(stats.queriesDone)
        .arg(stats.queries)
        .arg(stats.pages)
        .arg(stats.stored)
        .arg(stats.duplicates)
        .arg(perMinute)
        .arg(duration(stats.elapsedMs), eta);
}

QString pageLine(const QString& query, int page, int kept, int duplicates, const BatchStats& stats)
{
    return QStringLiteral("%1 page %2: stored %3, duplicates %4 | %5")
        .arg(query)
        .arg(page)
        .arg(kept)
        .arg(duplicates)
        .arg(progressLine(stats, -1).section(QStringLiteral(", "), 0, 5));
}

QString summaryLine(const BatchStats& stats, int emails)
{
    return QStringLiteral("queries %1, pages %2, stored %3, duplicates %4, failed %5, emails %6")
        .arg(stats.queries)
        .arg(stats.pages)
        .arg(stats.stored)
        .arg(stats.duplicates)
        .arg(stats.failed)
        .arg(emails);
}

} // namespace batchReport
