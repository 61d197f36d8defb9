// The notifier's two sockets, each next to plain socket work in the same run:
//
// BM_ChannelRequests: 50 "GET:SYSTEMINFO" and one 16 KiB clipboard piece
//   through CommunicationThread to a trivial in-process daemon, each request
//   sent once the previous reply has reached the GUI thread (the reply
//   crosses threads as a queued signal). p99_us: one request's round trip.
// BM_PlainRoundTrips: the same 51 requests as plain socket round trips
//   (connect, write, half-close, read to the close) from one thread.
// BM_PushToCommandReceived: a message pushed as the daemon pushes it, until
//   LocalServer::CommandReceived has been emitted on the GUI thread.
// BM_RawPushRoundTrip: the same message to a plain listener that reads it to
//   the end and closes.
// BM_GuiStallWithSilentClient: a client connects to the pushed-message
//   server and stays silent, then a message is pushed; max_gap_us is the
//   longest time the GUI thread's event loop did not run meanwhile (the
//   server never waits on a connection: expected about 0, against the 30 s a
//   blocking wait for data would hold the GUI thread). p99_gap_us and
//   max_gap_us over the iterations; on a loaded machine the maximum is the
//   scheduler's, not the server's.
//
// Written to watch (Debian 12 VM, 8 cores shared with other builds, load
// average 15 to 18 while measured; Release build, ranges of three runs):
//   BM_ChannelRequests           2.9k-4.2k req/s   p99 2.6-5.5 ms
//   BM_PlainRoundTrips           18k-20k req/s     p99 0.2-0.33 ms
//   BM_PushToCommandReceived     67-75 us          p99 100-132 us
//   BM_RawPushRoundTrip          37-75 us          p99 120-460 us
//   BM_GuiStallWithSilentClient  p99 gap 0.2 ms, max gap 4-14 ms (scheduler)
// The channel's ~4x over a plain round trip is one QLocalSocket per request
// on the worker plus two thread hand-offs (the wake-up of the worker, the
// queued reply); a push costs the GUI thread well under 0.1 ms beyond the
// socket round trip itself. The Debug + ASan build is 5-20x slower
// (channel ~520 req/s, push ~1.6 ms).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "notifier/CommunicationThread.h"
#include "notifier/LocalServer.h"
#include "notifier/LocalSocketTestSupport.h"

using kvx::notifier::CommunicationThread;
using kvx::notifier::LocalServer;
using kvx::test::ScriptedDaemon;
using Clock = std::chrono::steady_clock;

