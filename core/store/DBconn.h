#pragma once

#include "core/store/StoreError.h"
#include "core/store/placeExtras.h"
#include "core/store/replyRows.h"
#include "core/store/storeRules.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <memory>
#include <vector>

class RecordGridModel;
class RecordStore;
struct Paths;

// The record store: table `ditudata` in the file dwz.db (core/store/sqliteStore.h), or on a team's PostgreSQL
// server when the location is a postgresql:// address (core/store/pgStore.h: same records, rules across machines,
// claimed websites). Every operation is committed when it returns; failures raise StoreError and leave nothing of
// the failed statement behind. After a failure the next operation connects (or opens the file) afresh.
class DBconn
{
public:
    // A file path, or a postgresql:// address.
    explicit DBconn(const QString& location);
    explicit DBconn(const Paths& paths); // the configured team store, else dwz.db in the data folder
    ~DBconn();
    DBconn(const DBconn&) = delete;
    DBconn& operator=(const DBconn&) = delete;

    // Creates table `ditudata` when the file has none (names compared without regard to case), and the
    // side table.
    void initDB();
    // Stores a record and its side row unless it duplicates a stored one under the rule or has a place id
    // already stored (under either rule), and answers whether it did. Apostrophes are removed from title and
    // address, which are then kept in their base64 text form. The side row takes the place's values as they
    // are (extras.firstStored is ignored: the row gets the present time).
    bool addRow(const QString& title, const QString& phone, const QString& url, const QString& address,
                const QString& xlabel, DedupeRule rule, const PlaceExtras& extras = {});
    // The listings of one search reply in one transaction, under addRow's rules (a listing meets the reply's
    // earlier listings as it meets stored ones); with the batch's page mark when given. Answers, row by row,
    // which were stored. A failure stores none of them and no mark.
    std::vector<bool> addReply(const std::vector<ListingRow>& rows, DedupeRule rule,
                               const std::optional<PageMark>& mark = std::nullopt);
    // Skips beginIndex records in id order and appends at most exportRow of them to the grid,
    // numbering them on from shownRowCount (which it advances); the side row's values go along.
    void recoverData(int beginIndex, int exportRow, RecordGridModel& grid, int& shownRowCount);
    void recoverDataWithPre(int beginIndex, int exportRow, const QString& titlePre, RecordGridModel& grid,
                            int& shownRowCount);
    int getTotalCountDitudata();
    // Deletes every record and side row; the tables and the id sequence stay, so ids are never given twice.
    void clearData();
    // Takes the pending record with the lowest id, marks it as taken and answers it with its website as stored;
    // record 0 and empty text when none is pending. Tells the status sink how many records were pending, the one
    // taken included.
    TakenWebsite takeWebsite(const StatusSink& status);
    // takeWebsite among these record ids only: the pending one with the lowest id of them; the status sink is
    // told how many of them were pending.
    TakenWebsite takeWebsiteAmong(const QList<int>& among, const StatusSink& status);
    // takeWebsite and takeWebsiteAmong, the website only.
    QString peakOneUrl(const StatusSink& status) { return takeWebsite(status).url; }
    QString takePendingUrl(const QList<int>& among, const StatusSink& status)
    {
        return takeWebsiteAmong(among, status).url;
    }
    // Writes the profiles found into the side row of every record with this website, byte for byte (making the
    // row when the record has none); a network without a profile found keeps what is stored.
    void updateSocial(const QString& url, const SocialProfiles& social);
    // Writes the e-mail text into every record with this website, byte for byte; the mail-domain check of their
    // earlier addresses (email_state, email_labels) is cleared with it.
    void updateEmail(const QString& email, const QString& url);
    // updateSocial and updateEmail for the record the e-mail pass visited: that record, and every other whose
    // website is the same text (white space and all); a record without website gets them alone.
    void updateRecordSocial(qint64 record, const SocialProfiles& social);
    void updateRecordEmail(qint64 record, const QString& email);
    // Keeps the mail-domain check of an e-mail text (one state and one labels value per address, joined like the
    // 邮箱 column) for every record with this website whose 邮箱 is still exactly `emailsChecked`; a record that
    // got other addresses meanwhile keeps none.
    void updateEmailVerdict(const QString& url, const QString& emailsChecked, const QString& states,
                            const QString& labels);
    // The e-mail pass is done with a record takeWebsite handed out (with or without addresses): on a team store
    // its claim ends; a local file has nothing to do.
    void recordDone(qint64 record);
    // Stores the place reply's values (core/collect/placeReply.h) for every record with this data id, with the
    // time they were fetched, replacing details stored before; the opening hours, structured address and
    // attributes the place reply has replace those of the search reply, the others stay.
    void storeDetails(const QString& dataId, const PlaceDetails& details);
    // The data ids of stored records that have none of those details yet, each once in the order of their first
    // record; among these record ids when given (an empty list gives none).
    QStringList detailsPending(const std::optional<QList<qint64>>& among = std::nullopt);
    // The end of a run: websites taken and not finished are pending again for the team at once.
    void releaseClaims();
    bool isServer() const;

    // Closes the connection; the next operation opens the file again.
    void close();

    // Text of the record table's creation statement.
    static const QString& createTableSql;

private:
    std::unique_ptr<RecordStore> m_engine;
    bool m_server = false;
};
