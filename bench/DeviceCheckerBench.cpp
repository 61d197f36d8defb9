// One device-checker cycle (its work after the waits: rights checks, console
// user, printers, device-list refresh, whitelist update) with 1 and with 10
// logind sessions, and the console-user lookup next to `busctl --system call
// ... ListSessions` against the same python3-dbusmock logind in the same run.
// With 10 sessions the active one is listed last (nine closing ones first),
// so the lookup reads every session.
//
// Figures (8-core build VM, load average about 26 from other builds, Debug +
// ASan, one run; Time is wall time, CPU is this process's only):
//                                   wall       CPU
//   BM_CheckerCycle/1               13 ms      3.4 ms
//   BM_CheckerCycle/10              26 ms      6.4 ms
//   BM_GetConsoleUser/1             14 ms      3.6 ms
//   BM_GetConsoleUser/10            24 ms      7.1 ms
//   BM_BusctlListSessions/1         164 ms     (busctl's own not counted)
//   BM_BusctlListSessions/10        130 ms
// The cycle is the console-user lookup plus little else: one ListSessions
// and up to four property reads per examined session, each a round trip to
// the Python mock (~1 ms apiece); printers without a scheduler fail at once.
// busctl pays a process start besides its one call.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "SystemBus.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "linux/ConsoleUser.h"
#include "linux/DeviceStatusChecker.h"

namespace {

// "nobody": a password entry on every Debian system; outside the range of
// console users, so the lookup reads every session and reports it as the
// last one seen.
const uint32_t kActiveUid = 65534;

// One private bus with logind for the whole run (Qt keeps its first
// system-bus connection); `use(n)` replaces the sessions by n, the last active.
struct Logind {
    Logind() : bus(dir.file("bus")) {
        ready = kvx::test::haveDbusMock() && bus.ok() &&
                bus.startMock("org.freedesktop.login1", {"--template", "logind"});
    }
    bool use(int sessions) {
        if (!ready) return false;
        for (const std::string& path : paths) {
            bus.send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.DBus.Mock.RemoveObject", "objpath:" + path});
        }
        paths.clear();
        for (int i = 0; i < sessions; ++i) {
            const std::string id = "s" + std::to_string(++made);
            const bool last = i + 1 == sessions;
            if (bus.send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.DBus.Mock.AddSession", "string:" + id, "string:seat0",
                          "uint32:" + std::to_string(last ? kActiveUid : 1000 + i),
                          "string:" + (last ? std::string("nobody") : "u" + std::to_string(i)),
                          std::string("boolean:") + (last ? "true" : "false")}) != 0) {
                return false;
            }
            paths.push_back("/org/freedesktop/login1/session/" + id);
        }
        return true;
    }
    kvx::test::TempDir dir;
    kvx::test::PrivateSystemBus bus;
    std::vector<std::string> paths;
    int made = 0;
    bool ready = false;
};

Logind& logind() {
    static Logind* l = new Logind();
    return *l;
}

QCoreApplication* application() {
    static int argc = 1;
    static char name[] = "device_checker_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

void BM_CheckerCycle(benchmark::State& state) {
    application();
    if (!logind().use(static_cast<int>(state.range(0)))) {
        state.SkipWithError("needs dbus-daemon and python3-dbusmock");
        return;
    }
    kvx::test::TempDir folders;
    auto context = std::make_unique<KvxContext>(folders.file("settings"), folders.file("data"));
    context->optionsStore.initialize();
    kvx::DeviceStatusChecker& checker = context->deviceStatusChecker;
    checker.setCommandRunner([](const std::vector<std::string>&) { return 0; });
    kvx::DeviceStatusChecker::Cycle cycle(checker, context.get());
    cycle.run(0);  // the first console user is posted once
    for (auto _ : state) benchmark::DoNotOptimize(cycle.run(0));
    if (checker.lastConsoleUid() != kActiveUid)
        state.SkipWithError("the console user was not found");
}
BENCHMARK(BM_CheckerCycle)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetConsoleUser(benchmark::State& state) {
    application();
    if (!logind().use(static_cast<int>(state.range(0)))) {
        state.SkipWithError("needs dbus-daemon and python3-dbusmock");
        return;
    }
    uint32_t uid = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GetConsoleUser(nullptr, &uid, nullptr));
    if (uid != kActiveUid) state.SkipWithError("wrong console user");
}
BENCHMARK(BM_GetConsoleUser)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: one listing by busctl (a process start and one call).
void BM_BusctlListSessions(benchmark::State& state) {
    if (!logind().use(static_cast<int>(state.range(0)))) {
        state.SkipWithError("needs dbus-daemon and python3-dbusmock");
        return;
    }
    const std::vector<std::string> argv = {"/usr/bin/busctl", "--system", "call", "org.freedesktop.login1",
                                           "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           "ListSessions"};
    for (auto _ : state) {
        if (kvx::test::runToEnd(argv).exitCode() != 0) {
            state.SkipWithError("busctl failed");
            break;
        }
    }
}
BENCHMARK(BM_BusctlListSessions)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
