// The job thread: discovery of the scan locations, the scan pass by its
// decision table, findings and their rows, stop and resume.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "LogCapture.h"
#include "ScanJobTestSupport.h"
#include "dlp/cap/data_at_rest/DirIterator.h"
#include "dlp/cap/filters/Lib7zProxy.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"

using namespace kvx::test;
using kvx::ScanJobManager;

namespace {

constexpr const char* kSecret = "ssn 015-29-6379\n";
constexpr const char* kCleanOfItsSize = "plain words ok.\n";

std::string rowOf(ScanJobHarness& h, const std::string& path, const char* columns) {
    return h.query(std::string("select ") + columns + " from cap_file where file_name='" + path + "'");
}

}  // namespace

TEST(DiscoveryPlanTest, RootsAndFilter) {
    using Locations = std::vector<std::pair<std::string, std::string>>;
    auto loc = [](const std::string& root) {
        std::string lower = root;
        for (char& c : lower) c = static_cast<char>(tolower(c));
        return std::make_pair(lower, root);
    };
    struct Case {
        const char* name;
        Locations locations;
        std::vector<std::string> roots;
        bool filter;
    } cases[] = {
        {"none", {}, {"/home"}, false},
        {"one folder", {loc("/home/u/Docs")}, {"/home/u/Docs"}, false},
        {"nested and repeated", {loc("/home/u/"), loc("/home/u/Docs"), loc("/home/u")}, {"/home/u"}, false},
        {"star first keeps the other root", {loc("*.pdf"), loc("/srv/Share")}, {"/home", "/srv/Share"}, true},
        {"wildcard in the middle", {loc("/home/*/Docs/*.txt")}, {"/home"}, true},
        {"wildcard after a folder", {loc("/data/Q?/x")}, {"/data"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = ScanJobManager::planDiscovery(c.locations);
        EXPECT_EQ(plan.roots, c.roots);
        EXPECT_EQ(plan.filter, c.filter);
    }
}

TEST(DiscoveryPlanTest, PatternMatches) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    } cases[] = {
        {"/home/u/docs", "/home/u/docs/f", true},
        {"/home/u/docs", "/home/u/docs2/f", false},
        {"/home/u/docs/", "/home/u/docs/a/b", true},
        {"/home/u/docs/a.txt", "/home/u/docs/a.txt", true},
        {"/home/u/docs/a.txt", "/home/u/docs/a.txt.bak", false},
        {"*.pdf", "/home/u/x.pdf", true},
        {"*.pdf", "/home/u/x.pdf.txt", false},
        {"/home/?/d/*", "/home/u/d/z", true},
        {"", "/home/u/x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanJobManager::patternMatches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST(DiscoveryRunTest, JobFindsReportsAndStoresFindings) {
    ScanJobHarness h;
    const std::string secret = h.file("Docs/secret.txt", kSecret);
    const std::string plain = h.file("Docs/plain.txt", "nothing here\n");
    h.file("Other/elsewhere.txt", kSecret);
    h.order("1", {h.tree.path() + "/Docs"});
    LogCapture log;
    ScanJobManager& m = h.make("H1");
    ASSERT_TRUE(h.idle());
    EXPECT_DOUBLE_EQ(m.getProgress(), 100.0);
    EXPECT_EQ(h.query("select id, status, length(date_finished), policy_hash from scan_job"), "1|5|19|H1\n");
    EXPECT_EQ(h.query("select count(*) from cap_file"), "2\n");
    EXPECT_EQ(rowOf(h, secret, "scan_count, threat_count, scan_job_id, content_hash, device_number, file_attributes"),
              "1|1|1|" + md5sumOf(secret) + "|0|0\n");
    EXPECT_EQ(rowOf(h, plain, "scan_count, threat_count"), "1|0\n");
    EXPECT_EQ(rowOf(h, secret, "hash_key"), std::to_string(pythonCrc32(secret)) + "\n");
    const std::string id = rowOf(h, secret, "id");
    EXPECT_EQ(h.query("select file_id, threat_name, matched_text, policy_name, scan_job_id from cap_threat"),
              id.substr(0, id.size() - 1) + "|ssn/us|XXXXXXX6379|Dar|1\n");
    EXPECT_EQ(h.query("select count(*) from sqlite_master where name='idx_cap_file_hash_key'"), "1\n");
    EXPECT_NE(access(h.sdrDb().c_str(), F_OK), 0) << "a completed pass removes sdr.db";

    const auto reports = h.reports.all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].op, 3u);
    EXPECT_EQ(reports[0].fileName, secret);
    EXPECT_EQ(reports[0].threat, "ssn/us");
    EXPECT_EQ(reports[0].match, "015-29-6379");
    EXPECT_EQ(reports[0].detail, "|SCAN7");
    EXPECT_EQ(reports[0].policy, "Dar");
    EXPECT_EQ(std::to_string(reports[0].objectId) + "\n", id);
    EXPECT_TRUE(log.has("Finished processing discovered files. job #1 2 files scanned of 2 records processed"))
        << log.text();
}

