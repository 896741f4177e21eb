/*
 * Turns the update server's XML manifest into an UpdateManifest and decides, file by file, whether
 * a local copy must be replaced. parseManifest decodes the bytes, parses them as DOM, reads the
 * top-level texts and lists, and derives an install path and a staging path for each File entry.
 * needsUpdate then tests a local file against an entry's check code, version or date. The
 * manifest's address is kept under Web/UpdateInfoUrl in an ini file.
 */
#include "core/updater/UpdateInfo.h"

#include "core/base/MyFunction.h"
#include "platform/gbkText.h"

#include "core/updater/fileVersion.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace {

// The encoding named in an XML declaration, or empty when there is none.
QByteArray declaredEncoding(const QByteArray& bytes)
{
    // Only a declaration at the very first byte counts, and the search stops at its closing "?>".
    if (!bytes.startsWith("<?xml"))
        return {};
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0)
        return {};
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const auto m = re.match(QString::fromLatin1(bytes.left(end)));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

QString utf8Text(const QByteArray& bytes)
{
    QStringDecoder dec(QStringConverter::Utf8);
    return dec.decode(bytes);
}

QString withoutSeparatorsToNative(QString path)
{
    // Manifest paths are written with backslashes; both slashes are folder separators here.
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString withTrailingSeparator(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// Replaces the extension of `name` (folder separators end the search) with `ext`.
QString changeFileExt(const QString& name, const QString& ext)
{
    const QString old = extractFileExt(name, QStringLiteral("\\/:"));
    return name.left(name.size() - old.size()) + ext;
}

} // namespace

QString decodeXmlBytes(const QByteArray& bytes)
{
    // A byte order mark, or the zero bytes that UTF-16 and UTF-32 put around a leading '<',
    // decides the encoding before any declaration is read.
    if (const auto bom = QStringConverter::encodingForData(bytes, u'<')) {
        QStringDecoder dec(*bom);
        return dec.decode(bytes);
    }
    const QByteArray encoding = declaredEncoding(bytes);
    if (encoding.isEmpty())
        return utf8Text(bytes);
    QStringDecoder dec(encoding.constData());
    // A declared encoding that Qt cannot decode, or that decodes with errors, is handed to iconv.
    // If that also fails, the manifest is rejected with the encoding's name.
    if (dec.isValid()) {
        QString text = dec.decode(bytes);
        if (!dec.hasError())
            return text;
    }
    if (auto text = platform::decodeWithIconv(bytes, encoding, false))
        return *text;
    throw ManifestError(QCoreApplication::translate("Updater", "无法识别的文件编码：") + QString::fromLatin1(encoding));
}

QString manifestText(const QDomElement& parent, const QString& name)
{
    return MyFunction::trimControls(parent.firstChildElement(name).text());
}

QVector<QDomElement> manifestListItems(const QDomElement& list, const QString& itemName)
{
    QVector<QDomElement> items;
    // The walk starts at the first element named itemName but then takes every later sibling
    // element, whatever its name.
    for (QDomElement e = list.firstChildElement(itemName); !e.isNull(); e = e.nextSiblingElement())
        items.append(e);
    return items;
}

QString extractFileExt(const QString& text, const QString& delimiters)
{
    // The first "." from the end starts the extension and is returned with it, while a delimiter
    // met first means there is none. "Setup.exe" gives ".exe"; "v1.2/readme" with "/" among the
    // delimiters gives empty.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.'))
            return text.mid(i);
        if (delimiters.contains(c))
            break;
    }
    return {};
}

QString deriveFullName(const QString& programDir, const QString& installPath, const QString& fileName)
{
    const QString p = withTrailingSeparator(programDir);
    const QString name = withoutSeparatorsToNative(fileName);
    // An empty or "." install path puts the file straight into the program folder, so "bin\x.dll"
    // becomes <programDir>/bin/x.dll.
    if (installPath.isEmpty() || installPath == QLatin1String("."))
        return p + name;
    const QString path = withoutSeparatorsToNative(installPath);
    // A leading "." is dropped and the rest is appended. Any other install path is also appended
    // under the program folder.
    if (path.startsWith(QLatin1Char('.')))
        return p + path.mid(1) + QLatin1Char('/') + name;
    return p + path + QLatin1Char('/') + name;
}

QString deriveTempFullName(const QString& stagingDir, const QString& fileName, const QString& downLoadUrl)
{
    // In an address a "/" does not end the extension search, so a query after the last "." stays with it.
    const QString urlExt = extractFileExt(downLoadUrl, QStringLiteral("\\:"));
    return withTrailingSeparator(stagingDir) + changeFileExt(withoutSeparatorsToNative(fileName), urlExt);
}

