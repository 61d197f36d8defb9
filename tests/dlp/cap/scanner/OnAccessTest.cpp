/*
 * Feeds the on-access decision with real descriptors and a host that records what is asked of it.
 * An answer of 1 denies the access and 0 allows it. The path, program and event mask passed in
 * choose the policies, while the content comes from the descriptor, so a stick's path need not
 * exist. Besides the answer, the tests check reports, cached verdicts, held print jobs, recovered
 * files and the fallback. The host keeps its cache and records from one call to the next, so table
 * tests clear them or build a new host for each row.
 */
#include "dlp/cap/scanner/OnAccess.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "LogCapture.h"
#include "ScannerTestSupport.h"
#include "dlp/cap/filters/Lib7zProxy.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"
#include "dlp/cap/scanner/ScanCache.h"

namespace {

using reply::map;
using reply::text;

// The agent as the decision sees it; records what the decision asked of it.
class Host : public cf::OnAccessHost {
public:
    // Keeps a reference, so the fixture has to outlive the host.
    explicit Host(scantest::Fixture& f) : fixture(f) {}

    // Null tells the decision that no configuration has been loaded yet.
    ScannerConfig* scannerConfig() override { return haveConfig ? &fixture.config : nullptr; }
    cf::DlpAppServicesInterface* services() override { return &fixture.services; }
    ScanCache* scanCache() override { return &cache; }
    bool isOnKnownDevice(const std::string& path) override {
        // The slash is part of the comparison, so /mnt/disk covers /mnt/disk/a.txt but not
        // /mnt/disk2/a.txt. An empty mount has to be ruled out first, since the slash alone would
        // match every absolute path.
        return !deviceMount.empty() && path.compare(0, deviceMount.size() + 1, deviceMount + "/") == 0;
    }
    // Gives the same number for every path. It is matched against a policy's policy-id, and 0
    // stands for an ordinary stick.
    uint32_t customDevicePolicy(const std::string&) override { return customPolicy; }
    std::string cupsSpoolDir() override { return spoolDir; }
    int accessingUid() override { return uid; }
    void queuePersistentScan(const std::string& path) override { persistentScans.push_back(path); }
    // Nothing in the host sets this back, so a test that makes several decisions has to clear it
    // between them.
    void setFallbackDeny() override { fallbackDeny = true; }
    // Counted, not flagged, so that a second clean scan can be told from an answer out of the
    // cache.
    void rememberCleanVerdict() override { ++remembered; }
    bool beginPrintJob(int, const std::string& spoolPath, const std::string&, cf::PrintJobScan& job) override {
        // Recorded before the job is looked up, so the list shows that a job was asked for even
        // when none is found.
        printJobsBegun.push_back(spoolPath);
        if (!printJobFound) return false;
        job.jobId = 7;
        job.copyPath = "/var/spool/cups/tmp/Office_kvxScan_00007";
        job.printerName = "Office";
        // A failed copy still returns true: the job is held and must be ended, and the scan then
        // reads the spool file.
        job.copied = printJobCopied;
        return true;
    }
    void endPrintJob(const cf::PrintJobScan& job, bool blocked) override {
        // The suffix keeps the outcome of the job: Office:cancel after a block, Office:release
        // otherwise.
        printJobsEnded.push_back(job.printerName + (blocked ? ":cancel" : ":release"));
    }
    // Only names the folder. Creating it is left to the decision, and one test puts a link there
    // beforehand.
    std::string recoveryFolder() override { return fixture.dir.file("recovered"); }
    void addRecoveredFile(const std::string& source, const FileUtil::FileIdentity& scanned, const std::string& moved,
                          const FileUtil::FileIdentity& copy) override {
        recovered.push_back(source + " -> " + moved);
        // Keeps both identities, so that a test can compare them with the scanned descriptor and
        // the moved file.
        recoveredFiles.emplace_back(scanned, copy);
    }
    void reportThreat(const cf::ScanContext& context, const cf::CapThreatReport& report) override {
        // Joins file name, accessor, threat type, policy and blocked flag, the last as 1 or 0.
        // Tests compare the whole text, so a change of order here breaks their expected strings.
        reported.push_back(context.fileName + "|" + context.accessedBy + "|" + report.threatType + "|" +
                           report.policyName + "|" + std::to_string(report.blocked));
    }
    void traceAccess(int, const std::string& path, const std::string&, uint64_t, uint32_t isWrite) override {
        // The suffix tells a write from a read, as in /home/u/a.txt:r.
        traced.push_back(path + (isWrite ? ":w" : ":r"));
    }

