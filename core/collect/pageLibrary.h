#pragma once

#include <QString>

class Browser;

// Runs the page library (libs/jqlite, else jqlite, under the working folder) in the browser's main frame, as
// both the collector and the hidden loader do after every load. Answers the status line that says the library
// is missing, or an empty text when it ran.
QString injectPageLibrary(Browser& browser, const QString& workingDir);