// Each file's findings are reported in the order of the policy list, whatever
// their order in the file.
TEST(DiscoveryRunTest, FindingsInPolicyOrder) {
    ScanJobHarness h;
    h.file("ssn-first.txt", "ssn 015-29-6379\ncard 4111111111111111\n");
    h.file("card-first.txt", "card 4111111111111111\nssn 015-29-6379\n");
    const reply::Node items = reply::map(
        {{"sdr_action", reply::text("1")},
         {"sdr_scan_locations", reply::list(std::vector<std::string>{h.tree.path()})},
         {"Zeta", scantest::policy("2", scantest::ssnContent("2"))},
         {"Alpha", scantest::policy("2", reply::map({{"credit-card", reply::map({{"visa", reply::text("2")}})}}))}});
    ASSERT_TRUE(SavedReplies::writeEncrypted(h.sdrDb(), reply::document(reply::map({{"DataRestResponse", items}}))));
    h.make();
    ASSERT_TRUE(h.idle());
    std::vector<std::string> order;
    for (const auto& p : h.manager->config().getPolicies()) order.push_back(p->getName());
    ASSERT_EQ(order.size(), 2u);
    std::map<std::string, std::vector<std::string>> byFile;
    for (const Report& r : h.reports.all()) byFile[r.fileName].push_back(r.policy);
    ASSERT_EQ(byFile.size(), 2u);
    for (const auto& [file, policies] : byFile) EXPECT_EQ(policies, order) << file;
    EXPECT_EQ(h.query("select count(*) from cap_threat"), "4\n");
}

// The second job against the rows of the first: which files are scanned again
// and what becomes of their rows.
// The findings of the last job hold for the file they were read from while
// it is unchanged: another file under its name with the same size and
// times, or the file rewritten with them kept, is scanned again.
TEST(DiscoveryRunTest, ScanPassDecisions) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        const char* secondHash;
        bool scannedAgain;
        int threats;
        const char* first = kSecret;
    } cases[] = {
        {"unchanged, compatible", [](const std::string&) {}, "H1", false, 1},
        {"touched, same content", [](const std::string& p) { setMtime(p, 1500000000); }, "H1", false, 1},
        {"changed content", [](const std::string& p) { writeFile(p, "clean now\n"); }, "H1", true, 0},
        {"unchanged, new policy", [](const std::string&) {}, "H2", true, 1},
        {"another file renamed over it",
         [](const std::string& p) { EXPECT_TRUE(kvx::test::renameOverKeepingTimes(p, kSecret)); }, "H1", true, 1,
         kCleanOfItsSize},
        {"rewritten in place", [](const std::string& p) { EXPECT_TRUE(kvx::test::rewriteKeepingTimes(p, kSecret)); },
         "H1", true, 1, kCleanOfItsSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanJobHarness h;
        const std::string path = h.file("f.txt", c.first);
        h.order("1");
        h.make("H1");
        ASSERT_TRUE(h.idle());
        const std::string id = rowOf(h, path, "id");
        c.change(path);
        h.reports.clear();
        h.order("2");
        ASSERT_TRUE(h.manager->loadPolicy(c.secondHash, false));
        ASSERT_TRUE(h.idle());
        EXPECT_EQ(h.query("select id, status from scan_job"), "1|5\n2|5\n");
        EXPECT_EQ(rowOf(h, path, "id"), id) << "the file keeps its object id";
        EXPECT_EQ(h.query("select count(*) from cap_file"), "1\n");
        EXPECT_EQ(rowOf(h, path, "scan_job_id, scan_count"), std::string("2|") + (c.scannedAgain ? "2" : "1") + "\n");
        EXPECT_EQ(h.reports.all().size(), c.scannedAgain && c.threats ? 1u : 0u);
        EXPECT_EQ(h.query("select count(*) from cap_threat"), std::to_string(c.threats) + "\n");
    }
}