    scantest::Fixture& fixture;
    ScanCache cache;
    bool haveConfig = true;
    std::string deviceMount;
    uint32_t customPolicy = 0;
    std::string spoolDir = "/var/spool/cups";
    int uid = 1000;
    bool printJobFound = true;
    bool printJobCopied = true;
    bool fallbackDeny = false;
    int remembered = 0;
    std::vector<std::string> persistentScans, printJobsBegun, printJobsEnded, recovered, reported, traced;
    // What each recovery recorded of the scanned file and of its copy.
    std::vector<std::pair<FileUtil::FileIdentity, FileUtil::FileIdentity>> recoveredFiles;
};

// A real file of the test's folder, opened read-only as the event's
// descriptor. The decision names it by `eventPath`, which need not exist.
class EventFile {
public:
    EventFile(const std::string& realPath, const std::string& content) {
        // The stream is a temporary, so the content is flushed and the file closed before it is
        // opened for reading. An existing file of that name is overwritten in place.
        std::ofstream(realPath) << content;
        fd = open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~EventFile() {
        if (fd >= 0) close(fd);
    }
    // Stays -1 when the file could not be opened, and the destructor then closes nothing.
    int fd = -1;
};

// The action goes to the policy and to its SSN content alike. In the tables "1" blocks and "2"
// reports without blocking.
reply::Node channelPolicy(const std::string& action, const char* channel) {
    return scantest::policy(action, scantest::ssnContent(action), {{channel, text("1")}});
}

// Gives an empty string for a file that cannot be opened.
std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number in this text is what the scan reports as ssn/us.
const std::string kSensitive = std::string("employee record, SSN ") + scantest::kSsn + "\n";
const std::string kClean = "quarterly meeting notes, nothing to see\n";

// Loads two blocking policies, one for removable storage and one for printers, so an access is
// denied only when its path belongs to one of these channels.
class OnAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            f.load(map({{"Usb", channelPolicy("1", "removable-storage")}, {"Print", channelPolicy("1", "printers")}})));
    }
    // Runs one decision over a newly written file. The descriptor is closed on return, while the
    // host keeps its cache and records, so a repeated path may be answered by an earlier verdict.
    int decide(const std::string& content, const std::string& path, uint64_t mask,
               const std::string& process = "/usr/bin/cp") {
        EventFile file(f.dir.file("event-file"), content);
        return cf::onAccessDecision(host, file.fd, path, process, mask);
    }

    // Declared before the host, which refers to it: members are built in this order and destroyed
    // in reverse.
    scantest::Fixture f;
    Host host{f};
};

TEST_F(OnAccessTest, DecisionTable) {
    struct Case {
        const char* name;
        std::string content;
        std::string path;
        uint64_t mask;
        std::string process;
        int expected;
        // Empty for a denied access and for a modification alone. The rows that are allowed after
        // an open are traced.
        std::vector<std::string> traced;
    };
    // The kernel can merge events of one file, so a mask may carry several bits. FAN_MODIFY with
    // FAN_CLOSE_WRITE is scanned because of the second bit. FAN_Q_OVERFLOW has neither a read nor
    // a write bit and is handled like a read.
    const std::vector<Case> cases = {
        {"sensitive read from a stick", kSensitive, "/media/u/STICK/a.txt", FAN_OPEN_PERM, "/usr/bin/cat", 1, {}},
        {"clean read from a stick",
         kClean,
         "/media/u/STICK/a.txt",
         FAN_OPEN_PERM,
         "/usr/bin/cat",
         0,
         {"/media/u/STICK/a.txt:r"}},
        {"sensitive write onto a stick", kSensitive, "/run/media/u/STICK/a.txt", FAN_CLOSE_WRITE, "/usr/bin/cp", 1, {}},
        {"modify merged with close-write is scanned",
         kSensitive,
         "/media/u/STICK/a.txt",
         FAN_MODIFY | FAN_CLOSE_WRITE,
         "/usr/bin/cp",
         1,
         {}},
        {"modify alone is not scanned nor traced",
         kSensitive,
         "/media/u/STICK/a.txt",
         FAN_MODIFY,
         "/usr/bin/cp",
         0,
         {}},
        {"sensitive read outside devices: no policy applies",
         kSensitive,
         "/home/u/a.txt",
         FAN_OPEN_PERM,
         "/usr/bin/cat",
         0,
         {"/home/u/a.txt:r"}},
        {"overflow mask goes on as a read", kSensitive, "/media/u/STICK/a.txt", FAN_Q_OVERFLOW, "/usr/bin/cat", 1, {}},
        {"empty process text", kSensitive, "/media/u/STICK/a.txt", FAN_OPEN_PERM, "", 0, {"/media/u/STICK/a.txt:r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.traced.clear();
        // Rows repeat the same path and program, so a verdict left by one of them could answer the
        // next without a scan.
        host.cache.clear();
        EXPECT_EQ(decide(c.content, c.path, c.mask, c.process), c.expected);
        EXPECT_EQ(host.traced, c.traced);
        // A blocking policy was selected exactly when a device was accessed by a known process.
        EXPECT_EQ(host.fallbackDeny,
                  c.path.find("/media/") != std::string::npos && !c.process.empty() && c.mask != FAN_MODIFY);
        host.fallbackDeny = false;
    }
}

TEST_F(OnAccessTest, ThreatsAreReportedAfterTheScanWithTheDeviceAsAccessor) {
    kvx::test::LogCapture log;
    EXPECT_EQ(decide(kSensitive, "/media/u/STICK/a.txt", FAN_OPEN_PERM), 1);
    ASSERT_EQ(host.reported.size(), 1u);
    // For a stick the accessor is this fixed text, not the program that made the access.
    EXPECT_EQ(host.reported[0], "/media/u/STICK/a.txt|Removable Storage Device|ssn/us|Usb|1");
}

TEST_F(OnAccessTest, KnownDeviceOutsideMediaIsRemovableStorage) {
    host.deviceMount = "/mnt/disk";
    EXPECT_EQ(decide(kSensitive, "/mnt/disk/a.txt", FAN_OPEN_PERM), 1);
    // The path begins with the same letters as the mount but lies in another folder, so the
    // removable storage policy does not apply.
    EXPECT_EQ(decide(kSensitive, "/mnt/disk2/a.txt", FAN_OPEN_PERM), 0);
}

TEST_F(OnAccessTest, CacheAnswersReadsAndRescansAllowedWrites) {
    struct Case {
        const char* name;
        // The verdict put into the cache before the decision runs.
        uint32_t cached;
        std::string content;
        uint64_t mask;
        int expected;
        size_t threats;  // a threat means the file was scanned
    };
    // The content contradicts the cached verdict wherever the cache should answer. A clean file
    // with a cached block must give 1, and a sensitive one with a cached allow must give 0, so the
    // answer shows which of the two was used.
    const std::vector<Case> cases = {
        {"blocked read answered from the cache", Blocked, kClean, FAN_OPEN_PERM, 1, 0},
        {"allowed read answered from the cache", Allowed, kSensitive, FAN_OPEN_PERM, 0, 0},
        {"blocked write answered from the cache", Blocked, kClean, FAN_CLOSE_WRITE, 1, 0},
        {"allowed write is scanned again", Allowed, kSensitive, FAN_CLOSE_WRITE, 1, 1},
    };
    const std::string path = "/media/u/STICK/cached.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reported.clear();
        EventFile file(f.dir.file("cached"), c.content);
        // A verdict belongs to path, file identity and program. The program is given here by its
        // bare name, cp, which has to match the /usr/bin/cp passed to the decision, or the row
        // would be scanned.
        host.cache.getStatus(path, FileUtil::FileIdentity::ofDescriptor(file.fd), "cp").setStatus(c.cached);
        EXPECT_EQ(cf::onAccessDecision(host, file.fd, path, "/usr/bin/cp", c.mask), c.expected);
        EXPECT_EQ(host.reported.size(), c.threats);
    }
    // The verdict is stored: a later read of the same file is not scanned again.
    host.reported.clear();
    // The first decision scans and stores a block. The second is denied from the cache, so the
    // count of reports stays at 1.
    EventFile file(f.dir.file("fresh"), kSensitive);
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, "/media/u/STICK/fresh.txt", "/usr/bin/cat", FAN_OPEN_PERM), 1);
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, "/media/u/STICK/fresh.txt", "/usr/bin/cat", FAN_OPEN_PERM), 1);
    EXPECT_EQ(host.reported.size(), 1u);
    // Another application's access is scanned afresh.
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, "/media/u/STICK/fresh.txt", "/usr/bin/less", FAN_OPEN_PERM), 1);
    EXPECT_EQ(host.reported.size(), 2u);
}

