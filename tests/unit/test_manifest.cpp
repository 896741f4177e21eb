/*
 * Tests the updater's manifest reading and its file helpers. parseManifest turns XML bytes into an
 * UpdateManifest whose files each derive a FullName under the program folder P and a TempFullName
 * under a staging folder. deriveFullName, deriveTempFullName and ordinalLess are also tested on
 * their own. A FileFacts fixture with a temporary folder covers the MD5, modification-time,
 * needsUpdate and Update.ini address helpers that work on real files.
 */
#include "core/updater/UpdateInfo.h"
#include "platform/gbkText.h"
#include "support/testFiles.h"

#include "support/qtPrinters.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Only the three listed words are swapped for their bytes, and everything else stays UTF-8. Test
// strings must therefore use just these words plus ASCII.
QByteArray gbk(const QString& text)
{
    // Written by hand from the GBK table so that the test does not depend on the decoder under test.
    QByteArray out = text.toUtf8();
    const std::pair<const char*, const char*> table[] = {
        {"版本号", "\xB0\xE6\xB1\xBE\xBA\xC5"}, {"说明", "\xCB\xB5\xC3\xF7"}, {"工具", "\xB9\xA4\xBE\xDF"}};
    for (const auto& [utf8, bytes] : table)
        out.replace(QByteArray(utf8), QByteArray(bytes));
    return out;
}

// The program folder that every derived install path is built under.
const QString P = QStringLiteral("/opt/corvid");

TEST(Manifest, ReadsTopLevelValuesTrimmedAndListsByTheWalkingRule)
{
    // The root's name does not matter, and only its direct children are read: the nested
    // AppVersion is ignored and the first top-level one wins. Values are trimmed of tabs, spaces
    // and CR/LF. StartUpList keeps Whatever but not the leading Other, so the list is not filtered
    // by tag name. Both File and Odd produce entries under FileList.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Anything>\n"
        "  <Nested><AppVersion>9.9.9.9</AppVersion></Nested>\n"
        "  <AppVersion>\t 1.1.0.4 \r\n</AppVersion>\n"
        "  <AppVersion>7.0.0.0</AppVersion>\n"
        "  <UpdateMsg>  fixes  </UpdateMsg>\n"
        "  <StartUpList><!-- first --><Other>skipped</Other>"
        "<AppName> a.exe </AppName><Whatever>b.exe</Whatever><AppName>c.exe</AppName></StartUpList>\n"
        "  <KillTaskList/>\n"
        "  <FileList><File><FileName>x.dll</FileName></File><Odd><FileName>y.dll</FileName></Odd>"
        "</FileList>\n"
        "</Anything>\n";
    const UpdateManifest m = parseManifest(xml, P);
    EXPECT_EQ(m.appVersion, QStringLiteral("1.1.0.4"));
    EXPECT_EQ(m.updateMsg, QStringLiteral("fixes"));
    EXPECT_EQ(m.startUpList, (QStringList{"a.exe", "b.exe", "c.exe"}));
    EXPECT_TRUE(m.killTaskList.isEmpty());
    ASSERT_EQ(m.files.size(), 2);
    EXPECT_EQ(m.files[0].FileName, QStringLiteral("x.dll"));
    EXPECT_EQ(m.files[1].FileName, QStringLiteral("y.dll"));
}

TEST(Manifest, MissingPartsReadAsEmpty)
{
    // A File element with no values gives empty strings and IsDone false. Its FullName is still
    // derived from the empty install path and name, which gives P + "/".
    const UpdateManifest m = parseManifest("<r><FileList><File/></FileList></r>", P);
    EXPECT_TRUE(m.appVersion.isEmpty());
    EXPECT_TRUE(m.startUpList.isEmpty());
    ASSERT_EQ(m.files.size(), 1);
    const TUpdateInfo& f = m.files[0];
    EXPECT_FALSE(f.IsDone);
    for (const QString& v :
         {f.FileName, f.InstallPath, f.Version, f.ModifyDate, f.CheckCode, f.UpdateMode, f.DownLoadUrl})
        EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(f.FullName, P + "/");
}

