#include "core/base/appSettings.h"

#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "platform/systemProxy.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

QString settingsFolder(const Paths& paths)
{
    return QFileInfo(paths.appSettings()).absolutePath();
}

QString key(const QString& section, const QString& name)
{
    return section + QLatin1Char('/') + name;
}

void writeOrThrow(QSettings& ini, const Paths& paths)
{
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw std::runtime_error(QStringLiteral("无法写入设置文件 %1").arg(QDir::toNativeSeparators(paths.appSettings())).toStdString());
}

// From a per-protocol list ("http=h:p;https=h:p", also space-separated) the https entry, else the http entry;
// any other text as it stands.
QString pickProtocolEntry(const QString& text)
{
    if (!text.contains(QLatin1Char('=')))
        return text;
    QString http;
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
    : std::runtime_error(QStringLiteral("“%1”不是有效的整数").arg(text).toStdString())
{
}

void prepareSettingsFolder(const Paths& paths)
{
    QDir().mkdir(settingsFolder(paths)); // one level: a missing working folder is not made up
}

AppSettings loadAppSettings(const Paths& paths)
{
    QSettings ini(paths.appSettings(), QSettings::IniFormat);
    AppSettings s;
    s.proxyIP = ini.value(key(QStringLiteral("A"), QStringLiteral("proxyIP"))).toString();
    s.proxyPort = ini.value(key(QStringLiteral("A"), QStringLiteral("proxyPort"))).toString();
    s.flag = ini.value(key(QStringLiteral("A"), QStringLiteral("flag")), QStringLiteral("2")).toString();
    return s;
}

void saveAppSettings(const Paths& paths, const AppSettings& settings)
{
    QSettings ini(paths.appSettings(), QSettings::IniFormat);
    ini.setValue(key(QStringLiteral("A"), QStringLiteral("proxyIP")), settings.proxyIP);
    ini.setValue(key(QStringLiteral("A"), QStringLiteral("proxyPort")), settings.proxyPort);
    ini.setValue(key(QStringLiteral("A"), QStringLiteral("flag")), settings.flag);
    writeOrThrow(ini, paths);
}

void writeAppSetting(const Paths& paths, const QString& section, const QString& name, const QString& value)
{
    QSettings ini(paths.appSettings(), QSettings::IniFormat);
    ini.setValue(key(section, name), value);
    writeOrThrow(ini, paths);
}

QString readAppSetting(const Paths& paths, const QString& section, const QString& name, const QString& fallback)
{
    if (!QFileInfo(settingsFolder(paths)).isDir())
        return {};
    return QSettings(paths.appSettings(), QSettings::IniFormat).value(key(section, name), fallback).toString();
}

int toWholeNumber(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    bool ok = false;
    const int value = pattern.match(text).hasMatch() ? text.toInt(&ok, 10) : 0;
    if (!ok)
        throw ConversionError(text);
    return value;
}

void resolveFetchProxy(AppState& state, const Paths& paths, const std::function<QString()>& readSystemProxy)
{
    const QString flag = readAppSetting(paths, QStringLiteral("A"), QStringLiteral("flag"), QStringLiteral("2"));
    if (flag == QLatin1String("1")) {
        state.fetchProxyHost = readAppSetting(paths, QStringLiteral("A"), QStringLiteral("proxyIP"), QString()).trimmed();
        const QString port = readAppSetting(paths, QStringLiteral("A"), QStringLiteral("proxyPort"), QString()).trimmed();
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
    const int colon = authority.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
    state.fetchProxyHost = prefix + (colon >= 0 ? authority.left(colon) : authority);
    const QString port = colon >= 0 ? authority.mid(colon + 1) : QString();
    if (!port.isEmpty())
        state.fetchProxyPort = toWholeNumber(port);
}

QString readSystemProxy()
{
    return platform::readSessionProxy();
}