// Stop in the scan pass: the job stays in its scan pass with "sdr.db" kept;
// the next start scans only the rows not yet scanned.
TEST(DiscoveryRunTest, StopInScanPassThenResume) {
    ScanJobHarness h;
    for (int i = 0; i < 6; ++i) h.file("f" + std::to_string(i) + ".txt", i % 2 ? kSecret : "plain\n");
    std::atomic<int> rows{0};
    ScanJobManager& m = h.make("H1");
    m.setStepHook([&](ScanJobManager::Step step, const std::string&) {
        if (step == ScanJobManager::Step::ScanPass && ++rows == 3) m.requestStop();
    });
    h.order("1");
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select status from scan_job"), "2\n");
    EXPECT_EQ(h.query("select count(*) from cap_file where scan_count=1"), "3\n");
    EXPECT_EQ(access(h.sdrDb().c_str(), F_OK), 0);
    EXPECT_DOUBLE_EQ(m.getProgress(), 100.0);
    h.manager.reset();

    LogCapture log;
    h.make("H1", true);
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select status from scan_job"), "5\n");
    EXPECT_EQ(h.query("select count(*), min(scan_count), max(scan_count) from cap_file"), "6|1|1\n");
    EXPECT_EQ(h.reports.all().size(), 3u);
    EXPECT_TRUE(log.has("3 files scanned of 6 records processed")) << log.text();
}

// kill -9 in the middle of discovery, after file actions were stored: the job
// resumes its walk at the next start, then carries the actions out.
TEST(DiscoveryRunTest, KilledInDiscoveryResumes) {
    ScanJobHarness h;
    for (int i = 0; i < 60; ++i) h.file("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "plain\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ScanJobManager& m = h.make("H1");
        std::atomic<int> files{0};
        // The walk holds the connection: the kill comes without waiting.
        m.setStepHook([&](ScanJobManager::Step step, const std::string&) {
            if (step == ScanJobManager::Step::Discovery && ++files == 30) raise(SIGKILL);
        });
        h.objects({{{"objId", "5"}, {"action", "1"}, {"objName", "/home/u/a"}},
                   {{"objId", "6"}, {"action", "3"}, {"objName", "/home/u/b"}}});
        m.requestStop();  // stored, not carried out
        m.queueFileActions();
        h.idle();
        h.order("2");
        m.loadPolicy("H1", false);
        sleep(30);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(h.query("select status from scan_job"), "1\n");
    EXPECT_EQ(h.query("select obj_id, completed from dr_action order by id"), "5|0\n6|0\n");
    EXPECT_NE(access(h.objDb().c_str(), F_OK), 0);
    EXPECT_EQ(access(h.sdrDb().c_str(), F_OK), 0);

    h.make("H1", true);
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select status from scan_job"), "5\n");
    EXPECT_EQ(h.query("select count(*), count(distinct file_name), min(scan_count) from cap_file"), "60|60|1\n");
    // The actions the killed run left are carried out after the scan.
    EXPECT_EQ(h.reports.actionObjects(), (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(h.query("select count(*) from dr_action where completed=0"), "0\n");
    EXPECT_EQ(h.query("select count(*) from sqlite_master where name='idx_cap_file_hash_key'"), "1\n");
}

// A rescan replaces the file's findings; a deleted row takes its findings.
TEST(DiscoveryRunTest, FindingsFollowTheirFile) {
    ScanJobHarness h;
    const std::string kept = h.file("kept.txt", kSecret);
    const std::string gone = h.file("gone.txt", kSecret);
    h.order("1");
    h.make("H1");
    ASSERT_TRUE(h.idle());
    ASSERT_EQ(h.query("select count(*) from cap_threat"), "2\n");
    writeFile(kept, "ssn 015-29-6379 and 536-22-8726\n");
    unlink(gone.c_str());
    h.order("2");
    ASSERT_TRUE(h.manager->loadPolicy("H2", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select f.file_name, count(t.id) from cap_file f left join cap_threat t on t.file_id = f.id "
                      "group by f.id"),
              kept + "|2\n");
    EXPECT_EQ(h.query("select count(*) from cap_threat where file_id not in (select id from cap_file)"), "0\n");
}

// A file its user swaps for a link or a FIFO as the scan pass comes to it,
// new or changed since the last run (and so hashed first), is not read: the
// job ends, nothing of what the link names is scanned or reported, and the
// record is not that of a file scanned as it is.
TEST(DiscoveryRunTest, FileSwappedBeforeItsScanIsNotRead) {
    TempDir outsideDir;
    const std::string outside = outsideDir.file("secret.txt");
    writeFile(outside, kSecret);
    for (const Swap& swap : swapsFor(outside)) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::string(swap.name) + (changed ? ", changed since the last run" : ", new"));
            ScanJobHarness h;
            const std::string path = h.file("docs/notes.txt", "plain\n");
            const std::vector<std::string> location = {h.tree.path() + "/docs"};
            ScanJobManager& m = h.make("H1");
            if (changed) {
                h.order("1", location);
                ASSERT_TRUE(m.loadPolicy("H1", false));
                ASSERT_TRUE(h.idle());
                writeFile(path, "plain, and more\n");
            }
            m.setStepHook([&](ScanJobManager::Step step, const std::string& row) {
                if (step != ScanJobManager::Step::ScanPass || row != path) return;
                EXPECT_EQ(unlink(path.c_str()), 0);
                EXPECT_EQ(swap.make(path), 0);
            });
            LogCapture log;
            h.order(changed ? "2" : "1", location);
            ASSERT_TRUE(m.loadPolicy("H1", false));
            ASSERT_TRUE(h.idle());
            EXPECT_EQ(h.query("select status from scan_job order by id desc limit 1"), "5\n");
            EXPECT_EQ(rowOf(h, path, "scan_count, content_hash, file_identity"), changed ? "1||\n" : "0||\n");
            EXPECT_EQ(h.query("select count(*) from cap_threat"), "0\n");
            EXPECT_TRUE(h.reports.all().empty());
            EXPECT_TRUE(log.has("File: '" + path + "' not scanned")) << log.text();
        }
    }
}