UpdateManifest parseManifest(const QByteArray& bytes, const QString& programDir, const QString& stagingFolder)
{
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    // Missing elements are not errors: their texts come out empty and their lists hold no items.
    if (!doc.setContent(decodeXmlBytes(bytes), &error, &line, &column))
        throw ManifestError(QCoreApplication::translate("Updater", "更新信息文件格式错误（第%1行第%2列）：%3")
                                .arg(line)
                                .arg(column)
                                .arg(error));

    const QDomElement root = doc.documentElement();
    UpdateManifest m;
    m.appVersion = manifestText(root, QStringLiteral("AppVersion"));
    m.updateMsg = manifestText(root, QStringLiteral("UpdateMsg"));
    const QString appName = QStringLiteral("AppName");
    for (const QDomElement& e : manifestListItems(root.firstChildElement(QStringLiteral("StartUpList")), appName))
        m.startUpList.append(MyFunction::trimControls(e.text()));
    for (const QDomElement& e : manifestListItems(root.firstChildElement(QStringLiteral("KillTaskList")), appName))
        m.killTaskList.append(MyFunction::trimControls(e.text()));

    // Downloads are staged in the program folder's Temp/ unless the caller names another folder (the user's data
    // folder when the program folder cannot be written).
    const QString stagingDir = stagingFolder.isEmpty() ? withTrailingSeparator(programDir) + QStringLiteral("Temp/")
                                                       : withTrailingSeparator(stagingFolder);
    for (const QDomElement& e :
         manifestListItems(root.firstChildElement(QStringLiteral("FileList")), QStringLiteral("File"))) {
        TUpdateInfo info;
        info.FileName = manifestText(e, QStringLiteral("FileName"));
        info.DownLoadUrl = manifestText(e, QStringLiteral("DownLoadUrl"));
        info.UpdateMode = manifestText(e, QStringLiteral("UpdateMode"));
        info.Version = manifestText(e, QStringLiteral("Version"));
        info.ModifyDate = manifestText(e, QStringLiteral("ModifyDate"));
        info.InstallPath = manifestText(e, QStringLiteral("InstallPath"));
        info.CheckCode = manifestText(e, QStringLiteral("CheckCode"));
        info.FullName = deriveFullName(programDir, info.InstallPath, info.FileName);
        info.TempFullName = deriveTempFullName(stagingDir, info.FileName, info.DownLoadUrl);
        m.files.append(info);
    }
    return m;
}

bool ordinalLess(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

bool needsUpdate(const QString& fullName, const QString& updateMode, const QString& version, const QString& modifyDate,
                 const QString& checkCode)
{
    // The first check that applies decides. A missing file always needs the update, and a check
    // code, when given, overrides the mode.
    if (!QFileInfo::exists(fullName))
        return true;
    // getFileMd5 returns upper-case hex and the comparison is exact, so only an upper-case check
    // code can match.
    if (!checkCode.isEmpty())
        return getFileMd5(fullName) != checkCode;
    // 版本号 (version number) mode updates on any difference in the version text, newer or older.
    if (updateMode == QStringLiteral("版本号"))
        return getFileVersion(fullName) != version;
    // Fixed-width fields make text order follow time order, so an update is needed only when the
    // local file is older than the manifest's date.
    return ordinalLess(formatModifyDate(getFileModifyTime(fullName)), modifyDate);
}

QString getFileMd5(const QString& path)
{
    QFile f(path);
    // Open and read failures are thrown as std::runtime_error and pass through needsUpdate to its
    // caller.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QCoreApplication::translate("Updater", "无法打开文件 %1：%2").arg(path, f.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f))
        throw std::runtime_error(
            QCoreApplication::translate("Updater", "无法读取文件 %1：%2").arg(path, f.errorString()).toStdString());
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

QDateTime getFileModifyTime(const QString& path)
{
    QFile f(path);
    // An unopenable file reports a fixed early time, so the date check treats it as older than any
    // later manifest date.
    if (!f.open(QIODevice::ReadOnly))
        return QDateTime(QDate(1601, 1, 1), QTime(0, 0, 0), Qt::LocalTime);
    QDateTime t = f.fileTime(QFileDevice::FileModificationTime).toLocalTime();
    // Milliseconds are dropped, leaving the whole seconds that formatModifyDate writes.
    return t.addMSecs(-t.time().msec());
}

QString formatModifyDate(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString readUpdateInfoUrl(const QString& iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    // An absent key gives an empty text.
    return ini.value(QStringLiteral("Web/UpdateInfoUrl"), QString()).toString();
}

void writeUpdateInfoUrl(const QString& iniPath, const QString& url)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("Web/UpdateInfoUrl"), url);
    ini.sync();
}

void configureUpdateInfoUrl(const QString& iniPath,
                            const std::function<std::optional<QString>(const QString& current)>& ask)
{
    const QString current = readUpdateInfoUrl(iniPath);
    // No answer keeps the current address. The result is trimmed and written back either way, so
    // the file is rewritten even when nothing changed.
    const std::optional<QString> answer = ask(current);
    writeUpdateInfoUrl(iniPath, MyFunction::trimControls(answer.value_or(current)));
}
