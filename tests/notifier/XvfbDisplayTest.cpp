// The tests' own X server: a client still in its handshake when the last
// other client leaves is served, not dropped by a server reset (a tray host
// starting while xdotool polls for it was refused its display).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "DaemonProcess.h"
#include "TestUtil.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/XvfbDisplay.h"

namespace {

using namespace kvx::test;

// The first byte of the server's answer to a setup without authorization:
// 1 accepted, 0 refused, 2 more authentication; -1 when the connection ended.
int setupStatus(int fd) {
    // Little-endian, protocol 11.0, no authorization name or data.
    if (!sendAll(fd, std::string("l\0\13\0\0\0\0\0\0\0\0\0", 12))) return -1;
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
    // Connected, no setup sent yet.
    const int pending = connectUnix("/tmp/.X11-unix/X" + display.name().substr(1));
    ASSERT_GE(pending, 0);
    // Another client comes and goes while this one has not sent its setup.
    EXPECT_EQ(
        runToEnd({"/usr/bin/env", "DISPLAY=" + display.name(), "/usr/bin/xdotool", "getmouselocation"}).exitCode(), 0);
    EXPECT_EQ(setupStatus(pending), 1);
    close(pending);
}

}  // namespace
