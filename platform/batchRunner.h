#pragma once

#include <QString>
#include <QStringList>

// Runs the small batch-file language of the updater's replacement script the way the Windows command
// interpreter does: labels, goto (searching forward, then from the top), if [not] exist "path" <command>,
// del (a file in use by a running program cannot be deleted, as on Windows; a failed del is reported and
// the script goes on), copy (overwriting), start "" "program" (detached), cls, exit, and %0 for the script
// itself. Like the interpreter, which reads the script from disk line by line, it stops when the script
// file is gone. Unknown commands are reported and skipped.
class BatchRunner
{
public:
    explicit BatchRunner(const QString& scriptPath);

    // Runs the script; answers false when it could not be read or a goto found no label.
    bool run();

    // What happened, one line per command, for diagnostics.
    const QStringList& transcript() const { return m_transcript; }

private:
    struct Token
    {
        QString text;
        bool quoted = false;
    };
    enum class Flow
    {
        Next,
        Jump,
        Stop
    };

    static QList<Token> tokens(const QString& line);
    Flow execute(const QList<Token>& command);
    bool jumpTo(const QString& label);
    void del(const QString& path);
    void copy(const QString& from, const QString& to);
    void start(const QList<Token>& args);
    QString expand(const QString& text) const;

    QString m_script;
    QStringList m_lines;
    int m_current = 0;
    bool m_failed = false;
    QStringList m_transcript;
};

// The runner program's entry: corvid-cmd SCRIPT
int runBatchMain(int argc, char** argv);
