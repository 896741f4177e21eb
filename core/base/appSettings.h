#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

struct AppState;
struct Paths;

// A text that should be a whole decimal number and is not; its message is shown to the user as it stands.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString& text);
};

// The settings file app/app.ini under the working folder (an installed program's: under the user's config folder),
// section A: proxyIP, proxyPort, flag.
struct AppSettings
{
    QString proxyIP;
    QString proxyPort;
    QString flag = QStringLiteral("2"); // "1": use proxyIP/proxyPort; "2": use the system proxy
};

// The settings folder app/ beside the settings file, created when missing (one level).
void prepareSettingsFolder(const Paths& paths);
AppSettings loadAppSettings(const Paths& paths);
// Throws std::runtime_error with the file's error when it cannot be written.
void saveAppSettings(const Paths& paths, const AppSettings& settings);

// One value of the settings file: empty when the settings folder does not exist, the default when the
// key or the file is missing.
QString readAppSetting(const Paths& paths, const QString& section, const QString& key, const QString& fallback);
// Writes one value of app/app.ini; a file that cannot be written throws std::runtime_error, as saveAppSettings.
void writeAppSetting(const Paths& paths, const QString& section, const QString& key, const QString& value);

// A whole decimal number with an optional sign, nothing else; throws ConversionError otherwise.
int toWholeNumber(const QString& text);

// Turns the stored proxy choice into the fetch proxy of `state`: flag "1" takes the proxy of the settings,
// flag "2" the session's proxy from `readSystemProxy`. A port text that is not a whole number throws
// ConversionError after the host has been taken.
void resolveFetchProxy(AppState& state, const Paths& paths, const std::function<QString()>& readSystemProxy);

// The proxy of the user's session as its text stands, or empty text. Never fails.
QString readSystemProxy();
