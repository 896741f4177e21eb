#pragma once

#include <QString>

// The folders the program works in. The program folder (the executable's) is where updates install;
// it also holds the record store, the update settings, the updater's log and staging folder unless
// it cannot be written (an installed program), in which case those live in the data folder, the
// user's application data folder. The working folder (the current directory at start) holds the
// settings file, the page library and the browser cache; an installed program keeps the settings in the
// user's config folder and the browser cache in the user's cache folder instead, and finds the page library
// in the installed data folder when the working folder has none.
struct Paths
{
    QString programDir;
    QString workingDir;
    QString dataDir{};        // empty: the program folder
    QString configDir{};      // empty: the working folder
    QString cacheDir{};       // empty: the working folder's "cache"
    QString installDataDir{}; // read-only data installed with the program (share/corvid); empty: none
    bool installed = false;   // the program folder cannot be written: the package manager updates it

    static Paths fromEnvironment(); // forProgram(the executable's folder, the current folder)
    // The folders of a program in `programDir` started in `workingDir`; when the program folder cannot be
    // written, the user's data, config and cache folders (made when missing) take the place of both.
    static Paths forProgram(const QString& programDir, const QString& workingDir);
    // Whether a file can be made in the folder: asking for write permission is not enough (root may be
    // refused by a read-only file system).
    static bool canWriteIn(const QString& dir);
    // The program folder when a file can be made in it, else userDataDir (created when missing).
    static QString dataFolderFor(const QString& programDir, const QString& userDataDir);
    // Where the installed layout puts the program's read-only data, seen from the program folder.
    static QString installDataFolder(const QString& programDir);

    QString dataFolder() const;

    QString database() const;       // dwz.db
    QString updateSettings() const; // Update.ini
    QString errorLog() const;       // Error.Log
    QString stagingDir() const;     // Temp
    QString appSettings() const;    // app/app.ini
    QString browserCache() const;   // cache
    // The page library: libs/jqlite, else jqlite, in the working folder, else libs/jqlite in the installed
    // data folder; the working folder's libs/jqlite when there is none at all.
    QString pageLibrary() const;
};
