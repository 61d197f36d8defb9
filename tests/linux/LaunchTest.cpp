// The tests' helpers that start programs (the private bus and its services,
// dbus-send, the tools) allocate nothing between fork and exec: another
// thread of the test (Qt's D-Bus thread, say) may hold an allocator lock at
// the fork, and the child would wait for it for ever.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "SystemBus.h"
#include "TestUtil.h"

// The sanitizers' runtime calls these on every allocation and release;
// absent from a build without a sanitizer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*)) __attribute__((weak));

namespace {

using kvx::test::BackgroundProcess;

constexpr int kAllocatedInChild = 99;

// The process whose children may not allocate; 0 for none.
std::atomic<pid_t> g_parent{0};

void endChildThatAllocates() {
    const pid_t parent = g_parent.load(std::memory_order_relaxed);
    if (parent != 0 && static_cast<pid_t>(syscall(SYS_getpid)) != parent) _exit(kAllocatedInChild);
}
void onMalloc(const volatile void*, size_t) {
    endChildThatAllocates();
}
void onFree(const volatile void*) {
    endChildThatAllocates();
}

// While it lives, a child of this process that allocates or frees before it
// runs its program ends at once with kAllocatedInChild.
class ChildAllocationsEnd {
public:
    ChildAllocationsEnd() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        if (installed) g_parent = getpid();
    }
    ~ChildAllocationsEnd() { g_parent = 0; }
    bool ok() const { return g_parent != 0; }
};

// The exit code of `status` (a wait status), -1 when it did not exit.
int exitCode(int status) {
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LaunchTest, TheChildRunsItsProgramWithoutAllocating) {
    if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "needs a sanitizer's allocation hooks";
    const std::vector<std::string> probe = {"/bin/sh", "-c", "test \"$KVX_PROBE\" = 1"};
    struct Case {
        const char* launcher;
        bool needsRoot;
        std::function<int()> exitCode;
    };
    const std::vector<Case> cases = {
        {"BackgroundProcess::start (the environment and its additions)", false,
         [&] {
             BackgroundProcess process;
             return process.start({"/bin/sh", "-c", "test \"$KVX_PROBE\" = 1 && test -n \"$HOME$PATH\""},
                                  {"KVX_PROBE=1"})
                        ? exitCode(process.wait())
                        : -1;
         }},
        {"BackgroundProcess::startAs (only the given environment)", true,
         [&] {
             BackgroundProcess process;
             return process.startAs(65534, 65534, probe, {"KVX_PROBE=1"}) ? exitCode(process.wait()) : -1;
         }},
        {"runToEnd", false, [&] { return kvx::test::runToEnd({"/bin/true"}).exitCode(); }},
        {"toolOutput", false,
         [&] {
             try {
                 return kvx::test::toolOutput({"echo", "run"}) == "run\n" ? 0 : 1;
             } catch (const std::runtime_error&) {
                 return -1;
             }
         }},
    };
    setenv("KVX_PROBE", "0", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        if (c.needsRoot && geteuid() != 0) continue;
        ChildAllocationsEnd guard;
        ASSERT_TRUE(guard.ok());
        EXPECT_EQ(0, c.exitCode());
    }
    unsetenv("KVX_PROBE");
}

}  // namespace
