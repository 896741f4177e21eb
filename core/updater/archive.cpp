#include "core/updater/archive.h"

#include "platform/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QVector>

#include <zip.h>

#include <sys/stat.h>

#include <memory>

namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Entry = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

struct Item
{
    zip_uint64_t index;
    QString name; // as the archive spells it, for messages
    QString path; // relative, "/"-separated, without empty or "." parts; empty: the target folder itself
    bool isDir;
    bool hasMode;    // the entry records Unix permissions
    bool executable; // by those permissions
};

QString archiveError(zip_t* za)
{
    return QString::fromLocal8Bit(zip_strerror(za));
}

// Why an entry may not be extracted, or empty when it is fine.
QString refusal(const QString& rawName, zip_uint8_t opsys, zip_uint32_t attributes)
{
    QString name = rawName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty())
        return QCoreApplication::translate("Updater", "没有名称");
    if (name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return QCoreApplication::translate("Updater", "绝对路径");
    if (name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QCoreApplication::translate("Updater", "路径含有“..”");
    if (opsys == ZIP_OPSYS_UNIX) {
        const mode_t type = (attributes >> 16) & S_IFMT;
        if (type == S_IFLNK)
            return QCoreApplication::translate("Updater", "链接");
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return QCoreApplication::translate("Updater", "特殊文件");
    }
    return {};
}

// The entry's place below the target folder: "\\" taken as "/", empty and "." parts dropped, so that names
// spelled differently but landing on the same file compare equal.
QString placeOf(const QString& rawName)
{
    QString name = rawName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts.join(QLatin1Char('/'));
}

bool isDirectoryEntry(const QString& rawName, zip_uint8_t opsys, zip_uint32_t attributes)
{
    if (rawName.endsWith(QLatin1Char('/')) || rawName.endsWith(QLatin1Char('\\')))
        return true;
    if (opsys == ZIP_OPSYS_UNIX)
        return ((attributes >> 16) & S_IFMT) == S_IFDIR;
    return opsys == ZIP_OPSYS_DOS && (attributes & 0x10) != 0; // the MS-DOS directory attribute
}

bool inside(const QString& canonicalRoot, const QString& canonicalPath)
{
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

// Whether `folder` (existing or not) stays below the root once links among its existing part are
// followed. The missing part is created as plain folders and its names hold no "..", so it cannot leave.
bool staysInside(const QString& canonicalRoot, const QString& folder)
{
    QString existing = folder;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    return inside(canonicalRoot, QFileInfo(existing).canonicalFilePath());
}

} // namespace

bool isArchiveName(const QString& path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".rar")) || lower.endsWith(QLatin1String(".zip")) ||
           lower.endsWith(QLatin1String(".7z"));
}

