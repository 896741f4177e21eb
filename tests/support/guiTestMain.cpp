#include "collect/Startup.h"
#include "mainwin/Boxes.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    prepareBrowserEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // A box that a test did not answer must never wait for a click.
    Boxes::setNonInteractive(true);
    return RUN_ALL_TESTS();
}
