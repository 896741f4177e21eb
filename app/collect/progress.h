#pragma once

#include "core/batch/batchRun.h"

#include <QString>

#include <functional>

#include <cstdio>
#include <unistd.h>

// One line of text on stderr, at once.
inline void printErr(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// A text from a store or a website as it may go on a line: control characters (a line end, a carriage return,
// an escape) would break the line or steer the terminal.
inline QString printable(const QString& text)
{
    QString out = text.trimmed();
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    return out;
}

// The progress on stderr: one line kept up to date on a terminal, one line per result page otherwise.
class Progress
{
public:
    explicit Progress(bool quiet) : m_quiet(quiet), m_live(!quiet && ::isatty(STDERR_FILENO)) {}
    // The live line's text, when it is not the searches' (an area sweep counts cells).
    void setLine(std::function<QString()> line) { m_line = std::move(line); }

    void page(const QString& query, int page, int kept, int duplicates, const BatchStats& stats)
    {
        if (m_quiet)
            return;
        if (m_live)
            refresh(stats);
        else if (m_line)
            printErr(QStringLiteral("%1 page %2: stored %3, duplicates %4 | %5").arg(query).arg(page).arg(kept).arg(duplicates).arg(m_line()));
        else
            printErr(batchReport::pageLine(query, page, kept, duplicates, stats));
    }
    void refresh(const BatchStats& stats)
    {
        if (!m_live)
            return;
        const QString line = m_line ? m_line() : batchReport::progressLine(stats, m_ended);
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        m_open = true;
    }
    void searchEnded(const QString& query, BatchPage::Outcome outcome, const QString& reason, const BatchStats& stats)
    {
        ++m_ended;
        // Failures are listed with their reasons at the end as well.
        if (!m_quiet && !m_live && outcome != BatchPage::Outcome::Stopped &&
            outcome != BatchPage::Outcome::TrafficCheck)
            printErr(QStringLiteral("%1: %2").arg(query, outcome == BatchPage::Outcome::Finished
                                                            ? QStringLiteral("finished")
                                                            : QStringLiteral("failed: ") + reason));
        refresh(stats);
    }
    // The service's traffic check: said even when quiet, since the run waits.
    void checkPause(int milliseconds, const QString& reason)
    {
        endLine();
        printErr(QStringLiteral("traffic check: %1; no search starts for %2 s").arg(reason).arg((milliseconds + 999) / 1000));
    }
    // The e-mail pass: its live line, or a line per website.
    void website(const QString& url, const QString& emails, int visited, int withAddress)
    {
        if (m_quiet)
            return;
        if (!m_live) {
            printErr(QStringLiteral("e-mail %1: %2").arg(printable(url), emails.isEmpty() ? QStringLiteral("-") : printable(emails)));
            return;
        }
        std::fprintf(stderr, "\r\033[Ke-mail pass: websites %d, with addresses %d", visited, withAddress);
        std::fflush(stderr);
        m_open = true;
    }
    // A website the e-mail pass gave up: said even when quiet, as a failure is.
    void websiteGivenUp(const QString& url, qint64 takenKb, qint64 budgetKb)
    {
        endLine();
        printErr(QStringLiteral("e-mail %1: given up, its page took %2 MB in the browser (a site may take %3 MB)")
                     .arg(printable(url))
                     .arg(takenKb / 1024)
                     .arg(budgetKb / 1024));
    }
    void endLine()
    {
        if (m_open)
            std::fprintf(stderr, "\n");
        m_open = false;
    }

private:
    bool m_quiet;
    bool m_live;
    bool m_open = false;
    int m_ended = 0;
    std::function<QString()> m_line;
};
