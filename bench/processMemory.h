#pragma once

// The memory a benchmark reports: a process and the processes it started (the browser engine's), read from /proc.
#include <QDir>
#include <QFile>
#include <QString>

#include <map>

// Resident memory of a process and every process it started, in bytes.
inline qint64 treeRss(qint64 root)
{
    std::map<qint64, qint64> parents;
    std::map<qint64, qint64> rss;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parents[pid] = line.mid(5).trimmed().toLongLong();
            else if (line.startsWith("VmRSS:"))
                rss[pid] = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    qint64 total = 0;
    for (const auto& [pid, bytes] : rss) {
        for (qint64 p = pid; p > 1; p = parents.count(p) ? parents[p] : 0)
            if (p == root) {
                total += bytes;
                break;
            }
    }
    return total;
}
