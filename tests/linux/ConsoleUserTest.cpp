#include "linux/ConsoleUser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <fstream>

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

bool fakeUid(const std::string& name, uint32_t& uid) {
    if (name == "alice") uid = 1000;
    else if (name == "bob") uid = 1001;
    else return false;
    return true;
}

LoginSessionInfo session(uint32_t uid, bool active = true, bool remote = false, std::string cls = "user") {
    LoginSessionInfo s;
    s.uid = uid;
    s.active = active;
    s.remote = remote;
    s.sessionClass = cls;
    return s;
}

LoginSessionInfo unreadableUser() {
    LoginSessionInfo s = session(0);
    s.userRead = false;
    return s;
}

// Login records with one record per (type, user).
void writeUtmp(const std::string& path, const std::vector<std::pair<short, std::string>>& records) {
    std::string bytes;
    for (const auto& r : records) {
        struct utmp entry;
        memset(&entry, 0, sizeof(entry));
        entry.ut_type = r.first;
        strncpy(entry.ut_user, r.second.c_str(), sizeof(entry.ut_user));
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof(entry));
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(ConsoleUserTest, PicksTheConsoleUserAmongTheSessions) {
    kvx::test::TempDir dir;
    const std::string alice = dir.file("alice.utmp"), stranger = dir.file("stranger.utmp");
    writeUtmp(alice, {{LOGIN_PROCESS, "bob"}, {USER_PROCESS, "alice"}, {USER_PROCESS, "bob"}});
    writeUtmp(stranger, {{USER_PROCESS, "nobody-here"}});
    const std::string none = dir.file("missing.utmp");
    struct Case {
        const char* name;
        std::vector<LoginSessionInfo> sessions;
        std::string utmp;
        bool found;
        uint32_t uid;
        std::string user;  // empty: no password entry
    } cases[] = {
        {"plain", {session(1000)}, none, true, 1000, "alice"},
        {"first wins", {session(1001), session(1000)}, none, true, 1001, "bob"},
        {"inactive, remote and greeter skipped",
         {session(1000, false), session(1000, true, true), session(1000, true, false, "greeter"), session(1001)},
         none, true, 1001, "bob"},
        {"range bounds", {session(60000)}, none, true, 60000, "edge60000"},
        {"lower bound", {session(500)}, none, true, 500, "edge500"},
        {"seen but out of range: the last one read", {session(499), session(60001)}, none, true, 60001, "edge60001"},
        {"seen with a home outside /home", {session(1002)}, none, true, 1002, "svc"},
        {"accepted after a seen one", {session(1002), session(1000)}, none, true, 1000, "alice"},
        {"seen without a password entry", {session(1500)}, none, true, 1500, ""},
        {"remote before local", {session(1000, true, true), session(1002)}, none, true, 1002, "svc"},
        {"a remote session alone is never the console user", {session(1000, true, true)}, none, false, 0, ""},
        {"a greeter alone does not count", {session(1000, true, false, "greeter")}, none, false, 0, ""},
        {"low logind uid takes the first logged-in record", {session(42)}, alice, true, 1000, "alice"},
        {"unreadable user takes the login records", {unreadableUser()}, alice, true, 1000, "alice"},
        {"record of an unknown user is uid 0, accepted as it is", {session(42)}, stranger, true, 0, ""},
        {"no login records: the session is skipped", {session(42), session(1001)}, none, true, 1001, "bob"},
        {"no login records and nothing else", {session(7)}, none, false, 0, ""},
        {"no sessions", {}, none, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleUserInfo info;
        EXPECT_EQ(kvx::pickConsoleUser(c.sessions, kvx::UserDatabase(fakePasswd, fakeUid, c.utmp), info), c.found);
        if (!c.found) continue;
        EXPECT_EQ(info.uid, c.uid);
        EXPECT_EQ(info.named, !c.user.empty());
        if (info.named) {
            EXPECT_EQ(info.name, c.user);
        }
    }
    ConsoleUserInfo first;
    ASSERT_TRUE(kvx::pickConsoleUser({session(1000)}, kvx::UserDatabase(fakePasswd, fakeUid, none), first));
    EXPECT_EQ(first.gid, 100u);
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
