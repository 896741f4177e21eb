#pragma once

#include <QString>

#include <stdexcept>

class Browser;

// A file that could not be read (the page library, for one).
class IoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The page library injected into pages: <workingDir>/libs/jqlite if it exists, else
// <workingDir>/jqlite, read afresh, its lines joined with nothing between them.
// Throws IoError when the file cannot be read.
QString loadPageScript(const QString& workingDir);
QString loadPageScript(); // in the current working folder
// The page library file at `path`, read the same way.
QString readPageScript(const QString& path);

// Runs the page library file (Paths::pageLibrary: the working folder's, else the one installed with the program)
// in the browser's main frame, as the collector, the hidden loader and the batch pages do after every load.
// Answers the status line that says the library is missing, or an empty text when it ran.
QString injectPageLibrary(Browser& browser, const QString& libraryFile);
