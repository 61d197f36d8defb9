// The private system bus of the tests is taken as up only once it listens.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "SystemBus.h"
#include "TestUtil.h"

namespace {

using kvx::test::PrivateSystemBus;

// dbus-daemon makes its socket's file before it listens on it; a client that
// connects in between is refused, so the file alone does not make the bus up.
TEST(SystemBusTest, ASocketIsUpOnlyOnceItListens) {
    kvx::test::TempDir dir;
    const std::string path = dir.file("system_bus_socket");
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = kvx::test::unixAddress(path);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    EXPECT_FALSE(PrivateSystemBus::listening(path));
    ASSERT_EQ(0, listen(fd, 4));
    EXPECT_TRUE(PrivateSystemBus::listening(path));
    close(fd);
    EXPECT_FALSE(PrivateSystemBus::listening(dir.file("missing")));
}

}  // namespace
