// GoogleTest main for tests of Qt widgets and event-driven objects: one
// QApplication for the whole run, on the "offscreen" platform unless
// QT_QPA_PLATFORM names another (an Xvfb display, say).

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>

#include "TestUtil.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    signal(SIGPIPE, SIG_IGN);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kvx::test::ScopedRuntimeDir runtime;
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