// A clean write's verdict answers a later read by the same program only for
// the same file unchanged: a rewrite that keeps size and modification time,
// or another file renamed over the name with them, is scanned again.
TEST_F(OnAccessTest, CachedVerdictHoldsOnlyForTheSameFileUnchanged) {
    // Has exactly the length of kSensitive, so the later rewrite does not show in the size. This
    // holds as long as kClean has at least kSensitive.size() - 1 characters to cut from.
    const std::string clean = kClean.substr(0, kSensitive.size() - 1) + "\n";
    struct Case {
        const char* name;
        // Returns false when the change could not be made, which stops the test before a
        // misleading comparison.
        std::function<bool(const std::string& path)> change;
        int decision;
        size_t threats;  // the read was scanned
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) { return true; }, 0, 0},
        {"rewritten in place", [](const std::string& p) { return kvx::test::rewriteKeepingTimes(p, kSensitive); }, 1,
         1},
        {"another file renamed over it",
         [](const std::string& p) { return kvx::test::renameOverKeepingTimes(p, kSensitive); }, 1, 1},
    };
    const std::string stick = "/media/u/STICK/p.txt";
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The only policy: a clean scan is remembered, which tells a scan from a cache hit.
        scantest::Fixture g;
        ASSERT_TRUE(g.load(map({{"Usb", channelPolicy("1", "removable-storage")}})));
        // A new host for each row starts with an empty cache and a count of zero.
        Host fresh(g);
        const std::string real = g.dir.file("p" + std::to_string(run++));
        {
            // The inner block closes this descriptor before the file is changed, as a program does
            // when it has finished writing.
            EventFile written(real, clean);
            ASSERT_EQ(cf::onAccessDecision(fresh, written.fd, stick, "/usr/bin/python3", FAN_CLOSE_WRITE), 0);
        }
        // Shows that the write really was scanned and left a verdict for the read below to meet.
        ASSERT_EQ(fresh.remembered, 1) << "the write was scanned";
        ASSERT_TRUE(c.change(real));
        // Opened anew because a rename puts another file under the name, while the old descriptor
        // would still lead to the first one.
        const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The same program reads the same path, so path and name fit the stored verdict. For the
        // two changed files, the file's identity is what must rule it out.
        EXPECT_EQ(cf::onAccessDecision(fresh, fd, stick, "/usr/bin/python3", FAN_ACCESS_PERM), c.decision);
        close(fd);
        EXPECT_EQ(fresh.reported.size(), c.threats);
        // The count stays at 1 in all three rows: the unchanged file is answered from the cache,
        // and the changed ones are sensitive, so their scan is not clean.
        EXPECT_EQ(fresh.remembered, 1) << "a clean read was scanned again";
    }
}

