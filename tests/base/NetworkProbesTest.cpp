#include "base/NetworkProbes.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "TestUtil.h"
#include "tools/MockManagementServer.h"

using kvx::test::ConnectProxy;
using kvx::test::LoopbackPort;
using kvx::test::MockManagementServer;
using kvx::test::TempDir;

namespace {

std::string contentOf(const ByteBuffer& b) {
    return std::string(b.data, b.length);
}

}  // namespace

TEST(NetworkProbesTest, ByteBufferGrowsByAQuarterOverTheNeed) {
    ByteBuffer b;
    b.init();
    EXPECT_EQ(b.capacity, 36u);
    EXPECT_EQ(b.length, 0u);
    b.append("012345678901234567890123456789", 30);
    EXPECT_EQ(b.capacity, 36u);
    b.append("abcdefghij", 10);
    EXPECT_EQ(b.capacity, 55u);
    EXPECT_EQ(contentOf(b), "012345678901234567890123456789abcdefghij");
    b.appendText("!");
    b.append("\0z", 2);
    EXPECT_EQ(b.length, 43u);
    EXPECT_EQ(std::string(b.data + 40, 3), std::string("!\0z", 3));
    b.free();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 0u);
}

TEST(NetworkProbesTest, ByteBufferFindCompareErase) {
    struct FindCase {
        const char* content;
        const char* text;
        long expected;
    } finds[] = {
        {"", "", -1},        {"", "a", -1},   {"abc", "", 0},   {"abcabc", "ca", 2},
        {"abc", "abcd", -1}, {"abc", "c", 2}, {"ab", "bc", -1},
    };
    for (const FindCase& c : finds) {
        SCOPED_TRACE(std::string(c.content) + "/" + c.text);
        ByteBuffer b;
        b.init();
        b.appendText(c.content);
        EXPECT_EQ(b.find(c.text), c.expected);
        b.free();
    }

    struct CompareCase {
        const char* content;
        const char* text;
        int sign;
    } compares[] = {
        {"abc", "abc", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"abd", "abc", 1}, {"", "", 0}, {"", "a", -1},
    };
    for (const CompareCase& c : compares) {
        SCOPED_TRACE(std::string(c.content) + "/" + c.text);
        ByteBuffer b;
        b.init();
        b.appendText(c.content);
        int r = b.compare(c.text);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        b.free();
    }

    struct EraseCase {
        size_t offset, count;
        const char* rest;
    } erases[] = {
        {0, 2, "cdef"}, {2, 2, "abef"}, {4, 100, "abcd"}, {6, 1, "abcdef"}, {9, 1, "abcdef"}, {0, 0, "abcdef"},
    };
    for (const EraseCase& c : erases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        ByteBuffer b;
        b.init();
        b.appendText("abcdef");
        b.erase(c.offset, c.count);
        EXPECT_EQ(contentOf(b), c.rest);
        b.free();
    }
}

TEST(NetworkProbesTest, SetSocketBlockingTogglesOnlyNonBlocking) {
    EXPECT_EQ(setSocketBlocking(-1, true), -1);
    TempDir dir;
    int fd = open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(setSocketBlocking(fd, false), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
    EXPECT_EQ(setSocketBlocking(fd, true), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    close(fd);
    EXPECT_EQ(setSocketBlocking(fd, true), EBADF);
}

TEST(NetworkProbesTest, ConnectWithTimeout) {
    LoopbackPort listening(true);
    int fd = 12345;
    ASSERT_EQ(connectWithTimeout("127.0.0.1", listening.text().c_str(), &fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval t = {};
        socklen_t len = sizeof(t);
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &t, &len), 0);
        EXPECT_EQ(t.tv_sec, 15);
    }
    close(fd);

    LoopbackPort refusing(false);
    fd = 12345;
    EXPECT_EQ(connectWithTimeout("127.0.0.1", refusing.text().c_str(), &fd), ECONNREFUSED);
    EXPECT_EQ(fd, -1);

    // A service name that does not exist fails in resolution, without any
    // name server involved.
    fd = 12345;
    EXPECT_EQ(connectWithTimeout("127.0.0.1", "no-such-service-kvx", &fd), EAI_SERVICE);
    EXPECT_EQ(fd, -1);
}

TEST(NetworkProbesTest, HttpProbeVerifiesTheServerAndFallsBackFromADeadProxy) {
    TempDir dir;
    mkdir(dir.file("server").c_str(), 0700);
    mkdir(dir.file("proxy").c_str(), 0700);
    MockManagementServer server(dir.file("server"));
    server.setRules({R"({"path": "/probe", "reply": {"status": 204, "body": ""}})",
                     R"({"path": "/hello", "reply": {"body": "hello", "content_type": "text/plain"}})"});
    std::string base = "https://127.0.0.1:" + std::to_string(server.port());
    LoopbackPort dead(false);
    ConnectProxy proxy(dir.file("proxy"), {"--target", std::to_string(server.port())});

    struct Case {
        const char* name;
        std::string path;
        bool withCa;
        int proxyPort;  // 0: none
        int result;
        long status;
        std::string answer;
        size_t connects;  // CONNECT lines the live proxy saw in total
    } cases[] = {
        {"direct", "/hello", true, 0, 0, 200, "hello", 0},
        {"other status", "/probe", true, 0, 0, 204, "", 0},
        {"unverified server", "/hello", false, 0, CURLE_PEER_FAILED_VERIFICATION, -1, "", 0},
        {"dead proxy, then direct", "/hello", true, dead.port(), 0, 200, "hello", 0},
        {"live proxy", "/hello", true, proxy.port(), 0, 200, "hello", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer answer;
        answer.init();
        ProbeProxy probeProxy = {};
        snprintf(probeProxy.host, sizeof(probeProxy.host), "127.0.0.1");
        snprintf(probeProxy.port, sizeof(probeProxy.port), "%d", c.proxyPort);
        long status = -1;
        EXPECT_EQ(httpProbe((base + c.path).c_str(), &answer, c.proxyPort ? &probeProxy : nullptr, &status,
                            c.withCa ? server.caFile() : std::string()),
                  c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(contentOf(answer), c.answer);
        EXPECT_EQ(proxy.connects().size(), c.connects);
        answer.free();
    }
}
