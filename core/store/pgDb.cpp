#include "core/store/pgDb.h"

#include "core/store/storeLocation.h"

#include <libpq-fe.h>

namespace pg {

namespace {

// StoreError's code for the team store's failures, apart from SQLite's codes.
constexpr int kServerError = -1;

} // namespace

Result::Result(pg_result* result) : m_result(result) {}

Result::~Result()
{
    if (m_result)
        PQclear(m_result);
}

Result::Result(Result&& other) noexcept : m_result(other.m_result)
{
    other.m_result = nullptr;
}

int Result::rows() const
{
    return PQntuples(m_result);
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

QString Result::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

qint64 Result::integer(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column)).toLongLong();
}

double Result::real(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column)).toDouble();
}

std::optional<double> Result::optionalReal(int row, int column) const
{
    return isNull(row, column) ? std::nullopt : std::optional<double>(real(row, column));
}

std::optional<qint64> Result::optionalInteger(int row, int column) const
{
    return isNull(row, column) ? std::nullopt : std::optional<qint64>(integer(row, column));
}

Connection::Connection(const QString& location)
    : m_server(storeLocation::forDisplay(location))
{
    // A server that does not answer is given up after ten seconds rather than the system's minutes.
    const QByteArray keys[] = {"dbname", "connect_timeout", "application_name", "client_encoding"};
    const QByteArray values[] = {storeLocation::normalised(location).toUtf8(), "10", "corvid", "UTF8"};
    const char* keyList[] = {keys[0].constData(), keys[1].constData(), keys[2].constData(), keys[3].constData(), nullptr};
    const char* valueList[] = {values[0].constData(), values[1].constData(), values[2].constData(),
                               values[3].constData(), nullptr};
    m_conn = PQconnectdbParams(keyList, valueList, 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        // libpq breaks its message into indented lines; a box or a log line reads it better as one.
        // It may quote the address or a part of it, password included.
        const QString why = m_conn ? storeLocation::maskSecrets(QString::fromUtf8(PQerrorMessage(m_conn)).simplified(), location)
                                   : QStringLiteral("out of memory");
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        throw StoreError(kServerError, QStringLiteral("%1: %2").arg(m_server, why), QString());
    }
    // Notices (e.g. "relation already exists, skipping") are of no interest to a user.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
}

Connection::~Connection()
{
    if (m_conn)
        PQfinish(m_conn);
}

bool Connection::isBroken() const
{
    return !m_conn || PQstatus(m_conn) != CONNECTION_OK;
}

void Connection::fail(const QString& sql, const QString& message) const
{
    throw StoreError(kServerError, QStringLiteral("%1: %2").arg(m_server, message), sql);
}

Result Connection::exec(const QString& sql, const std::vector<Param>& params)
{
    if (!m_conn)
        fail(sql, QStringLiteral("no connection"));
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params)
        values.push_back(p.text ? p.text->constData() : nullptr);
    const QByteArray text = sql.toUtf8();
    // A statement outside a transaction that meets a connection the server dropped (it restarted, a network
    // cut) is sent once more on a fresh one; inside a transaction the whole transaction must start again.
    const bool standalone = PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    const auto send = [&] {
        return PQexecParams(m_conn, text.constData(), static_cast<int>(params.size()), nullptr, values.data(), nullptr,
                            nullptr, 0);
    };
    pg_result* first = send();
    if (standalone && PQresultStatus(first) != PGRES_COMMAND_OK && PQresultStatus(first) != PGRES_TUPLES_OK &&
        PQstatus(m_conn) == CONNECTION_BAD) {
        PQreset(m_conn);
        if (PQstatus(m_conn) == CONNECTION_OK) {
            PQclear(first);
            first = send();
        }
    }
    Result result(first);
    const ExecStatusType status = PQresultStatus(result.handle());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        QString why = storeLocation::maskSecrets(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
        if (why.isEmpty())
            why = QString::fromUtf8(PQresStatus(status));
        fail(sql, why);
    }
    return result;
}

Transaction::Transaction(Connection& connection, const QString& begin) : m_connection(connection)
{
    m_connection.exec(begin);
}

Transaction::~Transaction()
{
    if (!m_open || m_connection.isBroken())
        return;
    try {
        m_connection.exec(QStringLiteral("ROLLBACK"));
    } catch (const StoreError&) {
        // The connection is given up; the server ends the transaction with it.
    }
}

void Transaction::commit()
{
    m_connection.exec(QStringLiteral("COMMIT"));
    m_open = false;
}

} // namespace pg
