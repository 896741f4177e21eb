#include "core/base/version.h"
#include "core/updater/fileVersion.h"

#include "support/qtPrinters.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Windows binaries shipped by Debian packages (see scripts/setup).
const QString kLoaderExe = QStringLiteral("/usr/share/win32/win32-loader.exe");           // PE32, version resource
const QString kBootEfi = QStringLiteral("/usr/lib/systemd/boot/efi/systemd-bootx64.efi"); // PE32+, none

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileVersion, ReadsTheVersionResourceOfARealPeFile)
{
    ASSERT_TRUE(QFileInfo::exists(kLoaderExe)) << "install win32-loader (scripts/setup)";
    EXPECT_EQ(getFileVersion(kLoaderExe), QStringLiteral("2022.3.21.2258"));
}

TEST(FileVersion, NoVersionGivesZeros)
{
    ASSERT_TRUE(QFileInfo::exists(kBootEfi)) << "install systemd-boot-efi (scripts/setup)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("readme.txt"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ but nothing else of a program");
    f.close();
    struct Case
    {
        const char* what;
        QString path;
    } cases[] = {
        {"PE without a version resource", kBootEfi},
        {"ELF without our note", QStringLiteral("/bin/sleep")},
        {"not a program", text},
        {"missing file", dir.filePath(QStringLiteral("missing.exe"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getFileVersion(c.path), QStringLiteral("0.0.0.0")) << c.what;
}

TEST(FileVersion, DamagedOrLookalikeBytesGiveZeros)
{
    const QByteArray exe = readAll(kLoaderExe);
    ASSERT_FALSE(exe.isEmpty());
    // The version block's bytes inside a file that is no PE: a byte-pattern search would find them.
    const qsizetype block = exe.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
    ASSERT_GT(block, 64);
    const QByteArray lookalike = QByteArray(100, 'x') + exe.mid(block - 64, 200);
    EXPECT_EQ(fileVersionFromBytes(lookalike), QStringLiteral("0.0.0.0"));
    // Every truncation of the real file either still holds the whole resource or gives zeros; none crashes.
    for (qsizetype cut : {qsizetype(2), qsizetype(0x40), qsizetype(0x100), qsizetype(0x400), block, block + 20}) {
        const QString v = fileVersionFromBytes(exe.left(cut));
        EXPECT_EQ(v, QStringLiteral("0.0.0.0")) << "cut at " << cut;
    }
    // A PE header pointing outside the file.
    QByteArray broken = exe.left(0x400);
    broken[0x3C] = '\xFF';
    broken[0x3D] = '\xFF';
    EXPECT_EQ(fileVersionFromBytes(broken), QStringLiteral("0.0.0.0"));
}

TEST(FileVersion, OurOwnExecutableCarriesItsVersion)
{
    EXPECT_EQ(getFileVersion(QStringLiteral(CORVID_EXECUTABLE)), QStringLiteral(CORVID_VERSION));
    EXPECT_EQ(QStringLiteral(CORVID_VERSION), QStringLiteral("1.1.0.3"));
}

} // namespace

namespace {

TEST(FileVersion, ElfWithoutSectionHeadersUsesTheNoteSegment)
{
    QByteArray elf = readAll(QStringLiteral(CORVID_EXECUTABLE));
    ASSERT_GT(elf.size(), 64);
    ASSERT_EQ(elf[4], '\x02'); // 64-bit
    for (int i = 0x28; i < 0x30; ++i)
        elf[i] = 0; // e_shoff: no section table
    EXPECT_EQ(fileVersionFromBytes(elf), QStringLiteral(CORVID_VERSION));
    for (int i = 0x20; i < 0x28; ++i)
        elf[i] = 0; // e_phoff as well: nothing left to find it by
    EXPECT_EQ(fileVersionFromBytes(elf), QStringLiteral("0.0.0.0"));
}

} // namespace
