// Daemon-socket request latency with 8 concurrent clients, each sending 50
// requests one after the other over fresh connections: a bare round trip
// (empty handler on the server's thread) and an ignored network-DLP request
// (parsed and matched against the ignore rules on the worker pool, empty
// reply). p50/p99 are per request, in microseconds.
//
// Measured (Debian 12 container, Debug + ASan/UBSan build, machine shared
// with five other builds, load ~20 on 8 cores; one run, 2000 requests each):
//   BM_BareRoundTrip       p50 ~0.29 ms, p99 ~12.6 ms (~3.5k requests/s)
//   BM_IgnoredRequest      p50 ~1.66 ms, p99 ~15.6 ms (~2.0k requests/s)
// A cached decision and a 1 MiB text/plain scan come with the request
// handler's own cases.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTempDir.h"
#include "base/IpcServer.h"
#include "base/netdlp/NetDlpRequest.h"

namespace {

const int kClients = 8;
const int kRequestsPerClient = 50;

const std::string kIgnoredRequest =
    "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"forms.example.org\",\"http_method\":\"POST\","
    "\"lproc\":{\"exec_path\":\"/usr/bin/curl\"}}\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\nuser=alice&lang=en";

bool bareHandler(const std::string&, std::string& reply, void*, int) {
    reply.clear();
    return true;
}

bool ignoreHandler(const std::string& request, std::string& reply, void*, int) {
    NetDlpRequest parsed(request, 0, nullptr);
    uint32_t specialKind = 0;
    bool isMail = false;
    NetDlpRequestHandler::ignoreNetdlpRequest(parsed, specialKind, isMail);
    reply.clear();
    return true;
}

bool netdlpIsConcurrent(const std::string& request, void*) {
    return request.compare(0, 15, "netdlp auth_req") == 0;
}

void measure(benchmark::State& state, IpcServerCallbacks callbacks, const std::string& request) {
    BenchTempDir dir;
    const std::string path = dir.file("s.socket");
    IpcServer server(IpcServer::kDaemonSocket, path);
    callbacks.concurrent = netdlpIsConcurrent;
    std::thread serving([&] { server.run(callbacks, nullptr); });
    while (IpcServer::sendRequestToPath(path, "up", 2, nullptr, -1) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<double> latencies;
    std::mutex mutex;
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                std::vector<double> mine;
                for (int i = 0; i < kRequestsPerClient; ++i) {
                    auto start = std::chrono::steady_clock::now();
                    IpcServer::sendRequestToPath(path, request.data(), request.size(), nullptr, -1);
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                }
                std::lock_guard<std::mutex> lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread& t : clients) t.join();
    }
    server.stop();
    serving.join();
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
}

void BM_BareRoundTrip(benchmark::State& state) {
    IpcServerCallbacks callbacks;
    callbacks.handler = bareHandler;
    measure(state, callbacks, "GET:SYSTEM_INFO");
}

void BM_IgnoredRequest(benchmark::State& state) {
    IpcServerCallbacks callbacks;
    callbacks.handler = ignoreHandler;
    measure(state, callbacks, kIgnoredRequest);
}

}  // namespace

BENCHMARK(BM_BareRoundTrip)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoredRequest)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
