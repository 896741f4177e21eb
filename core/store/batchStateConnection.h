#pragma once

#include "core/store/pgDb.h"
#include "core/store/pgStore.h"
#include "core/store/sqliteDb.h"
#include "core/store/storeLocation.h"

#include <QString>

#include <optional>

// The connection a batch state table (searches, cells) is kept through: a local file beside the records, with the
// table made when missing, or a team store, whose schema holds the table and where each row is claimed by one
// worker at a time.
struct BatchStateConnection
{
    BatchStateConnection(const QString& location, const QString& sqliteTableSql)
    {
        if (storeLocation::isServer(location)) {
            PgStore records(location);
            records.initDB();
            worker = records.worker();
            server.emplace(location);
            return;
        }
        file.emplace(location);
        file->setBusyTimeout(5000);
        file->useWal(5000);
        file->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        file->exec(sqliteTableSql);
    }

    std::optional<sqlite::Database> file;
    std::optional<pg::Connection> server;
    QString worker;
};
