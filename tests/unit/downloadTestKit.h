#pragma once

// What the download tests share: test data, the stored file, and the window's side of the transfers recorded.
#include "core/updater/downloads.h"

#include "support/TestServer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <atomic>
#include <mutex>
#include <utility>

namespace downloadTests {

inline QByteArray pattern(qsizetype size, quint32 seed = 7)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>(gen.bounded(256));
    return out;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What a test server saw: method, path and Range header of every request.
struct Seen
{
    std::mutex mutex;
    QStringList requests;
    void add(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests << QString::fromStdString(req.method + " " + req.path + " " + req.get_header_value("Range"));
    }
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    QStringList gets()
    {
        QStringList out;
        for (const QString& r : all())
            if (r.startsWith(QLatin1String("GET ")))
                out << r;
        return out;
    }
};

// Serves `content`; the server library answers Range requests itself (206 with the bytes that exist).
inline void serveRanges(const httplib::Request&, httplib::Response& res, const std::string& content)
{
    res.set_content(content, "application/octet-stream");
}

// The window's side of the transfers, recorded.
struct RecordedUi
{
    QStringList hints, logs, questions, errors;
    QList<bool> answers; // next answers to the Yes/No question; No when none is left
    int scheduled = 0;
    qint64 progressMax = -1, progressPos = -1;
    std::function<void(qint64)> onProgress;
    int passwordAsks = 0;
    std::optional<QString> password;

    TransferUi ui()
    {
        TransferUi u;
        u.setHint = [this](const QString& t) { hints << t; };
        u.writeLog = [this](const QString& t) { logs << t; };
        u.showError = [this](const QString& t) { errors << t; };
        u.askYesNo = [this](const QString& t) {
            questions << t;
            return answers.isEmpty() ? false : answers.takeFirst();
        };
        u.scheduleRun = [this] { ++scheduled; };
        u.setProgressMax = [this](qint64 m) { progressMax = m; };
        u.setProgressPos = [this](qint64 p) {
            progressPos = p;
            if (onProgress)
                onProgress(p);
        };
        u.askFtpPassword = [this] {
            ++passwordAsks;
            return password;
        };
        return u;
    }
};

} // namespace downloadTests
