/*
 * Wraps the SQLite C API in owning types. Database opens a file and turns failures into
 * StoreError; Statement prepares, binds, steps and reads columns; Transaction begins, then commits
 * or rolls back. Statements keep a pointer to their Database and report errors through its fail(),
 * so the Database must outlive them. Transaction reuses the BEGIN and COMMIT statements cached on
 * the Database. damage() checks a file's integrity without changing it.
 */
#include "core/store/sqliteDb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

namespace {

// Builds the what() text: code and message, with the failing SQL appended only when there is one.
std::string describe(int code, const QString& message, const QString& statement)
{
    QString text = QStringLiteral("record store error %1: %2").arg(code).arg(message);
    if (!statement.isEmpty())
        text += QStringLiteral(" [statement: %1]").arg(statement);
    return text.toStdString();
}

} // namespace

// Code, message and statement are also kept apart, so callers can test the code without parsing
// the text.
StoreError::StoreError(int code, const QString& message, const QString& statement)
    : std::runtime_error(describe(code, message, statement)), m_code(code), m_message(message), m_statement(statement)
{
}

namespace sqlite {

void ConnectionDeleter::operator()(sqlite3* db) const
{
    // sqlite3_close_v2 defers the close until any unfinalised statements are finalised, so the
    // order in which owners are destroyed cannot make the close fail.
    sqlite3_close_v2(db);
}

void StatementDeleter::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

Database::Database(const QString& path, Mode mode)
{
    sqlite3* raw = nullptr;
    QByteArray file = QFile::encodeName(path);
    // ReadWrite creates a missing file; ReadOnly and Unchanging open it read-only. Unchanging also
    // passes immutable=1 through a URI, so SQLite takes no locks and reads no journal.
    int flags = mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (mode == Mode::Unchanging) {
        file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(file.constData(), &raw, flags, nullptr);
    // The handle is owned before the result is checked: sqlite3_open_v2 may return a handle even
    // when it fails, and the member's deleter closes it when the throw unwinds.
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        // Without a handle, only the bare result code can describe the failure.
        const int code = raw ? sqlite3_extended_errcode(raw) : rc;
        const QString message = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        throw StoreError(code, QStringLiteral("cannot open %1: %2").arg(path, message), QString());
    }
    // From here on, error codes are extended, which is why callers compare primaryCode() rather
    // than the full code.
    sqlite3_extended_result_codes(raw, 1);
}

void Database::fail(const QString& sql) const
{
    throw StoreError(sqlite3_extended_errcode(m_db.get()), QString::fromUtf8(sqlite3_errmsg(m_db.get())), sql);
}

void Database::useWal(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    // A busy failure is retried every 10 ms until `milliseconds` have passed and is then rethrown;
    // any other error is rethrown at once. With 1000, that is about a hundred tries.
    for (;;) {
        try {
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            return;
        } catch (const StoreError& e) {
            if (e.primaryCode() != SQLITE_BUSY || waited.elapsed() >= milliseconds)
                throw;
        }
        QThread::msleep(10);
    }
}

void Database::exec(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    if (sqlite3_exec(m_db.get(), text.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(sql);
}

Statement Database::prepare(const QString& sql)
{
    return Statement(*this, sql);
}

bool Database::tableExists(const QString& name)
{
    // sqlite_master compares names without regard to case through the lower() on both sides.
    Statement query(*this, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=lower(?1)"));
    query.bind(1, name);
    return query.step();
}

int Database::changes() const
{
    return sqlite3_changes(m_db.get());
}

qint64 Database::lastInsertId() const
{
    return static_cast<qint64>(sqlite3_last_insert_rowid(m_db.get()));
}

bool Database::inAutocommit() const
{
    return sqlite3_get_autocommit(m_db.get()) != 0;
}

void Database::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_db.get(), milliseconds);
}

bool Database::isReadOnly() const
{
    return sqlite3_db_readonly(m_db.get(), "main") == 1;
}

Statement::Statement(Database& db, const QString& sql) : m_db(&db), m_sql(sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db.handle(), text.constData(), static_cast<int>(text.size()), &raw, nullptr);
    m_statement.reset(raw);
    // When prepare fails, the statement pointer is null and fail() throws with the SQL text.
    if (rc != SQLITE_OK)
        db.fail(sql);
}

Statement& Statement::bind(int index, const QString& value)
{
    const QByteArray text = value.toUtf8();
    // A null QString would bind NULL; stored texts are never NULL, so bind an empty text instead.
    if (sqlite3_bind_text64(m_statement.get(), index, text.isNull() ? "" : text.constData(),
                            static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        m_db->fail(m_sql);
    return *this;
}

Statement& Statement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_statement.get(), index, static_cast<sqlite3_int64>(value)) != SQLITE_OK)
        m_db->fail(m_sql);
    return *this;
}

