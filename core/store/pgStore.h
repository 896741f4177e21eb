#pragma once

#include "core/store/StoreError.h"
#include "core/store/recordStore.h"

#include <QList>
#include <QString>

#include <memory>

namespace pg {
class Connection;
}

// The record store on a PostgreSQL server that several machines share. The records have the same columns and
// stored forms as the SQLite file (title and address as base64 text without apostrophes), as text columns, with
// the side table of place values beside them.
//
// Several writers: the duplicate test and the insert are one step on the server, taken under a lock on every
// key of the listing (its website, its title and address, its place id), so two machines never store the same
// listing under either rule. Taking a website for the e-mail pass claims its record with a lease: no other
// machine takes it while the lease runs; a lease that ran out (its machine died) makes the record pending again.
// The schema is made on first use, serialised between machines. A connection lost is given up; the next
// operation connects again.
class PgStore final : public RecordStore
{
public:
    explicit PgStore(const QString& location);
    ~PgStore() override;

    void initDB() override;
    // A record of another store, moved in under the rule: its e-mail addresses and first-stored time go along.
    // Answers whether it was stored (false: a duplicate).
    bool importRecord(const StoredRecord& record, DedupeRule rule);
    // Title and address come in their stored forms (base64 text without apostrophes).
    std::vector<bool> addRows(const std::vector<ListingRow>& rows, DedupeRule rule,
                              const std::optional<PageMark>& mark) override;
    std::vector<StoredRecord> records(int skip, int count) override;
    int count() override;
    void clearData() override;
    TakenWebsite takeWebsite(const std::optional<QList<int>>& among, const StatusSink& status) override;
    void updateSocial(const QString& url, const SocialProfiles& social) override;
    void updateEmail(const QString& email, const QString& url) override;
    void updateRecordSocial(qint64 record, const SocialProfiles& social) override;
    void updateRecordEmail(qint64 record, const QString& email) override;
    void updateEmailVerdict(const QString& url, const QString& emailsChecked, const QString& states,
                            const QString& labels) override;
    // The e-mail pass is done with the record this store handed out: its claim ends.
    void recordDone(qint64 record) override;
    void storeDetails(const QString& dataId, const PlaceDetails& details) override;
    QStringList detailsPending(const std::optional<QList<qint64>>& among) override;
    void releaseClaims() override;
    void close() override;

    // How long a claim lasts: CORVID_CLAIM_LEASE_S seconds, 300 when unset or not a positive number.
    static int leaseSeconds();
    // Who this store's claims are of: the machine's name and the process.
    QString worker() const { return m_worker; }

private:
    // The duplicate test and the insert on the server, in the caller's transaction: the id of the new record, 0
    // for a duplicate.
    static qint64 insertOn(pg::Connection& c, const ListingRow& row, DedupeRule rule, const QString& firstStored);
    // Takes and claims the pending record with the lowest id, among the ids of an array literal ("{3,7}") when
    // one is given.
    TakenWebsite takeFirstPending(const QString& ids, const StatusSink& status);
    pg::Connection& connection();
    template <typename Work> auto guarded(Work work) -> decltype(work(std::declval<pg::Connection&>()));

    QString m_location;
    QString m_worker;
    std::unique_ptr<pg::Connection> m_connection;
    bool m_schemaReady = false;
};
