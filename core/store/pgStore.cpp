#include "core/store/pgStore.h"

#include "core/base/MyFunction.h"
#include "core/store/storedText.h"
#include "core/store/extrasTable.h"
#include "core/store/pgDb.h"
#include "core/store/pgRecords.h"
#include "core/store/recordReader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUuid>

namespace {

// Any number the machines agree on: the lock that serialises making the schema.
constexpr qint64 kSchemaLock = 0x636f72766964; // "corvid"
// The schema's version, kept in the store: a store that has it is used as it is, without taking the table locks
// that making it again would take (and that would wait for, or deadlock with, other machines' writes).
// 2: batch_query, 3: batch_cell, 4: email_state and email_labels, 5: place values and details.
constexpr int kSchemaVersion = 5;

const QStringList schema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata (id bigserial PRIMARY KEY, title text, phone text, url text, "
                   "address text, email text, procedflag text, xlabel text)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_url ON ditudata(url)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_title_address ON ditudata(title, address)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_extra (id bigint PRIMARY KEY REFERENCES ditudata(id) ON DELETE "
                   "CASCADE, rating double precision, review_count bigint, latitude double precision, longitude double "
                   "precision, data_id text, place_id text, categories text, price_range text, open_status text, "
                   "time_zone text, phone_intl text, query text, first_stored text, facebook text, instagram text, "
                   "linkedin text, twitter text, youtube text, tiktok text, email_state text, email_labels text)"),
    // Profile columns came later than the table: an older team store gains them.
    QStringLiteral("ALTER TABLE ditudata_extra ADD COLUMN IF NOT EXISTS facebook text, ADD COLUMN IF NOT EXISTS "
                   "instagram text, ADD COLUMN IF NOT EXISTS linkedin text, ADD COLUMN IF NOT EXISTS twitter text, "
                   "ADD COLUMN IF NOT EXISTS youtube text, ADD COLUMN IF NOT EXISTS tiktok text"),
    // And the mail-domain check's columns after them.
    QStringLiteral("ALTER TABLE ditudata_extra ADD COLUMN IF NOT EXISTS email_state text, "
                   "ADD COLUMN IF NOT EXISTS email_labels text"),
    // Opening hours, structured address and attributes came later still; the place reply's details have a table.
    QStringLiteral("ALTER TABLE ditudata_extra ADD COLUMN IF NOT EXISTS open_hours text, ADD COLUMN IF NOT EXISTS "
                   "complete_address text, ADD COLUMN IF NOT EXISTS about text"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_details (id bigint PRIMARY KEY REFERENCES ditudata(id) ON "
                   "DELETE CASCADE, data_id text, fetched text, details text)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_extra_data_id ON ditudata_extra(data_id)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_extra_place_id ON ditudata_extra(place_id) WHERE place_id <> ''"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_extra_query ON ditudata_extra(query)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS ditudata_claim (id bigint PRIMARY KEY REFERENCES ditudata(id) ON DELETE "
                   "CASCADE, worker text NOT NULL, lease_until timestamptz NOT NULL, done boolean NOT NULL DEFAULT false)"),
    // corvid-collect's searches, each claimed by one worker at a time (core/store/batchQueries.h).
    QStringLiteral("CREATE TABLE IF NOT EXISTS batch_query (query text PRIMARY KEY, state text NOT NULL DEFAULT "
                   "'pending', pages integer NOT NULL DEFAULT 0, reason text, updated text, worker text, "
                   "lease_until timestamptz)"),
    // corvid-collect --area's cells, each claimed like a search (core/store/batchCells.h).
    QStringLiteral("CREATE TABLE IF NOT EXISTS batch_cell (query text NOT NULL, cell text NOT NULL, parent text, state "
                   "text NOT NULL DEFAULT 'pending', pages integer NOT NULL DEFAULT 0, listings integer NOT NULL DEFAULT 0, "
                   "points text, reason text, updated text, worker text, lease_until timestamptz, PRIMARY KEY (query, cell))"),
    // The duplicate test and the insert in one step. Every key of the listing is locked, whatever the rule, so a
    // writer under the other rule waits too; keys are locked in one order, so two writers never wait on each other.
    QStringLiteral(R"SQL(CREATE OR REPLACE FUNCTION corvid_add_row(p_title text, p_phone text, p_url text,
  p_address text, p_xlabel text, p_by_url boolean, p_rating double precision, p_reviews bigint,
  p_latitude double precision, p_longitude double precision, p_data_id text, p_place_id text, p_categories text,
  p_price text, p_open text, p_zone text, p_phone_intl text, p_query text, p_first text, p_hours text,
  p_complete_address text, p_about text) RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  key bigint;
  new_id bigint;
BEGIN
  FOR key IN SELECT DISTINCT k FROM unnest(ARRAY[
      hashtextextended('u' || coalesce(p_url, ''), 0),
      hashtextextended('t' || coalesce(p_title, '') || chr(1) || coalesce(p_address, ''), 0),
      CASE WHEN coalesce(p_place_id, '') <> '' THEN hashtextextended('p' || p_place_id, 0) END]) AS k
    WHERE k IS NOT NULL ORDER BY k LOOP
    PERFORM pg_advisory_xact_lock(key);
  END LOOP;
  IF p_by_url THEN
    IF EXISTS (SELECT 1 FROM ditudata WHERE url = p_url) THEN RETURN NULL; END IF;
  ELSIF EXISTS (SELECT 1 FROM ditudata WHERE title = p_title AND address = p_address) THEN
    RETURN NULL;
  END IF;
  IF coalesce(p_place_id, '') <> '' AND EXISTS (SELECT 1 FROM ditudata_extra WHERE place_id = p_place_id) THEN
    RETURN NULL;
  END IF;
  INSERT INTO ditudata(title, phone, url, address, xlabel) VALUES (p_title, p_phone, p_url, p_address, p_xlabel)
    RETURNING id INTO new_id;
  INSERT INTO ditudata_extra(id, rating, review_count, latitude, longitude, data_id, place_id, categories,
      price_range, open_status, time_zone, phone_intl, query, first_stored, open_hours, complete_address, about)
    VALUES (new_id, p_rating, p_reviews, p_latitude, p_longitude, p_data_id, p_place_id, p_categories, p_price,
      p_open, p_zone, p_phone_intl, p_query, p_first, p_hours, p_complete_address, p_about);
  RETURN new_id;
END $$)SQL"),
};

// A record the e-mail pass has not taken, or whose claim ran out before its machine was done with it.
const QString pending = QStringLiteral(
    "d.url IS NOT NULL AND d.url <> '' AND (coalesce(d.procedflag, '') = '' OR EXISTS (SELECT 1 FROM ditudata_claim c "
    "WHERE c.id = d.id AND NOT c.done AND c.lease_until < now()))");

} // namespace

