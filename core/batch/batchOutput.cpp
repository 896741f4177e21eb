/*
 * Writes records of the record store to a .csv, .xlsx or .jsonl file, and checks an --out target
 * before a run. write, writeRecords and writeDataIds each turn their selection (query texts,
 * record ids or data ids) into a keep filter and hand it to writeKept. writeKept sends JSON Lines
 * through writeJsonLines and jsonLine, and sends CSV and Excel to the Exporter. Every failure
 * leaves these functions as a std::runtime_error carrying an English text. targetProblem works
 * apart from the writers and returns a reason, or nothing when the target may be written.
 */
#include "core/batch/batchOutput.h"

#include "core/export/exporter.h"
#include "core/store/recordReader.h"
#include "core/store/storeLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace batchOutput {

namespace {

qint64 writeJsonLines(const QString& databasePath, const QString& file, const std::function<bool(const StoredRecord&)>& keep)
{
    // QSaveFile writes beside the target and renames over it only on commit, so a run that throws
    // leaves an earlier file as it was.
    QSaveFile out(file);
    // Unbuffered: a write that fails (a full disk) says so at once instead of at a flush nobody checks.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                     .arg(QDir::toNativeSeparators(file), out.errorString())
                                     .toStdString());
    qint64 written = 0;
    try {
        // The reader is opened inside the try, so a store that cannot be opened is reported like
        // one that fails midway.
        RecordReader reader(databasePath);
        StoredRecord r;
        while (reader.next(r)) {
            // An empty filter keeps every record.
            if (keep && !keep(r))
                continue;
            const QByteArray line = jsonLine(r) + '\n';
            // A short write counts as a failure, and cancelWriting drops the partly written file
            // before the throw.
            if (out.write(line) != line.size()) {
                const QString why = out.errorString();
                out.cancelWriting();
                throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                             .arg(QDir::toNativeSeparators(file), why)
                                             .toStdString());
            }
            ++written;
        }
    } catch (const StoreError& e) {
        // A store failure midway discards every line already written.
        out.cancelWriting();
        throw std::runtime_error(QStringLiteral("cannot read the record store %1: %2")
                                     .arg(storeLocation::forDisplay(databasePath), e.message())
                                     .toStdString());
    }
    // Only a successful commit puts the file in place.
    if (!out.commit())
        throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                     .arg(QDir::toNativeSeparators(file), out.errorString())
                                     .toStdString());
    return written;
}

// The path a file name reaches with every link resolved, also for a file that does not exist yet (through its
// folder); empty when its folder does not exist.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    // An existing file is resolved as a whole. For a new file only its folder is resolved, and an
    // empty canonical folder means the folder does not exist. For example, "out/x.csv", where out
    // links to /data, gives "/data/x.csv".
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    // Device and inode are compared, so two different paths to one file, such as hard links,
    // match. If either stat fails the answer is false.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

qint64 writeKept(const QString& databasePath, BatchOptions::Output kind, const QString& file,
                 const std::function<bool(const StoredRecord&)>& keep)
{
    switch (kind) {
    case BatchOptions::Output::None:
        // No file is written, and 0 records are reported.
        return 0;
    case BatchOptions::Output::JsonLines:
        return writeJsonLines(databasePath, file, keep);
    case BatchOptions::Output::Csv:
    case BatchOptions::Output::Excel:
        break;
    }
    Exporter::Options options;
    // The CSV and Excel exports get the same filter as JSON Lines.
    options.keep = keep;
    try {
        const auto result = Exporter::exportRecords(
            databasePath, kind == BatchOptions::Output::Csv ? Exporter::Kind::Csv : Exporter::Kind::Excel, file, options);
        return result.written;
    } catch (const std::exception& e) {
        // The exporter speaks to the window's user; this is an English tool: its reason, after the file's name.
        const QString text = QString::fromUtf8(e.what());
        // Only the text after the last full-width colon is kept, and a text without one is used
        // whole.
        const qsizetype colon = text.lastIndexOf(QChar(0xFF1A)); // full-width colon
        throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                     .arg(QDir::toNativeSeparators(file), colon >= 0 ? text.mid(colon + 1) : text)
                                     .toStdString());
    }
}

} // namespace