// A scan left undecided (the SSN's 7-Zip member refused by the decoder
// memory budget, which the job thread holds whole while the archive is
// scanned) is not recorded as scanned, whether the file is new or scanned
// before under other policies: the next run under the same policies scans
// it again and finds the SSN.
TEST(DiscoveryRunTest, UndecidedScanIsNotRecordedAsScanned) {
    if (!exists(kSevenZipTool) || !lib7z::Lib7ZProxy::instance().loaded()) GTEST_SKIP() << "no p7zip";
    const struct {
        const char* name;
        std::vector<const char*> hashes;  // policy hash of each run; the one before the last is held
    } cases[] = {
        {"new file", {"H1", "H1"}},
        {"scanned before, new policies", {"H1", "H2", "H2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanJobHarness h;
        writeFile(h.settings.file("ssn.txt"), kSecret);
        const std::string archive = h.tree.file("a.7z");
        ASSERT_TRUE(addToSevenZip(archive, {"-m0=lzma2:d=1m"}, {h.settings.file("ssn.txt")}));
        ScanJobManager& m = h.make(c.hashes[0]);
        std::unique_ptr<WholeDecoderBudgetHeld> held;
        bool hold = false;
        // Made on the job thread: its scan finds no room at once.
        m.setStepHook([&](ScanJobManager::Step step, const std::string&) {
            if (step == ScanJobManager::Step::ScanPass && hold) held = std::make_unique<WholeDecoderBudgetHeld>();
        });
        for (size_t run = 0; run < c.hashes.size(); ++run) {
            SCOPED_TRACE(run);
            const bool last = run + 1 == c.hashes.size();
            hold = run + 2 == c.hashes.size();
            h.reports.clear();
            LogCapture log;
            h.order(run == 0 ? "1" : "2");
            ASSERT_TRUE(m.loadPolicy(c.hashes[run], false));
            ASSERT_TRUE(h.idle());
            held.reset();
            const std::string job = std::to_string(run + 1);
            if (hold) {
                EXPECT_EQ(rowOf(h, archive, "scan_job_id, scan_count, threat_count, content_hash, file_identity"),
                          job + "|" + std::to_string(run) + "|0||\n");
                EXPECT_TRUE(h.reports.all().empty());
                EXPECT_TRUE(log.has("scan not decided, not recorded as scanned: '" + archive + "'")) << log.text();
                EXPECT_TRUE(log.has("job #" + job + ": 1 files whose scan was not decided")) << log.text();
                continue;
            }
            EXPECT_EQ(rowOf(h, archive, "scan_job_id, scan_count, threat_count, content_hash"),
                      job + "|" + (last ? std::to_string(run) : "1") + "|1|" + md5sumOf(archive) + "\n");
            EXPECT_EQ(h.reports.all().size(), 1u);
            EXPECT_TRUE(log.has("Finished processing discovered files. job #" + job + " 1 files scanned of"))
                << log.text();
        }
    }
}

// Its user rewrites a file once the scan has read it and before the run
// has hashed it: the run does not record the content it never scanned as
// scanned clean, and the next run under the same policies scans the file
// again and reports it.
TEST(DiscoveryRunTest, FileChangedWhileScannedIsScannedAgain) {
    ScanJobHarness h;
    const std::string path = h.file("notes.txt", kCleanOfItsSize);
    ScanJobManager& m = h.make("H1");
    bool rewrite = true;
    m.setStepHook([&](ScanJobManager::Step step, const std::string& file) {
        if (step != ScanJobManager::Step::Scanned || file != path || !rewrite) return;
        rewrite = false;
        writeFile(path, kSecret);
    });
    LogCapture log;
    h.order("1");
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_FALSE(rewrite);
    EXPECT_TRUE(h.reports.all().empty());
    EXPECT_EQ(rowOf(h, path, "scan_count, threat_count, content_hash, file_identity"), "0|0||\n");
    EXPECT_TRUE(log.has("file changed while scanned (or not read again), not recorded as scanned: '" + path + "'"))
        << log.text();

    h.order("2");
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(rowOf(h, path, "scan_job_id, scan_count, threat_count, content_hash"), "2|1|1|" + md5sumOf(path) + "\n");
    const auto reports = h.reports.all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fileName, path);
    EXPECT_EQ(reports[0].threat, "ssn/us");
}

// A file whose open a lease refuses (its holder ignores the kernel's call to
// give the lease back) holds up nothing: the other files are scanned first,
// and the run waits for the lease only at its end, where a stop ends the
// wait at once. The file is not recorded as scanned: with the lease given
// back, the next start of the job reads it and reports its finding.
TEST(DiscoveryRunTest, AFileALeaseKeepsIsReadAtTheEndAndAStopEndsTheWait) {
    ScanJobHarness h;
    const std::string leased = h.file("a/leased.txt", kSecret);
    const std::string other = h.file("b/other.txt", kSecret);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        signal(SIGIO, SIG_IGN);
        const int fd = open(leased.c_str(), O_RDONLY);
        const char byte = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'l' : 'x';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    struct Ended {
        pid_t pid;
        void end() {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Ended() { end(); }
    } holding{holder};
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'l') << "no lease taken";

    ScanJobManager& m = h.make("H1");
    std::vector<std::string> scanned;
    std::atomic<bool> waited{false};
    m.setStepHook([&](ScanJobManager::Step step, const std::string& path) {
        if (step == ScanJobManager::Step::Scanned) scanned.push_back(path);
        if (step != ScanJobManager::Step::LeaseWait) return;
        EXPECT_EQ(path, leased);
        waited = true;
        m.requestStop();
    });
    const std::vector<std::string> locations = {h.tree.path() + "/a", h.tree.path() + "/b"};
    LogCapture log;
    h.order("1", locations);
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_TRUE(waited);
    EXPECT_EQ(scanned, std::vector<std::string>{other});
    EXPECT_EQ(h.query("select status from scan_job"), "2\n");
    EXPECT_EQ(rowOf(h, leased, "scan_count, content_hash, file_identity"), "0||\n");
    const std::string text = log.text();
    size_t at = 0;
    for (const std::string& line : {"File: '" + leased + "' held by a lease, read at the end of the run",
                                    std::string("1 files held by a lease, read once the kernel ends their leases"),
                                    std::string("Stop requested. Exiting scan files loop.")}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " in order in:\n" << text;
        if (at == std::string::npos) break;
    }

    holding.end();
    m.setStepHook(nullptr);
    h.reports.clear();
    h.order("2", locations);
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select status from scan_job"), "5\n");
    EXPECT_EQ(rowOf(h, leased, "scan_count, threat_count, content_hash"), "1|1|" + md5sumOf(leased) + "\n");
    const auto reports = h.reports.all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fileName, leased);
}

