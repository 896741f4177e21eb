/*
 * Reads and writes keys of the INI file that Paths::appSettings names, through a new QSettings for
 * each call, and turns the stored proxy choice into the fetch proxy of AppState. A single key
 * reads as empty text while the settings folder is missing; loadAppSettings skips that check.
 * Every write syncs at once and throws std::runtime_error when QSettings reports an error.
 * resolveFetchProxy reads the flag first, then either the stored host and port or the session's
 * proxy text cut down to one host and port.
 */
#include "core/base/appSettings.h"

#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "platform/systemProxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

QString settingsFolder(const Paths& paths)
{
    return QFileInfo(paths.appSettings()).absolutePath();
}

void writeOrThrow(QSettings& ini, const Paths& paths)
{
    // sync writes the pending values now, so status reflects this write and the caller learns of a
    // failure before the call returns.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw std::runtime_error(QCoreApplication::translate("Settings", "无法写入设置文件 %1")
                                     .arg(QDir::toNativeSeparators(paths.appSettings()))
                                     .toStdString());
}

template <typename T>
QString valueIn(const QSettings& ini, const Setting<T>& key)
{
    // A missing key, or a missing file, reads as the key's fallback text.
    return ini.value(key.path(), QLatin1String(key.fallback)).toString();
}

// What a key reads as: nothing at all while the settings folder is missing (the settings were never prepared).
template <typename T>
QString readText(const Paths& paths, const Setting<T>& key)
{
    if (!QFileInfo(settingsFolder(paths)).isDir())
        return {};
    return valueIn(QSettings(paths.appSettings(), QSettings::IniFormat), key);
}

template <typename T>
void writeText(const Paths& paths, const Setting<T>& key, const QString& value)
{
    QSettings ini(paths.appSettings(), QSettings::IniFormat);
    ini.setValue(key.path(), value);
    writeOrThrow(ini, paths);
}

// From a per-protocol list ("http=h:p;https=h:p", also space-separated) the https entry, else the http entry;
// any other text as it stands.
QString pickProtocolEntry(const QString& text)
{
    if (!text.contains(QLatin1Char('=')))
        return text;
    QString http;
    // E.g. "http=a:80 https=b:443" gives "b:443" at once, "http=a:80;ftp=c:21" gives "a:80", and a
    // list with neither protocol gives empty text.
    const auto entries = text.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const int eq = entry.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString protocol = entry.left(eq).trimmed().toLower();
        if (protocol == QLatin1String("https"))
            return entry.mid(eq + 1).trimmed();
        if (protocol == QLatin1String("http"))
            http = entry.mid(eq + 1).trimmed();
    }
    return http;
}

} // namespace

ConversionError::ConversionError(const QString& text)
    : std::runtime_error(QCoreApplication::translate("Settings", "“%1”不是有效的整数").arg(text).toStdString())
{
}

void prepareSettingsFolder(const Paths& paths)
{
    // QDir::mkdir makes only the last folder and returns false when it exists already; that result
    // is not used.
    QDir().mkdir(settingsFolder(paths)); // one level: a missing working folder is not made up
}

AppSettings loadAppSettings(const Paths& paths)
{
    // No folder check here: with no folder and no file the dialog gets the fallbacks "", "" and
    // "2".
    const QSettings ini(paths.appSettings(), QSettings::IniFormat);
    return {valueIn(ini, appSetting::proxyIP), valueIn(ini, appSetting::proxyPort), valueIn(ini, appSetting::proxyChoice)};
}

void saveAppSettings(const Paths& paths, const AppSettings& settings)
{
    QSettings ini(paths.appSettings(), QSettings::IniFormat);
    ini.setValue(appSetting::proxyIP.path(), settings.proxyIP);
    ini.setValue(appSetting::proxyPort.path(), settings.proxyPort);
    ini.setValue(appSetting::proxyChoice.path(), settings.flag);
    writeOrThrow(ini, paths);
}

QString readAppSetting(const Paths& paths, const Setting<QString>& key)
{
    return readText(paths, key);
}

bool readAppSetting(const Paths& paths, const Setting<bool>& key)
{
    // Only the exact text "1" is true: "true", " 1" and the empty text of a missing folder all
    // read false.
    return readText(paths, key) == QLatin1String("1");
}

void writeAppSetting(const Paths& paths, const Setting<QString>& key, const QString& value)
{
    writeText(paths, key, value);
}

void writeAppSetting(const Paths& paths, const Setting<bool>& key, bool value)
{
    writeText(paths, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

int toWholeNumber(const QString& text)
{
    // \A and \z make the whole text match: "+7" and "-12" pass, "7 ", "1.5" and "" do not.
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    bool ok = false;
    // A text that matches but does not fit an int, e.g. "99999999999", leaves ok false and throws
    // too.
    const int value = pattern.match(text).hasMatch() ? text.toInt(&ok, 10) : 0;
    if (!ok)
        throw ConversionError(text);
    return value;
}

void resolveFetchProxy(AppState& state, const Paths& paths, const std::function<QString()>& readSystemProxy)
{
    // With no settings folder the flag reads empty, neither "1" nor "2", and the state stays as it
    // is; a missing key reads "2".
    const QString flag = readAppSetting(paths, appSetting::proxyChoice);
    if (flag == QLatin1String("1")) {
        state.fetchProxyHost = readAppSetting(paths, appSetting::proxyIP).trimmed();
        const QString port = readAppSetting(paths, appSetting::proxyPort).trimmed();
        state.fetchProxyPort = port.isEmpty() ? 0 : toWholeNumber(port);
        return;
    }
    if (flag != QLatin1String("2"))
        return;

    QString text = readSystemProxy ? readSystemProxy() : QString();
    if (text.trimmed().isEmpty()) {
        // No proxy in the session any more: stop using the one resolved earlier.
        state.fetchProxyHost.clear();
        state.fetchProxyPort = 0;
        return;
    }
    text = pickProtocolEntry(text.trimmed());
    text = text.remove(QStringLiteral("https://")).trimmed();
    text = text.remove(QStringLiteral("http://")).trimmed();

    // Other schemes (socks5://) stay on the host, where the HTTP client reads them; so do credentials.
    QString prefix;
    const int schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0) {
        prefix = text.left(schemeEnd + 3);
        text = text.mid(schemeEnd + 3);
    }
    const int slash = text.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? text.left(slash) : text;
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        prefix += authority.left(at + 1);
        authority = authority.mid(at + 1);
    }
    // A bracketed IPv6 address keeps its colons.
    const int close = authority.startsWith(QLatin1Char('[')) ? authority.indexOf(QLatin1Char(']')) : -1;
    // E.g. "[::1]:8080": close is 4, the search starts there and finds the colon at 5, so host
    // "[::1]" and port "8080".
    const int colon = authority.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
    state.fetchProxyHost = prefix + (colon >= 0 ? authority.left(colon) : authority);
    const QString port = colon >= 0 ? authority.mid(colon + 1) : QString();
    // A text with no port leaves fetchProxyPort at the value resolved before.
    if (!port.isEmpty())
        state.fetchProxyPort = toWholeNumber(port);
}

QString readSystemProxy()
{
    return platform::readSessionProxy();
}