void extractArchive(const QString& archivePath, const QString& targetDir)
{
    const QByteArray file = QFile::encodeName(archivePath);
    int error = 0;
    Archive za(zip_open(file.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
    const auto openError = [&] {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromLocal8Bit(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return ArchiveError(QCoreApplication::translate("Updater", "无法打开压缩文件 %1：%2").arg(archivePath, why));
    };
    // The strict check refuses two entries of one name without saying which: the archive is read once more
    // without it, only to name the entry below, and refused in any case.
    const bool sameNames = !za && error == ZIP_ER_EXISTS;
    if (sameNames) {
        int again = 0;
        za.reset(zip_open(file.constData(), ZIP_RDONLY, &again));
    }
    if (!za)
        throw openError();

    // Check every entry first, so that a refused archive writes nothing at all.
    QVector<Item> items;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw)
            throw ArchiveError(QCoreApplication::translate("Updater", "无法读取压缩文件 %1：%2")
                                   .arg(archivePath, archiveError(za.get())));
        const QString name = QString::fromUtf8(raw);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes);
        const QString why = refusal(name, opsys, attributes);
        if (!why.isEmpty())
            throw ArchiveError(QCoreApplication::translate("Updater", "压缩文件 %1 中的条目 %2 不安全（%3），已拒绝")
                                   .arg(archivePath, name, why));
        const bool isDir = isDirectoryEntry(name, opsys, attributes);
        const QString path = placeOf(name);
        if (path.isEmpty() && !isDir)
            throw ArchiveError(
                QCoreApplication::translate("Updater", "压缩文件 %1 中的条目 %2 不安全（没有文件名），已拒绝")
                    .arg(archivePath, name));
        if (path.isEmpty())
            continue; // the target folder itself
        const bool hasMode = opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0;
        const bool executable = hasMode && ((attributes >> 16) & 0111) != 0;
        items.append({index, name, path, isDir, hasMode, executable});
    }
    const auto refuse = [&](const Item& item, const QString& what) {
        return ArchiveError(QCoreApplication::translate("Updater", "压缩文件 %1 中的条目 %2 %3，已拒绝")
                                .arg(archivePath, item.name, what));
    };

    // Within the archive: one entry per place, and no entry below a file entry.
    QHash<QString, const Item*> byPath;
    for (const Item& item : items) {
        if (const Item* earlier = byPath.value(item.path))
            throw refuse(item, QCoreApplication::translate("Updater", "与条目 %1 落在同一位置").arg(earlier->name));
        byPath.insert(item.path, &item);
    }
    for (const Item& item : items) {
        for (qsizetype slash = item.path.indexOf(QLatin1Char('/')); slash >= 0;
             slash = item.path.indexOf(QLatin1Char('/'), slash + 1)) {
            const Item* above = byPath.value(item.path.left(slash));
            if (above && !above->isDir)
                throw refuse(item, QCoreApplication::translate("Updater", "位于文件条目 %1 之下").arg(above->name));
        }
    }
    if (sameNames)
        throw openError();

    if (!QDir().mkpath(targetDir))
        throw ArchiveError(QCoreApplication::translate("Updater", "无法创建文件夹 %1").arg(targetDir));
    const QString root = QFileInfo(targetDir).canonicalFilePath();
    auto folderOf = [&](const Item& item) {
        const QString path = QDir(root).filePath(item.path);
        return item.isDir ? path : QFileInfo(path).path();
    };
    // Against the target folder as it stands: folders stay inside it, and nothing in it stands in the way.
    for (const Item& item : items) {
        if (!staysInside(root, folderOf(item)))
            throw refuse(item, QCoreApplication::translate("Updater", "指向目标文件夹之外"));
        const QStringList parts = item.path.split(QLatin1Char('/'));
        QString existing = root;
        for (qsizetype i = 0; i < parts.size() - (item.isDir ? 0 : 1); ++i) {
            existing += QLatin1Char('/') + parts.at(i);
            const QFileInfo info(existing);
            if (!info.exists() && !info.isSymLink())
                break; // made as a plain folder from here on
            if (!info.isDir())
                throw refuse(
                    item,
                    QCoreApplication::translate("Updater", "需要文件夹 %1，目标文件夹中那里却是文件").arg(existing));
        }
        const QFileInfo target(QDir(root).filePath(item.path));
        if (!item.isDir && target.isDir() && !target.isSymLink())
            throw refuse(
                item,
                QCoreApplication::translate("Updater", "是文件，目标文件夹中那里却是文件夹 %1").arg(target.filePath()));
    }
    for (const Item& item : items) {
        const QString path = QDir(root).filePath(item.path);
        const QString folder = folderOf(item);
        // Checked again right before writing, in case the folder changed meanwhile.
        if (!staysInside(root, folder) || !QDir().mkpath(folder) ||
            !inside(root, QFileInfo(folder).canonicalFilePath()))
            throw ArchiveError(
                QCoreApplication::translate("Updater", "压缩文件 %1 中的条目 %2 指向目标文件夹之外，已拒绝")
                    .arg(archivePath, item.name));
        if (item.isDir)
            continue;
        if (QFileInfo(path).isSymLink() && !QFile::remove(path)) // never write through a link
            throw ArchiveError(QCoreApplication::translate("Updater", "无法替换 %1").arg(path));

        Entry entry(zip_fopen_index(za.get(), item.index, 0), &zip_fclose);
        if (!entry)
            throw ArchiveError(
                QCoreApplication::translate("Updater", "无法解压 %1：%2").arg(item.name, archiveError(za.get())));
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw ArchiveError(QCoreApplication::translate("Updater", "无法写入 %1：%2").arg(path, out.errorString()));
        // Without recorded permissions (an archive made elsewhere) a file runs when the system can run it.
        bool executable = item.executable;
        char buffer[64 * 1024];
        for (bool first = true;; first = false) {
            const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
            if (n < 0)
                throw ArchiveError(QCoreApplication::translate("Updater", "无法解压 %1：%2")
                                       .arg(item.name, QString::fromLocal8Bit(zip_file_strerror(entry.get()))));
            if (n == 0)
                break;
            if (first && !item.hasMode)
                executable = startsAsProgram(QByteArray::fromRawData(buffer, static_cast<qsizetype>(n)));
            if (out.write(buffer, n) != n)
                throw ArchiveError(
                    QCoreApplication::translate("Updater", "无法写入 %1：%2").arg(path, out.errorString()));
        }
        if (executable && item.hasMode)
            out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther);
        else if (executable)
            out.setPermissions(withRunRight(out.permissions()));
        if (!out.commit())
            throw ArchiveError(QCoreApplication::translate("Updater", "无法写入 %1：%2").arg(path, out.errorString()));
    }
}
