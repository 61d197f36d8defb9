// The clipboard guard's two costs, each next to a reference in the same run:
//
// BM_Capture/<bytes>: the GUI thread's time for one clipboard change of text
//   (the change signal, reading the bytes, qHash, SHA-256, queueing),
//   contents alternating so that none is a duplicate.
// BM_Sha256sum/<bytes>: sha256sum over a file of the same bytes (the program
//   started each time).
// BM_ScanOneMiB: 1 MiB of text captured and sent through the channel in 256
//   pieces (each after the first led by the previous one's last 256 bytes),
//   each after the previous verdict, to a daemon that answers "allow" at
//   once; until the last verdict reached the GUI thread.
// BM_PlainRoundTripsOneMiB: the same 256 requests as plain UNIX-socket round
//   trips (connect, write, half-close, read to the close) from one thread.
//
// Measured (Debian 12 VM, 8 cores shared with six other builds and test
// runs, load average 20 to 26; Release build; wall time, CPU in brackets):
//   BM_Capture/1024             0.004-0.029 ms  (0.004-0.006 ms)
//   BM_Capture/1048576          1.8-12 ms       (1.8-2.2 ms)
//   BM_Capture/52428800         102-387 ms      (93-98 ms)
//   BM_Sha256sum/1024           20-46 ms        (program start)
//   BM_Sha256sum/1048576        24-77 ms
//   BM_Sha256sum/52428800       293-558 ms
//   BM_ScanOneMiB               490-900 ms      (256 pieces, 1.9-3.5 ms each)
//   BM_PlainRoundTripsOneMiB    33-39 ms        (0.13-0.15 ms each)
// With the 256-byte overlap (load average 10 to 15, run alternately with a
// build without it): BM_ScanOneMiB 504-647 ms (without: 452-725 ms),
// BM_PlainRoundTripsOneMiB 32-54 ms (without: 31-46 ms); no change beyond
// the noise of the load.
// Capture is the hash, SHA-256 (OpenSSL's; Qt's took 276 ms for 50 MiB) and
// the queueing: about 500 MB/s of GUI-thread time, below what sha256sum
// needs for the same bytes. Reading the clipboard's text as well (only done
// when the format's bytes are empty) would cost another 1.2 s for 50 MiB.
// A scanned piece costs about 15 times a plain round trip: besides the
// channel's own hand-offs (~0.3 ms, see NotifierChannelBench.cpp) every
// "allow" empties the paste decisions' saved copy, which pauses 1 ms.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <fstream>
#include <string>

#include "BenchTempDir.h"
#include "notifier/ClipboardMonitor.h"
#include "notifier/CommunicationThread.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/PasteActions.h"

extern char** environ;

using kvx::notifier::ClipboardMonitor;
using kvx::notifier::CommunicationThread;
using kvx::notifier::PasteActions;
using kvx::test::ScriptedDaemon;

namespace {

const int kOneMiB = 1024 * 1024;

QByteArray textOf(int size, char fill) {
    QByteArray text(size, fill);
    for (int i = 79; i < size; i += 80) text[i] = '\n';
    return text;
}

void putOnClipboard(const QByteArray& text) {
    auto* mimeData = new QMimeData;
    mimeData->setData(QStringLiteral("text/plain"), text);
    QGuiApplication::clipboard()->setMimeData(mimeData);
}

void waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_Capture(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const QByteArray texts[2] = {textOf(size, 'a'), textOf(size, 'b')};
    PasteActions paste;
    ClipboardMonitor monitor(QGuiApplication::clipboard(), &paste);  // no channel, no scan thread
    monitor.StartMonitoring(false);
    int i = 0;
    for (auto _ : state) {
        putOnClipboard(texts[++i % 2]);  // the change signal runs the capture
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Capture)->Arg(1024)->Arg(kOneMiB)->Arg(50 * kOneMiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    BenchTempDir dir;
    const std::string file = dir.file("content");
    const QByteArray text = textOf(size, 'a');
    std::ofstream(file, std::ios::binary).write(text.constData(), text.size());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("sha256sum"), const_cast<char*>(file.c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, "/usr/bin/sha256sum", &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Sha256sum)->Arg(1024)->Arg(kOneMiB)->Arg(50 * kOneMiB)->Unit(benchmark::kMillisecond)->UseRealTime();

ScriptedDaemon::Answer allow() {
    return ScriptedDaemon::reply("allow");
}

void BM_ScanOneMiB(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("kvxd.socket");
    ScriptedDaemon daemon(path, allow());
    CommunicationThread channel(QString::fromStdString(path));
    PasteActions paste;
    ClipboardMonitor monitor(QGuiApplication::clipboard(), &paste);
    monitor.SetCommunicationThread(&channel);
    monitor.StartScanThread();
    monitor.StartMonitoring(false);
    QObject context;
    int verdicts = 0;
    bool allOk = true;
    QObject::connect(&channel, &CommunicationThread::SendResponse, &context, [&](QString response, QString) {
        allOk = allOk && response == "allow";
        ++verdicts;
    });
    const QByteArray texts[2] = {textOf(kOneMiB, 'a'), textOf(kOneMiB, 'b')};
    const int pieces = kOneMiB / ClipboardMonitor::kPieceSize;
    int i = 0;
    for (auto _ : state) {
        const int before = verdicts;
        putOnClipboard(texts[++i % 2]);
        waitUntil([&] { return verdicts >= before + pieces; });
    }
    if (!allOk) state.SkipWithError("a piece failed");
    state.SetItemsProcessed(state.iterations() * pieces);
    state.SetBytesProcessed(state.iterations() * kOneMiB);
}
BENCHMARK(BM_ScanOneMiB)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRoundTripsOneMiB(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("kvxd.socket");
    ScriptedDaemon daemon(path, allow());
    const QByteArray text = textOf(kOneMiB, 'a');
    const int pieces = kOneMiB / ClipboardMonitor::kPieceSize;
    bool allOk = true;
    for (auto _ : state) {
        for (int p = 0; p < pieces; ++p) {
            const QByteArray request =
                ClipboardMonitor::PieceRequest(QStringLiteral("text/plain"), text, p * ClipboardMonitor::kPieceSize);
            const int fd = kvx::test::connectUnix(path);
            kvx::test::sendAll(fd, request.toStdString());
            shutdown(fd, SHUT_WR);
            allOk = allOk && kvx::test::readToEnd(fd, 2500) == "allow";
            close(fd);
        }
    }
    if (!allOk) state.SkipWithError("a round trip failed");
    state.SetItemsProcessed(state.iterations() * pieces);
    state.SetBytesProcessed(state.iterations() * kOneMiB);
}
BENCHMARK(BM_PlainRoundTripsOneMiB)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
