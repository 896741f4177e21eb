/*
 * Interprets the replacement script. run reads every line into memory once, then walks them with
 * m_current. It tokenises each non-label line and lets execute carry it out; execute's Flow answer
 * says whether to step on, stay on the line jumpTo chose, or stop. del, copy and start each add
 * one line to the transcript, and expand puts the script path in place of %0 in their arguments.
 * runBatchMain exits with 0 on success, 1 on failure and 2 on a wrong argument count.
 */
#include "platform/batchRunner.h"

#include "platform/processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// A del that fails because the file is in use is retried by the script's own loop; this pause keeps that
// loop from spinning a processor while it waits for the program to exit.
constexpr unsigned long kRetryPauseMs = 100;

bool is(const QString& word, const char* command)
{
    return word.compare(QLatin1String(command), Qt::CaseInsensitive) == 0;
}

} // namespace

BatchRunner::BatchRunner(const QString& scriptPath) : m_script(scriptPath) {}

// Splits the line on white space. A double quote opens a token that runs to the next quote,
// keeping its spaces and dropping the quotes, and an unclosed quote takes the rest of the line.
// Example: copy "a b" c gives copy, a b (quoted) and c.
QList<BatchRunner::Token> BatchRunner::tokens(const QString& line)
{
    QList<Token> out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line.at(i).isSpace())
            ++i;
        if (i >= line.size())
            break;
        Token t;
        if (line.at(i) == QLatin1Char('"')) {
            const qsizetype end = line.indexOf(QLatin1Char('"'), i + 1);
            t.quoted = true;
            t.text = end < 0 ? line.mid(i + 1) : line.mid(i + 1, end - i - 1);
            i = end < 0 ? line.size() : end + 1;
        } else {
            qsizetype end = i;
            while (end < line.size() && !line.at(end).isSpace())
                ++end;
            t.text = line.mid(i, end - i);
            i = end;
        }
        out.append(t);
    }
    return out;
}

QString BatchRunner::expand(const QString& text) const
{
    QString out = text;
    return out.replace(QStringLiteral("%0"), m_script);
}

bool BatchRunner::run()
{
    QFile f(m_script);
    if (!f.open(QIODevice::ReadOnly)) {
        m_transcript << QStringLiteral("cannot read the batch file");
        return false;
    }
    // Splits on LF and drops a trailing CR, so LF and CR LF line endings give the same lines.
    for (QString line : QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        m_lines << line;
    }
    f.close();

    m_current = 0;
    while (m_current < m_lines.size()) {
        // Checked before every line rather than once, so a script that deletes itself ends the run
        // as a success at its next line.
        if (!QFileInfo::exists(m_script)) {
            m_transcript << QStringLiteral("the batch file cannot be found");
            return true;
        }
        const QString line = m_lines.at(m_current).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(':'))) {
            ++m_current;
            continue;
        }
        const Flow flow = execute(tokens(line));
        if (flow == Flow::Stop)
            return !m_failed;
        // On Jump, m_current already points at the label line, which the next pass skips as a
        // label.
        if (flow == Flow::Next)
            ++m_current;
    }
    return true;
}

BatchRunner::Flow BatchRunner::execute(const QList<Token>& command)
{
    if (command.isEmpty())
        return Flow::Next;
    // A quoted first word is never taken as a command, so it falls through to the not-recognised
    // report.
    const QString word = command.first().quoted ? QString() : command.first().text;
    if (is(word, "if")) {
        int at = 1;
        bool negate = false;
        if (at < command.size() && !command[at].quoted && is(command[at].text, "not")) {
            negate = true;
            ++at;
        }
        // Requires exist followed by a path, after the optional not; any other if form is reported
        // and skipped.
        if (at + 1 >= command.size() || command[at].quoted || !is(command[at].text, "exist")) {
            m_transcript << QStringLiteral("unsupported if");
            return Flow::Next;
        }
        const bool exists = QFileInfo::exists(expand(command[at + 1].text));
        m_transcript << QStringLiteral("if %1exist %2: %3")
                            .arg(negate ? QStringLiteral("not ") : QString(), command[at + 1].text,
                                 exists != negate ? QStringLiteral("yes") : QStringLiteral("no"));
        // exists == negate means the test failed: exist on a missing file, or not exist on a
        // present one. Otherwise the rest of the line runs as a command of its own, so "if exist
        // %0 goto loop" passes the goto's Jump back to run.
        if (exists == negate)
            return Flow::Next;
        return execute(command.mid(at + 2));
    }
    if (is(word, "goto")) {
        if (command.size() < 2 || !jumpTo(command[1].text)) {
            m_transcript << QStringLiteral("label not found");
            // Only a failed goto sets m_failed, which makes run answer false; exit stops with
            // true.
            m_failed = true;
            return Flow::Stop;
        }
        return Flow::Jump;
    }
    if (is(word, "del")) {
        if (command.size() >= 2)
            del(expand(command[1].text));
        return Flow::Next;
    }
    if (is(word, "copy")) {
        if (command.size() >= 3)
            copy(expand(command[1].text), expand(command[2].text));
        return Flow::Next;
    }
    if (is(word, "start")) {
        start(command.mid(1));
        return Flow::Next;
    }
    if (is(word, "cls"))
        return Flow::Next;
    if (is(word, "exit")) {
        m_transcript << QStringLiteral("exit");
        return Flow::Stop;
    }
    m_transcript << QStringLiteral("not recognised: ") + command.first().text;
    return Flow::Next;
}

