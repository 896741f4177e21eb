#pragma once

#include "core/store/StoreError.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

struct ConnectionDeleter
{
    void operator()(sqlite3* db) const;
};
struct StatementDeleter
{
    void operator()(sqlite3_stmt* statement) const;
};

class Database;

// A prepared statement; values are always bound, never pasted into the text.
class Statement
{
public:
    Statement(Database& db, const QString& sql);

    Statement& bind(int index, const QString& value); // 1-based, as SQLite counts
    Statement& bind(int index, qint64 value);
    Statement& bindReal(int index, double value); // named apart: an int argument would fit both overloads
    // Steps once: true when a row is there to read, false when the statement has run to its end.
    bool step();
    void reset(); // ready to run again; bindings are cleared
    void run();   // steps to the end

    QString text(int column) const; // NULL reads as empty text
    qint64 integer(int column) const;
    double real(int column) const;
    bool isNull(int column) const;
    // The stored bytes of a TEXT value (valid until the next step or reset); nothing for any other type.
    std::optional<QByteArrayView> textBytes(int column) const;

private:
    Database* m_db;
    QString m_sql;
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_statement;
};

// One open database file. Every failure raises StoreError.
class Database
{
public:
    enum class Mode {
        ReadWrite, // creates the file when missing
        ReadOnly,  // the file must exist; nothing can be written through this connection
        // Read as a file no one changes: no lock taken, no -wal or -shm file made beside it. Only for a file that
        // no other connection has open.
        Unchanging,
    };
    // Opens the file (by default for reading and writing, creating it when missing).
    explicit Database(const QString& path, Mode mode = Mode::ReadWrite);
    // Its statements point to it: it stays where it was made.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const QString& sql);
    Statement prepare(const QString& sql);
    bool tableExists(const QString& name);
    int changes() const;
    qint64 lastInsertId() const;
    // False while a transaction is open (also after SQLite ended one by itself on an error).
    bool inAutocommit() const;
    // How long a statement waits for another program's lock before it fails.
    void setBusyTimeout(int milliseconds);
    // Puts the file in WAL mode (kept in the file). A connection opening a new file while another one makes it
    // can find the switch refused at once, without the busy wait: it is tried again for up to `milliseconds`.
    void useWal(int milliseconds);
    bool isReadOnly() const;
    sqlite3* handle() const { return m_db.get(); }

    [[noreturn]] void fail(const QString& sql) const;

private:
    friend class Transaction;

    std::unique_ptr<sqlite3, ConnectionDeleter> m_db;
    // Prepared once per connection: the record store's busiest operation is a transaction per record. Declared
    // after the connection, so they are finalised before it closes.
    std::optional<Statement> m_beginDeferred;
    std::optional<Statement> m_beginImmediate;
    std::optional<Statement> m_commit;
};

// A transaction on the connection, begun when made. Left without commit() (a failure on the way), it is rolled
// back, so nothing of it stays behind; a rollback that fails as well is left to the connection's closing.
class Transaction
{
public:
    enum class Lock {
        Deferred,  // the file is locked by the first read or write
        Immediate, // the write lock at once: a writer waits for its turn before it starts, never halfway
    };
    explicit Transaction(Database& db, Lock lock = Lock::Deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

// Walks every page of an existing store file through SQLite's quick check, reading only: answers the first fault
// found (a page overwritten, a broken tree), or an empty text for a sound file. Its cost grows with the file (about
// a second for a million records), so it belongs where a long run starts, not where the window opens the store. A
// file that cannot be read this way for another reason (locked, not a database at all) answers empty: opening it
// for the run says why.
QString damage(const QString& path);

} // namespace sqlite
