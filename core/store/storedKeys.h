#pragma once

#include "core/store/replyRows.h"
#include "core/store/storeRules.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sqlite {
class Database;
class Statement;
} // namespace sqlite

// Record ids by the hash of a key: open addressing with linear probing, several ids under one hash (a store may
// hold records with the same key, and different keys may share a hash). A slot holds 32 bits of the hash and a
// 32-bit id, 8 bytes a record; the rare id outside 1..2^32-1 (given explicitly by another program) is kept apart.
// Only 32 bits of the hash tell keys apart here: whoever finds an id confirms the key.
class IdsByHash
{
public:
    void insert(quint64 hash, qint64 id);
    // Appends the ids held under `hash` (and under hashes that share its 32 bits) to `out`.
    void find(quint64 hash, std::vector<qint64>& out) const;
    void remove(quint64 hash, qint64 id);
    // Room for `count` ids in all without growing.
    void reserve(size_t count);
    void clear();
    size_t size() const { return m_size + m_outside.size(); }
    size_t bytes() const;
    // The 32 bits of a hash that the table keeps: hashes that agree here are found together.
    static quint32 fold(quint64 hash) { return static_cast<quint32>(hash ^ (hash >> 32)); }

private:
    struct Slot
    {
        quint32 hash = 0;
        quint32 id = 0; // 0: empty
    };
    size_t home(quint32 hash) const;
    void resize(size_t slots);
    void place(quint32 hash, quint32 id);

    std::vector<Slot> m_slots;
    size_t m_size = 0;
    std::multimap<quint32, qint64> m_outside;
};

// The duplicate test of a SQLite record store, answered from memory instead of indexes on the file: for each
// key in use (the website, title with address, the place id) the hash of every stored record's key with its id.
// A hash found is confirmed by reading that record by id (a row deleted or holding another key is dropped and does
// not count): the tables may hold ids of rows that are gone, but must hold every key that is stored.
//
// It is read whole on first need and kept current within the connection's write transactions: rows that other
// connections added are read by id (ids never come back under AUTOINCREMENT), and a key another program edited
// in place (counted by triggers into ditudata_key_edits) makes it read everything again. Used from one
// connection, inside BEGIN IMMEDIATE, so nothing changes between the test and the insert.
class StoredKeys
{
public:
    explicit StoredKeys(sqlite::Database& db);
    ~StoredKeys();
    StoredKeys(const StoredKeys&) = delete;
    StoredKeys& operator=(const StoredKeys&) = delete;

    // Inside the write transaction, before the reply's listings are tested: the keys the rule needs (and the place
    // ids, unless `withPlaces` is false) are read or brought up to date.
    void begin(DedupeRule rule, bool withPlaces = true);
    // Whether a stored record (or an earlier listing of this transaction) has the listing's key under the rule,
    // or its place id.
    bool isDuplicate(const ListingRow& row, DedupeRule rule);
    // The records whose website is `url`, byte for byte (after begin(DedupeRule::SameWebsite)).
    std::vector<qint64> withWebsite(const QByteArray& url);
    // The listing was stored as record `id` (with its side row) in this transaction.
    void stored(const ListingRow& row, qint64 id);
    // The transaction was committed: what it added is now stored. Without this call (a failure on the way), the
    // keys are read afresh next time, the transaction's additions being gone.
    void committed();
    // Everything is read again on next need (after the records were deleted through this connection).
    void forget();
    // Memory held by the tables.
    size_t bytes() const;
    // The hash a website (or a place id) is kept under.
    static quint64 keyHash(QByteArrayView key);

private:
    enum Kind
    {
        Website,
        TitleAddress,
        PlaceId,
        KindCount
    };
    struct Keys
    {
        bool read = false;
        qint64 seen = 0; // the highest id read
        IdsByHash ids;
    };

    void readNew(Kind kind);
    // The records whose key of this kind is `first` (with `second`, for title and address): the first found only,
    // unless `all`.
    std::vector<qint64> matching(Kind kind, const QByteArray& first, const QByteArray& second, bool all);
    sqlite::Statement& statement(std::unique_ptr<sqlite::Statement>& slot, const char* sql);
    qint64 keyEdits();

    sqlite::Database& m_db;
    std::array<Keys, KindCount> m_keys;
    std::optional<qint64> m_dataVersion;
    std::optional<qint64> m_keyEdits;
    bool m_open = false; // a transaction began and was not committed
    std::vector<qint64> m_found;
    std::unique_ptr<sqlite::Statement> m_version, m_edits, m_byId[KindCount];
};