TEST(Manifest, FileValuesInAnyOrderFirstMatchCounts)
{
    // The values come in any order, and only the first FileName counts. TempFullName joins
    // FileName without its extension to the URL's extension: tool + .zip.
    const QByteArray xml = "<r><FileList><File>"
                           "<CheckCode> ABC </CheckCode><InstallPath>plugins</InstallPath><Version>1.2.3.4</Version>"
                           "<ModifyDate>2024-01-02 03:04:05</ModifyDate><UpdateMode>date</UpdateMode>"
                           "<DownLoadUrl>http://h.example/u/tool.zip</DownLoadUrl><FileName>tool.exe</FileName>"
                           "<FileName>second.exe</FileName>"
                           "</File></FileList></r>";
    const TUpdateInfo f = parseManifest(xml, P).files.value(0);
    EXPECT_EQ(f.FileName, QStringLiteral("tool.exe"));
    EXPECT_EQ(f.CheckCode, QStringLiteral("ABC"));
    EXPECT_EQ(f.Version, QStringLiteral("1.2.3.4"));
    EXPECT_EQ(f.ModifyDate, QStringLiteral("2024-01-02 03:04:05"));
    EXPECT_EQ(f.UpdateMode, QStringLiteral("date"));
    EXPECT_EQ(f.FullName, P + "/plugins/tool.exe");
    EXPECT_EQ(f.TempFullName, P + "/Temp/tool.zip");
    // An installed program stages its downloads in the user's data folder; files still install in the program's.
    const TUpdateInfo staged = parseManifest(xml, P, QStringLiteral("/home/u/.local/share/Corvid/Temp")).files.value(0);
    EXPECT_EQ(staged.TempFullName, QStringLiteral("/home/u/.local/share/Corvid/Temp/tool.zip"));
    EXPECT_EQ(staged.FullName, P + "/plugins/tool.exe");
}

TEST(Manifest, GbkDeclaredManifestDecodes)
{
    const QByteArray xml = gbk("<?xml version=\"1.0\" encoding=\"GBK\"?><r><UpdateMsg>说明</UpdateMsg><FileList>"
                               "<File><FileName>工具.exe</FileName><UpdateMode>版本号</UpdateMode></File>"
                               "</FileList></r>");
    // This check proves the helper really produced GBK bytes, so the decode below is not a UTF-8
    // pass-through.
    ASSERT_FALSE(xml.contains(QByteArray("版本号"))); // really GBK bytes
    const UpdateManifest m = parseManifest(xml, P);
    EXPECT_EQ(m.updateMsg, QStringLiteral("说明"));
    EXPECT_EQ(m.files.value(0).UpdateMode, QStringLiteral("版本号"));
    EXPECT_EQ(m.files.value(0).FileName, QStringLiteral("工具.exe"));
    // The iconv path on its own, used where Qt has no GBK decoder.
    EXPECT_EQ(platform::decodeWithIconv(gbk("版本号"), "GBK", false).value_or(QString()), QStringLiteral("版本号"));
    // Both an unknown encoding name and a cut-off multibyte sequence give nullopt instead of a
    // partial string.
    EXPECT_FALSE(platform::decodeWithIconv("x", "NO-SUCH-ENCODING", false).has_value());
    EXPECT_FALSE(platform::decodeWithIconv("\xB0", "GBK", false).has_value()); // truncated sequence
}

