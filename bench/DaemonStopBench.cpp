// The daemon's stop while the management server holds a request unanswered:
// from SIGTERM to the daemon's exit, the console having accepted
// "GetServerInfo" and never answering it. The built daemon runs as the
// end-to-end tests run it: as root, copied to its installed path, in a
// private mount namespace with empty system folders.
//
// The README promises a stop "within about three seconds". Written to watch
// (Debian 12 container, 8 cores, Debug + ASan/UBSan, 20 stops each):
//   quiet (load ~1)                              p50 1.20 s   p99 1.40 s
//   8 busy loops at normal priority beside it    p50 1.74 s   p99 2.33 s
//   five builds and test runs beside it (~29)    p50 5.38 s   p99 8.13 s

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchPercentiles.h"
#include "TestUtil.h"
#include "linux/DaemonProcess.h"
#include "tools/MockManagementServer.h"

using namespace kvx::test;

namespace {

MockManagementServer* g_server = nullptr;

bool waitForRequest() {
    return eventually([] {
        for (const RecordedRequest& r : g_server->requests())
            if (r.path == "/client.php/wsf") return true;
        return false;
    });
}

void BM_StopWithPendingRequest(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        g_server->clearRequests();
        const size_t logStart = readFile(kLogPath).size();
        Child daemon;
        if (!daemon.start({kDaemonPath, "-e"}) || !waitForLog("daemon started", logStart) || !waitForRequest()) {
            state.SkipWithError("the daemon did not ask the server");
            break;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        kill(daemon.pid(), SIGTERM);
        const int status = daemon.wait();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000.0);
        samples.push_back(took.count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the daemon did not stop cleanly");
            break;
        }
    }
    kvx::bench::reportPercentiles(state, samples);
}
BENCHMARK(BM_StopWithPendingRequest)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0 || !enterPrivateMountNamespace()) {
        fprintf(stderr, "needs root and mount namespaces\n");
        return 1;
    }
    PrivatePaths paths;
    if (!paths.ok() || !copyExecutable(KVX_DAEMON_BINARY, kDaemonPath)) {
        fprintf(stderr, "the system paths cannot be covered\n");
        return 1;
    }
    { std::ofstream(kLogPath).flush(); }
    makeFolders("/opt/quorvex/share/apps/kvx-client", 0700);
    TempDir serverDir;
    MockManagementServer server(serverDir.path());
    server.setRules({R"({"reply": {"action": "hang"}})"});
    g_server = &server;
    std::ofstream(kOptionsPath) << "ws_server=127.0.0.1\nws_port=" << server.port() << "\nws_cafile=" << server.caFile()
                                << "\n";
    chmod(kOptionsPath, 0600);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
