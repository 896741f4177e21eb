/*
 * Tests the unpacking of update archives into a target folder. A Python script builds each zip on
 * the fly, extractArchive unpacks it, and the target is then listed and read back. The fixture
 * gives every test a fresh temporary folder holding root/target, so a file written beside the
 * target or outside it shows up in a listing. The refusal tests expect ArchiveError and an
 * unchanged target listing, which holds only if the whole archive is checked before the first
 * write.
 */
#include "core/updater/archive.h"

#include "support/qtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a zip with Python's zipfile: each entry is (name, content, unix mode; 0: zipfile's default 0600;
// -1: made on Windows, with MS-DOS attributes only).
struct ZipEntry
{
    // Handed to Python as the hex of its UTF-8 bytes, so names holding quotes, backslashes or
    // Chinese reach zipfile without any quoting.
    QString name;
    QByteArray content;
    // A full st_mode in octal, file type included: 0100755 is an executable regular file, 040755 a
    // folder, 0120777 a symbolic link and 010644 a FIFO.
    int mode = 0;
};

// False when python3 fails or is missing from /usr/bin. Callers ASSERT on it, so a test stops
// instead of checking an archive that was never made.
bool makeZip(const QString& path, const QVector<ZipEntry>& entries)
{
    QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n");
    for (const ZipEntry& e : entries) {
        script += QStringLiteral("i = zipfile.ZipInfo(%1)\n")
                      .arg(QString::fromLatin1(e.name.toUtf8().toHex()).prepend(QStringLiteral("bytes.fromhex('")) +
                           QStringLiteral("').decode()"));
        // create_system 3 marks the entry as made on Unix, so the upper 16 bits of external_attr
        // are read as its mode. With mode 0 neither branch runs and zipfile's default applies.
        if (e.mode > 0) {
            script += QStringLiteral("i.create_system = 3\ni.external_attr = %1 << 16\n").arg(e.mode);
        } else if (e.mode < 0) {
            // 0x20 is the DOS archive bit; such an entry records no Unix mode, so whether it is
            // executable is left to the extractor.
            script += QStringLiteral("i.create_system = 0\ni.external_attr = 0x20\n");
        }
        script += QStringLiteral("z.writestr(i, bytes.fromhex('%1'))\n").arg(QString::fromLatin1(e.content.toHex()));
    }
    script += QStringLiteral("z.close()\n");
    // The script goes in through -c and the zip path becomes its sys.argv[1]; execute blocks until
    // Python exits.
    return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path}) == 0;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty, and no content expected here is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesBelow(const QString& dir)
{
    QStringList out;
    // System is included so links, FIFOs and broken links are listed too. Paths are relative and
    // sorted, so two listings are equal only when the same paths exist.
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

class Archives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The target is nested under root, so a test can list root and see anything written beside
        // the target.
        target = dir.filePath(QStringLiteral("root/target"));
        ASSERT_TRUE(QDir().mkpath(target));
    }
    // Archives sit in the temporary folder, beside root, so they never show in a listing of root
    // or target.
    QString zip(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
    QString target;
};

TEST_F(Archives, RecognisesArchivesByExtension)
{
    // Only the last suffix counts and case is ignored; a query after .zip or a .tar.gz is not an
    // archive.
    for (const char* yes : {"a.zip", "A.ZIP", "x/b.rar", "c.7Z"})
        EXPECT_TRUE(isArchiveName(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"a.exe", "zip", "a.zip.exe", "a.zip?x=1", "a.tar.gz"})
        EXPECT_FALSE(isArchiveName(QString::fromLatin1(no))) << no;
}

