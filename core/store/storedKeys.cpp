#include "core/store/storedKeys.h"

#include "core/store/sqliteDb.h"

#include <QByteArray>
#include <QHashFunctions>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kBeforeAll = std::numeric_limits<qint64>::min();
constexpr size_t kSeed = 0x5bd1e995;

quint64 hashOf(QByteArrayView text)
{
    return qHashBits(text.data(), static_cast<size_t>(text.size()), kSeed);
}

quint64 hashOf(QByteArrayView first, QByteArrayView second)
{
    return qHashBits(second.data(), static_cast<size_t>(second.size()),
                     qHashBits(first.data(), static_cast<size_t>(first.size()), kSeed));
}

} // namespace

size_t IdsByHash::home(quint32 hash) const
{
    // Fibonacci hashing spreads the hash's bits over the table's size (a power of two, at least 1024).
    const int bits = qCountTrailingZeroBits(m_slots.size());
    return static_cast<size_t>(static_cast<quint32>(hash * 0x9E3779B9U) >> (32 - bits));
}

void IdsByHash::resize(size_t slots)
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(slots, Slot{});
    m_slots.shrink_to_fit();
    for (const Slot& slot : old)
        if (slot.id != 0)
            place(slot.hash, slot.id);
}

void IdsByHash::reserve(size_t count)
{
    // At most three quarters full, so that a probe ends after a few slots.
    size_t slots = m_slots.empty() ? 1024 : m_slots.size();
    while (count * 4 > slots * 3)
        slots *= 2;
    if (slots != m_slots.size())
        resize(slots);
}

void IdsByHash::place(quint32 hash, quint32 id)
{
    const size_t mask = m_slots.size() - 1;
    size_t i = home(hash);
    while (m_slots[i].id != 0)
        i = (i + 1) & mask;
    m_slots[i] = {hash, id};
}

void IdsByHash::insert(quint64 hash, qint64 id)
{
    if (id <= 0 || id > std::numeric_limits<quint32>::max()) {
        m_outside.emplace(fold(hash), id);
        return;
    }
    reserve(m_size + 1);
    place(fold(hash), static_cast<quint32>(id));
    ++m_size;
}

void IdsByHash::find(quint64 hash, std::vector<qint64>& out) const
{
    const quint32 h = fold(hash);
    if (!m_slots.empty()) {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = home(h); m_slots[i].id != 0; i = (i + 1) & mask)
            if (m_slots[i].hash == h)
                out.push_back(m_slots[i].id);
    }
    for (auto [it, end] = m_outside.equal_range(h); it != end; ++it)
        out.push_back(it->second);
}

void IdsByHash::remove(quint64 hash, qint64 id)
{
    const quint32 h = fold(hash);
    if (id <= 0 || id > std::numeric_limits<quint32>::max()) {
        for (auto [it, end] = m_outside.equal_range(h); it != end; ++it)
            if (it->second == id) {
                m_outside.erase(it);
                return;
            }
        return;
    }
    if (m_slots.empty())
        return;
    const size_t mask = m_slots.size() - 1;
    size_t hole = home(h);
    while (m_slots[hole].id != 0 && !(m_slots[hole].hash == h && m_slots[hole].id == id))
        hole = (hole + 1) & mask;
    if (m_slots[hole].id == 0)
        return;
    // Later slots of the run move back into the hole unless their home lies after it (cyclically), so every
    // entry stays reachable from its home without a gap.
    for (size_t j = (hole + 1) & mask; m_slots[j].id != 0; j = (j + 1) & mask) {
        const size_t k = home(m_slots[j].hash);
        const bool staysPut = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (staysPut)
            continue;
        m_slots[hole] = m_slots[j];
        hole = j;
    }
    m_slots[hole] = Slot{};
    --m_size;
}

void IdsByHash::clear()
{
    std::vector<Slot>().swap(m_slots);
    m_size = 0;
    m_outside.clear();
}

size_t IdsByHash::bytes() const
{
    // A map node: the entry and about four pointers' worth of tree links and allocation.
    return m_slots.capacity() * sizeof(Slot) + m_outside.size() * (sizeof(std::pair<const quint32, qint64>) + 32);
}

StoredKeys::StoredKeys(sqlite::Database& db) : m_db(db)
{
    forget();
}

StoredKeys::~StoredKeys() = default;

sqlite::Statement& StoredKeys::statement(std::unique_ptr<sqlite::Statement>& slot, const char* sql)
{
    if (!slot)
        slot = std::make_unique<sqlite::Statement>(m_db, QString::fromLatin1(sql));
    slot->reset();
    return *slot;
}

qint64 StoredKeys::keyEdits()
{
    sqlite::Statement& q = statement(m_edits, "SELECT max(edits) FROM ditudata_key_edits");
    const qint64 edits = q.step() ? q.integer(0) : 0;
    q.reset();
    return edits;
}

void StoredKeys::forget()
{
    for (Keys& keys : m_keys) {
        keys.read = false;
        keys.seen = kBeforeAll;
        keys.ids.clear();
    }
    m_keyEdits.reset();
    m_open = false;
}

size_t StoredKeys::bytes() const
{
    size_t total = 0;
    for (const Keys& keys : m_keys)
        total += keys.ids.bytes();
    return total;
}

