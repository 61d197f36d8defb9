// Events recorded by EventsLog::addEvent into a real main database: the rate
// from one and from four producer threads, and the cost of one event's
// durable path under three journal settings.
//
// The events log runs the database in WAL journal mode with synchronous FULL:
// the WAL is synced at every commit, so an event whose addEvent returned is
// on disk even after a power cut, at the price of one fsync per event.
// DELETE journaling (SQLite's default) needs about three syncs and a file
// creation per event; WAL with synchronous NORMAL syncs only at checkpoints
// and survives a killed daemon but may lose the last events at a power cut.
// The connection serialises inserts, so four threads gain little: the
// figure is bounded by the sync of the file system under TMPDIR.
//
// The console user and computer identity are fixed, so the figures are the
// events log's own cost (the logind round trip of a real console user comes
// on top).
//
// Written to watch (Debian 12 VM, ext4 on a virtio disk whose fsync takes
// 3 to 6 ms, Debug build, loaded machine):
//   BM_AddEvent/threads:1                     ~290 events/s
//   BM_AddEvent/threads:4                     ~280 events/s
//   BM_DurablePath/WAL,FULL (chosen)          ~3.5-6 ms/event
//   BM_DurablePath/DELETE,FULL                ~12 ms/event
//   BM_DurablePath/WAL,NORMAL                 ~85 us/event
// With TMPDIR on tmpfs (syncs cost nothing) the events log's own work is
// ~55 us/event (18k events/s from one thread, 21k from four); DELETE
// journaling still costs twice that.

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "BenchTempDir.h"
#include "base/EventsLog.h"
#include "base/LogEvent.h"
#include "base/RightsList.h"
#include "base/StateMachine.h"
#include "db/DbConnection.h"
#include "linux/ConsoleUser.h"
#include "linux/DevicesList.h"
#include "linux/KvxDlpAppServices.h"
#include "util/OptionsStore.h"

namespace {

class FixedConsoleUser : public kvx::ConsoleUserSource {
public:
    bool consoleUser(kvx::ConsoleUserInfo& out) override {
        out.name = "alice";
        out.uid = 1000;
        out.gid = 1000;
        return true;
    }
};

// An events log over a new main database that records every event type.
class Rig {
public:
    Rig()
        : options(dir.file(""), dir.file("")),
          database(dir.file("rights.s3db")),
          devices(database),
          appServices(nullptr) {
        kvx::setConsoleUserSource(&user);
        options.setVolatileOption("computer_name", "host1");
        options.setOptionString("computer_sid", "AA-BB", false);
        options.setVolatileOption("user_sid.1000", "AA-BB-1000");
        options.setOptionString("filter_ql", "28,29,52", false);
        eventsLog.reset(new kvx::EventsLog(options, database, devices, stateMachine, rights, appServices));
    }
    ~Rig() {
        eventsLog.reset();
        kvx::setConsoleUserSource(nullptr);
    }
    // A content-aware threat reported by the notifier.
    int64_t addThreat() {
        Json::Value data(Json::objectValue);
        data["threat.displayName"] = "/home/alice/report.docx";
        data["threat.threatName"] = "ssn/us";
        data["threat.threatMatch"] = "XXXXXXX6789";
        data["threat.appName"] = "soffice";
        data["threat.policyName"] = "PII";
        return eventsLog->addEvent(LogEvent(28, &data));
    }

    BenchTempDir dir;
    FixedConsoleUser user;
    OptionsStore options;
    DbConnection database;
    DevicesList devices;
    StateMachine stateMachine;
    RightsList rights;
    kvx::KvxDlpAppServices appServices;
    std::unique_ptr<kvx::EventsLog> eventsLog;
};

void BM_AddEvent(benchmark::State& state) {
    static Rig* rig = nullptr;
    if (state.thread_index() == 0) rig = new Rig();
    int64_t events = 0;
    for (auto _ : state) {
        if (rig->addThreat() < 1) state.SkipWithError("addEvent failed");
        ++events;
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) {
        delete rig;
        rig = nullptr;
    }
}
BENCHMARK(BM_AddEvent)->Threads(1)->Threads(4)->UseRealTime();

struct JournalMode {
    const char* label;
    const char* journal;
    const char* synchronous;
};
const JournalMode kModes[] = {
    {"WAL,FULL (chosen)", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"},
    {"DELETE,FULL", "PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL"},
    {"WAL,NORMAL", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"},
};

void BM_DurablePath(benchmark::State& state) {
    const JournalMode& mode = kModes[state.range(0)];
    Rig rig;
    if (!rig.database.executeUpdate(mode.journal) || !rig.database.executeUpdate(mode.synchronous)) {
        state.SkipWithError("cannot set the journal mode");
        return;
    }
    for (auto _ : state) {
        if (rig.addThreat() < 1) state.SkipWithError("addEvent failed");
    }
    state.SetLabel(mode.label);
    state.counters["us/event"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DurablePath)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
