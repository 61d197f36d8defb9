#pragma once
// The daemon against the mock management server with a console user: an
// ordinary user made inside the private mount namespace, whom a logind
// stand-in (python3-dbusmock on a private system bus) makes the user of the
// active local session, and the notifier's executable (kvx_ipc_probe) that
// sends requests as that user.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DaemonTest.h"
#include "SystemBus.h"

namespace kvx::test {

#ifdef KVX_PROBE_BINARY
class ConsoleUserDaemonTest : public DaemonServerTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        m_user.reset(new TestConsoleUser(*m_paths));
        ASSERT_TRUE(m_user->ok());
        m_bus.reset(new PrivateSystemBus());
        ASSERT_TRUE(m_bus->ok());
        ASSERT_TRUE(m_bus->startLogind(m_user->uid(), m_user->name()));
    }
    void TearDown() override {
        m_daemon.reset();
        m_bus.reset();
        m_user.reset();
        DaemonServerTest::TearDown();
    }

    // `argv` run as `uid` (its own group, no others).
    static std::vector<std::string> as(uint32_t uid, const std::vector<std::string>& argv) { return asUser(uid, argv); }
    // The reply to `request` sent by the notifier's executable as the
    // console user.
    std::string send(const std::string& request) {
        return runToEnd(as(m_user->uid(), {kNotifierPath, "send", kSocketPath, request})).output;
    }
    // `count` requests `request` of the console user, each followed by
    // `padding` bytes of `fill`, one after the other; true when all went.
    bool spam(int count, const std::string& request, size_t padding = 0, const std::string& fill = "A") {
        std::vector<std::string> argv = {kNotifierPath, "spam", kSocketPath, std::to_string(count), request};
        if (padding > 0) argv.insert(argv.end(), {"--size", std::to_string(padding), "--fill", fill});
        return runToEnd(as(m_user->uid(), argv)).output == "done\n";
    }

    std::unique_ptr<TestConsoleUser> m_user;
    std::unique_ptr<PrivateSystemBus> m_bus;
};
#endif

// The bytes in use on the file system of `path`.
inline uint64_t usedBytes(const char* path) {
    struct statvfs st;
    if (statvfs(path, &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
}

}  // namespace kvx::test
