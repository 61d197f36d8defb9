// The tests' own X server: a client still in its handshake when the last
// other client leaves is served, not dropped by a server reset (a tray host
// starting while xdotool polls for it was refused its display).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "DaemonProcess.h"
#include "TestUtil.h"
#include "notifier/XvfbDisplay.h"

namespace {

using namespace kvx::test;

// A connection to the display's abstract socket, no setup sent yet.
int connectToDisplay(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
    memcpy(address.sun_path + 1, path.data(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first byte of the server's answer to a setup without authorization:
// 1 accepted, 0 refused, 2 more authentication; -1 when the connection ended.
int setupStatus(int fd) {
    // Little-endian, protocol 11.0, no authorization name or data.
    const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return -1;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return -1;  // hang guard
    unsigned char status = 0;
    return recv(fd, &status, 1, 0) == 1 ? status : -1;
}

TEST(XvfbDisplayTest, AConnectionInItsHandshakeOutlivesTheLastClientLeaving) {
    if (!XvfbDisplay::installed() || access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "no Xvfb or xdotool";
    TempDir folder;
    XvfbDisplay display(folder.file("xvfb.out"));
    ASSERT_TRUE(display.ok()) << readFile(folder.file("xvfb.out"));
    const int pending = connectToDisplay(display.name());
    ASSERT_GE(pending, 0);
    // Another client comes and goes while this one has not sent its setup.
    EXPECT_EQ(
        runToEnd({"/usr/bin/env", "DISPLAY=" + display.name(), "/usr/bin/xdotool", "getmouselocation"}).exitCode(), 0);
    EXPECT_EQ(setupStatus(pending), 1);
    close(pending);
}

}  // namespace
