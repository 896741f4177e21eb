#include "app/Corvid.h"
#include "gui/widgets/Boxes.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The program's start-up update check must never leave the machine; tests that want it set their own.
    if (qEnvironmentVariableIsEmpty("CORVID_UPDATE_URL"))
        qputenv("CORVID_UPDATE_URL", "http://127.0.0.1:1/UpdateInfo.xml");
    // The engine under Xvfb: no GPU, and none of Chromium's own calls home.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking --disable-component-update");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // A box that a test did not answer must never wait for a click.
    Boxes::setNonInteractive(true);
    return RUN_ALL_TESTS();
}
