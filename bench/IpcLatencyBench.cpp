// Daemon-socket request latency with 8 concurrent clients, each sending its
// requests one after the other over fresh connections: a bare round trip
// (empty handler on the server's thread), an ignored network-DLP request
// (parsed and matched against the ignore rules on the worker pool, empty
// reply), and, through the daemon's request handler over a card-number
// policy for firefox uploads, a blocked upload repeated (the scan-result
// cache answers all but the first) and 1 MiB text/plain uploads without a
// card (each one different, each one scanned). p50/p99 are per request, in
// microseconds.
//
// Measured (Debian 12 container, Debug + ASan/UBSan build, 8 cores, load ~2;
// one run: 2000 requests for the first three, 80 for the 1 MiB scan):
//   BM_BareRoundTrip       p50 ~0.23 ms, p99 ~0.8 ms  (~20.5k requests/s)
//   BM_IgnoredRequest      p50 ~0.49 ms, p99 ~1.4 ms  (~12.7k requests/s)
//   BM_CachedDecision      p50 ~2.1 ms,  p99 ~6.7 ms  (~3.3k requests/s)
//   BM_Scan1MiB            p50 ~135 ms,  p99 ~257 ms  (~51 requests/s)
// An earlier run of the first two on the same machine under load ~20 (five
// other builds) gave p50 ~0.29/1.66 ms and p99 ~12.6/15.6 ms.
//
// BM_NotifierRequestBesideIdleConnections (one client, 200 requests x 5, as
// root; load ~14 with other builds running):
//   no idle connections                          p50 ~0.30 ms, p99 ~2.3 ms
//   45 idle of uid 65534, refused at accept      p50 ~0.35 ms, p99 ~1.8 ms
//   45 idle of uid 65534, admitted (16 kept)     p50 ~0.37 ms, p99 ~2.0 ms
// Before connections were capped per uid and refused peers closed at once,
// such idle connections held all 32 slots for 10 s.
//
// BM_RootRequestBesideTricklingNotifier (one client, 200 requests x 5, as
// root; the handler pushes a message to the console user's notifier before
// it answers; Release build, load ~4 with other builds running; three runs):
//   no listener at the notifier socket           p50 ~0.09-0.12 ms, p99 ~0.33-0.57 ms
//   a listener that sends a byte every 5 s       p50 ~0.08-0.09 ms, p99 ~0.25-0.33 ms
// Before messages were queued and given up after 1 s, the push ran on the
// server's thread and each byte renewed its 15 s receive time-out: with the
// trickling listener the first request was never answered.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTempDir.h"
#include "base/IpcServer.h"
#include "base/NotifierPushQueue.h"
#include "base/netdlp/NetDlpRequest.h"
#include "base/netdlp/NetDlpRequestHandler.h"
#include "base/netdlp/NetDlpScanCache.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/Scanner.h"
#include "linux/ConsoleUser.h"
#include "tests/dlp/cap/policy/PolicyReplyBuilder.h"
#include "tests/dlp/cap/policy/config/ConfigTestSupport.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

const int kClients = 8;
const int kRequestsPerClient = 50;

const std::string kIgnoredRequest =
    "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"forms.example.org\",\"http_method\":\"POST\","
    "\"lproc\":{\"exec_path\":\"/usr/bin/curl\"}}\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\nuser=alice&lang=en";

bool bareHandler(const std::string&, std::string& reply, void*, const IpcPeer&) {
    reply.clear();
    return true;
}