// A cached block counts only where a policy applies to the access now. No policy covers this home
// folder, so the read is allowed even though the cache says Blocked.
TEST_F(OnAccessTest, CachedBlockWithoutAPolicyIsAllowed) {
    EventFile file(f.dir.file("home"), kClean);
    host.cache.getStatus("/home/u/a.txt", FileUtil::FileIdentity::ofDescriptor(file.fd), "cat").setStatus(Blocked);
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, "/home/u/a.txt", "/usr/bin/cat", FAN_OPEN_PERM), 0);
}

// A spool file under a print policy is decided whether or not its job could
// be held (no job, or one already in scan) or copied (a full spool): the scan
// reads the event's descriptor.
TEST_F(OnAccessTest, PrintJobs) {
    struct Case {
        const char* name;
        std::string path;
        std::string process;
        // Decides together with the program's path whether the reader is the print scheduler.
        int uid;
        bool jobFound;
        bool copied;
        std::string content;
        int expected;
        bool begun;            // the job was asked for
        std::string ended;     // how the held job ended, empty: not held
        std::string reported;  // the threat's file name and accessed-by text, empty: none
    };
    const std::string spool = "/var/spool/cups/d00007-001";
    const std::string filter = "/usr/lib/cups/filter/pdftopdf";
    // Made of the copy path and printer name that beginPrintJob fills in, so the two places have
    // to change together.
    const std::string asJob = "/var/spool/cups/tmp/Office_kvxScan_00007|Office";
    // The scheduler is let through only with both its path and uid 0, and a row breaks each half
    // in turn. A held job is reported under its copy's name and its printer, even when no copy
    // could be made. Without a job the report falls back to the spool file and the filter's name.
    const std::vector<Case> cases = {
        {"a filter reads a sensitive job", spool, filter, 7, true, true, kSensitive, 1, true, "Office:cancel", asJob},
        {"a clean job is released", spool, filter, 7, true, true, kClean, 0, true, "Office:release", ""},
        {"the scheduler as root", spool, "/usr/sbin/cupsd", 0, true, true, kSensitive, 0, false, "", ""},
        {"a process named cupsd elsewhere is no scheduler", spool, "/tmp/cupsd", 0, true, true, kSensitive, 1, true,
         "Office:cancel", asJob},
        {"the scheduler's path as another user", spool, "/usr/sbin/cupsd", 1000, true, true, kSensitive, 1, true,
         "Office:cancel", asJob},
        {"a scan copy is no print job", "/var/spool/cups/d_kvxScan_00007", filter, 7, true, true, kSensitive, 0, false,
         "", ""},
        {"no copy could be made: scanned from the spool file", spool, filter, 7, true, false, kSensitive, 1, true,
         "Office:cancel", asJob},
        {"no copy of a clean job", spool, filter, 7, true, false, kClean, 0, true, "Office:release", ""},
        {"no job to hold: the read is scanned", spool, filter, 7, false, true, kSensitive, 1, true, "",
         spool + "|pdftopdf"},
        {"no job to hold, clean", spool, filter, 7, false, true, kClean, 0, true, "", ""},
        {"control file is not a data file", "/var/spool/cups/c00007", filter, 7, true, true, kSensitive, 0, false, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most rows share the spool path and the filter, so an earlier verdict could stand in for
        // the scan.
        host.cache.clear();
        host.printJobsBegun.clear();
        host.printJobsEnded.clear();
        host.reported.clear();
        host.uid = c.uid;
        host.printJobFound = c.jobFound;
        host.printJobCopied = c.copied;
        EXPECT_EQ(decide(c.content, c.path, FAN_OPEN_PERM, c.process), c.expected);
        // The job is asked for in the rows where none is found too. Reads by the scheduler, of a
        // scan copy or of a control file do not ask.
        EXPECT_EQ(host.printJobsBegun, c.begun ? std::vector<std::string>{spool} : std::vector<std::string>{});
        // A job that was never held must not be ended, so the list stays empty there.
        EXPECT_EQ(host.printJobsEnded,
                  c.ended.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ended});
        if (c.reported.empty()) {
            EXPECT_TRUE(host.reported.empty());
        } else {
            ASSERT_EQ(host.reported.size(), 1u);
            EXPECT_EQ(host.reported[0], c.reported + "|ssn/us|Print|1");
        }
    }
}

