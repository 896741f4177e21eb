#include "core/collect/pageLibrary.h"
#include "core/base/Paths.h"
#include "core/base/appSettings.h"
#include "core/store/DBconn.h"

#include "support/qtPrinters.h"
#include "support/testFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList everythingIn(const QString& dir)
{
    QStringList out;
    QDir folder(dir);
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        out << name;
        for (const QString& inner : everythingIn(folder.filePath(name)))
            out << name + QLatin1Char('/') + inner;
    }
    return out;
}

// The user's folders moved into a temporary home, under the program's own name, for one test.
class UserFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_savedName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("Corvid"));
        for (const char* name : kVariables) {
            m_saved.append(qgetenv(name));
            qputenv(name, m_home.filePath(QString::fromLatin1(name)).toUtf8());
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < int(std::size(kVariables)); ++i)
            qputenv(kVariables[i], m_saved.at(i));
        QCoreApplication::setApplicationName(m_savedName);
    }
    QString home(const char* variable, const QString& rest) const
    {
        return m_home.filePath(QString::fromLatin1(variable) + QLatin1Char('/') + rest);
    }

    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    QTemporaryDir m_home;
    QList<QByteArray> m_saved;
    QString m_savedName;
};

// A program started from its build folder keeps every file where it always was, and touches no user folder.
TEST_F(UserFolders, WritableProgramFolderKeepsTheFilesBesideProgramAndWorkingFolder)
{
    QTemporaryDir program, working;
    const Paths paths = Paths::forProgram(program.path(), working.path());
    EXPECT_FALSE(paths.installed);
    EXPECT_EQ(paths.database(), program.filePath(QStringLiteral("dwz.db")));
    EXPECT_EQ(paths.errorLog(), program.filePath(QStringLiteral("Error.Log")));
    EXPECT_EQ(paths.appSettings(), working.filePath(QStringLiteral("app/app.ini")));
    EXPECT_EQ(paths.browserCache(), working.filePath(QStringLiteral("cache")));
    EXPECT_EQ(everythingIn(m_home.path()), QStringList());
    EXPECT_EQ(everythingIn(program.path()), QStringList()) << "the write test leaves nothing behind";
}

// An installed program (its folder cannot be written, not even by root: /proc/self refuses everybody) started
// from the menu, whose working folder is the home folder: store, update files, settings and browser cache all go
// to the user's data, config and cache folders, and nothing to the working folder.
TEST_F(UserFolders, ReadOnlyProgramFolderMovesEveryWrittenFileToTheUsersFolders)
{
    QTemporaryDir working;
    const Paths paths = Paths::forProgram(QStringLiteral("/proc/self"), working.path());
    EXPECT_TRUE(paths.installed);
    const QString data = home("XDG_DATA_HOME", QStringLiteral("Corvid"));
    for (const auto& [file, name] : {std::pair{paths.database(), "dwz.db"},
                                     {paths.updateSettings(), "Update.ini"},
                                     {paths.errorLog(), "Error.Log"},
                                     {paths.stagingDir(), "Temp"}})
        EXPECT_EQ(file, data + QLatin1Char('/') + QLatin1String(name));
    EXPECT_EQ(paths.appSettings(), home("XDG_CONFIG_HOME", QStringLiteral("Corvid/app/app.ini")));
    EXPECT_EQ(paths.browserCache(), home("XDG_CACHE_HOME", QStringLiteral("Corvid")));

    // The settings dialog's folder and file, and the store, are made there.
    prepareSettingsFolder(paths);
    saveAppSettings(paths, {QStringLiteral("10.0.0.1"), QStringLiteral("8080"), QStringLiteral("1")});
    EXPECT_EQ(loadAppSettings(paths).proxyIP, QStringLiteral("10.0.0.1"));
    DBconn store(paths);
    store.initDB();
    store.close();
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/dwz.db")));
    EXPECT_TRUE(QFileInfo(paths.browserCache()).isDir());
    EXPECT_EQ(everythingIn(working.path()), QStringList());
}

// The page library: the working folder's libs/jqlite, else its jqlite, else the one installed with the program
// (the installed layout's data folder, seen from its program folder), whether or not that folder can be written.
TEST(PageLibrary, WorkingFolderFirstThenTheInstalledDataFolder)
{
    struct Case
    {
        const char* what;
        QStringList present; // of "libs/jqlite", "jqlite" (working folder), "installed"
        const char* expected;
    };
    const Case cases[] = {
        {"all three", {"libs/jqlite", "jqlite", "installed"}, "libs/jqlite"},
        {"working folder's fallback name", {"jqlite", "installed"}, "jqlite"},
        {"installed only", {"installed"}, "installed"},
        {"none", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir prefix, working;
        const QString programDir = prefix.filePath(QStringLiteral(CORVID_TEST_PROGRAM_INSTALL_DIR));
        ASSERT_TRUE(QDir().mkpath(programDir));
        const QString installed = prefix.filePath(QStringLiteral(CORVID_TEST_DATA_INSTALL_DIR "/libs/jqlite"));
        for (const QString& which : c.present) {
            const QString path = which == QLatin1String("installed") ? installed : working.filePath(which);
            writeFile(path, which.toUtf8() + "\n;");
        }
        const Paths paths = Paths::forProgram(programDir, working.path());
        if (!c.expected) {
            EXPECT_EQ(paths.pageLibrary(), working.filePath(QStringLiteral("libs/jqlite"))) << "named as missing";
            EXPECT_THROW(readPageScript(paths.pageLibrary()), IoError);
            continue;
        }
        const QString expected = QString::fromLatin1(c.expected);
        EXPECT_EQ(paths.pageLibrary(), expected == QLatin1String("installed") ? installed : working.filePath(expected));
        EXPECT_EQ(readPageScript(paths.pageLibrary()), expected + QLatin1Char(';'));
    }
}

} // namespace
