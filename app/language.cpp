/*
 * Chooses the interface language for a start and installs the matching translators. fromArguments
 * scans the command line for --lang, and forStart falls back to app.ini. translationFolders lists
 * where corvid_en.qm may be found. Translations::install loads Corvid's own file only for English,
 * and Qt's file for either language. remove, which also runs on destruction, undoes it.
 */
#include "app/language.h"

#include "core/base/Paths.h"
#include "core/base/appSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace language {

std::optional<QString> fromArguments(const QStringList& arguments, QString* error)
{
    std::optional<QString> chosen;
    // Starts at 1 to skip the program name. A later --lang replaces an earlier one, and the first
    // bad one ends the scan with the error.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        QString value;
        if (a == QLatin1String("--lang")) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("--lang needs a language: en or zh");
                return std::nullopt;
            }
            value = arguments.at(++i);
        } else if (a.startsWith(QLatin1String("--lang="))) {
            // Seven is the length of "--lang=", so "--lang=en" gives "en" and a bare "--lang="
            // gives an empty value, which is rejected.
            value = a.mid(7);
        } else {
            continue;
        }
        if (value != QLatin1String(kEnglish) && value != QLatin1String(kChinese)) {
            *error = QStringLiteral("--lang takes en or zh, not \"%1\"").arg(value);
            return std::nullopt;
        }
        chosen = value;
    }
    return chosen;
}

QString forStart(const std::optional<QString>& fromArgs, const Paths& paths)
{
    // Only an exact "en" after trimming chooses English; "EN" or an empty setting gives Chinese.
    const QString chosen = fromArgs ? *fromArgs : readAppSetting(paths, appSetting::uiLanguage).trimmed();
    return chosen == QLatin1String(kEnglish) ? QString::fromLatin1(kEnglish) : QString::fromLatin1(kChinese);
}

QStringList translationFolders(const Paths& paths)
{
    QStringList folders{QDir(paths.programDir).filePath(QStringLiteral("translations"))};
    if (!paths.installDataDir.isEmpty())
        folders << QDir(paths.installDataDir).filePath(QStringLiteral("translations"));
    return folders;
}

bool Translations::install(const QString& language, const QStringList& folders)
{
    // Removing first means a second install replaces the translators instead of stacking them.
    remove();
    const bool english = language == QLatin1String(kEnglish);
    // Chinese counts as found because it has no file of its own to load.
    bool found = !english;
    if (english) {
        for (const QString& folder : folders) {
            if (m_corvid.load(QStringLiteral("corvid_en"), folder)) {
                m_corvidInstalled = QCoreApplication::installTranslator(&m_corvid);
                found = true;
                break;
            }
        }
    }
    // Qt's own dialogs and buttons (save dialog, Yes/No) in the same language as the program's texts.
    const QLocale qtLocale =
        english && found ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(QLocale::Chinese, QLocale::China);
    // A missing qtbase file only leaves Qt's translator uninstalled; install's answer does not
    // depend on it.
    if (m_qt.load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qtInstalled = QCoreApplication::installTranslator(&m_qt);
    return found;
}

void Translations::remove()
{
    if (m_corvidInstalled)
        QCoreApplication::removeTranslator(&m_corvid);
    if (m_qtInstalled)
        QCoreApplication::removeTranslator(&m_qt);
    // Resetting the flags makes a second remove, such as the destructor's, do nothing.
    m_corvidInstalled = m_qtInstalled = false;
}

} // namespace language
