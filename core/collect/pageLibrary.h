#pragma once

#include <QString>

class Browser;

// Runs the page library file (Paths::pageLibrary: the working folder's, else the one installed with the program)
// in the browser's main frame, as the collector, the hidden loader and the batch pages do after every load.
// Answers the status line that says the library is missing, or an empty text when it ran.
QString injectPageLibrary(Browser& browser, const QString& libraryFile);
