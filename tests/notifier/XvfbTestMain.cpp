// GoogleTest main for tests of the notifier on a real X display: an Xvfb of
// the run's own, the QApplication on the "xcb" platform there. Without Xvfb
// the application is offscreen and KVX_TEST_X_DISPLAY stays unset, so the
// tests skip.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <memory>
#include <string>

#include "TestUtil.h"
#include "notifier/XvfbDisplay.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    signal(SIGPIPE, SIG_IGN);
    const std::string output = "/tmp/kvx-x11-tests-" + std::to_string(getpid()) + ".out";
    std::unique_ptr<kvx::test::XvfbDisplay> display;
    if (kvx::test::XvfbDisplay::installed()) display = std::make_unique<kvx::test::XvfbDisplay>(output);
    if (display && display->ok()) {
        setenv("DISPLAY", display->name().c_str(), 1);
        setenv("KVX_TEST_X_DISPLAY", display->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        unsetenv("KVX_TEST_X_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result;
    {
        kvx::test::ScopedRuntimeDir runtime;
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    display.reset();
    unlink(output.c_str());
    return result;
}
