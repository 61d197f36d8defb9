// Orders of the scan-job manager: scan actions against the newest job of the
// policy, a running thread, file actions from "sdr_obj.db".

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>

#include "LogCapture.h"
#include "ScanJobTestSupport.h"

using namespace kvx::test;
using kvx::ScanJobManager;

namespace {

// The order saved last, applied on a thread of its own: an order that waited
// for a held job would not return before the test lets the job go.
std::future<bool> stopOrder(ScanJobManager& m) {
    return std::async(std::launch::async, [&m] { return m.loadPolicy("H1", false); });
}

}  // namespace

TEST(ScanJobOrderTest, ScanActionAgainstTheNewestJob) {
    struct Case {
        const char* action;
        bool resume;
        int seeded;  // status of job #1, -1 for none
        const char* jobsAfter;
        const char* log;
    } cases[] = {
        {"2", false, -1, "1|5\n", "New scan job: #1 added"},
        {"2", false, 2, "1|5\n", "SDR action (old -> new): 'empty scan action' -> 'startIncremental'"},
        {"2", false, 5, "1|5\n2|5\n", "New scan job: #2 added"},
        {"1", false, 2, "2|5\n", "New scan job: #2 added"},
        {"1", true, 2, "1|5\n", "'startCleanDiscover', scanId is: SCAN7"},
        {"9", false, 2, "1|5\n", "Unknown SDR action: 'unknown scan action'"},
        {"9", false, 5, "1|5\n", "Unknown SDR action"},
        {"3", false, 2, "1|2\n", "'stopDiscovery'"},
        {"4", false, 2, "", "'stopAndClearActions'"},
        {"2", false, 4, "1|4\n", "Can't start scan job having status: 4!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.resume ? " resume " : " ") + std::to_string(c.seeded));
        ScanJobHarness h;
        h.file("a.txt", "ssn 015-29-6379\n");
        ScanJobManager& m = h.make("H1");
        if (c.seeded >= 0) {
            ASSERT_EQ(m.addJob("H1"), 1);
            ASSERT_TRUE(m.setJobStatus(1, static_cast<uint32_t>(c.seeded)));
        }
        h.order(c.action);
        LogCapture log;
        m.loadPolicy("H1", c.resume);
        ASSERT_TRUE(h.idle());
        EXPECT_EQ(h.query("select id, status from scan_job order by id"), c.jobsAfter);
        EXPECT_TRUE(log.has(c.log)) << log.text();
        const bool cleared = std::string(c.action) == "4";
        const auto reports = h.reports.all();
        const bool resetReported = !reports.empty() && reports.front().op == 5 && reports.front().fileName.empty();
        EXPECT_EQ(resetReported, cleared);
    }
}

TEST(ScanJobOrderTest, StartJobRefusals) {
    ScanJobHarness h;
    ScanJobManager& m = h.make();
    LogCapture log;
    EXPECT_FALSE(m.startJob(42));
    EXPECT_TRUE(log.has("scan job: #42 does not exist!"));
    for (uint32_t status : {4u, 5u}) {
        const int64_t job = m.addJob("H1");
        ASSERT_TRUE(m.setJobStatus(job, status));
        EXPECT_FALSE(m.startJob(job));
        EXPECT_TRUE(log.has("Can't start scan job having status: " + std::to_string(status) + "!"));
    }
    EXPECT_FALSE(m.isRunning());
    EXPECT_DOUBLE_EQ(m.getProgress(), 100.0);
}

// A job held in discovery: start orders are refused, a stop order tells it
// to stop without waiting for it (the server's thread goes on) and the job
// stays in discovery, a later start resumes it.
TEST(ScanJobOrderTest, RunningJobTakesOnlyStopOrders) {
    // Declared before the harness: its job thread uses them until joined.
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    std::atomic<int> seen{0};
    ScanJobHarness h;
    std::future<bool> stopped;
    // Lets a held job thread go on before the harness joins it (and an
    // order that waits for it returns).
    kvx::test::SetOnScopeEnd letGo{lock, wake, release, true};
    for (int i = 0; i < 5; ++i) h.file("f" + std::to_string(i) + ".txt", "plain\n");
    ScanJobManager& m = h.make();
    m.setStepHook([&](ScanJobManager::Step step, const std::string&) {
        if (step != ScanJobManager::Step::Discovery || seen++ != 2) return;
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return release; });
    });
    h.order("2");
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(waitFor([&] { return seen.load() == 3; }));
    EXPECT_DOUBLE_EQ(m.getProgress(), 1.0);
    {
        LogCapture log;
        EXPECT_FALSE(m.loadPolicy("H1", false));
        EXPECT_TRUE(log.has("Scan data at rest is in progress, only STOP and CLEAR commands are accepted! Got: 1"));
        EXPECT_FALSE(m.startJob(1));
        EXPECT_TRUE(log.has("Can't start a scan job if one is already running!"));
    }
    h.order("3");
    stopped = stopOrder(m);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the stop order waited for the held job";
    ASSERT_TRUE(stopped.get());
    EXPECT_TRUE(m.isRunning());
    EXPECT_TRUE(m.stopRequested());
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    wake.notify_all();
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(seen.load(), 3);
    EXPECT_EQ(h.query("select id, status from scan_job"), "1|1\n");
    EXPECT_FALSE(m.stopRequested());

    m.setStepHook(nullptr);
    h.order("2");
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select id, status from scan_job"), "1|5\n");
    EXPECT_EQ(h.query("select count(*), sum(scan_count) from cap_file"), "5|5\n");
}

