#pragma once

#include "core/updater/UpdateInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// The manifest address of the update check: CORVID_UPDATE_URL when set, else the vendor's.
QString defaultUpdateInfoUrl();

// Reads a fetched manifest after checking its signature with `publicKey`. Throws ManifestError.
UpdateManifest readSignedManifest(const QByteArray& bytes, const QString& programDir, const QByteArray& publicKey,
                                  const QString& stagingDir = {});
// A manifest is a few kilobytes; a reply larger than this is no manifest, and its fetch fails.
constexpr qint64 kMaxManifestBytes = qint64(1) << 20;

// The background check's decision: a new version is announced when the running version sorts before
// the manifest's AppVersion.
bool isNewerVersion(const QString& currentVersion, const QString& appVersion);

// The manifest stage's choice: every File entry when forced, else those needsUpdate selects, in order.
// Throws std::runtime_error when an installed file's digest cannot be computed.
QVector<TUpdateInfo> selectUpdates(const UpdateManifest& manifest, bool force);

// The status line and the question after a failed stage. The question separates its parts with two
// carriage returns each.
QString updateErrorHint(const QString& message);
QString updateErrorQuestion(const QString& message);

// Appends "date time: text" (the user's short date and long time, CR LF) to Error.Log, creating it when
// missing. Throws std::runtime_error when it cannot be written.
void writeErrorLog(const QString& logPath, const QString& text, const QDateTime& when = QDateTime::currentDateTime());

// An FTP address taken apart.
struct FtpAddress
{
    QString user;
    QString password;
    QString host;
    QString port; // text; empty when the address puts a ":" only after the first "/"
    QString directory;
    QString fileName;
};
// The password of anonymous logins.
inline constexpr char kAnonymousFtpPassword[] = "corvid@corvid.example";
// Takes an FTP address apart; `askPassword` is asked when the address names a user without a password
// (no value: cancelled, the empty password).
FtpAddress parseFtpUrl(const QString& url, const std::function<std::optional<QString>()>& askPassword);

// The address with any user and password replaced by "***", for logs, status lines and boxes.
QString withoutCredentials(const QString& url);
