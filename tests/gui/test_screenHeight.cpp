/*
 * Checks that the main window takes the height set for the screen it opens on. The test reads the
 * primary screen's height, looks up the expected window height in the table, and compares it with
 * a shown TForm2, whose width must stay 982. main picks that screen before any QApplication exists
 * by pointing Qt's offscreen platform at screens/heightN.json, where N comes from
 * CORVID_TEST_SCREEN_HEIGHT.
 */
#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "core/Domain.h"
#include "gui/mainwin/mainWindow.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// Screen height → the main window's height a user of such a screen must get.
const std::map<int, int> expectedWindowHeight = {{749, 500}, {750, 580}};

TEST(ScreenHeight, TheMainWindowFitsTheScreenItOpensOn)
{
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // A height missing from the table fails here instead of passing unchecked; for example, 749
    // expects a 500-high window and 750 expects 580.
    ASSERT_EQ(expectedWindowHeight.count(screenHeight), 1u) << "screen height " << screenHeight;
    QTemporaryDir dir;
    const Paths paths{dir.path(), dir.path()};
    AppState state;
    Domain domain(state, paths);
    TForm2 form(domain);
    form.show();
    EXPECT_EQ(form.height(), expectedWindowHeight.at(screenHeight)) << "screen height " << screenHeight;
    EXPECT_EQ(form.width(), 982);
}

} // namespace

// One virtual screen of the height CTest names (CORVID_TEST_SCREEN_HEIGHT), through Qt's offscreen platform.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests needs no screen, so it runs before the platform is set and before any
    // QApplication is built.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const QByteArray height = qgetenv("CORVID_TEST_SCREEN_HEIGHT");
    if (!height.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QDir(QStringLiteral(CORVID_TEST_DATA)).filePath(
                                       QStringLiteral("screens/height%1.json").arg(QString::fromLatin1(height))).toUtf8());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
