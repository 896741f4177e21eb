#pragma once

#include <QString>
#include <QStringList>

// Replacing the program's own file, which cannot happen while the program runs: a small command script,
// run by a separate process after the program has ended, waits until the old file can be deleted, copies
// the staged new file over it, starts it, and removes the staged copy and itself.

// The script's path: the program path with its extension replaced by ".bat" (appended when there is none).
QString replacementScriptPath(const QString& programPath);
// Where the new program file is staged: the program folder, "Temp", the program's file name.
QString stagedProgramPath(const QString& programPath);
// The script's thirteen lines.
QStringList replacementScriptLines(const QString& oldPath, const QString& newPath);
// Writes the script (CR LF line ends, the local 8-bit encoding), replacing an existing one. Throws
// std::runtime_error when it cannot be written.
void writeReplacementScript(const QString& scriptPath, const QString& oldPath, const QString& newPath);
// Starts the script runner (`runnerPath SCRIPT`) detached at idle priority, in the current folder.
// Answers whether it started.
bool startReplacementScript(const QString& runnerPath, const QString& scriptPath);
// Writes and starts the script; answers whether it started. The caller ends the program either way.
bool replaceSelfByScript(const QString& oldPath, const QString& newPath, const QString& runnerPath);
// The script runner shipped beside the program.
QString defaultScriptRunner();