PgStore::PgStore(const QString& location)
    : m_location(location)
    , m_worker(QStringLiteral("%1/%2/%3")
                   .arg(QSysInfo::machineHostName())
                   .arg(QCoreApplication::applicationPid())
                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)))
{
}

PgStore::~PgStore() = default;

int PgStore::leaseSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORVID_CLAIM_LEASE_S", &ok);
    return ok && seconds > 0 ? seconds : 300;
}

pg::Connection& PgStore::connection()
{
    if (m_connection && m_connection->isBroken())
        m_connection.reset();
    if (!m_connection) {
        m_connection = std::make_unique<pg::Connection>(m_location);
        m_schemaReady = false; // a server that came back may be another one
    }
    return *m_connection;
}

template <typename Work>
auto PgStore::guarded(Work work) -> decltype(work(std::declval<pg::Connection&>()))
{
    try {
        return work(connection());
    } catch (const StoreError&) {
        // A statement that failed on a working connection leaves it usable; one that found it dead (the server
        // restarted) is tried once more, whole, on a fresh connection.
        if (!m_connection || !m_connection->isBroken())
            throw;
        m_connection.reset();
    }
    try {
        return work(connection());
    } catch (const StoreError&) {
        if (m_connection && m_connection->isBroken())
            m_connection.reset();
        throw;
    }
}

