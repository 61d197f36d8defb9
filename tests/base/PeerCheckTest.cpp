#include "base/PeerCheck.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"

namespace {

std::string selfExe() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The peer of a socket pair is this process.
TEST(PeerCheckTest, IdentifiesThisProcess) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const kvx::PeerIdentity peer = kvx::identifyPeer(pair[0]);
    EXPECT_TRUE(peer.complete);
    EXPECT_EQ(peer.credentials.pid, getpid());
    EXPECT_EQ(peer.credentials.uid, getuid());
    EXPECT_EQ(peer.exe, selfExe());
    uint64_t start = 0;
    ASSERT_TRUE(kvx::readProcessStartTime(getpid(), start));
    EXPECT_EQ(peer.startTime, start);
    EXPECT_GT(start, 0u);
    EXPECT_TRUE(kvx::sameIdentity(peer, kvx::identifyPeer(pair[1])));
    close(pair[0]);
    close(pair[1]);
}

// The start time is found behind a command name of blanks and parentheses,
// which the process chooses itself.
TEST(PeerCheckTest, StartTimeBehindAnyCommandName) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        char c = 0;
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
        prctl(PR_SET_NAME, "x) 1 2 (3 4 5)", 0, 0, 0);
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    uint64_t plain = 0, odd = 0;
    EXPECT_TRUE(kvx::readProcessStartTime(child, plain));
    ASSERT_EQ(write(go[1], &c, 1), 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_TRUE(kvx::readProcessStartTime(child, odd));
    EXPECT_EQ(odd, plain);
    uint64_t mine = 0;
    ASSERT_TRUE(kvx::readProcessStartTime(getpid(), mine));
    EXPECT_GE(plain, mine);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    waitpid(child, nullptr, 0);
    uint64_t gone = 7;
    EXPECT_FALSE(kvx::readProcessStartTime(child, gone));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A peer that is gone by the time it is looked at is not identified.
TEST(PeerCheckTest, PeerThatExitedIsNotComplete) {
    kvx::test::TempDir dir;
    const std::string path = dir.file("s.socket");
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(server, 1), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const int fd = accept(server, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    const kvx::PeerIdentity peer = kvx::identifyPeer(fd);
    EXPECT_TRUE(peer.credentialsRead);
    EXPECT_EQ(peer.credentials.pid, child);
    EXPECT_FALSE(peer.complete);
    EXPECT_FALSE(kvx::sameIdentity(peer, peer));
    close(fd);
    close(server);
}

// One logged refusal per uid and window; the next logged one of that uid
// carries the count of those left out.
TEST(PeerCheckTest, RefusalThrottleLogsOncePerUidAndWindow) {
    kvx::RefusalThrottle throttle(60000);
    struct Step {
        uid_t uid;
        int64_t at;
        bool logged;
        uint64_t notLogged;  // when logged
    } steps[] = {
        {1000, 0, true, 0},      {1000, 10, false, 0},    {1000, 59999, false, 0}, {65534, 20, true, 0},
        {65534, 30, false, 0},   {1000, 60000, true, 2},  {1000, 60001, false, 0}, {65534, 70000, true, 1},
        {1000, 500000, true, 1}, {1000, 560000, true, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.uid) + " at " + std::to_string(s.at));
        uint64_t notLogged = 99;
        EXPECT_EQ(throttle.shouldLog(s.uid, s.at, notLogged), s.logged);
        if (s.logged) {
            EXPECT_EQ(notLogged, s.notLogged);
        }
    }
}

}  // namespace