// gzip data of `text` that breaks off after it: the deflated text, flushed,
// then a block of the reserved type, which no inflater takes.
std::string gzipBrokenAfter(const std::string& text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + out + std::string(16, '\xff');
}

// A file whose decoding fails part way: what came before the fault is
// scanned and reported, but the file is not recorded as scanned, and the
// next run under the same policies scans it again.
TEST(DiscoveryRunTest, FileWhoseDecodingFailsIsScannedAgain) {
    ScanJobHarness h;
    const std::string path = h.file("notes.gz", gzipBrokenAfter(kSecret));
    ScanJobManager& m = h.make("H1");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const std::string job = std::to_string(run);
        h.reports.clear();
        LogCapture log;
        h.order(run == 1 ? "1" : "2");
        ASSERT_TRUE(m.loadPolicy("H1", false));
        ASSERT_TRUE(h.idle());
        const auto reports = h.reports.all();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].match, "015-29-6379");
        EXPECT_EQ(rowOf(h, path, "scan_job_id, scan_count, threat_count, content_hash, file_identity"),
                  job + "|0|1||\n");
        EXPECT_TRUE(log.has("content not decoded to its end, not recorded as scanned: '" + path + "'")) << log.text();
        EXPECT_TRUE(log.has("job #" + job + ": 1 files whose scan was not decided, not decoded to its end"))
            << log.text();
    }
}

