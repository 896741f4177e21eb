#pragma once

#include <QString>

// The folders the program works in. The program folder (the executable's) is where updates install;
// it also holds the record store, the update settings, the updater's log and staging folder unless
// it cannot be written (an installed program), in which case those live in the data folder, the
// user's application data folder. The working folder (the current directory at start) holds the
// settings file, the page library and the browser cache.
struct Paths
{
    QString programDir;
    QString workingDir;
    QString dataDir{}; // empty: the program folder

    static Paths fromEnvironment();
    // The program folder when a file can be made in it, else userDataDir (created when missing).
    static QString dataFolderFor(const QString& programDir, const QString& userDataDir);

    QString dataFolder() const;

    QString database() const;       // dwz.db
    QString updateSettings() const; // Update.ini
    QString errorLog() const;       // Error.Log
    QString stagingDir() const;     // Temp
    QString appSettings() const;    // app/app.ini
    QString browserCache() const;   // cache
};