bool BatchRunner::jumpTo(const QString& label)
{
    // Like the interpreter: search from the line after the goto to the end, then from the top.
    const QString wanted = label.startsWith(QLatin1Char(':')) ? label.mid(1) : label;
    const int count = static_cast<int>(m_lines.size());
    // Visits each line once, starting after the current one and wrapping round: with 5 lines and
    // m_current 3 it looks at 4, 0, 1, 2, then 3.
    for (int step = 1; step <= count; ++step) {
        const int i = (m_current + step) % count;
        const QString line = m_lines.at(i).trimmed();
        if (!line.startsWith(QLatin1Char(':')))
            continue;
        // A label's name is its first word after the colon, so ": loop" and ":loop rest" both name
        // loop, matched without regard to case.
        const QString name = line.mid(1).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
            m_current = i;
            m_transcript << QStringLiteral("goto ") + wanted;
            return true;
        }
    }
    return false;
}

void BatchRunner::del(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        m_transcript << QStringLiteral("del %1: could not find").arg(path);
        return;
    }
    // Reported as access denied whether the file is open elsewhere or removal fails; the script
    // then goes on with its next line.
    if (isFileInUse(path) || !QFile::remove(path)) {
        m_transcript << QStringLiteral("del %1: access denied").arg(path);
        QThread::msleep(kRetryPauseMs);
        return;
    }
    m_transcript << QStringLiteral("del %1: deleted").arg(path);
}

void BatchRunner::copy(const QString& from, const QString& to)
{
    if (!QFileInfo(from).isFile()) {
        m_transcript << QStringLiteral("copy %1: cannot find the file").arg(from);
        return;
    }
    // QFile::copy does not overwrite, so an existing target is removed first, and a target in use
    // is refused.
    if (QFileInfo::exists(to) && (isFileInUse(to) || !QFile::remove(to))) {
        m_transcript << QStringLiteral("copy to %1: access denied").arg(to);
        return;
    }
    m_transcript << QStringLiteral("copy %1 %2: %3")
                        .arg(from, to,
                             QFile::copy(from, to) ? QStringLiteral("1 file(s) copied") : QStringLiteral("failed"));
}

void BatchRunner::start(const QList<Token>& args)
{
    // start ["title"] program [arguments]: the first quoted argument is the window title.
    QList<Token> rest = args;
    if (!rest.isEmpty() && rest.first().quoted)
        rest.removeFirst();
    if (rest.isEmpty()) {
        m_transcript << QStringLiteral("start: nothing to start");
        return;
    }
    QStringList arguments;
    for (int i = 1; i < rest.size(); ++i)
        arguments << expand(rest[i].text);
    const QString program = expand(rest.first().text);
    // An empty working folder keeps the runner's own, and false asks for normal priority.
    const qint64 pid = startDetached(program, arguments, QString(), false);
    m_transcript
        << QStringLiteral("start %1: %2").arg(program, pid > 0 ? QStringLiteral("started") : QStringLiteral("failed"));
}

int runBatchMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The argument list includes the program's own name, so exactly one script argument is
    // required.
    if (args.size() != 2)
        return 2;
    BatchRunner runner(args[1]);
    return runner.run() ? 0 : 1;
}