bool ignoreHandler(const std::string& request, std::string& reply, void*, const IpcPeer&) {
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

// p50 and p99 of the latencies (microseconds) and the request count.
void report(benchmark::State& state, std::vector<double>& latencies) {
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
}

// The n-th request a client sends.
using RequestMaker = std::function<std::string(int)>;

void measure(benchmark::State& state, IpcServerCallbacks callbacks, void* context, const RequestMaker& makeRequest,
             int perClient = kRequestsPerClient) {
    BenchTempDir dir;
    const std::string path = dir.file("s.socket");
    IpcServer server(IpcServer::kDaemonSocket, path);
    callbacks.concurrent = netdlpIsConcurrent;
    std::thread serving([&] { server.run(callbacks, context); });
    while (IpcServer::sendRequestToPath(path, "up", 2, nullptr, -1) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<double> latencies;
    std::mutex mutex;
    std::atomic<int> sequence{0};
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                std::vector<double> mine;
                for (int i = 0; i < perClient; ++i) {
                    const std::string request = makeRequest(sequence++);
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
    report(state, latencies);
}

RequestMaker same(const std::string& request) {
    return [request](int) { return request; };
}

// The daemon's request handler over a card-number policy for firefox uploads,
// with its own known-file store and scan-result cache.
// Takes every finding as reported, as the daemon's event recorder does.
int acceptFinding(cf::ScanContext*, uint32_t, const char*, const char*, uint32_t, const char*, bool, const char*, void*,
                  bool, void*, const cf::MatchLocation*, const std::vector<cf::ContextMatchItem>*) {
    return 1;
}

class Services : public kvx::test::FakeServices {
public:
    using FakeServices::FakeServices;
    void* getScanResultCallback() override { return reinterpret_cast<void*>(&acceptFinding); }
};

struct Handler {
    Handler() : options(dir.file(""), dir.file("")), services(options), config(&services) {
        using reply::map;
        using reply::text;
        ScannerConfig::Hooks hooks;
        hooks.notify = [](const std::string&) {};
        hooks.startScanCache = [] {};
        hooks.makeSevenZipProxy = [] {};
        config.setHooks(hooks);
        config.setNetDlpSettingsFolder(dir.file("netdlp/"));
        options.setOptionInt("netdlp.enable", 1, false);
        const reply::Node policy = reply::policy(
            {{"policy-action", text("1")},
             {"app-list-channel", reply::list({map({{"code", text("firefox")}, {"channel", text("2")}})})},
             {"content", map({{"credit-card", map({{"visa", text("1")}})}})}});
        const std::string path = dir.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(map({{"Card", policy}})));
        if (!config.loadConfig(path, false, nullptr)) std::abort();
        env.knownFiles = &knownFiles;
        env.cache = &cache;
        env.magic = &FileMagic::instance();
    }
    static bool handle(const std::string& request, std::string& reply, void* context, const IpcPeer&) {
        Handler* self = static_cast<Handler*>(context);
        return NetDlpRequestHandler::netdlpCommand(request, reply, self->config, self->env);
    }

    BenchTempDir dir;
    OptionsStore options;
    Services services;
    ScannerConfig config;
    scan_persist::PersistentScanCache knownFiles{dir.file(""), FileMagic::instance()};
    NetDlpScanCache cache;
    NetDlpRequestHandler::Environment env;
};

std::string firefoxUpload(const std::string& body) {
    return "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"paste.example\",\"http_method\":\"POST\","
           "\"http_uri\":\"/notes\",\"lproc\":{\"exec_path\":\"/usr/lib/firefox/firefox\"}}\r\n"
           "Content-Type: text/plain\r\n\r\n" +
           body;
}

void BM_BareRoundTrip(benchmark::State& state) {
    IpcServerCallbacks callbacks;
    callbacks.handler = bareHandler;
    measure(state, callbacks, nullptr, same("GET:SYSTEM_INFO"));
}

void BM_IgnoredRequest(benchmark::State& state) {
    IpcServerCallbacks callbacks;
    callbacks.handler = ignoreHandler;
    measure(state, callbacks, nullptr, same(kIgnoredRequest));
}

// The same blocked upload again and again: the first is scanned, the rest
// are answered from the scan-result cache.
void BM_CachedDecision(benchmark::State& state) {
    Handler handler;
    IpcServerCallbacks callbacks;
    callbacks.handler = Handler::handle;
    const std::string request = firefoxUpload("Account 4417 1234 5678 9113 belongs to Alice Example.");
    std::string reply;
    Handler::handle(request, reply, &handler, IpcPeer());
    if (reply != NetDlpRequestHandler::kBlockReply) std::abort();
    measure(state, callbacks, &handler, same(request));
}

// 1 MiB of plain text without a card number, each request different so that
// every one is scanned.
void BM_Scan1MiB(benchmark::State& state) {
    Handler handler;
    IpcServerCallbacks callbacks;
    callbacks.handler = Handler::handle;
    const std::string line = "Order 20240117 shipped to 12 Harbour Road; invoice total 1870.45 EUR, ref QX-5521.\n";
    std::string body;
    while (body.size() < (1u << 20)) body += line;
    body.resize(1u << 20);
    const std::string head = firefoxUpload("");
    std::string reply = "untouched";
    Handler::handle(head + body, reply, &handler, IpcPeer());
    if (!reply.empty()) std::abort();  // scanned and allowed
    measure(
        state, callbacks, &handler,
        [&](int n) {
            std::string request = head + body;
            const std::string tag = "upload " + std::to_string(n) + "\n";
            request.replace(head.size(), tag.size(), tag);
            return request;
        },
        5);
}

// Peers as the daemon admits them here: root only (its notifier, its proxy).
bool admitRoot(const kvx::PeerIdentity& peer, void*) {
    return peer.complete && peer.credentials.uid == 0;
}

// The notifier's request (one at a time, as the notifier asks) while another
// user (uid 65534, a child; needs root) holds `range(0)` idle connections
// open: refused at accept and closed at once (range(1) = 1), or admitted
// (range(1) = 0: the uid's cap keeps 16 of them until the idle deadline).
void BM_NotifierRequestBesideIdleConnections(benchmark::State& state) {
    if (getuid() != 0 && state.range(0) > 0) {
        state.SkipWithError("needs root to be another user");
        return;
    }
    BenchTempDir dir;
    chmod(dir.file("").c_str(), 0755);
    const std::string path = dir.file("s.socket");
    IpcServer server(IpcServer::kDaemonSocket, path);
    IpcServerCallbacks callbacks;
    callbacks.handler = bareHandler;
    if (state.range(1)) callbacks.admit = admitRoot;
    std::thread serving([&] { server.run(callbacks, nullptr); });
    while (IpcServer::sendRequestToPath(path, "up", 2, nullptr, -1) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int done[2] = {-1, -1}, ready[2] = {-1, -1};
    pid_t holder = -1;
    if (state.range(0) > 0 && pipe(done) == 0 && pipe(ready) == 0) {
        holder = fork();
        if (holder == 0) {
            close(done[1]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            std::vector<int> fds;
            for (int i = 0; i < state.range(0); ++i) {
                int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                struct sockaddr_un address;
                socklen_t length = IpcServer::makeSockAddr(address, path);
                if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0) fds.push_back(fd);
            }
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0) _exit(1);
            _exit(0);
        }
        char byte;
        if (read(ready[0], &byte, 1) != 1) state.SkipWithError("the holder did not connect");
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::string reply;
            IpcServer::sendRequestToPath(path, "GET:SYSTEMINFO", 14, &reply, -1);
            latencies.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    if (holder > 0) {
        close(done[1]);
        waitpid(holder, nullptr, 0);
    }
    for (int fd : {done[0], ready[0], ready[1]})
        if (fd >= 0) close(fd);
    server.stop();
    serving.join();
    report(state, latencies);
}

// The bench's own uid at the console.
class OwnConsoleUser : public kvx::ConsoleUserSource {
public:
    bool consoleUser(kvx::ConsoleUserInfo& out) override {
        out.uid = getuid();
        out.gid = getgid();
        return true;
    }
};

// The console user's listener at its notifier socket: it takes every
// connection, sends one byte at once and one every 5 s after, and never
// reads or closes one until stopped.
class TricklingListener {
public:
    explicit TricklingListener(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        struct sockaddr_un address;
        socklen_t length = IpcServer::makeSockAddr(address, path);
        if (bind(m_fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0 || listen(m_fd, 64) != 0) {
            std::abort();
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~TricklingListener() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_clients) close(fd);
        close(m_fd);
    }

private:
    void serve() {
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_stop) {
            struct pollfd listening = {m_fd, POLLIN, 0};
            if (poll(&listening, 1, 50) == 1) {
                int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0 && send(client, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) m_clients.push_back(client);
            }
            if (std::chrono::steady_clock::now() < next) continue;
            next += std::chrono::seconds(5);
            for (int& fd : m_clients) {
                if (fd >= 0 && send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    close(fd);
                    fd = -1;
                }
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_clients;
    std::thread m_thread;
};

// A request of root whose handler pushes a message to the console user's
// notifier before it answers, as a blocked paste or clipboard scan does.
bool pushingHandler(const std::string&, std::string& reply, void* context, const IpcPeer&) {
    static_cast<NotifierPushQueue*>(context)->push("policyIncident\tbench");
    reply = "1";
    return true;
}

// That request, one at a time, 200 per iteration: with no listener at the
// console user's notifier socket (range(0) = 0), and with a listener that
// trickles (range(0) = 1).
void BM_RootRequestBesideTricklingNotifier(benchmark::State& state) {
    Logger::reopenInstance("/nonexistent/append.log", "/nonexistent/trunc.log");
    BenchTempDir dir;
    mkdir(dir.file("root").c_str(), 0700);
    mkdir(dir.file("root/tmp").c_str(), 0700);
    IpcServer::setSocketPathRoot(dir.file("root"));
    OwnConsoleUser user;
    kvx::setConsoleUserSource(&user);
    std::unique_ptr<TricklingListener> listener;
    if (state.range(0))
        listener.reset(new TricklingListener(dir.file("root/tmp/kvx_client_local_server_" + std::to_string(getuid()))));
    NotifierPushQueue pushes(&IpcServer::deliverNotifierRequest);

    const std::string path = dir.file("s.socket");
    IpcServer server(IpcServer::kDaemonSocket, path);
    IpcServerCallbacks callbacks;
    callbacks.handler = pushingHandler;
    std::thread serving([&] { server.run(callbacks, &pushes); });
    while (IpcServer::sendRequestToPath(path, "up", 2, nullptr, -1) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::string reply;
            IpcServer::sendRequestToPath(path, "GET:SYSTEMINFO", 14, &reply, -1);
            if (reply != "1") state.SkipWithError("unanswered");
            latencies.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    server.stop();
    serving.join();
    pushes.stop();
    listener.reset();
    kvx::setConsoleUserSource(nullptr);
    IpcServer::setSocketPathRoot("");
    report(state, latencies);
}

}  // namespace

BENCHMARK(BM_RootRequestBesideTricklingNotifier)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotifierRequestBesideIdleConnections)
    ->Args({0, 1})
    ->Args({45, 1})
    ->Args({45, 0})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRoundTrip)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoredRequest)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedDecision)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan1MiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
