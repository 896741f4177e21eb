#pragma once

#include "core/store/placeExtras.h"
#include "core/store/replyRows.h"
#include "core/store/storeRules.h"
#include "core/store/storedRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <vector>

// One engine of the record store: a SQLite file (core/store/sqliteStore.h) or a team's PostgreSQL server
// (core/store/pgStore.h). DBconn (core/store/DBconn.h) chooses the engine by the store's location and says what
// each operation does; title and address reach an engine in their stored forms (base64 text without apostrophes)
// and come back from it decoded.
class RecordStore
{
public:
    RecordStore() = default;
    virtual ~RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    virtual void initDB() = 0;
    // The listings of one search reply (title and address in their stored forms) in one transaction, each
    // tested against the store and the reply's earlier listings; with the page mark when given. Answers which
    // were stored; on a failure none is, nor the mark.
    virtual std::vector<bool> addRows(const std::vector<ListingRow>& rows, DedupeRule rule,
                                      const std::optional<PageMark>& mark) = 0;
    bool addRow(const QString& storedTitle, const QString& phone, const QString& url, const QString& storedAddress,
                const QString& xlabel, DedupeRule rule, const PlaceExtras& extras)
    {
        return addRows({{storedTitle, phone, url, storedAddress, xlabel, extras}}, rule, std::nullopt).front();
    }
    // The records in id order after the first `skip`, at most `count` of them, title and address decoded.
    virtual std::vector<StoredRecord> records(int skip, int count) = 0;
    virtual int count() = 0;
    virtual void clearData() = 0;
    // The pending record with the lowest id (among these ids when given), marked taken (see DBconn::takeWebsite).
    virtual TakenWebsite takeWebsite(const std::optional<QList<int>>& among, const StatusSink& status) = 0;
    QString peakOneUrl(const StatusSink& status) { return takeWebsite(std::nullopt, status).url; }
    // By website: every record with this website, byte for byte.
    virtual void updateSocial(const QString& url, const SocialProfiles& social) = 0;
    virtual void updateEmail(const QString& email, const QString& url) = 0;
    // By record: the record and every other with the same website, byte for byte (none other when it has none).
    virtual void updateRecordSocial(qint64 record, const SocialProfiles& social) = 0;
    virtual void updateRecordEmail(qint64 record, const QString& email) = 0;
    virtual void updateEmailVerdict(const QString& url, const QString& emailsChecked, const QString& states,
                                    const QString& labels) = 0;
    virtual void recordDone(qint64 record) = 0;
    // The place reply's values for every record whose data id is `dataId` (see DBconn::storeDetails).
    virtual void storeDetails(const QString& dataId, const PlaceDetails& details) = 0;
    // The data ids of records without details, each once, in the order of their first record; among these
    // record ids when given.
    virtual QStringList detailsPending(const std::optional<QList<qint64>>& among) = 0;
    // The websites this program took and did not finish go back to the others (a team store's claims).
    virtual void releaseClaims() {}
    virtual void close() = 0;
};