// Stop orders that come while a job is held in its scan pass (holding the
// database) return at once and change nothing while it is held. Once the
// job has stopped, its thread carries out the rest of the order: the
// pending file action, or, for stop-and-clear, the clearing (reported once)
// instead.
TEST(ScanJobOrderTest, AStopOrderLeavesTheRestToTheStoppedJob) {
    for (const char* order : {"3", "4"}) {
        SCOPED_TRACE(order);
        const bool clears = std::string(order) == "4";
        std::mutex lock;
        std::condition_variable wake;
        bool release = false;
        std::atomic<bool> held{false};
        ScanJobHarness h;
        std::future<bool> stopped;
        kvx::test::SetOnScopeEnd letGo{lock, wake, release, true};
        for (int i = 0; i < 3; ++i) h.file("f" + std::to_string(i) + ".txt", "plain\n");
        ScanJobManager& m = h.make();
        m.setStepHook([&](ScanJobManager::Step step, const std::string&) {
            if (step != ScanJobManager::Step::ScanPass || held.exchange(true)) return;
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return release; });
        });
        // Left for the job's last stage, which the stop skips.
        ASSERT_TRUE(m.addFileAction("11", "3", 0, h.tree.file("f0.txt"), 0, "", "", ""));
        h.order("2");
        ASSERT_TRUE(m.loadPolicy("H1", false));
        ASSERT_TRUE(waitFor([&] { return held.load(); }));
        h.order(order);
        LogCapture log;
        stopped = stopOrder(m);
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the stop order waited for the held job";
        ASSERT_TRUE(stopped.get());
        EXPECT_TRUE(log.has("Stop ordered: the scan job stops at its next step")) << log.text();
        EXPECT_TRUE(m.isRunning());
        EXPECT_EQ(h.query("select id, status from scan_job"), "1|2\n");
        EXPECT_TRUE(h.reports.all().empty());
        {
            std::lock_guard<std::mutex> hold(lock);
            release = true;
        }
        wake.notify_all();
        ASSERT_TRUE(h.idle());
        EXPECT_FALSE(m.stopRequested());
        EXPECT_TRUE(log.has("Stop requested. Exiting scan files loop.")) << log.text();
        EXPECT_EQ(h.query("select id, status from scan_job"), clears ? "" : "1|2\n");
        EXPECT_EQ(h.query("select count(*) from dr_action"), "0\n");
        const auto reports = h.reports.all();
        size_t resets = 0;
        for (const Report& r : reports) resets += r.op == 5 ? 1 : 0;
        EXPECT_EQ(resets, clears ? 1u : 0u);
        EXPECT_EQ(h.reports.actionObjects(), clears ? std::vector<uint64_t>{} : std::vector<uint64_t>{11});
    }
}

TEST(ScanJobOrderTest, FileActionsFromTheServer) {
    ScanJobHarness h;
    ScanJobManager& m = h.make();
    h.objects({
        {{"objId", "11"}, {"action", "1"}, {"objName", "/home/u/a.txt"}, {"sdr_log_hash_id", "LH1"}},
        {{"objId", ""}, {"action", "3"}, {"objName", "/home/u/b.txt"}},
        {{"objId", "12"}, {"objName", "/home/u/c.txt"}},               // no action
        {{"objId", ""}, {"action", "2"}, {"objName", ""}},             // no object
        {{"objId", "13"}, {"action", "5"}, {"objName", "/home/u/d"}},  // label missing
        {{"objId", "14"}, {"action", "5"}, {"labelId", "LBL"}, {"objName", "/home/u/e"}},
    });
    LogCapture log;
    m.requestStop();  // the job thread leaves the rows pending
    ASSERT_TRUE(m.queueFileActions());
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select obj_id, action, obj_name, parameters, sdr_log_hash_id, origin, revert_interval, "
                      "start_at, completed from dr_action order by id"),
              "11|1|/home/u/a.txt||LH1|0|0||0\n|3|/home/u/b.txt|||0|0||0\n14|5|/home/u/e|LBL||0|0||0\n");
    EXPECT_TRUE(h.reports.actionObjects().empty());
    EXPECT_TRUE(log.has("Action '1' received for object: '11' '/home/u/a.txt' revert: 0"));
    EXPECT_NE(access(h.objDb().c_str(), F_OK), 0);
    // A file whose objects hold no action adds nothing, starts nothing, goes.
    h.objects({{{"objId", "20"}, {"objName", "/x"}}});
    ASSERT_TRUE(m.queueFileActions());
    EXPECT_EQ(h.query("select count(*) from dr_action"), "3\n");
    EXPECT_NE(access(h.objDb().c_str(), F_OK), 0);
    EXPECT_FALSE(m.queueFileActions());  // nothing to read

    // The next job carries each row out once, reports it and purges it.
    m.joinThreads();
    ASSERT_TRUE(m.startJob(0));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.reports.actionObjects(), (std::vector<uint64_t>{11, 0, 14}));
    EXPECT_EQ(h.query("select count(*) from dr_action"), "0\n");
}

