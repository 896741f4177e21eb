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

// One key of the settings file app/app.ini under the working folder (an installed program's: under the user's
// config folder): its section, its name and the text a missing key reads as. T is what the program takes it as:
// QString as the file has it, bool for a choice stored as "1" or "0".
template <typename T>
struct Setting
{
    const char* section;
    const char* name;
    const char* fallback;

    // The key as QSettings names it: "section/name".
    QString path() const { return QLatin1String(section) + QLatin1Char('/') + QLatin1String(name); }
};

// Every key of app/app.ini. Nobody else spells a section or a name: a new key is one more line here (and, when it
// is of a new type, one more pair of readAppSetting/writeAppSetting).
namespace appSetting {
inline constexpr Setting<QString> proxyIP{"A", "proxyIP", ""};
inline constexpr Setting<QString> proxyPort{"A", "proxyPort", ""};
// "1": use proxyIP and proxyPort; "2": use the session's proxy; anything else written by hand: change nothing.
inline constexpr Setting<QString> proxyChoice{"A", "flag", "2"};
// The e-mail button runs the fast pass instead of the browser pass.
inline constexpr Setting<bool> fastEmail{"A", "fastEmail", "0"};
// The window's e-mail passes check the domains of the addresses they store (DNS questions only, never a message);
// off until the user turns it on, so a pass asks nothing it did not ask before.
inline constexpr Setting<bool> checkEmailDomains{"Email", "checkDomains", "0"};
// The DNS server the check asks, "HOST[:PORT]"; empty: the system's resolver configuration.
inline constexpr Setting<QString> dnsServer{"Email", "dnsServer", ""};
// The record store's address when CORVID_STORE does not name one (a file path or a postgresql:// address).
inline constexpr Setting<QString> storeUrl{"Store", "Url", ""};
// The interface language: "zh" (the default) or "en". Written only when the user changes it in the settings, so
// an app.ini nobody touched stays as it was; read once at start.
inline constexpr Setting<QString> uiLanguage{"UI", "language", "zh"};
} // namespace appSetting

// The settings dialog's proxy choice: proxyIP, proxyPort, flag.
struct AppSettings
{
    QString proxyIP;
    QString proxyPort;
    QString flag = QLatin1String(appSetting::proxyChoice.fallback);
};

// The settings folder app/ beside the settings file, created when missing (one level).
void prepareSettingsFolder(const Paths& paths);
AppSettings loadAppSettings(const Paths& paths);
// Throws std::runtime_error with the file's error when it cannot be written.
void saveAppSettings(const Paths& paths, const AppSettings& settings);

// One value of the settings file: empty (false) when the settings folder does not exist, the key's fallback when
// the key or the file is missing. A choice is true only when its text is "1".
QString readAppSetting(const Paths& paths, const Setting<QString>& key);
bool readAppSetting(const Paths& paths, const Setting<bool>& key);
// Writes one value of app/app.ini (a choice as "1" or "0"); a file that cannot be written throws
// std::runtime_error, as saveAppSettings.
void writeAppSetting(const Paths& paths, const Setting<QString>& key, const QString& value);
void writeAppSetting(const Paths& paths, const Setting<bool>& key, bool value);

// A whole decimal number with an optional sign, nothing else; throws ConversionError otherwise.
int toWholeNumber(const QString& text);

// Turns the stored proxy choice into the fetch proxy of `state`: flag "1" takes the proxy of the settings,
// flag "2" the session's proxy from `readSystemProxy`. A port text that is not a whole number throws
// ConversionError after the host has been taken.
void resolveFetchProxy(AppState& state, const Paths& paths, const std::function<QString()>& readSystemProxy);

// The proxy of the user's session as its text stands, or empty text. Never fails.
QString readSystemProxy();
