#pragma once

#include <QString>

// Where the records live: a SQLite file (a path), or a PostgreSQL server for a team
// (postgresql://user:password@host:port/database).
struct Paths;

namespace storeLocation {

// The store the program works on: CORVID_STORE, else [Store] Url of app/app.ini, else the data folder's dwz.db.
QString configured(const Paths& paths);

// True for a postgresql:// (or postgres://) address.
bool isServer(const QString& location);

// The location as it may be shown, logged or printed: a server address without its password
// (postgresql://user@host:port/database), a file as a native path.
QString forDisplay(const QString& location);

} // namespace storeLocation