// "sdr_obj.db" left behind (its rows were stored, the file not removed) is
// queued at the next start or order without repeating the pending rows.
TEST(ScanJobOrderTest, LeftOverObjectsFileIsQueuedOnce) {
    ScanJobHarness h;
    const std::vector<std::vector<std::pair<std::string, std::string>>> objects = {
        {{"objId", "11"}, {"action", "1"}, {"objName", "/home/u/a.txt"}},
        {{"objId", "12"}, {"action", "3"}, {"objName", "/home/u/b.txt"}}};
    {
        ScanJobManager& m = h.make();
        ASSERT_TRUE(m.addFileAction("11", "1", 0, "/home/u/a.txt", 0, "", "", ""));
        h.manager.reset();
    }
    h.objects(objects);
    h.make();
    ASSERT_TRUE(h.idle());
    // Each pending row carried out once (then purged).
    EXPECT_EQ(h.reports.actionObjects(), (std::vector<uint64_t>{11, 12}));
    EXPECT_EQ(h.query("select count(*) from dr_action"), "0\n");
    EXPECT_NE(access(h.objDb().c_str(), F_OK), 0);

    // Left behind again while the manager runs: the next order takes it.
    h.reports.clear();
    h.objects({{{"objId", "12"}, {"action", "3"}, {"objName", "/home/u/b.txt"}},
               {{"objId", "13"}, {"action", "4"}, {"objName", "/home/u/c.txt"}}});
    h.order("3");
    ASSERT_TRUE(h.manager->loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.reports.actionObjects(), (std::vector<uint64_t>{12, 13}));
    EXPECT_NE(access(h.objDb().c_str(), F_OK), 0);
}

// Data-at-rest orders, with policies or without (a stop order), never switch
// the on-access state that the agent's content policies decide; the other
// calls still reach the agent's services.
TEST(ScanJobOrderTest, OrdersLeaveTheOnAccessStateAlone) {
    struct AgentServices : scantest::Services {
        void setCapNsScanning(bool enabled) override { onAccess.push_back(enabled ? "ns:1" : "ns:0"); }
        void onLoadCapPolicies(bool active) override { onAccess.push_back(active ? "cap:1" : "cap:0"); }
        int getOptionInt(const char* key, int defaultValue) override {
            read.push_back(key);
            return scantest::Services::getOptionInt(key, defaultValue);
        }
        std::vector<std::string> onAccess, read;
    } agent;
    ScanJobHarness h;
    h.file("a.txt", "ssn 015-29-6379\n");
    h.order("1");
    h.manager = std::make_unique<ScanJobManager>(h.settings.path(), "H1", &Reports::record, &h.reports, false, &agent);
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select count(*) from cap_threat"), "1\n");
    h.order("3", {}, {});
    ASSERT_TRUE(h.manager->loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_TRUE(agent.onAccess.empty()) << agent.onAccess.front();
    EXPECT_NE(std::find(agent.read.begin(), agent.read.end(), std::string("ocr.enable")), agent.read.end());
}

// A thread that cannot be created leaves no handle: the next order may start.
TEST(ScanJobOrderTest, RefusedThreadKeepsNoHandle) {
    ScanJobHarness h;
    ScanJobManager& m = h.make();
    const int64_t job = m.addJob("H1");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &old), 0);
    if (geteuid() == 0) GTEST_SKIP() << "root ignores RLIMIT_NPROC";
    struct rlimit none = {0, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
    LogCapture log;
    const bool started = m.startJob(job);
    setrlimit(RLIMIT_NPROC, &old);
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.has("Failed to create thread!"));
    EXPECT_FALSE(m.isRunning());
    h.order("2");
    EXPECT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select status from scan_job"), "5\n");
}