void StoredKeys::begin(DedupeRule rule, bool withPlaces)
{
    // A transaction that began here and never committed may have added ids its rollback gave back.
    if (m_open)
        forget();
    m_open = true;

    sqlite::Statement& version = statement(m_version, "PRAGMA data_version");
    const qint64 now = version.step() ? version.integer(0) : 0;
    version.reset();
    const bool othersWrote = m_dataVersion && *m_dataVersion != now;
    m_dataVersion = now;
    if (othersWrote && m_keyEdits && keyEdits() != *m_keyEdits) {
        forget();
        m_open = true;
    }
    if (!m_keyEdits)
        m_keyEdits = keyEdits();
    if (othersWrote)
        for (int kind = 0; kind < KindCount; ++kind)
            if (m_keys[kind].read)
                readNew(static_cast<Kind>(kind));
    const Kind ruleKind = rule == DedupeRule::SameWebsite ? Website : TitleAddress;
    if (!m_keys[ruleKind].read)
        readNew(ruleKind);
    if (withPlaces && !m_keys[PlaceId].read)
        readNew(PlaceId);
}

void StoredKeys::readNew(Kind kind)
{
    static const char* const sql[KindCount] = {
        "SELECT id,url FROM ditudata WHERE id>?1",
        "SELECT id,title,address FROM ditudata WHERE id>?1",
        "SELECT id,place_id FROM ditudata_extra WHERE id>?1 AND place_id<>''",
    };
    Keys& keys = m_keys[kind];
    if (keys.seen == kBeforeAll) {
        // The whole table: room for all of it at once, instead of growing (and holding two tables) on the way.
        sqlite::Statement count(m_db, QString::fromLatin1(kind == PlaceId ? "SELECT count(*) FROM ditudata_extra"
                                                                           : "SELECT count(*) FROM ditudata"));
        if (count.step())
            keys.ids.reserve(static_cast<size_t>(count.integer(0)));
    }
    // Not kept: the first reading is once per connection, the catching up only after another connection wrote.
    sqlite::Statement rows(m_db, QString::fromLatin1(sql[kind]));
    rows.bind(1, keys.seen);
    while (rows.step()) {
        const qint64 id = rows.integer(0);
        keys.seen = qMax(keys.seen, id);
        // A NULL (or a value of another type) equals no text: it is no key.
        const std::optional<QByteArrayView> first = rows.textBytes(1);
        if (!first)
            continue;
        if (kind == TitleAddress) {
            const std::optional<QByteArrayView> second = rows.textBytes(2);
            if (second)
                keys.ids.insert(hashOf(*first, *second), id);
        } else {
            keys.ids.insert(hashOf(*first), id);
        }
    }
    keys.read = true;
}

std::vector<qint64> StoredKeys::matching(Kind kind, const QByteArray& first, const QByteArray& second, bool all)
{
    static const char* const sql[KindCount] = {
        "SELECT url FROM ditudata WHERE id=?1",
        "SELECT title,address FROM ditudata WHERE id=?1",
        "SELECT place_id FROM ditudata_extra WHERE id=?1",
    };
    const quint64 hash = kind == TitleAddress ? hashOf(first, second) : hashOf(first);
    Keys& keys = m_keys[kind];
    m_found.clear();
    keys.ids.find(hash, m_found);
    std::vector<qint64> matches;
    if (m_found.empty())
        return matches;
    for (const qint64 id : m_found) {
        sqlite::Statement& q = statement(m_byId[kind], sql[kind]);
        q.bind(1, id);
        std::optional<quint64> nowHash; // the row's key as stored now; none when the row is gone or has no key
        bool same = false;
        if (q.step()) {
            const std::optional<QByteArrayView> a = q.textBytes(0);
            const std::optional<QByteArrayView> b = kind == TitleAddress ? q.textBytes(1) : std::nullopt;
            if (a && (kind != TitleAddress || b)) {
                same = *a == QByteArrayView(first) && (kind != TitleAddress || *b == QByteArrayView(second));
                nowHash = kind == TitleAddress ? hashOf(*a, *b) : hashOf(*a);
            }
        }
        q.reset();
        if (same) {
            matches.push_back(id);
            if (!all)
                return matches;
        } else if (!nowHash || IdsByHash::fold(*nowHash) != IdsByHash::fold(hash)) {
            // Another key found under the same hash stays (it is that key's entry); a row that is gone or was
            // given another key does not belong here.
            keys.ids.remove(hash, id);
        }
    }
    return matches;
}

bool StoredKeys::isDuplicate(const ListingRow& row, DedupeRule rule)
{
    const bool sameKey = rule == DedupeRule::SameWebsite
                             ? !matching(Website, row.url.toUtf8(), {}, false).empty()
                             : !matching(TitleAddress, row.title.toUtf8(), row.address.toUtf8(), false).empty();
    // An empty place id matches nothing.
    return sameKey || (!row.extras.placeId.isEmpty() && !matching(PlaceId, row.extras.placeId.toUtf8(), {}, false).empty());
}

std::vector<qint64> StoredKeys::withWebsite(const QByteArray& url)
{
    std::vector<qint64> ids = matching(Website, url, {}, true);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void StoredKeys::stored(const ListingRow& row, qint64 id)
{
    auto add = [&](Kind kind, quint64 hash) {
        Keys& keys = m_keys[kind];
        if (!keys.read)
            return;
        keys.ids.insert(hash, id);
        keys.seen = qMax(keys.seen, id);
    };
    add(Website, hashOf(row.url.toUtf8()));
    add(TitleAddress, hashOf(row.title.toUtf8(), row.address.toUtf8()));
    if (!row.extras.placeId.isEmpty())
        add(PlaceId, hashOf(row.extras.placeId.toUtf8()));
}

quint64 StoredKeys::keyHash(QByteArrayView key)
{
    return hashOf(key);
}

void StoredKeys::committed()
{
    m_open = false;
}
