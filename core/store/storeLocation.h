#pragma once

#include <QString>

// Where the records live: a SQLite file (a path), or a PostgreSQL server for a team
// (postgresql://user@host:port/database, its password in ~/.pgpass, PGPASSWORD or the address).
struct Paths;

namespace storeLocation {

// The store the program works on: CORVID_STORE, else [Store] Url of app/app.ini, else the data folder's dwz.db.
QString configured(const Paths& paths);

// True for a postgresql:// (or postgres://) address.
bool isServer(const QString& location);

// The location as it may be shown, logged or printed: a server address without its password
// (postgresql://user@host:port/database), a file as a native path.
QString forDisplay(const QString& location);

// The location as the engines take it: trimmed, a server address's scheme in lower case (the server library
// takes anything else for a database name).
QString normalised(const QString& location);

// Why a location given by a user cannot be a store, or empty: nothing at all, an address with another scheme
// than the store's (a misspelled one would otherwise become a file), or the server library's key=value form.
// The reason never quotes the location, which may hold a password.
QString problem(const QString& location);

// `text` with every password it may quote replaced: user:…@ in any address, password=… anywhere, and, when
// given, the password that `location` holds wherever the text quotes it (as the server library's errors do).
QString maskSecrets(const QString& text, const QString& location = QString());

// True when `text` holds a password an address or a key=value setting can carry.
bool holdsSecret(const QString& text);

// Where a password is kept instead of on a command line, for help and error texts.
QString passwordWays();

} // namespace storeLocation
