#pragma once

#include <QString>

// Where the records live: a SQLite file (a path), or a PostgreSQL server for a team
// (postgresql://user:password@host:port/database).
namespace storeLocation {

// True for a postgresql:// (or postgres://) address.
bool isServer(const QString& location);

// The location as it may be shown, logged or printed: a server address without its password
// (postgresql://user@host:port/database), a file as a native path.
QString forDisplay(const QString& location);

} // namespace storeLocation
