#pragma once

#include "core/store/StoreError.h"
#include "core/store/replyRows.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Where one search of a batch stands.
struct BatchQueryState
{
    enum class Status { Pending, Running, Finished, Failed };
    QString query;
    Status status = Status::Pending;
    int pagesDone = 0; // result pages whose listings are all committed
    QString reason;    // why it failed
};

// The progress of batch searches, kept beside the records (table batch_query, one row per search text), so that
// the same batch run again continues where it stopped: finished searches are not run again, the others go on
// after their committed pages. On a team store several machines share the searches: each is claimed by one
// worker with a lease that every step renews; a search whose worker died is claimed again once its lease ran
// out. Every change is committed at once. Failures raise StoreError.
class BatchQueryStore
{
public:
    // A file path, or a postgresql:// address.
    explicit BatchQueryStore(const QString& location);
    ~BatchQueryStore();
    BatchQueryStore(const BatchQueryStore&) = delete;
    BatchQueryStore& operator=(const BatchQueryStore&) = delete;

    // The state of a search; a search never started is pending with no pages.
    BatchQueryState state(const QString& query);
    // Takes a search to run: answers its pages already done, or nothing when it is finished or (on a team
    // store) another worker runs it and its lease has not run out.
    std::optional<int> claim(const QString& query);
    // The end of a run: what this worker claimed and did not settle may be claimed by another at once (a team
    // store; a local file has no claims).
    void releaseClaims();
    void markRunning(const QString& query);
    void setPagesDone(const QString& query, int pages);
    void markFinished(const QString& query, int pages);
    void markFailed(const QString& query, int pages, const QString& reason);
    // setPagesDone for the records' store to write in the transaction of the reply that completes the page
    // (DBconn::addReply), under this worker's claim.
    PageMark pageMark(const QString& query, int pages) const;

    // Ids of the stored records that one of these searches found, in id order.
    QList<qint64> recordIds(const QStringList& queries);

    static const QString createTableSql;

private:
    void write(const QString& query, BatchQueryState::Status status, int pages, const QString& reason);

    struct Impl;
    std::unique_ptr<Impl> d;
};