namespace {

const int kSystemInfoRequests = 50;

std::string systemInfoReply() {
    return "last_connected\tWed Jun 30 21:49:08 1993\nadmin_phone\t+1 555 0100\nadmin_email\tit@example.com\n"
           "admin_name\tIT Desk\nmachine_readableId\tWS-0042\ndepartment_code\tFIN\nmachine_location\tFloor 3\n"
           "user_employeeId\tE7\nuser_phone\t555 0101\nuser_email\tu@example.com\nuser_team\tBlue\n"
           "client_editable\t1\nmandatory_justification\t0\nws_server\tdlp.example.com\nws_port\t8443\n"
           "mode_tray\t1\nclipboardMonitoring\t2\nprintScreenMonitoring\t0\nshow_messagebox_notifications\t0\n"
           "active_cap_policies\t1\nshow_request_otp_widget\t1\nshow_authorize_widget\t1\n"
           "policy_incident_enforce_popup\t0\npolicy_incident_popup\t1\n";
}

QByteArray clipboardPiece() {
    QByteArray piece("\nappName: KVXCbAgent\nformat: text/plain\nsize: 16384\n");
    piece.append(QByteArray(16384, 'c'));
    return piece;
}

// Answers the clipboard piece "allow", everything else the system information.
ScriptedDaemon::Answer trivialDaemon() {
    const std::string info = systemInfoReply();
    return [info](int fd, const std::string& request) {
        kvx::test::sendAll(fd, !request.empty() && request[0] == '\n' ? std::string("allow") : info);
    };
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_ChannelRequests(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("kvxd.socket");
    ScriptedDaemon daemon(path, trivialDaemon());
    CommunicationThread channel(QString::fromStdString(path));
    QObject context;
    int replies = 0;
    bool allOk = true;
    QObject::connect(&channel, &CommunicationThread::SendResponse, &context, [&](QString response, QString) {
        allOk = allOk && !response.isEmpty() && response != "Error";
        ++replies;
    });
    const QByteArray piece = clipboardPiece();
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i <= kSystemInfoRequests; ++i) {
            const int before = replies;
            const auto start = Clock::now();
            if (i < kSystemInfoRequests) {
                channel.SendRequest(QStringLiteral("GET:SYSTEMINFO"), QStringLiteral("GET_SYSTEMINFO"), 2500);
            } else {
                channel.SendRequest(piece, QStringLiteral("PUT_CLIPBOARD"), 2500);
            }
            waitUntil([&] { return replies > before; });
            latencies.push_back(microseconds(Clock::now() - start));
        }
    }
    if (!allOk) state.SkipWithError("a request failed");
    state.SetItemsProcessed(state.iterations() * (kSystemInfoRequests + 1));
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_ChannelRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRoundTrips(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("kvxd.socket");
    ScriptedDaemon daemon(path, trivialDaemon());
    const std::string piece = clipboardPiece().toStdString();
    std::vector<double> latencies;
    bool allOk = true;
    for (auto _ : state) {
        for (int i = 0; i <= kSystemInfoRequests; ++i) {
            const auto start = Clock::now();
            const int fd = kvx::test::connectUnix(path);
            kvx::test::sendAll(fd, i < kSystemInfoRequests ? std::string("GET:SYSTEMINFO") : piece);
            shutdown(fd, SHUT_WR);
            allOk = allOk && !kvx::test::readToEnd(fd, 2500).empty();
            close(fd);
            latencies.push_back(microseconds(Clock::now() - start));
        }
    }
    if (!allOk) state.SkipWithError("a request failed");
    state.SetItemsProcessed(state.iterations() * (kSystemInfoRequests + 1));
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_PlainRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pushed-message server that takes this process's pushes and counts them.
struct PushTarget {
    PushTarget() {
        server.setSocketPath(QString::fromStdString(dir.file("push.socket")));
        server.setAllowedPeerUid(getuid());
        listening = server.StartListening();
        QObject::connect(&server, &LocalServer::CommandReceived, [this](const QString&) { ++received; });
    }
    BenchTempDir dir;
    LocalServer server;
    bool listening = false;
    int received = 0;
};

const char kPushed[] = "cf_threat\treport.xlsx\tCredit card\t4111 **** 1111\texcel\tPCI\t\t1\t";

void BM_PushToCommandReceived(benchmark::State& state) {
    PushTarget target;
    if (!target.listening) {
        state.SkipWithError("cannot listen");
        return;
    }
    LocalServer& server = target.server;
    int& received = target.received;
    std::vector<double> latencies;
    for (auto _ : state) {
        const int before = received;
        const auto start = Clock::now();
        const int fd = kvx::test::connectUnix(server.socketPath().toStdString());
        kvx::test::sendAll(fd, kPushed);
        shutdown(fd, SHUT_WR);
        waitUntil([&] { return received > before; });
        latencies.push_back(microseconds(Clock::now() - start));
        close(fd);
    }
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_PushToCommandReceived)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawPushRoundTrip(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("raw.socket");
    ScriptedDaemon listener(path, nullptr);
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        kvx::test::push(path, kPushed);
        latencies.push_back(microseconds(Clock::now() - start));
    }
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_RawPushRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GuiStallWithSilentClient(benchmark::State& state) {
    PushTarget target;
    if (!target.listening) {
        state.SkipWithError("cannot listen");
        return;
    }
    LocalServer& server = target.server;
    int& received = target.received;
    // Ticks on every turn of the event loop.
    Clock::time_point lastTick = Clock::now();
    double maxGap = 0;  // of one iteration
    std::vector<double> gaps;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        maxGap = std::max(maxGap, microseconds(now - lastTick));
        lastTick = now;
    });
    ticker.start(0);
    const std::string path = server.socketPath().toStdString();
    for (auto _ : state) {
        const int silent = kvx::test::connectUnix(path);
        kvx::test::sendAll(silent, "sie_no_");  // begun, never ended
        const int before = received;
        lastTick = Clock::now();
        maxGap = 0;
        const int fd = kvx::test::connectUnix(path);
        kvx::test::sendAll(fd, kPushed);
        shutdown(fd, SHUT_WR);
        waitUntil([&] { return received > before; });
        close(fd);
        state.PauseTiming();
        gaps.push_back(maxGap);
        close(silent);  // its partial text is a message of its own
        waitUntil([&] { return received > before + 1; });
        state.ResumeTiming();
    }
    state.counters["p99_gap_us"] = percentile(gaps, 0.99);
    state.counters["max_gap_us"] = percentile(gaps, 1.0);
}
BENCHMARK(BM_GuiStallWithSilentClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
