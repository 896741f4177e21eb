/*
 * Tests serveLocalPath, which turns a filesystem path into a LocalReply holding a status, a MIME
 * type and a body. The fixture fills a fresh temporary folder with files whose extensions are
 * known, unknown and non-ASCII, plus one empty subfolder. Each test then serves a path inside that
 * folder and compares the reply field by field.
 */
#include "core/collect/localFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LocalFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        write(QStringLiteral("page.html"), "<p>hi</p>");
        write(QStringLiteral("picture.png"), "\x89PNG");
        write(QStringLiteral("data.zzunknown"), "raw");
        write(QStringLiteral("名单 1.txt"), "名单");
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    }

    // A failed ASSERT here returns only from this helper, not from SetUp. The QFile closes when it
    // leaves scope, so the bytes are on disk before any test reads them.
    void write(const QString& name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir dir;
};

TEST_F(LocalFiles, FileAnswersItsBytesAndMimeType)
{
    struct Case
    {
        QString name;
        QByteArray mime;
        QByteArray body;
    };
    // The data.zzunknown row expects the application/octet-stream fallback. The Chinese name with
    // a space shows that non-ASCII paths are opened as given.
    const Case cases[] = {
        {QStringLiteral("page.html"), "text/html", "<p>hi</p>"},
        {QStringLiteral("picture.png"), "image/png", "\x89PNG"},
        {QStringLiteral("data.zzunknown"), "application/octet-stream", "raw"},
        {QStringLiteral("名单 1.txt"), "text/plain", "名单"},
    };
    for (const Case& c : cases) {
        const LocalReply reply = serveLocalPath(dir.filePath(c.name));
        EXPECT_EQ(reply.status, 200) << c.name.toStdString();
        EXPECT_EQ(reply.mimeType, c.mime) << c.name.toStdString();
        EXPECT_EQ(reply.body, c.body) << c.name.toStdString();
    }
}

TEST_F(LocalFiles, FolderAnswersAnEscapedHtmlListing)
{
    // Serving the folder itself yields an HTML page with one link per entry. Subfolders get a
    // trailing slash in their href.
    const LocalReply reply = serveLocalPath(dir.path());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.mimeType, "text/html");
    const QString html = QString::fromUtf8(reply.body);
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"sub/\""))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"page.html\"")));
    EXPECT_TRUE(html.contains(QStringLiteral(">名单 1.txt</a>")));
    // In the href the UTF-8 bytes of the name are percent-encoded and the space becomes %20. The
    // visible link text checked just above keeps the raw name.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"%E5%90%8D%E5%8D%95%201.txt\"")));
    // Folders are listed before files.
    EXPECT_LT(html.indexOf(QStringLiteral("sub/")), html.indexOf(QStringLiteral("page.html")));
}

TEST_F(LocalFiles, MissingPathIsNotFound)
{
    // A null QString and a path below a folder that does not exist must both give the same 404
    // reply as a plain missing file.
    for (const QString& path : {dir.filePath(QStringLiteral("missing.txt")), QString(),
                                dir.filePath(QStringLiteral("sub/missing/deeper"))}) {
        const LocalReply reply = serveLocalPath(path);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "Not found");
    }
}

} // namespace