void PgStore::releaseClaims()
{
    // Not finished by this machine: pending again at once for the others instead of after the lease.
    guarded([&](pg::Connection& c) {
        c.exec(QStringLiteral("UPDATE ditudata_claim SET lease_until = now() - interval '1 second' "
                              "WHERE worker = $1 AND NOT done"),
               {m_worker});
    });
}

void PgStore::initDB()
{
    if (m_schemaReady && m_connection && !m_connection->isBroken())
        return;
    guarded([](pg::Connection& c) {
        const auto current = [&c] {
            if (c.exec(QStringLiteral("SELECT to_regclass('corvid_schema') IS NULL")).text(0, 0) == QLatin1String("t"))
                return 0;
            return static_cast<int>(c.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM corvid_schema")).integer(0, 0));
        };
        if (current() >= kSchemaVersion)
            return;
        pg::Transaction transaction(c);
        // Machines starting at once on an empty database take turns at making the schema.
        c.exec(QStringLiteral("SELECT pg_advisory_xact_lock($1)"), {pg::Param(kSchemaLock)});
        if (current() < kSchemaVersion) {
            for (const QString& statement : schema)
                c.exec(statement);
            c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS corvid_schema (version integer NOT NULL)"));
            c.exec(QStringLiteral("INSERT INTO corvid_schema(version) VALUES ($1)"), {kSchemaVersion});
        }
        transaction.commit();
    });
    m_schemaReady = true;
}

std::vector<bool> PgStore::addRows(const std::vector<ListingRow>& rows, DedupeRule rule,
                                   const std::optional<PageMark>& mark)
{
    initDB();
    const QString now = extrasTable::storedNow();
    return guarded([&](pg::Connection& c) {
        pg::Transaction transaction(c);
        // The locks of every key of the reply are taken first, in one order, and held to the commit: two machines
        // storing replies that share keys take turns instead of waiting on each other.
        QJsonArray keys;
        for (const ListingRow& row : rows) {
            keys.append(QString(QLatin1Char('u') + row.url));
            keys.append(QString(QLatin1Char('t') + row.title + QChar(1) + row.address));
            if (!row.extras.placeId.isEmpty())
                keys.append(QString(QLatin1Char('p') + row.extras.placeId));
        }
        if (!keys.isEmpty())
            c.exec(QStringLiteral("SELECT count(pg_advisory_xact_lock(k)) FROM (SELECT DISTINCT hashtextextended(t, 0) "
                                  "AS k FROM json_array_elements_text($1::json) AS t ORDER BY k) AS keys"),
                   {QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact))});
        std::vector<bool> stored;
        stored.reserve(rows.size());
        for (const ListingRow& row : rows)
            stored.push_back(insertOn(c, row, rule, now) != 0);
        if (mark)
            batchQueryRow::write(c, mark->query, "running", mark->pages, QString(), mark->worker, mark->leaseSeconds);
        transaction.commit();
        return stored;
    });
}

