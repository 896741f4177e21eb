#pragma once

#include <QString>

class Browser;
struct Paths;

// Runs the page library (Paths::pageLibrary: the working folder's, else the installed one) in the browser's main
// frame, as both the collector and the hidden loader do after every load. Answers the status line that says the
// library is missing, or an empty text when it ran.
QString injectPageLibrary(Browser& browser, const Paths& paths);