TEST_F(OnAccessTest, CustomDevicePolicyAndApplicationList) {
    scantest::Fixture g;
    // Device9 is tied to one device by its policy-id. Apps is tied to a program by its list and
    // has action "2", so it reports and does not block.
    ASSERT_TRUE(g.load(map({
        {"Device9", scantest::policy("1", scantest::ssnContent("1"),
                                     {{"policy-id", text("9")}, {"removable-storage", text("1")}})},
        {"Apps", scantest::policy("2", scantest::ssnContent("2"),
                                  {{"app-list", reply::list(std::vector<std::string>{"gedit"})}})},
    })));
    Host other(g);
    struct Case {
        const char* name;
        uint32_t customPolicy;
        std::string process;
        int expected;
        std::vector<std::string> reported;
        bool fallbackDeny;
    };
    // Device9 also names removable storage, yet with a custom policy of 0 it does not apply to an
    // ordinary stick. The list entry gedit matches /usr/bin/gedit by its last part, and the report
    // ends in 0 because the access was allowed.
    const std::vector<Case> cases = {
        {"stick of the policy's device",
         9,
         "/usr/bin/cat",
         1,
         {"/media/u/STICK/a.txt|Removable Storage Device|ssn/us|Device9|1"},
         true},
        {"an ordinary stick matches no device policy", 0, "/usr/bin/cat", 0, {}, false},
        {"listed application: its policy reports",
         0,
         "/usr/bin/gedit",
         0,
         {"/media/u/STICK/a.txt|Removable Storage Device|ssn/us|Apps|0"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two rows differ only in the device's policy, so the first row's block must not
        // be left in the cache.
        other.cache.clear();
        other.reported.clear();
        other.fallbackDeny = false;
        other.customPolicy = c.customPolicy;
        EventFile file(g.dir.file("event-file"), kSensitive);
        EXPECT_EQ(cf::onAccessDecision(other, file.fd, "/media/u/STICK/a.txt", c.process, FAN_OPEN_PERM), c.expected);
        EXPECT_EQ(other.reported, c.reported);
        // Set only for the blocking policy. A policy that merely reports leaves the fallback at
        // allow.
        EXPECT_EQ(other.fallbackDeny, c.fallbackDeny);
        EXPECT_TRUE(other.persistentScans.empty());
    }
}

// Blocked writes on a device (a folder of the test) move to the recovery
// folder, also when the writer's own read of the file left its block in the
// cache; reads and clean writes stay where they are.
TEST_F(OnAccessTest, BlockedWriteOnADeviceIsRecovered) {
    // A real folder stands for the device, so that files can actually be moved off it.
    const std::string device = f.dir.file("dev");
    ASSERT_EQ(mkdir(device.c_str(), 0755), 0);
    host.deviceMount = device;
    f.services.ints["mode.cap_shadowing"] = 1;
    const std::string folder = host.recoveryFolder();
    struct Case {
        const char* name;
        std::string content;
        uint64_t mask;
        uint32_t cached;  // the writer's verdict in the cache
        int expected;
        std::string recoveredAs;  // empty: the file stays
    };
    // The order of the rows matters. Recovered files stay in the folder, so the same name becomes
    // a.txt, then a-1.txt, then a-2.txt.
    const std::vector<Case> cases = {
        {"sensitive write", kSensitive, FAN_CLOSE_WRITE, NotScanned, 1, "a.txt"},
        {"same name again", kSensitive, FAN_CLOSE_WRITE, NotScanned, 1, "a-1.txt"},
        {"sensitive read is denied in place", kSensitive, FAN_OPEN_PERM, NotScanned, 1, ""},
        {"clean write", kClean, FAN_CLOSE_WRITE, NotScanned, 0, ""},
        {"sensitive write read back refused before its close", kSensitive, FAN_CLOSE_WRITE, Blocked, 1, "a-2.txt"},
        {"clean write read back allowed before its close", kClean, FAN_CLOSE_WRITE, Allowed, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.recovered.clear();
        host.recoveredFiles.clear();
        host.cache.clear();
        const std::string source = device + "/a.txt";
        // Writes the source again for each row, since a row before it may have moved the file
        // away.
        EventFile file(source, c.content);
        // NotScanned leaves the decision to the scan. The last two rows store what the writer's
        // own read would have left behind.
        host.cache.getStatus(source, FileUtil::FileIdentity::ofDescriptor(file.fd), "cp").setStatus(c.cached);
        EXPECT_EQ(cf::onAccessDecision(host, file.fd, source, "/usr/bin/cp", c.mask), c.expected);
        struct stat st;
        if (c.recoveredAs.empty()) {
            // The file is still on the device, also after the denied read: a denial moves nothing
            // unless it answers a write.
            EXPECT_EQ(stat(source.c_str(), &st), 0);
            EXPECT_TRUE(host.recovered.empty());
            continue;
        }
        const std::string moved = folder + "/" + c.recoveredAs;
        EXPECT_NE(stat(source.c_str(), &st), 0);
        ASSERT_EQ(stat(moved.c_str(), &st), 0);
        // The copy can be read and written by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(contentOf(moved), c.content);
        EXPECT_EQ(host.recovered, std::vector<std::string>{source + " -> " + moved});
        // The shadower finds the copy by these, so they must name the scanned file and the copy.
        ASSERT_EQ(host.recoveredFiles.size(), 1u);
        // The source's name is gone by now, but the open descriptor still leads to the scanned
        // file, so its identity can be compared.
        EXPECT_TRUE(host.recoveredFiles[0].first.sameInode(FileUtil::FileIdentity::ofDescriptor(file.fd)));
        EXPECT_TRUE(host.recoveredFiles[0].second.sameInode(FileUtil::FileIdentity::ofPath(moved)));
    }
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The host only names the folder, so its mode comes from the decision that created it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A link in place of the recovery folder is not followed: the file stays.
TEST_F(OnAccessTest, RecoveryFollowsNoLink) {
    const std::string device = f.dir.file("dev");
    const std::string elsewhere = f.dir.file("elsewhere");
    ASSERT_EQ(mkdir(device.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // The link has to be in place before the decision runs, which otherwise makes a folder of that
    // name.
    ASSERT_EQ(symlink(elsewhere.c_str(), host.recoveryFolder().c_str()), 0);
    host.deviceMount = device;
    kvx::test::LogCapture log;
    const std::string source = device + "/a.txt";
    EventFile file(source, kSensitive);
    // Recovery fails here, and the write is denied all the same: the answer does not depend on the
    // file having been moved.
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, source, "/usr/bin/cp", FAN_CLOSE_WRITE), 1);
    struct stat st;
    EXPECT_EQ(stat(source.c_str(), &st), 0);
    // Nothing may appear in the folder the link points to.
    EXPECT_NE(stat((elsewhere + "/a.txt").c_str(), &st), 0);
    EXPECT_TRUE(log.has("Failed to copy file: " + source));
    EXPECT_EQ(host.reported.size(), 1u);  // still reported as blocked
}

// Only an allow that would be the same for every process and every later
// read of the unchanged file may be left to the kernel.
TEST_F(OnAccessTest, OnlyACleanVerdictUnderEveryPolicyIsRemembered) {
    const reply::Node usb = channelPolicy("1", "removable-storage");
    const reply::Node print = channelPolicy("1", "printers");
    // The length is given because the literal holds zero bytes, at the first of which the string
    // would otherwise end.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);
    const std::string stick = "/media/u/STICK/a.txt";
    const std::string spool = "/var/spool/cups/d00007-001";
    struct Case {
        const char* name;
        reply::Node policies;
        std::string content;
        std::string path;
        uint64_t mask;
        std::string process;
        int decision;
        bool remembered;
    };
    // The first two rows are remembered, and each later one misses a condition. With Print loaded
    // beside Usb, the same clean read is no longer remembered, because one of the loaded policies
    // was not applied to it. A sensitive read that is merely reported is allowed too, but its
    // content was not clean.
    const std::vector<Case> cases = {
        {"clean read under the only policy", map({{"Usb", usb}}), kClean, stick, FAN_ACCESS_PERM, "/usr/bin/cat", 0,
         true},
        {"clean close-after-write under the only policy", map({{"Usb", usb}}), kClean, stick, FAN_CLOSE_WRITE,
         "/usr/bin/cp", 0, true},
        {"a policy of another channel is loaded too", map({{"Usb", usb}, {"Print", print}}), kClean, stick,
         FAN_ACCESS_PERM, "/usr/bin/cat", 0, false},
        {"sensitive read", map({{"Usb", usb}}), kSensitive, stick, FAN_ACCESS_PERM, "/usr/bin/cat", 1, false},
        {"sensitive read that a policy only reports", map({{"Usb", channelPolicy("2", "removable-storage")}}),
         kSensitive, stick, FAN_ACCESS_PERM, "/usr/bin/cat", 0, false},
        {"no policy applies", map({{"Usb", usb}}), kClean, "/home/u/a.txt", FAN_ACCESS_PERM, "/usr/bin/cat", 0, false},
        {"an image, whose text may be recognised later", map({{"Usb", usb}}), png, stick, FAN_ACCESS_PERM,
         "/usr/bin/cat", 0, false},
        {"a clean print job", map({{"Print", print}}), kClean, spool, FAN_ACCESS_PERM, "/usr/lib/cups/filter/pdftopdf",
         0, false},
        {"a modification alone", map({{"Usb", usb}}), kClean, stick, FAN_MODIFY, "/usr/bin/cp", 0, false},
        {"excluded by its extension before it was read", map({{"Usb", usb}}), kSensitive, "/media/u/STICK/a.tmp",
         FAN_ACCESS_PERM, "/usr/bin/cat", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::Fixture g;
        // Each row loads its own policies, so fixture and host are made anew.
        ASSERT_TRUE(g.load(c.policies));
        Host other(g);
        EventFile file(g.dir.file("event-file"), c.content);
        EXPECT_EQ(cf::onAccessDecision(other, file.fd, c.path, c.process, c.mask), c.decision);
        // Compares a count, so remembering twice in one decision would fail as well.
        EXPECT_EQ(other.remembered, c.remembered ? 1 : 0);
    }
    // A read answered from the scan cache was not looked at now.
    scantest::Fixture g;
    ASSERT_TRUE(g.load(map({{"Usb", usb}})));
    Host other(g);
    EventFile file(g.dir.file("event-file"), kClean);
    // The stored verdict would allow this clean read in any case. The count below tells that the
    // cache gave the answer and that nothing was passed on to be remembered.
    other.cache.getStatus(stick, FileUtil::FileIdentity::ofDescriptor(file.fd), "cat").setStatus(Allowed);
    EXPECT_EQ(cf::onAccessDecision(other, file.fd, stick, "/usr/bin/cat", FAN_ACCESS_PERM), 0);
    EXPECT_EQ(other.remembered, 0);
}

// A read that no decision answers (no worker took it in time) gets the
// fallback its decision would choose: denied exactly where the decision
// would fall back on a denial.
TEST_F(OnAccessTest, UndecidedAnswerIsTheDecisionsFallback) {
    scantest::Fixture g;
    // All four policies are loaded together, so each row shows which of them its path, program,
    // device and uid bring in.
    ASSERT_TRUE(g.load(map({
        {"Usb", channelPolicy("1", "removable-storage")},
        {"Print", channelPolicy("1", "printers")},
        {"Device9", scantest::policy("1", scantest::ssnContent("1"),
                                     {{"policy-id", text("9")}, {"removable-storage", text("1")}})},
        {"Apps", scantest::policy("2", scantest::ssnContent("2"),
                                  {{"app-list", reply::list(std::vector<std::string>{"gedit"})}})},
    })));
    const std::string spool = "/var/spool/cups/d00007-001";
    struct Case {
        const char* name;
        std::string path;
        std::string process;
        // Goes to undecidedAnswer as an argument and to the decision through the host, so both
        // judge the same user. An unknown uid of -1 does not count as root.
        int uid;
        std::string deviceMount;
        uint32_t customPolicy;
        bool haveConfig;
        int expected;
    };
    const std::vector<Case> cases = {
        {"read from a stick", "/media/u/STICK/a.txt", "/usr/bin/cat", 1500, "", 0, true, 1},
        {"read under /run/media", "/run/media/u/STICK/a.txt", "/usr/bin/cat", 1500, "", 0, true, 1},
        {"read of a known device elsewhere", "/mnt/disk/a.txt", "/usr/bin/cat", 1500, "/mnt/disk", 0, true, 1},
        {"read of the custom device's stick", "/media/u/STICK/a.txt", "/usr/bin/cat", 1500, "", 9, true, 1},
        {"read where no policy applies", "/home/u/a.txt", "/usr/bin/cat", 1500, "", 0, true, 0},
        {"listed application under a policy that only reports", "/home/u/a.txt", "/usr/bin/gedit", 1500, "", 0, true,
         0},
        {"a filter reads a print job", spool, "/usr/lib/cups/filter/pdftopdf", 7, "", 0, true, 1},
        {"the scheduler as root", spool, "/usr/sbin/cupsd", 0, "", 0, true, 0},
        {"the scheduler's path as another user", spool, "/usr/sbin/cupsd", 1000, "", 0, true, 1},
        {"the scheduler's path, its uid unknown", spool, "/usr/sbin/cupsd", -1, "", 0, true, 1},
        {"unnamed process", "/media/u/STICK/a.txt", "", 1500, "", 0, true, 0},
        {"no configuration yet", "/media/u/STICK/a.txt", "/usr/bin/cat", 1500, "", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host other(g);
        other.uid = c.uid;
        other.deviceMount = c.deviceMount;
        other.customPolicy = c.customPolicy;
        other.haveConfig = c.haveConfig;
        // Needs no descriptor: path, program and uid are enough to choose the policies, and the
        // content is not looked at.
        EXPECT_EQ(cf::undecidedAnswer(other, c.path, c.process, c.uid), c.expected);
        // The content is clean, so a fallback set to deny can come from the choice of policy alone
        // and not from something the scan found.
        EventFile file(g.dir.file("event-file"), kClean);
        // The answer itself is not checked. The run is made for the fallback it sets in the host.
        cf::onAccessDecision(other, file.fd, c.path, c.process, FAN_ACCESS_PERM);
        EXPECT_EQ(other.fallbackDeny, c.expected == 1) << "the decision's own fallback";
    }
}

// A scan that leaves content out undecided (the 7-Zip decoder of the SSN's
// folder finds no room in the decoder memory budget) and finds nothing to
// block gets the answer of a decision past its deadline: denied where a
// blocking policy applies, a denied write on a device recovered, a print job
// cancelled. No verdict is kept: with room again, the same access is scanned
// afresh.
TEST_F(OnAccessTest, UndecidedScanGetsTheDeadlinesAnswerAndNoVerdictIsKept) {
    // The test needs the tool to build the archive and the library to read it, and is skipped
    // where one is absent.
    if (!kvx::test::exists(kvx::test::kSevenZipTool) || !lib7z::Lib7ZProxy::instance().loaded())
        GTEST_SKIP() << "no p7zip";
    std::ofstream(f.dir.file("ssn.txt")) << kSensitive;
    const std::string archive = f.dir.file("ssn.7z");
    // Packed with LZMA2 and a dictionary of 1 MiB, so unpacking has to ask the decoder budget for
    // memory.
    ASSERT_TRUE(kvx::test::addToSevenZip(archive, {"-m0=lzma2:d=1m"}, {f.dir.file("ssn.txt")}));
    const std::string data = contentOf(archive);
    const std::string spool = "/var/spool/cups/d00007-001";
    struct Case {
        const char* name;
        reply::Node policy;
        std::string path;  // under "dev/": on the device
        uint64_t mask;
        std::string process;
        int expected;
        std::vector<std::string> printEnded;
    };
    const std::vector<Case> cases = {
        {"read from a stick under a blocking policy",
         channelPolicy("1", "removable-storage"),
         "/media/u/STICK/a.7z",
         FAN_OPEN_PERM,
         "/usr/bin/cat",
         1,
         {}},
        {"write onto a device under a blocking policy",
         channelPolicy("1", "removable-storage"),
         "dev/a.7z",
         FAN_CLOSE_WRITE,
         "/usr/bin/cp",
         1,
         {}},
        {"read under a policy that only reports",
         channelPolicy("2", "removable-storage"),
         "/media/u/STICK/a.7z",
         FAN_OPEN_PERM,
         "/usr/bin/cat",
         0,
         {}},
        {"print job under a blocking policy",
         channelPolicy("1", "printers"),
         spool,
         FAN_OPEN_PERM,
         "/usr/lib/cups/filter/pdftopdf",
         1,
         {"Office:cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::Fixture g;
        ASSERT_TRUE(g.load(map({{"P", c.policy}})));
        Host other(g);
        other.deviceMount = g.dir.file("dev");
        ASSERT_EQ(mkdir(other.deviceMount.c_str(), 0755), 0);
        // Four characters are compared, the length of "dev/".
        const bool onDevice = c.path.compare(0, 4, "dev/") == 0;
        const std::string path = onDevice ? g.dir.file(c.path) : c.path;
        // On the device the event's path is the real file, so recovery has something to move. In
        // the other rows the path is just a name, and the content lies in event-file.
        const std::string file = onDevice ? path : g.dir.file("event-file");
        {
            // Holds the whole decoder budget until the end of this block, so the decision inside
            // finds no room and the one after the block does.
            kvx::test::WholeDecoderBudgetHeld held;
            ASSERT_TRUE(held.ok());
            kvx::test::LogCapture log;
            EventFile event(file, data);
            EXPECT_EQ(cf::onAccessDecision(other, event.fd, path, c.process, c.mask), c.expected);
            EXPECT_TRUE(log.has(std::string("scan not decided, answered ") + (c.expected ? "deny" : "allow") +
                                " for file '" + path + "'"))
                << log.text();
        }
        // The scan found nothing it could report, so the answers above come from the policies and
        // not from a finding.
        EXPECT_TRUE(other.reported.empty());
        EXPECT_EQ(other.remembered, 0);
        EXPECT_EQ(other.printJobsEnded, c.printEnded);
        struct stat st;
        // The recovered file must exist in the device row and in no other, although the scan never
        // saw what is in the archive.
        EXPECT_EQ(stat((other.recoveryFolder() + "/a.7z").c_str(), &st) == 0, onDevice);
        if (onDevice) {
            EXPECT_NE(stat(path.c_str(), &st), 0) << "left on the device";
        }

        // Scanned again, and decided.
        other.printJobsEnded.clear();
        // Written again because the device row has moved its file away.
        EventFile again(file, data);
        // The expected answer is the same as before, but this time it follows from the content.
        EXPECT_EQ(cf::onAccessDecision(other, again.fd, path, c.process, c.mask), c.expected);
        // The report proves that a scan took place. An answer from a stored verdict would have
        // left the list empty.
        EXPECT_EQ(other.reported.size(), 1u) << "not scanned again";
    }
}

TEST_F(OnAccessTest, NoConfigurationAllows) {
    // Without a configuration no policy can be chosen, so even a sensitive read from a stick is
    // allowed.
    host.haveConfig = false;
    EXPECT_EQ(decide(kSensitive, "/media/u/STICK/a.txt", FAN_OPEN_PERM), 0);
}

// The scan reads through the descriptor only: the file's name may be gone
// and the descriptor's offset stays where it was.
TEST_F(OnAccessTest, ReadsOnlyThroughTheDescriptor) {
    const std::string real = f.dir.file("unlinked");
    EventFile file(real, kSensitive);
    // The open descriptor keeps the content alive after its name is gone.
    ASSERT_EQ(unlink(real.c_str()), 0);
    // An offset other than 0 shows whether the scan starts at the beginning and leaves the
    // position alone.
    ASSERT_EQ(lseek(file.fd, 5, SEEK_SET), 5);
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, real, "/usr/bin/cat", FAN_OPEN_PERM), 0);  // not on a device
    // No file of this name exists, so the SSN can only have been found through the descriptor.
    EXPECT_EQ(cf::onAccessDecision(host, file.fd, "/media/u/STICK/gone.txt", "/usr/bin/cat", FAN_OPEN_PERM), 1);
    // Moving by 0 from the current position reports the offset without changing it. A scan with
    // plain read() calls would have moved it on.
    EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 5);
}

}  // namespace
