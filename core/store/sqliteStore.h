#pragma once

#include "core/store/recordStore.h"

#include <memory>

// The record store in a SQLite file (dwz.db): table `ditudata` as the program has always made it, and beside it
// the side table `ditudata_extra` (core/store/extrasTable.h) of place values and profiles.
//
// The connection stays open between operations (the file is opened on first use), in WAL mode with
// synchronous = NORMAL: an application crash loses nothing, a power cut at most the last moments, never the
// file. After any failure the connection is closed and the next operation opens the file afresh. A record and its
// side row are stored in one transaction with the other records of their search reply, and deleting a record
// takes its row along; records stored before the
// side table existed have no row there. The duplicate tests, and the writes by website, find records through the
// stored keys held in memory (core/store/storedKeys.h), not through indexes on the file: a new store has none to
// keep up. The file stays readable by other programs and by earlier versions.
class SqliteStore final : public RecordStore
{
public:
    explicit SqliteStore(const QString& path);
    ~SqliteStore() override;

    void initDB() override;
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
    void recordDone(qint64 record) override;
    void storeDetails(const QString& dataId, const PlaceDetails& details) override;
    QStringList detailsPending(const std::optional<QList<qint64>>& among) override;
    void close() override;

    // Text of the record table's creation statement.
    static const QString createTableSql;

private:
    struct Connection;
    Connection& connection();
    template <typename Work> auto guarded(Work work) -> decltype(work(std::declval<Connection&>()));

    QString m_path;
    std::unique_ptr<Connection> m_connection;
};
