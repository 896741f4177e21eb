#pragma once

#include "core/store/StoreError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

// The thin PostgreSQL layer (libpq) of the team store: one connection, statements with bound text parameters.
// Every failure raises StoreError whose texts name the server without its password.
namespace pg {

// One statement parameter in text form; nothing is SQL NULL.
struct Param
{
    std::optional<QByteArray> text;

    Param() = default;
    Param(const QString& value) : text(value.toUtf8()) {}
    Param(const char* value) : text(QByteArray(value)) {}
    Param(qint64 value) : text(QByteArray::number(value)) {}
    Param(int value) : text(QByteArray::number(value)) {}
    static Param real(double value) { Param p; p.text = QByteArray::number(value, 'g', 17); return p; }
    static Param real(const std::optional<double>& value) { return value ? real(*value) : Param(); }
    static Param integer(const std::optional<qint64>& value) { return value ? Param(*value) : Param(); }
    // Empty text is stored as NULL.
    static Param textOrNull(const QString& value) { return value.isEmpty() ? Param() : Param(value); }
};

class Result
{
public:
    explicit Result(pg_result* result);
    ~Result();
    Result(Result&&) noexcept;
    Result& operator=(Result&&) = delete;
    Result(const Result&) = delete;

    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const; // NULL reads as empty text
    qint64 integer(int row, int column) const;
    double real(int row, int column) const;
    std::optional<double> optionalReal(int row, int column) const;
    std::optional<qint64> optionalInteger(int row, int column) const;
    pg_result* handle() const { return m_result; }

private:
    pg_result* m_result;
};

class Connection
{
public:
    // Connects at once; `location` is a postgresql:// address.
    explicit Connection(const QString& location);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result exec(const QString& sql, const std::vector<Param>& params = {});
    // True once the server has gone away; the connection is of no further use.
    bool isBroken() const;

private:
    [[noreturn]] void fail(const QString& sql, const QString& message) const;

    pg_conn* m_conn = nullptr;
    QString m_server; // for messages, without the password
};

// A transaction on the connection, begun when made ("BEGIN", or a BEGIN that names its isolation). Left without
// commit() (a failure on the way), it is rolled back while the connection works; a lost connection has ended it
// on the server already.
class Transaction
{
public:
    explicit Transaction(Connection& connection, const QString& begin = QStringLiteral("BEGIN"));
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& m_connection;
    bool m_open = true;
};

} // namespace pg