// A file 200 folders down is discovered, scanned and reported like any other.
TEST(DiscoveryRunTest, FileDeepDownIsFound) {
    ScanJobHarness h;
    std::string name = "top";
    for (int i = 0; i < 200; ++i) name += "/d";
    const std::string deep = h.file(name + "/secret.txt", kSecret);
    h.order("1");
    LogCapture log;
    h.make("H1");
    ASSERT_TRUE(h.idle());
    EXPECT_EQ(h.query("select status from scan_job"), "5\n");
    EXPECT_EQ(rowOf(h, deep, "scan_count, threat_count"), "1|1\n");
    const auto reports = h.reports.all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fileName, deep);
    EXPECT_FALSE(log.has("left out")) << log.text();
}

// Folders the walk can no longer reach as the folders it saw are not taken
// for walked: deep in a tree, below the folders the walk closed, the user
// moves the uppermost open folder away and puts another folder in the place
// of the top one. The log counts the folders left out and the server hears
// of each as a data-at-rest report on the folder, with no object id. The
// run still ends.
TEST(DiscoveryRunTest, FoldersLeftOutAreLoggedAndReported) {
    ScanJobHarness h;
    const std::string top = h.tree.path() + "/a";
    auto folder = [&](size_t depth) {  // a/d/d/..., `depth` times d
        std::string path = top;
        for (size_t i = 0; i < depth; ++i) path += "/d";
        return path;
    };
    const size_t kDepth = DirIterator::kMaxOpen + 5;
    // The walk holds the start folder and the deepest kMaxOpen - 1 open;
    // a (level 1) to this one's parent are closed.
    const size_t firstOpen = kDepth + 3 - DirIterator::kMaxOpen;
    const std::string moved = folder(firstOpen - 1);
    const std::string deep = folder(kDepth);
    h.file(deep.substr(h.tree.path().size() + 1) + "/one", "plain\n");
    h.file(deep.substr(h.tree.path().size() + 1) + "/two", "plain\n");
    TempDir elsewhere;
    ScanJobHarness::makeFolders(elsewhere.file("other"));
    ScanJobManager& m = h.make("H1");
    bool swap = true;
    m.setStepHook([&](ScanJobManager::Step step, const std::string& file) {
        if (step != ScanJobManager::Step::Discovery || !swap) return;
        swap = false;
        // The other file of the deepest folder is pending.
        EXPECT_EQ(file.substr(0, deep.size() + 1), deep + "/");
        EXPECT_EQ(rename(moved.c_str(), elsewhere.file("moved").c_str()), 0);
        EXPECT_EQ(rename(top.c_str(), elsewhere.file("a-old").c_str()), 0);
        EXPECT_EQ(rename(elsewhere.file("other").c_str(), top.c_str()), 0);
    });
    LogCapture log;
    h.order("1");
    ASSERT_TRUE(m.loadPolicy("H1", false));
    ASSERT_TRUE(h.idle());
    EXPECT_FALSE(swap);
    EXPECT_EQ(h.query("select status from scan_job"), "5\n");
    EXPECT_TRUE(
        log.has("job #1: " + std::to_string(firstOpen - 1) + " folders left out of discovery, their files not scanned"))
        << log.text();
    const auto reports = h.reports.all();
    ASSERT_EQ(reports.size(), firstOpen - 1);
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        EXPECT_EQ(r.fileName, folder(firstOpen - 2 - i) + "/");
        EXPECT_EQ(r.op, 3u);
        EXPECT_EQ(r.threat, "discovery/folder-left-out");
        EXPECT_EQ(r.detail, "left out of this run: " + std::to_string(firstOpen - 1) + "|SCAN7");
        EXPECT_EQ(r.objectId, 0u);
    }
}