TEST_F(Archives, ExtractsANormalZipOverExistingFiles)
{
    // Mixes entry kinds: an executable with a Unix mode, a nested file at the default mode, an
    // explicit folder, a non-ASCII name, DOS-made entries, and a 0644 script that must stay
    // non-executable despite its shebang.
    ASSERT_TRUE(makeZip(zip("ok.zip"), {{"corvid", "#!/bin/sh\n", 0100755},
                                        {"plugins/x64/a.dll", "dll bytes"},
                                        {"docs/", "", 040755},
                                        {"说明.txt", "中文"},
                                        {"run.sh", "#!/bin/sh\n", -1}, // no permissions recorded
                                        {"readme.txt", "text", -1},
                                        {"plain.sh", "#!/bin/sh\n", 0100644}}));
    // The old corvid is longer than the new one, so its leftover tail would show if extraction
    // only overwrote the start of the file.
    QFile old(QDir(target).filePath(QStringLiteral("corvid")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old program, longer than the new one");
    old.close();

    extractArchive(zip("ok.zip"), target);
    // plugins and plugins/x64 are listed although the archive has no folder entries for them, so
    // parent folders are made as needed.
    EXPECT_EQ(filesBelow(target), (QStringList{"corvid", "docs", "plain.sh", "plugins", "plugins/x64",
                                               "plugins/x64/a.dll", "readme.txt", "run.sh", "说明.txt"}));
    EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("corvid"))), QByteArray("#!/bin/sh\n"));
    EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("plugins/x64/a.dll"))), QByteArray("dll bytes"));
    EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("说明.txt"))), QByteArray("中文"));
    // Where a Unix mode is recorded it decides: corvid is executable, while plain.sh and a.dll
    // (default 0600) are not. Of the DOS-made entries, run.sh comes out executable and readme.txt
    // does not.
    EXPECT_TRUE(QFileInfo(QDir(target).filePath(QStringLiteral("corvid"))).isExecutable());
    EXPECT_FALSE(QFileInfo(QDir(target).filePath(QStringLiteral("plugins/x64/a.dll"))).isExecutable());
    EXPECT_TRUE(QFileInfo(QDir(target).filePath(QStringLiteral("run.sh"))).isExecutable());
    EXPECT_FALSE(QFileInfo(QDir(target).filePath(QStringLiteral("readme.txt"))).isExecutable());
    EXPECT_FALSE(QFileInfo(QDir(target).filePath(QStringLiteral("plain.sh"))).isExecutable());
}

TEST_F(Archives, RefusesEntriesThatLeaveTheFolderAndWritesNothing)
{
    struct Case
    {
        const char* what;
        ZipEntry bad;
    } cases[] = {
        {"parent entry", {"../evil.txt", "x"}},
        {"parent deeper", {"sub/../../evil.txt", "x"}},
        {"backslash parent", {"sub\\..\\..\\evil.txt", "x"}},
        {"absolute", {"/tmp/corvid-evil.txt", "x"}},
        {"drive letter", {"C:/evil.txt", "x"}},
        {"link entry", {"link", "/etc", 0120777}},
        {"fifo entry", {"pipe", "", 010644}},
    };
    // bad.zip is rebuilt for each case. first.txt comes before the bad entry, so unpacking entry
    // by entry would already have written it, which the empty listing catches.
    for (const Case& c : cases) {
        const QString path = zip("bad.zip");
        QFile::remove(path);
        ASSERT_TRUE(makeZip(path, {{"first.txt", "fine"}, c.bad})) << c.what;
        EXPECT_THROW(extractArchive(path, target), ArchiveError) << c.what;
        EXPECT_TRUE(filesBelow(target).isEmpty()) << c.what;
        // Listing root as well catches ../evil.txt, which would land beside the target.
        EXPECT_EQ(filesBelow(dir.filePath(QStringLiteral("root"))), QStringList{"target"}) << c.what;
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/corvid-evil.txt")));
}

// Entries that collide with one another, or with what the target folder holds, are found before anything is
// written; the reason names the entry and what is wrong with it.
TEST_F(Archives, CollidingEntriesAreRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* what;
        QVector<ZipEntry> entries; // after a harmless "first.txt"
        QString blockingFile;      // made in the target beforehand
        QString blockingFolder;    // made in the target beforehand
        // Spelled as the archive spells it, backslashes and ./ included.
        QString entry;             // the refused entry's name, as the archive spells it
        QString reason;
    } cases[] = {
        {"directory entry repeated",
         {{"d/", "", 040755}, {"d/f.txt", "x"}, {"d/", "", 040755}},
         {}, {}, "d/", "与条目 d/ 落在同一位置"},
        {"directory entry repeated without its slash",
         {{"d/", "", 040755}, {"d/f.txt", "x"}, {"d", "", 040755}},
         {}, {}, "d", "与条目 d/ 落在同一位置"},
        {"file and folder of one name", {{"d", "file"}, {"d/", "", 040755}}, {}, {}, "d/", "与条目 d 落在同一位置"},
        {"entry below a file entry", {{"d", "file"}, {"d/e.txt", "x"}}, {}, {}, "d/e.txt", "位于文件条目 d 之下"},
        {"one file spelled twice", {{"a\\b.txt", "1"}, {"a/./b.txt", "2"}}, {}, {}, "a/./b.txt",
         "与条目 a\\b.txt 落在同一位置"},
        {"target holds a file where a folder goes", {{"blocked/x.txt", "x"}}, "blocked", {}, "blocked/x.txt",
         "目标文件夹中那里却是文件"},
        {"target holds a folder where a file goes", {{"taken", "x"}}, {}, "taken", "taken",
         "目标文件夹中那里却是文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh target for every case, since an earlier case's blocking file or folder would
        // otherwise remain.
        QDir(target).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target));
        if (!c.blockingFile.isEmpty()) {
            QFile f(QDir(target).filePath(c.blockingFile));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        if (!c.blockingFolder.isEmpty()) {
            ASSERT_TRUE(QDir(target).mkdir(c.blockingFolder));
        }
        // Blocking entries included; exactly this listing must remain after the refusal.
        const QStringList before = filesBelow(target);
        const QString path = zip("colliding.zip");
        QFile::remove(path);
        ASSERT_TRUE(makeZip(path, QVector<ZipEntry>{{"first.txt", "fine"}} + c.entries));
        try {
            extractArchive(path, target);
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveError& e) {
            // The name is matched with the space after it, so entry d is not satisfied by a
            // message that names d/ or d/e.txt.
            EXPECT_TRUE(e.message().contains(QStringLiteral("条目 %1 ").arg(c.entry))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.reason)) << e.message().toStdString();
        }
        EXPECT_EQ(filesBelow(target), before);
    }
}