Statement& Statement::bindReal(int index, double value)
{
    if (sqlite3_bind_double(m_statement.get(), index, value) != SQLITE_OK)
        m_db->fail(m_sql);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Keep the message before reset() replaces it.
    const StoreError error(sqlite3_extended_errcode(m_db->handle()), QString::fromUtf8(sqlite3_errmsg(m_db->handle())),
                           m_sql);
    sqlite3_reset(m_statement.get());
    throw error;
}

void Statement::reset()
{
    // Clearing the bindings too means a reused statement never carries the previous call's values.
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

void Statement::run()
{
    while (step()) {
    }
}

QString Statement::text(int column) const
{
    // SQL NULL reads as a null QString. The byte count is taken after sqlite3_column_text, so it
    // is the count of the UTF-8 text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return data ? QString::fromUtf8(data, size) : QString();
}

qint64 Statement::integer(int column) const
{
    return static_cast<qint64>(sqlite3_column_int64(m_statement.get(), column));
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

std::optional<QByteArrayView> Statement::textBytes(int column) const
{
    // Any value that is not text, NULL included, gives nullopt. The view points into SQLite's
    // buffer and is valid only until the next step, reset or finalize.
    if (sqlite3_column_type(m_statement.get(), column) != SQLITE_TEXT)
        return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    return QByteArrayView(data, sqlite3_column_bytes(m_statement.get(), column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

Transaction::Transaction(Database& db, Lock lock) : m_db(db)
{
    // Each lock kind keeps one prepared BEGIN on the Database, made on first use. Immediate takes
    // the write lock at once, so a later write in the transaction cannot fail as busy.
    std::optional<Statement>& begin = lock == Lock::Immediate ? db.m_beginImmediate : db.m_beginDeferred;
    if (!begin)
        begin.emplace(db, lock == Lock::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    begin->reset();
    begin->run();
}

Transaction::~Transaction()
{
    // Nothing is done after a commit, or when SQLite has already ended the transaction on its own;
    // a ROLLBACK then would only fail.
    if (!m_open || m_db.inAutocommit())
        return;
    try {
        m_db.exec(QStringLiteral("ROLLBACK"));
    } catch (const StoreError&) {
        // Closing the connection ends the transaction as well.
    }
}

void Transaction::commit()
{
    if (!m_db.m_commit)
        m_db.m_commit.emplace(m_db, QStringLiteral("COMMIT"));
    m_db.m_commit->reset();
    m_db.m_commit->run();
    // Reached only when COMMIT did not throw; after a failed commit, the destructor still rolls
    // back.
    m_open = false;
}

// Answers empty for a missing file, a sound file or any error other than corruption; otherwise
// SQLite's first finding or the corruption message.
QString damage(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    try {
        // Read-only, so nothing is rolled back, folded in or changed: a damaged file stays byte for byte as it was.
        // A store no program has open has no -wal (nor -journal) file: it is read without making the -wal and
        // -shm files a reader of a WAL file would leave behind.
        const bool open =
            QFileInfo::exists(path + QStringLiteral("-wal")) || QFileInfo::exists(path + QStringLiteral("-journal"));
        Database db(path, open ? Database::Mode::ReadOnly : Database::Mode::Unchanging);
        db.setBusyTimeout(5000); // another run writing the store is waited for
        // The argument 1 stops the check at its first finding.
        Statement check = db.prepare(QStringLiteral("PRAGMA quick_check(1)"));
        if (!check.step())
            return {};
        QString verdict = check.text(0).simplified();
        // The first words name the attached file: always this one.
        verdict.remove(QStringLiteral("*** in database main *** "));
        return verdict == QLatin1String("ok") ? QString() : verdict;
    } catch (const StoreError& e) {
        if (e.primaryCode() == SQLITE_CORRUPT)
            return e.message().simplified();
        return {};
    }
}

} // namespace sqlite