QString targetProblem(const QString& file, const QString& storeLocation)
{
    const QString shown = QDir::toNativeSeparators(file);
    const QFileInfo info(QDir().absoluteFilePath(file));
    // A dangling link does not exist by QFileInfo, so it is caught before the existence-based
    // checks below.
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("--out %1 is a link to nothing").arg(shown);
    if (info.isDir())
        return QStringLiteral("--out %1 is a folder").arg(shown);
    if (info.exists() && !info.isFile())
        return QStringLiteral("--out %1 is not a regular file (a device, pipe or socket is never written)").arg(shown);
    // resolved gives an empty path only when the target's folder does not exist.
    const QString target = resolved(info.absoluteFilePath());
    if (target.isEmpty())
        return QStringLiteral("--out %1: the folder %2 does not exist")
            .arg(shown, QDir::toNativeSeparators(info.absolutePath()));
    // A server store has no file that could be overwritten. For a file store, the store and its
    // -wal, -shm and -journal companions are compared by resolved path and, for an existing
    // target, by inode too, so a link or hard link to the store is caught.
    if (!storeLocation::isServer(storeLocation)) {
        const QString store = resolved(QDir().absoluteFilePath(storeLocation));
        for (const char* companion : {"", "-wal", "-shm", "-journal"}) {
            const QString part = store + QLatin1String(companion);
            if (target == part || (info.exists() && sameFile(target, part)))
                return QStringLiteral("--out %1 is the record store %2 itself").arg(shown, QDir::toNativeSeparators(part));
        }
    }
    // The file is written beside its target and renamed over it: the folder must take a new file.
    const QString folder = QFileInfo(target).absolutePath();
    // Write and search rights on the folder are needed to create the new file and rename it over
    // the target.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("--out %1: the folder %2 is not writable").arg(shown, QDir::toNativeSeparators(folder));
    // An existing target that may not be written is refused too.
    if (info.exists() && ::access(QFile::encodeName(target).constData(), W_OK) != 0)
        return QStringLiteral("--out %1 is read-only").arg(shown);
    return {};
}

QByteArray jsonLine(const StoredRecord& r)
{
    QJsonObject o;
    // These seven fields are always present, even when empty. The extras below appear only when
    // they hold a value.
    o.insert(QStringLiteral("id"), r.id);
    o.insert(QStringLiteral("title"), r.title);
    o.insert(QStringLiteral("category"), r.xlabel);
    o.insert(QStringLiteral("phone"), r.phone);
    o.insert(QStringLiteral("website"), r.url);
    o.insert(QStringLiteral("address"), r.address);
    o.insert(QStringLiteral("email"), r.email);
    const PlaceExtras& e = r.extras;
    auto text = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            o.insert(QLatin1String(key), value);
    };
    if (e.rating)
        o.insert(QStringLiteral("rating"), *e.rating);
    if (e.reviewCount)
        o.insert(QStringLiteral("reviews"), *e.reviewCount);
    // The coordinates are written only as a pair.
    if (e.latitude && e.longitude) {
        o.insert(QStringLiteral("latitude"), *e.latitude);
        o.insert(QStringLiteral("longitude"), *e.longitude);
    }
    if (!e.categories.isEmpty())
        o.insert(QStringLiteral("categories"), QJsonArray::fromStringList(e.categories));
    text("price", e.priceRange);
    text("open_status", e.openStatus);
    text("place_id", e.placeId);
    text("map_link", mapLink(e));
    text("query", e.query);
    text("email_states", e.emailStates);
    text("email_labels", e.emailLabels);
    if (e.firstStored.isValid())
        o.insert(QStringLiteral("first_stored"), e.firstStored.toUTC().toString(Qt::ISODate));
    // The place values of search and place replies under the names other tools' JSON output gives them.
    text("data_id", e.dataId);
    // The text is stored JSON. Text that is neither an object nor an array, including invalid
    // JSON, adds no field.
    const auto stored = [&](const char* key, const QString& json) {
        if (json.isEmpty())
            return;
        const QJsonDocument d = QJsonDocument::fromJson(json.toUtf8());
        if (d.isObject())
            o.insert(QLatin1String(key), d.object());
        else if (d.isArray())
            o.insert(QLatin1String(key), d.array());
    };
    stored("open_hours", e.openHours);
    stored("complete_address", e.completeAddress);
    stored("about", e.about);
    // The details keys are merged last, so a details key with the same name as an earlier field
    // replaces it. Details that are not a JSON object add nothing.
    if (!r.details.isEmpty()) {
        const QJsonObject details = QJsonDocument::fromJson(r.details).object();
        for (auto it = details.begin(); it != details.end(); ++it)
            o.insert(it.key(), it.value());
    }
    // Compact form puts no line break in the output, which keeps one record on one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

qint64 write(const QString& databasePath, BatchOptions::Output kind, const QString& file, const QStringList& queries)
{
    std::function<bool(const StoredRecord&)> keep;
    // An empty query list applies no filter, so every record in the store is written. Otherwise a
    // record is kept only if its stored query equals one of the texts exactly.
    if (!queries.isEmpty()) {
        const QSet<QString> wanted(queries.cbegin(), queries.cend());
        keep = [wanted](const StoredRecord& r) { return wanted.contains(r.extras.query); };
    }
    return writeKept(databasePath, kind, file, keep);
}

qint64 writeRecords(const QString& databasePath, BatchOptions::Output kind, const QString& file, const QSet<qint64>& ids)
{
    // A record is kept when its id is in ids, so an empty set writes no records.
    return writeKept(databasePath, kind, file, [ids](const StoredRecord& r) { return ids.contains(r.id); });
}

qint64 writeDataIds(const QString& databasePath, BatchOptions::Output kind, const QString& file,
                    const QSet<QString>& dataIds)
{
    // A record is kept when its data id is in dataIds.
    return writeKept(databasePath, kind, file,
                     [dataIds](const StoredRecord& r) { return dataIds.contains(r.extras.dataId); });
}

} // namespace batchOutput