TEST_F(Archives, NeverWritesThroughALinkInTheTarget)
{
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // sub is a symbolic link in the target that points outside it; an entry below sub/ must be
    // refused, not followed.
    ASSERT_TRUE(QFile::link(outside, QDir(target).filePath(QStringLiteral("sub"))));
    ASSERT_TRUE(makeZip(zip("through.zip"), {{"first.txt", "fine"}, {"sub/deeper/f.txt", "x"}}));
    EXPECT_THROW(extractArchive(zip("through.zip"), target), ArchiveError);
    EXPECT_TRUE(filesBelow(outside).isEmpty());
    // Only the link remains, so first.txt, which comes earlier in the archive, was not written
    // either.
    EXPECT_EQ(filesBelow(target), QStringList{"sub"}); // refused before anything was written

    // A link standing where a file goes is replaced, not followed.
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
    v.close();
    // f.txt in the target is a link to victim.txt outside it.
    ASSERT_TRUE(QFile::link(victim, QDir(target).filePath(QStringLiteral("f.txt"))));
    ASSERT_TRUE(makeZip(zip("over.zip"), {{"f.txt", "new"}}));
    extractArchive(zip("over.zip"), target);
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(QDir(target).filePath(QStringLiteral("f.txt"))).isSymLink());
    EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("f.txt"))), QByteArray("new"));
}

TEST_F(Archives, UnreadableArchivesThrow)
{
    QFile rar(zip("real.rar"));
    ASSERT_TRUE(rar.open(QIODevice::WriteOnly));
    // A name isArchiveName accepts, over bytes that are not a zip archive.
    rar.write("Rar!\x1a\x07\x00 not a zip");
    rar.close();
    try {
        extractArchive(zip("real.rar"), target);
        ADD_FAILURE() << "opened a rar";
    } catch (const ArchiveError& e) {
        // The error message names the archive's path.
        EXPECT_TRUE(e.message().contains(zip("real.rar"))) << e.message().toStdString();
    }
    // A missing archive throws the same error type instead of returning quietly.
    EXPECT_THROW(extractArchive(zip("missing.zip"), target), ArchiveError);
}

} // namespace
