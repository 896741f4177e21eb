#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

#include <optional>

struct Paths;

// The interface language of one start and the translators that speak it. Chinese is the program's own
// language: its texts are the source texts, so Chinese installs only Qt's own translation (the standard dialogs'
// buttons). English installs Corvid's translation (translations/corvid_en.qm) and Qt's English one.
namespace language {

inline constexpr char kChinese[] = "zh";
inline constexpr char kEnglish[] = "en";

// The language --lang names in the program's arguments ("--lang en", "--lang=zh"); nullopt when it is not given.
// A value other than en or zh, or --lang without one, fills `error` and gives nullopt.
std::optional<QString> fromArguments(const QStringList& arguments, QString* error);

// The language of this start: --lang when given, else app.ini's choice; Chinese for anything else. The
// environment's LANGUAGE and LANG are never asked, so a Chinese user on an English desktop keeps Chinese.
QString forStart(const std::optional<QString>& fromArgs, const Paths& paths);

// The folders that may hold corvid_<language>.qm: the program folder's translations (a build, an unpacked
// program), then the installed data folder's.
QStringList translationFolders(const Paths& paths);

class Translations
{
public:
    // Loads and installs the translators of `language` on the application; false when Corvid's own translation
    // for a language other than Chinese was not found in `folders` (the program then stays in Chinese).
    bool install(const QString& language, const QStringList& folders);
    // Removes the translators again (tests switch languages within one process).
    void remove();
    ~Translations() { remove(); }

private:
    QTranslator m_corvid;
    QTranslator m_qt;
    bool m_corvidInstalled = false;
    bool m_qtInstalled = false;
};

} // namespace language
