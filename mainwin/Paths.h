#pragma once

#include <QString>

// The two folders the program works in. The program folder (the executable's) holds the record
// store, the update settings, the updater's log and staging folder; the working folder (the
// current directory at start) holds the settings file, the page library and the browser cache.
struct Paths
{
    QString programDir;
    QString workingDir;

    static Paths fromEnvironment();

    QString database() const;       // dwz.db
    QString updateSettings() const; // Update.ini
    QString errorLog() const;       // Error.Log
    QString stagingDir() const;     // Temp
    QString appSettings() const;    // app/app.ini
    QString browserCache() const;   // cache
};
