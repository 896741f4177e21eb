#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>
#include <stdexcept>

class QDomElement;

// One file of an update run: what the manifest says about it and where it goes.
struct TUpdateInfo
{
    bool IsDone = false;
    QString FileName;
    QString InstallPath;
    QString Version;
    QString ModifyDate;
    QString CheckCode;
    QString UpdateMode;
    QString DownLoadUrl;
    QString FullName;     // install target
    QString TempFullName; // staging path of the download
};

// A manifest that cannot be read or trusted; the message is shown to the user after the run's error prefix.
class ManifestError : public std::runtime_error
{
public:
    explicit ManifestError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Everything a run takes from the manifest. `files` holds every File entry, in manifest order, with its
// derived paths; the caller picks the entries to update.
struct UpdateManifest
{
    QString appVersion;
    QString updateMsg;
    QStringList startUpList;
    QStringList killTaskList;
    QVector<TUpdateInfo> files;
};

// Turns a manifest's bytes into text using the encoding its declaration or byte-order mark names.
// Encodings Qt cannot decode are converted through iconv. Throws ManifestError for unknown encodings.
QString decodeXmlBytes(const QByteArray& bytes);

// Parses the manifest; the derived paths are formed against the program folder. Throws ManifestError.
UpdateManifest parseManifest(const QByteArray& bytes, const QString& programDir, const QString& stagingDir = {});

// Text of the first child element of that name, trimmed; empty when missing.
QString manifestText(const QDomElement& parent, const QString& name);
// The list rule: from the first child named `itemName` on, that child and every following sibling element.
QVector<QDomElement> manifestListItems(const QDomElement& list, const QString& itemName);

// The extension of `text`: from its last "." on, unless one of `delimiters` follows it; else empty.
QString extractFileExt(const QString& text, const QString& delimiters);
// `FullName` from the program folder and the manifest's install path and file name.
QString deriveFullName(const QString& programDir, const QString& installPath, const QString& fileName);
// `TempFullName`: the file name, with the download address's extension, in the staging folder.
QString deriveTempFullName(const QString& stagingDir, const QString& fileName, const QString& downLoadUrl);

// Ordinal code-unit comparison; a prefix sorts first.
bool ordinalLess(const QString& a, const QString& b);

// The update decision for one installed file.
bool needsUpdate(const QString& fullName, const QString& updateMode, const QString& version, const QString& modifyDate,
                 const QString& checkCode);

// MD5 of the whole file as 32 upper-case hex digits. Throws std::runtime_error when it cannot be read.
QString getFileMd5(const QString& path);
// Last write time in local time, whole seconds; 1601-01-01 00:00:00 when the file cannot be opened.
QDateTime getFileModifyTime(const QString& path);
// The manifest's ModifyDate form.
QString formatModifyDate(const QDateTime& time);

// The update settings file (Update.ini).
QString readUpdateInfoUrl(const QString& iniPath);
void writeUpdateInfoUrl(const QString& iniPath, const QString& url);
// The settings button: offers the stored address for editing and stores the trimmed answer (the stored
// value when `ask` is cancelled, i.e. answers no value).
void configureUpdateInfoUrl(const QString& iniPath,
                            const std::function<std::optional<QString>(const QString& current)>& ask);
