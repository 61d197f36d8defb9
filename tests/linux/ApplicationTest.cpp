#include "linux/Application.h"

#include <gtest/gtest.h>

#include <csignal>

#include "TestUtil.h"

// A signal that comes as soon as the daemon runs, after its handlers are
// installed but before its application object exists (a stop right after a
// start), still reaches the application: the daemon stops instead of running
// on.
TEST(ApplicationTest, ASignalBeforeTheApplicationExistsIsDelivered) {
    ASSERT_TRUE(Application::RegisterCSignalHandlers());
    struct Case {
        int signal;
        void (Application::*emitted)();
    };
    const Case cases[] = {{SIGTERM, &Application::QtSigTerm},
                          {SIGINT, &Application::QtSigInt},
                          {SIGHUP, &Application::QtSigHup},
                          {SIGUSR2, &Application::QtSigUsr2}};
    for (const Case& c : cases) {
        ASSERT_EQ(raise(c.signal), 0);
        int argc = 1;
        char name[] = "kvx-client-daemon";
        char* argv[] = {name, nullptr};
        Application app(argc, argv);
        int count = 0;
        QObject::connect(&app, c.emitted, [&count] { ++count; });
        EXPECT_TRUE(kvx::test::eventually([&] {
            QCoreApplication::processEvents();
            return count == 1;
        })) << strsignal(c.signal);
    }
}
