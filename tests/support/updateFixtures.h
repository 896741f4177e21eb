/*
 * Helpers for updater tests. testKey() resolves files in the test-data updater folder, and
 * trustTestKey() points CORVID_UPDATE_PUBKEY at the test public key. manifest() writes an
 * UpdateInfo XML document, and signedWith() signs those bytes with the matching private key
 * through signManifest.
 */
#pragma once

#include "core/updater/manifestSignature.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

// Builds update manifests for tests, signed with the TEST-ONLY key, and points the program at the matching
// public key.
namespace updateFixtures {

inline QString testKey(const char* name)
{
    return QStringLiteral(CORVID_TEST_DATA "/updater/") + QString::fromLatin1(name);
}

inline void trustTestKey()
{
    qputenv("CORVID_UPDATE_PUBKEY", QFile::encodeName(testKey("TEST-ONLY-signing-key.pub.pem")));
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that is missing or cannot be read gives an empty array, which is then passed on as
    // the key.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString md5(const QByteArray& bytes)
{
    // Answers the MD5 digest as 32 uppercase hex characters.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

struct FileEntry
{
    QString fileName;
    QString downLoadUrl;
    QString installPath;
    QString checkCode;
};

// Each file gets the same update mode and a modify date far in the future. Only the download
// address is HTML-escaped, so an address whose query holds '&' stays valid XML. The other fields
// go in as given, and empty lists give empty elements.
inline QByteArray manifest(const QString& appVersion, const std::vector<FileEntry>& files = {},
                           const QStringList& startUp = {}, const QStringList& killTasks = {})
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo>\n");
    xml += QStringLiteral("  <AppVersion>%1</AppVersion>\n  <UpdateMsg>新版本</UpdateMsg>\n").arg(appVersion);
    xml += QStringLiteral("  <StartUpList>");
    for (const QString& s : startUp)
        xml += QStringLiteral("<AppName>%1</AppName>").arg(s);
    xml += QStringLiteral("</StartUpList>\n  <KillTaskList>");
    for (const QString& k : killTasks)
        xml += QStringLiteral("<AppName>%1</AppName>").arg(k);
    xml += QStringLiteral("</KillTaskList>\n  <FileList>\n");
    for (const FileEntry& f : files)
        xml +=
            QStringLiteral("    <File><FileName>%1</FileName><DownLoadUrl>%2</DownLoadUrl><UpdateMode>日期</UpdateMode>"
                           "<ModifyDate>2099-01-01 00:00:00</ModifyDate><InstallPath>%3</InstallPath>"
                           "<CheckCode>%4</CheckCode></File>\n")
                .arg(f.fileName, f.downLoadUrl.toHtmlEscaped(), f.installPath, f.checkCode);
    xml += QStringLiteral("  </FileList>\n</UpdateInfo>\n");
    return xml.toUtf8();
}

inline QByteArray signedWith(const QByteArray& bytes, const char* key = "TEST-ONLY-signing-key.pem")
{
    return signManifest(bytes, readAll(testKey(key)));
}

} // namespace updateFixtures
