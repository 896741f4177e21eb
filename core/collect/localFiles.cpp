/*
 * Answers requests of the local scheme from the file system. An empty path, a path naming neither
 * a file nor a folder, and a file that cannot be opened all give the same 404 answer. A folder
 * gives a generated HTML page linking to its entries, and a file gives its whole contents with a
 * type guessed from its name.
 */
#include "core/collect/localFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

namespace {

LocalReply notFound()
{
    return {404, QByteArrayLiteral("text/plain"), QByteArrayLiteral("Not found")};
}

QByteArray folderListing(const QDir& dir)
{
    const QString title = dir.absolutePath().toHtmlEscaped();
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") % title %
                   QStringLiteral("</title></head><body><h1>") % title % QStringLiteral("</h1><ul>");
    // Hidden entries are listed too, folders first, and names are sorted without regard to case.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                           QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        QString name = entry.fileName();
        if (entry.isDir())
            name += QLatin1Char('/');
        // Everything but "/" is percent-encoded, so a folder's trailing slash survives in the
        // link: "a b/" becomes "a%20b/".
        const QString href = QString::fromLatin1(QUrl::toPercentEncoding(name, "/"));
        html += QStringLiteral("<li><a href=\"") % href % QStringLiteral("\">") % name.toHtmlEscaped() %
                QStringLiteral("</a></li>");
    }
    html += QStringLiteral("</ul></body></html>");
    return html.toUtf8();
}

} // namespace

LocalReply serveLocalPath(const QString& path)
{
    if (path.isEmpty())
        return notFound();
    const QFileInfo info(path);
    if (info.isDir()) {
        // Relative links in the listing resolve inside the folder only when its address ends in "/".
        return {200, QByteArrayLiteral("text/html"), folderListing(QDir(info.absoluteFilePath()))};
    }
    if (!info.isFile())
        return notFound();
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return notFound();
    // Only the file name's extension decides the type; the contents are never inspected.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    QByteArray type = mime.isValid() && !mime.isDefault() ? mime.name().toLatin1() : QByteArrayLiteral("application/octet-stream");
    // The whole file is read into memory at once.
    return {200, type, file.readAll()};
}
