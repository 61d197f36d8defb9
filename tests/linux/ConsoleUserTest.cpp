#include "linux/ConsoleUser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "SystemBus.h"
#include "TestUtil.h"

using kvx::ConsoleUserInfo;
using kvx::LoginSessionInfo;

namespace {

bool fakePasswd(uint32_t uid, std::string& name, uint32_t& gid, std::string& home) {
    switch (uid) {
        case 1000:
            name = "alice";
            gid = 100;
            home = "/home/alice";
            return true;
        case 1001:
            name = "bob";
            gid = 1001;
            home = "/home/bob";
            return true;
        case 1002:
            name = "svc";
            gid = 1002;
            home = "/var/lib/svc";
            return true;
        case 500:
        case 60000:
        case 499:
        case 60001:
            name = "edge" + std::to_string(uid);
            gid = uid;
            home = "/home/edge";
            return true;
        default:
            return false;
    }
}

LoginSessionInfo session(uint32_t uid, bool active = true, bool remote = false, std::string cls = "user") {
    LoginSessionInfo s;
    s.uid = uid;
    s.active = active;
    s.remote = remote;
    s.sessionClass = cls;
    return s;
}

}  // namespace

TEST(ConsoleUserTest, PicksTheFirstActiveLocalUserSession) {
    struct Case {
        const char* name;
        std::vector<LoginSessionInfo> sessions;
        bool found;
        uint32_t uid;
        std::string user;
    } cases[] = {
        {"plain", {session(1000)}, true, 1000, "alice"},
        {"first wins", {session(1001), session(1000)}, true, 1001, "bob"},
        {"inactive, remote and greeter skipped",
         {session(1000, false), session(1000, true, true), session(1000, true, false, "greeter"), session(1001)},
         true,
         1001,
         "bob"},
        {"system and out-of-range uids", {session(0), session(499), session(60001)}, false, 0, ""},
        {"range bounds", {session(60000)}, true, 60000, "edge60000"},
        {"lower bound", {session(500)}, true, 500, "edge500"},
        {"home outside /home", {session(1002)}, false, 0, ""},
        {"no password entry", {session(1500)}, false, 0, ""},
        {"no sessions", {}, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleUserInfo info;
        EXPECT_EQ(kvx::pickConsoleUser(c.sessions, fakePasswd, info), c.found);
        if (c.found) {
            EXPECT_EQ(info.uid, c.uid);
            EXPECT_EQ(info.name, c.user);
        }
    }
    ConsoleUserInfo alice;
    ASSERT_TRUE(kvx::pickConsoleUser({session(1000)}, fakePasswd, alice));
    EXPECT_EQ(alice.gid, 100u);
}

// logind of a private bus (python3-dbusmock's logind template).
TEST(ConsoleUserTest, AsksLogindOnTheSystemBus) {
    if (!kvx::test::haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
    // A user of the password database that may be a console user.
    struct passwd* entry = nullptr;
    uint32_t uid = 0;
    std::string userName;
    setpwent();
    while ((entry = getpwent()) != nullptr) {
        if (entry->pw_uid >= 500 && entry->pw_uid <= 60000 && std::string(entry->pw_dir).rfind("/home/", 0) == 0) {
            uid = entry->pw_uid;
            userName = entry->pw_name;
            break;
        }
    }
    endpwent();
    if (userName.empty()) GTEST_SKIP() << "no user with a home under /home";

    kvx::test::TempDir dir;
    kvx::test::PrivateSystemBus bus(dir.file("bus"));
    ASSERT_TRUE(bus.ok());
    const bool added = bus.startLogind(uid, userName);

    int argc = 1;
    char name[] = "linux_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::string user;
    uint32_t found = 0, gid = 0;
    bool ok = added && GetConsoleUser(&user, &found, &gid);
    QString serverName;
    bool named = ok && GetGuiLocalServerName(serverName, true);

    ASSERT_TRUE(added);
    ASSERT_TRUE(ok);
    EXPECT_EQ(found, uid);
    EXPECT_EQ(user, userName);
    EXPECT_TRUE(named);
    EXPECT_EQ(serverName.toStdString(), "kvx_client_local_server_" + std::to_string(uid));
}
