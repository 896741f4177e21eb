#pragma once

#include <QString>

#include <stdexcept>

// A failure of the record store: SQLite's (extended) result code, its message and the statement
// that failed (empty when opening the file failed). what() carries all three as UTF-8.
class StoreError : public std::runtime_error
{
public:
    StoreError(int code, const QString& message, const QString& statement);

    int code() const { return m_code; }
    int primaryCode() const { return m_code & 0xFF; }
    QString message() const { return m_message; }
    QString statement() const { return m_statement; }

private:
    int m_code;
    QString m_message;
    QString m_statement;
};