bool PgStore::importRecord(const StoredRecord& r, DedupeRule rule)
{
    const QString firstStored = r.extras.firstStored.isValid()
                                    ? r.extras.firstStored.toUTC().toString(Qt::ISODate)
                                    : extrasTable::storedNow();
    initDB();
    return guarded([&](pg::Connection& c) {
        // The record, its profiles and its addresses go in together: a record stored without the rest would count
        // as a duplicate when the import runs again, and never be completed.
        pg::Transaction transaction(c);
        // The reader gave the texts decoded; they go back to their stored forms.
        const qint64 id = insertOn(c,
                                   {storedText::toBase64Text(MyFunction::stripQuotes(r.title)), r.phone, r.url,
                                    storedText::toBase64Text(MyFunction::stripQuotes(r.address)), r.xlabel, r.extras},
                                   rule, firstStored);
        const SocialProfiles& social = r.extras.social;
        if (id != 0 && !social.isEmpty())
            c.exec(QStringLiteral("UPDATE ditudata_extra SET facebook = $2, instagram = $3, linkedin = $4, "
                                  "twitter = $5, youtube = $6, tiktok = $7 WHERE id = $1"),
                   {id, pg::Param::textOrNull(social.facebook), pg::Param::textOrNull(social.instagram),
                    pg::Param::textOrNull(social.linkedin), pg::Param::textOrNull(social.twitter),
                    pg::Param::textOrNull(social.youtube), pg::Param::textOrNull(social.tiktok)});
        if (id != 0 && !r.details.isEmpty())
            c.exec(QStringLiteral("INSERT INTO ditudata_details(id, data_id, fetched, details) VALUES ($1, $2, $3, $4)"),
                   {id, pg::Param::textOrNull(r.extras.dataId),
                    r.detailsFetched.isValid() ? r.detailsFetched.toUTC().toString(Qt::ISODate) : extrasTable::storedNow(),
                    QString::fromUtf8(r.details)});
        // Its website was visited: the e-mail pass does not take it again.
        if (id != 0 && !r.email.isEmpty())
            c.exec(QStringLiteral("UPDATE ditudata SET email = $1, procedflag = '1' WHERE id = $2"), {r.email, id});
        // The check of those addresses goes along.
        if (id != 0 && !r.email.isEmpty() && !r.extras.emailStates.isEmpty())
            c.exec(QStringLiteral("UPDATE ditudata_extra SET email_state = $2, email_labels = $3 WHERE id = $1"),
                   {id, r.extras.emailStates, pg::Param::textOrNull(r.extras.emailLabels)});
        transaction.commit();
        return id != 0;
    });
}

qint64 PgStore::insertOn(pg::Connection& c, const ListingRow& row, DedupeRule rule, const QString& firstStored)
{
    const PlaceExtras& extras = row.extras;
    const pg::Result r = c.exec(
        QStringLiteral("SELECT corvid_add_row($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19,"
                       "$20,$21,$22)"),
        {row.title, row.phone, row.url, row.address, row.xlabel, rule == DedupeRule::SameWebsite ? "true" : "false",
         pg::Param::real(extras.rating), pg::Param::integer(extras.reviewCount), pg::Param::real(extras.latitude),
         pg::Param::real(extras.longitude), pg::Param::textOrNull(extras.dataId),
         pg::Param::textOrNull(extras.placeId), pg::Param::textOrNull(extrasTable::categoriesText(extras.categories)),
         pg::Param::textOrNull(extras.priceRange), pg::Param::textOrNull(extras.openStatus),
         pg::Param::textOrNull(extras.timeZone), pg::Param::textOrNull(extras.phoneInternational),
         pg::Param::textOrNull(extras.query), firstStored, pg::Param::textOrNull(extras.openHours),
         pg::Param::textOrNull(extras.completeAddress), pg::Param::textOrNull(extras.about)});
    return r.rows() == 1 && !r.isNull(0, 0) ? r.integer(0, 0) : 0;
}

std::vector<StoredRecord> PgStore::records(int skip, int count)
{
    initDB();
    return guarded([&](pg::Connection& c) {
        const pg::Result r =
            c.exec(pgRecords::selectRecords(true) + QStringLiteral(" OFFSET $1 LIMIT $2"), {skip, count});
        std::vector<StoredRecord> out;
        out.reserve(static_cast<size_t>(r.rows()));
        for (int row = 0; row < r.rows(); ++row)
            out.push_back(pgRecords::recordAt(r, row, true));
        return out;
    });
}

int PgStore::count()
{
    initDB();
    return guarded([](pg::Connection& c) {
        return static_cast<int>(c.exec(QStringLiteral("SELECT count(*) FROM ditudata")).integer(0, 0));
    });
}

void PgStore::clearData()
{
    initDB();
    // The side rows and claims go with their records.
    guarded([](pg::Connection& c) { c.exec(QStringLiteral("DELETE FROM ditudata")); });
}