TEST(Manifest, BadDocumentsThrowWithAMessage)
{
    // Text that is not XML, unbalanced tags and an encoding the decoder cannot find must each
    // throw ManifestError with a non-empty message.
    for (const QByteArray& bad : {QByteArray("not xml"), QByteArray("<r><a></r>"),
                                  QByteArray("<?xml version=\"1.0\" encoding=\"X-NOPE\"?><r/>")}) {
        try {
            parseManifest(bad, P);
            ADD_FAILURE() << "accepted " << bad.constData();
        } catch (const ManifestError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

TEST(Manifest, DerivedFullName)
{
    struct Case
    {
        // Backslashes become slashes, and one leading dot is dropped. So ".\\plugins" leaves
        // "/plugins", which is appended after P + "/" to give the doubled slash. Paths with a
        // drive letter are still joined under P.
        QString installPath, fileName, expected;
    } cases[] = {
        {"", "a.exe", P + "/a.exe"},
        {".", "a.exe", P + "/a.exe"},
        {".\\plugins", "a.dll", P + "//plugins/a.dll"}, // the doubled separator of the dot-backslash form
        {".plugins", "a.dll", P + "/plugins/a.dll"},
        {"plugins\\x64", "a.dll", P + "/plugins/x64/a.dll"},
        {"C:\\Windows", "a.dll", P + "/C:/Windows/a.dll"}, // never taken as absolute
        {"", "sub\\a.txt", P + "/sub/a.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deriveFullName(P, c.installPath, c.fileName), c.expected) << c.installPath.toStdString();
    // A base that already ends in a slash is not given a second one.
    EXPECT_EQ(deriveFullName(P + "/", "", "a"), P + "/a");
}

TEST(Manifest, DerivedTempFullNameTakesTheAddressExtension)
{
    const QString T = P + "/Temp/";
    struct Case
    {
        QString fileName, url, expected;
    } cases[] = {
        {"corvid.exe", "http://h.example/files/corvid.exe", T + "corvid.exe"},
        {"corvid.exe", "http://h.example/files/corvid.zip", T + "corvid.zip"},
        {"corvid", "http://h.example/files/corvid.zip", T + "corvid.zip"},                  // name without extension
        {"corvid.exe", "http://localhost/files/corvid", T + "corvid"},                      // address without one
        {"corvid.exe", "http://h.example/files/corvid", T + "corvid.example/files/corvid"}, // host dot counts
        {"a.dll", "http://h.example/get.zip?id=7&k=x", T + "a.zip?id=7&k=x"},               // query belongs to it
        {"a.dll", "http://h.example/v1.2/file", T + "a.2/file"},                            // "/" does not end it
        {"a.dll", "ftp://user:pw@h.example:21/file", T + "a"},                              // ":" ends it
        {"a.dll", "http://h.example\\file", T + "a"},                                       // "\" ends it
        {"sub\\a.dll", "http://h.example/a.7z", T + "sub/a.7z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deriveTempFullName(P + "/Temp", c.fileName, c.url), c.expected) << c.url.toStdString();
}

TEST(Manifest, OrdinalVersionComparison)
{
    // The comparison is text-ordinal, not numeric. A proper prefix sorts first, nothing sorts
    // below an empty string, and upper case sorts before lower case.
    EXPECT_FALSE(ordinalLess("1.1.0.3", "1.1.0.10")); // digit 1 sorts before 3
    EXPECT_TRUE(ordinalLess("1.1.0.3", "1.1.0.4"));
    EXPECT_FALSE(ordinalLess("1.1.0.3", "1.1.0.3"));
    EXPECT_FALSE(ordinalLess("1.1.0.3", ""));
    EXPECT_TRUE(ordinalLess("1.1.0", "1.1.0.3"));
    EXPECT_TRUE(ordinalLess("Z", "a"));
}

class FileFacts : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(FileFacts, Md5IsUpperCaseHexAndUnreadableThrows)
{
    writeFile(path("abc"), "abc");
    writeFile(path("empty"), "");
    // The digest is upper-case hex. A file that cannot be opened throws std::runtime_error rather
    // than returning an empty string.
    EXPECT_EQ(getFileMd5(path("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(getFileMd5(path("empty")), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_THROW(getFileMd5(path("missing")), std::runtime_error);
}

TEST_F(FileFacts, ModifyTimeIsLocalWholeSeconds)
{
    writeFile(path("f"), "x");
    QFile f(path("f"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The 789 ms are set on purpose, so the read-back shows that milliseconds are cut off.
    const QDateTime when(QDate(2023, 5, 6), QTime(7, 8, 9, 789), Qt::LocalTime);
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    const QDateTime got = getFileModifyTime(path("f"));
    EXPECT_EQ(got.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(formatModifyDate(got), QStringLiteral("2023-05-06 07:08:09"));
    EXPECT_EQ(got.time().msec(), 0);
    // A missing file yields a fixed 1601-01-01 00:00:00 value instead of an error.
    EXPECT_EQ(formatModifyDate(getFileModifyTime(path("missing"))), QStringLiteral("1601-01-01 00:00:00"));
}

TEST_F(FileFacts, NeedsUpdateAppliesTheRulesInOrder)
{
    writeFile(path("lib.dll"), "abc"); // MD5 900150983CD24FB0D6963F7D28E17F72, no version resource
    QFile f(path("lib.dll"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        f.setFileTime(QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9), Qt::LocalTime), QFileDevice::FileModificationTime));
    f.close();
    const QString md5 = QStringLiteral("900150983CD24FB0D6963F7D28E17F72");
    const QString ver = QStringLiteral("版本号");
    struct Case
    {
        const char* what;
        QString file, mode, version, date, code;
        bool expected;
    } cases[] = {
        {"missing file", "nothing.dll", ver, "0.0.0.0", "", md5, true},
        {"code matches, other rules ignored", "lib.dll", ver, "9.9.9.9", "2099-01-01 00:00:00", md5, false},
        {"code differs", "lib.dll", ver, "0.0.0.0", "", "00000000000000000000000000000000", true},
        {"lower-case code never matches", "lib.dll", "", "", "", md5.toLower(), true},
        {"version equal", "lib.dll", ver, "0.0.0.0", "2099-01-01 00:00:00", "", false},
        {"version differs", "lib.dll", ver, "1.0.0.0", "", "", true},
        {"empty version always selected", "lib.dll", ver, "", "", "", true},
        {"date later than the file", "lib.dll", "date", "", "2023-05-06 07:08:10", "", true},
        {"date equal", "lib.dll", "date", "", "2023-05-06 07:08:09", "", false},
        {"date earlier", "lib.dll", "", "", "2023-05-06 07:08:08", "", false},
        {"empty date never selected", "lib.dll", "", "", "", "", false},
        {"prefix date sorts first", "lib.dll", "", "", "2023-05-06", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(needsUpdate(path(c.file), c.mode, c.version, c.date, c.code), c.expected) << c.what;
}

TEST_F(FileFacts, UpdateIniKeepsTheTrimmedAddress)
{
    const QString ini = path("Update.ini");
    EXPECT_TRUE(readUpdateInfoUrl(ini).isEmpty());
    QString offered = QStringLiteral("unset");
    // The callback receives the stored address, which is empty before the file exists. The address
    // it returns is stored trimmed.
    configureUpdateInfoUrl(ini, [&](const QString& current) {
        offered = current;
        return std::optional<QString>(QStringLiteral("  http://h.example/UpdateInfo.xml \t"));
    });
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(readUpdateInfoUrl(ini), QStringLiteral("http://h.example/UpdateInfo.xml"));

    writeUpdateInfoUrl(ini, QStringLiteral(" http://other.example/x.xml "));
    // Returning nullopt leaves the stored value untouched.
    configureUpdateInfoUrl(ini, [&](const QString& current) {
        offered = current;
        return std::optional<QString>(); // cancelled
    });
    // writeUpdateInfoUrl stores the text untrimmed, and the callback sees it raw.
    // readUpdateInfoUrl trims only when reading.
    EXPECT_EQ(offered, QStringLiteral(" http://other.example/x.xml "));
    EXPECT_EQ(readUpdateInfoUrl(ini), QStringLiteral("http://other.example/x.xml"));

    QFile raw(ini);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    // The address is kept in an INI file under the Web section, with the key UpdateInfoUrl.
    EXPECT_TRUE(text.contains("[Web]")) << text.constData();
    EXPECT_TRUE(text.contains("UpdateInfoUrl=")) << text.constData();
}

} // namespace
