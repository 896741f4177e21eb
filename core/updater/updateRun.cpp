/*
 * Helper steps of an update run, none of which keep state: the choice of manifest address,
 * verified parsing of a fetched manifest, the selection of files, the wording and logging of
 * errors, and the taking apart or masking of FTP addresses. readSignedManifest checks the
 * signature before it parses, so parseManifest only ever sees bytes that verified against the key.
 */
#include "core/updater/updateRun.h"

#include "core/updater/manifestSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <stdexcept>

QString defaultUpdateInfoUrl()
{
    // An empty setting counts as unset and falls back to the built-in address.
    const QByteArray configured = qgetenv("CORVID_UPDATE_URL");
    if (!configured.isEmpty())
        return QString::fromUtf8(configured);
    return QStringLiteral("https://updates.corvid.example/corvid/UpdateInfo.xml");
}

UpdateManifest readSignedManifest(const QByteArray& bytes, const QString& programDir, const QByteArray& publicKey,
                                  const QString& stagingDir)
{
    // Any verification failure throws before parsing; parseManifest receives only the bytes before
    // the signature comment.
    return parseManifest(verifiedManifestBytes(bytes, publicKey), programDir, stagingDir);
}

bool isNewerVersion(const QString& currentVersion, const QString& appVersion)
{
    return ordinalLess(currentVersion, appVersion);
}

QVector<TUpdateInfo> selectUpdates(const UpdateManifest& manifest, bool force)
{
    QVector<TUpdateInfo> out;
    // Entries keep manifest order; with force set, the short-circuit never calls needsUpdate, so
    // no installed file's digest is computed.
    for (const TUpdateInfo& f : manifest.files)
        if (force || needsUpdate(f.FullName, f.UpdateMode, f.Version, f.ModifyDate, f.CheckCode))
            out.append(f);
    return out;
}

QString updateErrorHint(const QString& message)
{
    return QCoreApplication::translate("Updater", "升级过程中出现如下错误：") + message;
}

QString updateErrorQuestion(const QString& message)
{
    return QCoreApplication::translate("Updater", "升级过程中出现如下错误：\r\r") + message +
           QCoreApplication::translate("Updater", "\r\r是否继续下载？");
}

void writeErrorLog(const QString& logPath, const QString& text, const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    // The long time form without a time-zone name, which some locales' long form carries.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // In Qt formats 't' is the time zone, so "HH:mm:ss t" becomes "HH:mm:ss " and is then trimmed.
    timeFormat.remove(QLatin1Char('t'));
    const QString line = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(when.time(), timeFormat.trimmed()) + QStringLiteral(": ") + text;
    QFile f(logPath);
    // Append mode creates a missing log and never truncates an existing one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(
            QCoreApplication::translate("Updater", "无法写入 %1：%2").arg(logPath, f.errorString()).toStdString());
    const QByteArray bytes = line.toLocal8Bit() + "\r\n";
    if (f.write(bytes) != bytes.size())
        throw std::runtime_error(
            QCoreApplication::translate("Updater", "无法写入 %1：%2").arg(logPath, f.errorString()).toStdString());
}

FtpAddress parseFtpUrl(const QString& url, const std::function<std::optional<QString>()>& askPassword)
{
    FtpAddress a;
    QString rest = url;
    // Only the six characters of the scheme are stripped; an address without the scheme is parsed
    // whole.
    if (url.toLower().contains(QLatin1String("ftp://")))
        rest = url.mid(6);

    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString credentials = rest.left(at);
        rest = rest.mid(at + 1);
        const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            a.user = credentials.left(colon);
            a.password = credentials.mid(colon + 1);
        } else {
            a.user = credentials;
            // Without a callback, or when it is cancelled, the password stays empty.
            if (askPassword)
                a.password = askPassword().value_or(QString());
        }
    } else {
        a.user = QStringLiteral("anonymous");
        a.password = QString::fromLatin1(kAnonymousFtpPassword);
    }

    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (colon >= 0) {
        a.host = rest.left(colon);
        // In "host:2121/a/b/f.zip" the colon is at 4 and the slash at 9, so the port is "2121";
        // with no slash after the colon it is empty.
        a.port = slash > colon ? rest.mid(colon + 1, slash - colon - 1) : QString();
    } else {
        a.host = slash >= 0 ? rest.left(slash) : rest;
        // Without a colon the port is "21".
        a.port = QStringLiteral("21");
    }

    const qsizetype last = rest.lastIndexOf(QLatin1Char('/'));
    // lastIndexOf returns -1 when there is no slash, so the whole rest becomes the file name. For
    // "host:2121/a/b/f.zip" the result is "f.zip", with directory "/a/b"; with a single slash the
    // directory is "/".
    a.fileName = rest.mid(last + 1);
    a.directory = QLatin1Char('/') + (slash >= 0 && last > slash ? rest.mid(slash + 1, last - slash - 1) : QString());
    return a;
}

QString withoutCredentials(const QString& url)
{
    // The same split as parseFtpUrl: everything before the first "@" after the scheme is credentials.
    // An "@" further on (in a query, say) hides a little more than needed, never less.
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype start = scheme >= 0 ? scheme + 3 : 0;
    const qsizetype at = url.indexOf(QLatin1Char('@'), start);
    if (at < 0)
        return url;
    return url.left(start) + QStringLiteral("***") + url.mid(at);
}