TakenWebsite PgStore::takeWebsite(const std::optional<QList<int>>& among, const StatusSink& status)
{
    if (!among)
        return takeFirstPending({}, status);
    QStringList ids;
    for (int id : *among)
        ids << QString::number(id);
    return takeFirstPending(QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'), status);
}

TakenWebsite PgStore::takeFirstPending(const QString& ids, const StatusSink& status)
{
    initDB();
    return guarded([&](pg::Connection& c) -> TakenWebsite {
        const bool among = !ids.isEmpty();
        // The ids go in as one bound array, as parameter `index` of the statement.
        const auto condition = [&](int index) {
            return among ? pending + QStringLiteral(" AND d.id = ANY($%1::bigint[])").arg(index) : pending;
        };
        const qint64 waiting = c.exec(QStringLiteral("SELECT count(*) FROM ditudata d WHERE ") + condition(1),
                                      among ? std::vector<pg::Param>{ids} : std::vector<pg::Param>{})
                                   .integer(0, 0);
        if (status)
            status(QCoreApplication::translate("RecordStore", "待采集数据：%1条").arg(waiting));
        if (waiting == 0)
            return {};
        // Taking and claiming are one statement; a record another machine is taking right now is passed over.
        const pg::Result r = c.exec(
            QStringLiteral("WITH next AS (SELECT d.id FROM ditudata d WHERE ") + condition(3) +
                QStringLiteral(" ORDER BY d.id LIMIT 1 FOR UPDATE SKIP LOCKED), "
                               "taken AS (UPDATE ditudata d SET procedflag = '1' FROM next WHERE d.id = next.id "
                               "RETURNING d.id, d.url), "
                               "claimed AS (INSERT INTO ditudata_claim(id, worker, lease_until, done) "
                               "SELECT id, $1, now() + make_interval(secs => $2), false FROM taken "
                               "ON CONFLICT (id) DO UPDATE SET worker = excluded.worker, "
                               "lease_until = excluded.lease_until, done = false) "
                               "SELECT id, url FROM taken"),
            among ? std::vector<pg::Param>{m_worker, leaseSeconds(), ids}
                  : std::vector<pg::Param>{m_worker, leaseSeconds()});
        return r.rows() == 1 ? TakenWebsite{r.integer(0, 0), r.text(0, 1)} : TakenWebsite{};
    });
}

namespace {

// The records a write by website reaches: those with the website (parameter %1), byte for byte.
const QString byWebsite = QStringLiteral("SELECT id FROM ditudata WHERE url = $%1");
// The records a write by record reaches: that record (parameter %1), and every other with its website.
const QString byRecord = QStringLiteral("SELECT $%1::bigint UNION SELECT o.id FROM ditudata r JOIN ditudata o ON "
                                        "o.url = r.url WHERE r.id = $%1::bigint");

// New addresses make the check of the old ones void: both go in one transaction.
void writeEmail(pg::Connection& c, const QString& email, const QString& which, const pg::Param& key)
{
    pg::Transaction transaction(c);
    c.exec(QStringLiteral("UPDATE ditudata SET email = $1 WHERE id IN (") + which.arg(2) + QLatin1Char(')'),
           {email, key});
    c.exec(QStringLiteral("UPDATE ditudata_extra SET email_state = NULL, email_labels = NULL WHERE id IN (") +
               which.arg(1) + QStringLiteral(") AND (email_state IS NOT NULL OR email_labels IS NOT NULL)"),
           {key});
    transaction.commit();
}

// Records without a side row get one; a profile found before stays unless this visit found one.
void writeSocial(pg::Connection& c, const SocialProfiles& social, const QString& which, const pg::Param& key)
{
    pg::Transaction transaction(c);
    c.exec(QStringLiteral("INSERT INTO ditudata_extra(id) SELECT id FROM ditudata WHERE id IN (") + which.arg(1) +
               QStringLiteral(") ON CONFLICT (id) DO NOTHING"),
           {key});
    c.exec(QStringLiteral("UPDATE ditudata_extra SET facebook = coalesce($2, facebook), instagram = "
                          "coalesce($3, instagram), linkedin = coalesce($4, linkedin), twitter = coalesce($5, "
                          "twitter), youtube = coalesce($6, youtube), tiktok = coalesce($7, tiktok) "
                          "WHERE id IN (") +
               which.arg(1) + QLatin1Char(')'),
           {key, pg::Param::textOrNull(social.facebook), pg::Param::textOrNull(social.instagram),
            pg::Param::textOrNull(social.linkedin), pg::Param::textOrNull(social.twitter),
            pg::Param::textOrNull(social.youtube), pg::Param::textOrNull(social.tiktok)});
    transaction.commit();
}

} // namespace

void PgStore::updateEmail(const QString& email, const QString& url)
{
    initDB();
    guarded([&](pg::Connection& c) { writeEmail(c, email, byWebsite, url); });
}

void PgStore::updateRecordEmail(qint64 record, const QString& email)
{
    initDB();
    guarded([&](pg::Connection& c) { writeEmail(c, email, byRecord, record); });
}

void PgStore::updateEmailVerdict(const QString& url, const QString& emailsChecked, const QString& states,
                                 const QString& labels)
{
    initDB();
    guarded([&](pg::Connection& c) {
        // Only records whose 邮箱 is still the list that was checked (another machine may have stored new ones).
        pg::Transaction transaction(c);
        c.exec(QStringLiteral("INSERT INTO ditudata_extra(id) SELECT id FROM ditudata WHERE url = $1 AND email = $2 "
                              "ON CONFLICT (id) DO NOTHING"),
               {url, emailsChecked});
        c.exec(QStringLiteral("UPDATE ditudata_extra SET email_state = $3, email_labels = $4 WHERE id IN "
                              "(SELECT id FROM ditudata WHERE url = $1 AND email = $2)"),
               {url, emailsChecked, pg::Param::textOrNull(states), pg::Param::textOrNull(labels)});
        transaction.commit();
    });
}

void PgStore::updateSocial(const QString& url, const SocialProfiles& social)
{
    initDB();
    guarded([&](pg::Connection& c) { writeSocial(c, social, byWebsite, url); });
}

void PgStore::updateRecordSocial(qint64 record, const SocialProfiles& social)
{
    initDB();
    guarded([&](pg::Connection& c) { writeSocial(c, social, byRecord, record); });
}

void PgStore::recordDone(qint64 record)
{
    initDB();
    guarded([&](pg::Connection& c) {
        c.exec(QStringLiteral("UPDATE ditudata_claim SET done = true WHERE worker = $1 AND id = $2"),
               {m_worker, record});
    });
}

void PgStore::close()
{
    m_connection.reset();
}

void PgStore::storeDetails(const QString& dataId, const PlaceDetails& details)
{
    initDB();
    guarded([&](pg::Connection& c) {
        pg::Transaction transaction(c);
        c.exec(QStringLiteral("INSERT INTO ditudata_details(id, data_id, fetched, details) SELECT id, $1, $2, $3 "
                              "FROM ditudata_extra WHERE data_id = $1 ON CONFLICT (id) DO UPDATE SET "
                              "data_id = excluded.data_id, fetched = excluded.fetched, details = excluded.details"),
               {dataId, extrasTable::storedNow(), QString::fromUtf8(details.values)});
        c.exec(QStringLiteral("UPDATE ditudata_extra SET open_hours = coalesce($2, open_hours), complete_address = "
                              "coalesce($3, complete_address), about = coalesce($4, about) WHERE data_id = $1"),
               {dataId, pg::Param::textOrNull(details.openHours), pg::Param::textOrNull(details.completeAddress),
                pg::Param::textOrNull(details.about)});
        transaction.commit();
    });
}

QStringList PgStore::detailsPending(const std::optional<QList<qint64>>& among)
{
    initDB();
    return guarded([&](pg::Connection& c) {
        QString sql = QStringLiteral("SELECT e.data_id FROM ditudata_extra e WHERE coalesce(e.data_id, '') <> '' AND "
                                     "NOT EXISTS (SELECT 1 FROM ditudata_details x WHERE x.id = e.id)");
        std::vector<pg::Param> params;
        if (among) {
            QStringList ids;
            for (const qint64 id : *among)
                ids << QString::number(id);
            sql += QStringLiteral(" AND e.id = ANY($1::bigint[])");
            params.emplace_back(QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
        }
        const pg::Result r = c.exec(sql + QStringLiteral(" GROUP BY e.data_id ORDER BY min(e.id)"), params);
        QStringList dataIds;
        for (int row = 0; row < r.rows(); ++row)
            dataIds << r.text(row, 0);
        return dataIds;
    });
}
