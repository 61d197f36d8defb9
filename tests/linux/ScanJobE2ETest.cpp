// Data-at-rest scan jobs in the running daemon: "scan_jobs.db" at start, a
// re-provisioned policy whose finding reaches the server as event 31 with
// its object id, the progress in the ping, a stop in the middle of a scan
// pass and its resumption, and the file actions the server orders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "FuseStandIn.h"
#include "LoopImage.h"
#include "ScanJobE2ETest.h"
#include "SystemBus.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"

using namespace kvx::test;
using reply::list;
using reply::map;
using reply::text;

TEST_F(ScanJobE2ETest, StartWithAStoredOrderMakesThePrivateDatabase) {
    writeOptions("sdr_hash=H0\n");
    saveOrder("3", {"/home/u"});
    startDaemon();
    ASSERT_TRUE(waitForLog("SDR action (old -> new): 'empty scan action' -> 'stopDiscovery'", m_logStart))
        << logSinceStart();
    struct stat st;
    ASSERT_EQ(stat(kScanJobsDb.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sqlite("select type || '|' || name from sqlite_master where name not like 'sqlite_%' order by rowid"),
              "table|cap_file\nindex|idx_cap_file_hash_key\ntable|cap_threat\ntable|scan_job\ntable|dr_action\n"
              "table|file_actions\nview|user_remediation_view\nview|user_remediation_history\n");
    EXPECT_EQ(sqlite("select count(*) from scan_job"), "0\n");
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ScanJobE2ETest, ReprovisionedPolicyReportsTheMarkerWithItsObjectId) {
    writeTree("/home/u/docs", 3, "nothing to see\n");
    std::ofstream("/home/u/docs/marker.txt") << "ssn 015-29-6379\n";
    writeTree("/home/u/elsewhere", 2, "ssn 015-29-6379\n");  // outside the location
    writeOptions(serverOptions("filter_ql=31\n"));
    const reply::Node top = map({{"actions", list(std::vector<reply::Node>{})},
                                 {"DataRestResponse", dataRestItems("1", {"/home/u/docs"})},
                                 {"DataRestHashPolicies", text("DH1")}});
    serve({reply::pingRule(top, 1)});
    startDaemon();
    ASSERT_TRUE(
        waitForLog("Finished processing discovered files. job #1 4 files scanned of 4 records processed", m_logStart))
        << logSinceStart();
    const std::string objectId = sqlite("select id from cap_file where file_name='/home/u/docs/marker.txt'");
    ASSERT_FALSE(objectId.empty());
    const std::string id = objectId.substr(0, objectId.size() - 1);
    EXPECT_EQ(sqlite("select status from scan_job"), "5\n");
    EXPECT_EQ(sqlite("select matched_text from cap_threat"), "XXXXXXX6379\n");

    auto uploadedFinding = [&] {
        for (const std::string& item : uploadedItems(31))
            if (item.find("<m:ObjId>" + id + "</m:ObjId>") != std::string::npos &&
                item.find("/home/u/docs/marker.txt") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually(uploadedFinding)) << requests("QuickLogs").size() << " batches";
    for (const RecordedRequest& r : requests("QuickLogs")) EXPECT_EQ(r.body.find("015-29-6379"), std::string::npos);

    const size_t pings = requests("Ping").size();
    ASSERT_TRUE(waitForRequests("Ping", pings + 1));
    const std::string ping = requests("Ping").back().body;
    EXPECT_NE(ping.find("SdrProgress>100.0<"), std::string::npos) << ping;
    EXPECT_NE(ping.find("<m:sdr_hash>DH1</m:sdr_hash>"), std::string::npos) << ping;
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ScanJobE2ETest, StopDuringAScanPassResumesAtTheNextStart) {
    writeTree("/home/u/many", 1500, "plain text\n");
    writeOptions("sdr_hash=H3\n");
    saveOrder("2", {"/home/u/many"});
    startDaemon();
    ASSERT_TRUE(waitForLog("Start processing discovered files. job #1", m_logStart)) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0) << logSinceStart();
    EXPECT_TRUE(missingInOrder(logSinceStart(), {"Stop requested. Exiting scan files loop.",
                                                 "Finished processing discovered files. job #1"})
                    .empty())
        << logSinceStart();
    EXPECT_EQ(sqlite("select status from scan_job"), "2\n");
    const std::string scanned = sqlite("select count(*) from cap_file where scan_count > 0");
    EXPECT_NE(scanned, "1500\n");

    startDaemon();
    ASSERT_TRUE(waitForLog("Start processing discovered files. job #1", m_logStart)) << logSinceStart();
    EXPECT_EQ(logSinceStart().find("New scan job"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(sqlite("select count(*), count(distinct file_name) from cap_file"), "1500|1500\n");
}

// File actions the server orders after a scan: the finding is encrypted with
// the key of the settings reply (readable by the independent reader), a name
// outside the scanned folders is refused and left alone, and both outcomes
// reach the server as event 32.
TEST_F(ScanJobE2ETest, OrderedFileActionsEncryptAFindingAndRefuseANameOutsideTheScan) {
    const std::string content = "ssn 015-29-6379\n";
    const std::string marker = "/home/u/docs/marker.txt";
    const std::string outside = "/home/u/elsewhere/f0.txt";
    writeTree("/home/u/docs", 0, "");
    std::ofstream(marker) << content;
    writeTree("/home/u/elsewhere", 1, content);
    writeOptions(serverOptions("filter_ql=31,32\n"));
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("1", {"/home/u/docs"})},
                                {"DataRestHashPolicies", text("DH1")}}),
                           1)});
    startDaemon();
    ASSERT_TRUE(
        waitForLog("Finished processing discovered files. job #1 1 files scanned of 1 records processed", m_logStart))
        << logSinceStart();
    std::string id = sqlite("select id from cap_file where threat_count > 0 and file_name='" + marker + "'");
    ASSERT_FALSE(id.empty());
    id.pop_back();

    const std::string keyHex = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
    const reply::Node objects = list(std::vector<reply::Node>{
        map({{"objId", text(id)}, {"action", text("1")}, {"objName", text(marker)}, {"sdr_log_hash_id", text("LH1")}}),
        map({{"objId", text("999")},
             {"action", text("3")},
             {"objName", text(outside)},
             {"sdr_log_hash_id", text("LH2")}})});
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"SettingsResponse", map({{"encryptionKey_sdr", text(keyHex)}})},
                                {"SettingsHash", text("HS1")},
                                {"DataRestObjectsResponse", objects},
                                {"DataRestHashObjects", text("DO1")}}),
                           1)});

    ASSERT_TRUE(eventually([&] { return !actionItem(id).empty() && !actionItem("999").empty(); })) << logSinceStart();

    const std::string encrypted = marker + ".kvx_encrypted";
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    const std::string restored = "/home/restored.txt";
    toolOutput({std::string(KVX_SOURCE_DIR) + "/tests/dlp/cap/data_at_rest/kvx_encrypted.py", "decrypt", keyHex,
                encrypted, restored});
    EXPECT_EQ(readFile(restored), content);
    EXPECT_EQ(sqlite("select obj_id from file_actions"), id + "\n");
    const std::string done = actionItem(id);
    for (const char* element : {"<m:sdrAction>1</m:sdrAction>", "<m:sdrActionResult>1</m:sdrActionResult>",
                                "<m:sdrLogHashId>LH1</m:sdrLogHashId>"})
        EXPECT_NE(done.find(element), std::string::npos) << element << " in " << done;

    EXPECT_EQ(readFile(outside), content);
    const std::string refused = actionItem("999");
    for (const char* element : {"<m:sdrAction>3</m:sdrAction>", "<m:sdrActionResult>0</m:sdrActionResult>",
                                "File is outside the scanned folders", "<m:sdrLogHashId>LH2</m:sdrLogHashId>"})
        EXPECT_NE(refused.find(element), std::string::npos) << element << " in " << refused;

    EXPECT_EQ(sqlite("select count(*) from dr_action where completed=0"), "0\n");
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(log().find(keyHex), std::string::npos);
}

// After the scan, the owner of the scanned folder swaps it for a link to a
// folder of root's holding files of the same names and content. The wipe,
// quarantine and encryption the server then orders leave root's files alone,
// and the server hears that each failed and why.
TEST_F(ScanJobE2ETest, FolderSwappedForALinkLeavesRootsFilesAlone) {
    TestConsoleUser user(*m_paths);
    ASSERT_TRUE(user.ok());
    const std::string docs = user.home() + "/docs";
    const std::string victim = "/opt/victim";
    const std::string content = "ssn 015-29-6379\n";
    // name -> action ordered for it
    const std::vector<std::pair<std::string, std::string>> files = {
        {"wipe.txt", "3"}, {"quarantine.txt", "4"}, {"encrypt.txt", "1"}};
    for (const std::string& top : {docs, victim}) {
        makeFolders(top + "/reports", 0755);
        for (const auto& file : files) std::ofstream(top + "/reports/" + file.first) << content;
    }
    std::vector<std::string> owned = {docs, docs + "/reports"};
    for (const auto& file : files) {
        owned.push_back(docs + "/reports/" + file.first);
        chmod((victim + "/reports/" + file.first).c_str(), 0600);
    }
    for (const std::string& path : owned) ASSERT_EQ(chown(path.c_str(), user.uid(), user.uid()), 0) << path;

    std::vector<std::string> ids;
    std::vector<reply::Node> objects;
    discover(docs, files, ids, objects);
    if (HasFatalFailure()) return;

    const std::string uid = std::to_string(user.uid());
    const RunResult swap =
        runToEnd({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "/bin/sh", "-c",
                  "cd " + user.home() + " && mv docs docs.old && ln -s " + victim + " docs"});
    ASSERT_EQ(swap.exitCode(), 0);

    orderActions(objects, ids);
    if (HasFatalFailure()) return;

    expectLinksStoppedEveryAction(ids, victim, files, content);
    for (const auto& file : files) {
        struct stat st;
        ASSERT_EQ(stat((victim + "/reports/" + file.first).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << file.first;
        EXPECT_EQ(readFile(user.home() + "/docs.old/reports/" + file.first), content);
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// A scan location reached through a link root made in a folder of its own
// (as /home linked to /var/home): the wipe, quarantine and encryption the
// server orders are carried out, and the server hears that each worked.
TEST_F(ScanJobE2ETest, LocationUnderRootsLinkIsActedOn) {
    const std::string real = "/opt/data";
    const std::string linked = "/opt/linked";
    const std::string content = "ssn 015-29-6379\n";
    // name -> action ordered for it
    const std::vector<std::pair<std::string, std::string>> files = {
        {"wipe.txt", "3"}, {"quarantine.txt", "4"}, {"encrypt.txt", "1"}};
    makeFolders(real + "/reports", 0755);
    for (const auto& file : files) std::ofstream(real + "/reports/" + file.first) << content;
    ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);

    std::vector<std::string> ids;
    std::vector<reply::Node> objects;
    discover(linked, files, ids, objects);
    if (HasFatalFailure()) return;

    orderActions(objects, ids);
    if (HasFatalFailure()) return;

    for (const std::string& id : ids) {
        const std::string item = actionItem(id);
        EXPECT_NE(item.find("<m:sdrActionResult>1</m:sdrActionResult>"), std::string::npos) << item;
    }
    for (const auto& file : files) EXPECT_NE(access((real + "/reports/" + file.first).c_str(), F_OK), 0) << file.first;
    EXPECT_EQ(access((real + "/reports/encrypt.txt.kvx_encrypted").c_str(), F_OK), 0);
    EXPECT_EQ(readFile("/Users/Shared/KVX/QuarantinedFiles/quarantine.txt"), content);
    EXPECT_EQ(stopDaemon(), 0);
}

namespace {

// What the owner of a discovered file puts in its place during the scan pass.
struct Swap {
    const char* name;
    const char* command;  // run in the file's folder as its owner, the file's name as $1
};

void PrintTo(const Swap& swap, std::ostream* out) {
    *out << swap.name;
}

class ScanJobSwapE2ETest : public ScanJobE2ETest, public ::testing::WithParamInterface<Swap> {};

}  // namespace

// A user's discovered file, swapped for a FIFO or a link while the scan of a
// PDF before it is held in its converter, is not read: the run ends, the
// daemon stops, and nothing of what the link names (zeros without end, a
// card of root's) is scanned, hashed or reported. The file's record is not
// that of a scanned file.
TEST_P(ScanJobSwapE2ETest, FileSwappedDuringTheScanPassIsNotRead) {
    constexpr uid_t kUser = 1500;
    const std::string docs = "/home/u1500/docs";
    const std::string swapped = docs + "/b/notes.txt";
    makeFolders(docs + "/a");
    makeFolders(docs + "/b");
    std::ofstream(docs + "/a/held.pdf") << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
    std::ofstream(swapped) << "nothing to see\n";
    for (const std::string& path : {std::string("/home/u1500"), docs, docs + "/a", docs + "/b", swapped})
        ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0) << path;
    makeFolders("/opt/victim");
    std::ofstream("/opt/victim/secret.txt") << "ssn 015-29-6379\n";
    ASSERT_EQ(chmod("/opt/victim/secret.txt", 0600), 0);

    std::unique_ptr<HeldProgram> converter(new HeldProgram("/usr/bin/pdftotext", "/var/tmp/kvx-client"));
    ASSERT_TRUE(converter->ok());
    writeOptions("sdr_hash=H1\n");
    // The PDF's folder first: its row is scanned before the notes'.
    saveOrder("1", {docs + "/a", docs + "/b"});
    startDaemon();
    ASSERT_TRUE(converter->waitForStart()) << logSinceStart();
    const RunResult swap =
        runToEnd(asUser(kUser, {"/bin/sh", "-c", std::string("cd ") + docs + "/b && rm \"$1\" && " + GetParam().command,
                                "swap", "notes.txt"}));
    ASSERT_EQ(swap.exitCode(), 0) << swap.output;
    converter.reset();

    EXPECT_TRUE(
        waitForLog("Finished processing discovered files. job #1 1 files scanned of 2 records processed", m_logStart))
        << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_NE(log.find("File: '" + swapped + "' not scanned"), std::string::npos) << log;
    EXPECT_EQ(log.find("Scan file: '" + swapped + "'"), std::string::npos) << log;
    EXPECT_EQ(sqlite("select scan_count, content_hash, file_identity from cap_file where file_name='" + swapped + "'"),
              "0||\n");
    EXPECT_EQ(sqlite("select count(*) from cap_threat"), "0\n");
    EXPECT_EQ(stopDaemonWithin(std::chrono::seconds(60)), 0) << "the daemon did not stop; " << logSinceStart();
    expectNotLogged({"015-29-6379"});
}

INSTANTIATE_TEST_SUITE_P(Swaps, ScanJobSwapE2ETest,
                         ::testing::Values(Swap{"Fifo", "mkfifo \"$1\""},
                                           Swap{"LinkToDevZero", "ln -s /dev/zero \"$1\""},
                                           Swap{"LinkToRootsFile", "ln -s /opt/victim/secret.txt \"$1\""}),
                         [](const ::testing::TestParamInfo<Swap>& info) { return std::string(info.param.name); });

// The scan of an archive of four nested 7-Zip archives, whose decoders
// together need more than the decoder memory budget, is not decided: the
// run says so and does not record the archive as scanned, and the next run
// under the same policies scans it again.
TEST_F(ScanJobE2ETest, UndecidedScanIsScannedAgainAtTheNextRun) {
    if (!exists(kSevenZipTool)) GTEST_SKIP() << "no 7z";
    TempDir dir;
    std::ofstream(dir.file("ssn.txt")) << "ssn 015-29-6379\n";
    ASSERT_TRUE(nestInSevenZip(dir.path(), "ssn.txt", 4));
    const std::string docs = "/home/u/docs";
    const std::string archive = docs + "/nested.7z";
    makeFolders(docs);
    ASSERT_TRUE(copyExecutable(dir.file("level4.7z"), archive));
    writeOptions("sdr_hash=H1\n");
    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        const std::string number = std::to_string(job);
        ASSERT_NO_FATAL_FAILURE(runSavedJob(job, docs));
        const std::string log = logSinceStart();
        EXPECT_EQ(missingInOrder(log, {"Scan file: '" + archive + "'",
                                       "scan not decided, not recorded as scanned: '" + archive + "'",
                                       "job #" + number + " 0 files scanned of 1 records processed",
                                       "job #" + number + ": 1 files whose scan was not decided"}),
                  "")
            << log;
        EXPECT_EQ(sqlite("select scan_job_id, scan_count, content_hash, file_identity from cap_file"),
                  number + "|0||\n");
    }
    EXPECT_EQ(sqlite("select count(*) from cap_threat"), "0\n");
}

// A PDF whose scan is held in its converter, after the scan has read the
// whole file, is rewritten with an SSN: the run does not record it as
// scanned clean, and the next run under the same policies reports the SSN.
TEST_F(ScanJobE2ETest, FileRewrittenWhileItsScanIsHeldIsReportedByTheNextRun) {
    const std::string docs = "/home/u/docs";
    const std::string path = docs + "/held.pdf";
    makeFolders(docs);
    std::ofstream(path) << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
    std::unique_ptr<HeldProgram> converter(new HeldProgram("/usr/bin/pdftotext", "/var/tmp/kvx-client"));
    ASSERT_TRUE(converter->ok());
    writeOptions("sdr_hash=H1\n");
    saveOrder("2", {docs});
    startDaemon();
    ASSERT_TRUE(converter->waitForStart()) << logSinceStart();
    std::ofstream(path, std::ios::trunc) << "ssn 015-29-6379\n";
    converter.reset();
    ASSERT_TRUE(waitForLog("Finished processing discovered files. job #1", m_logStart)) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_NE(
        logSinceStart().find("file changed while scanned (or not read again), not recorded as scanned: '" + path + "'"),
        std::string::npos)
        << logSinceStart();
    EXPECT_EQ(sqlite("select scan_count, threat_count, content_hash, file_identity from cap_file"), "0|0||\n");

    saveOrder("2", {docs});
    startDaemon();
    ASSERT_TRUE(waitForLog("Finished processing discovered files. job #2", m_logStart)) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(sqlite("select scan_job_id, scan_count, threat_count from cap_file"), "2|1|1\n");
    EXPECT_EQ(sqlite("select matched_text from cap_threat"), "XXXXXXX6379\n");
}

// A file 200 folders down is found and reaches the server as event 31. A
// user's FUSE mount that root may not enter (mounted without allow_other)
// cannot be walked: the log counts it, and the server gets an event 31 on
// that folder with the threat name that says it was left out.
TEST_F(ScanJobE2ETest, ADeepFileIsFoundAndAFolderThatCannotBeWalkedReachesTheServer) {
    const std::string docs = "/home/u1500/docs";
    std::string deep = docs;
    for (int i = 0; i < 200; ++i) deep += "/d";
    makeFolders(deep);
    std::ofstream(deep + "/secret.txt") << "ssn 015-29-6379\n";
    const std::string fuse = docs + "/mounted";
    makeFolders(fuse);
    ASSERT_EQ(chown(fuse.c_str(), 1500, 1500), 0);
    FuseStandIn mount(fuse, 1500, false);
    ASSERT_TRUE(mount.ok());

    writeOptions(serverOptions("filter_ql=31\n"));
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("1", {docs})},
                                {"DataRestHashPolicies", text("DH1")}}),
                           1)});
    startDaemon();
    ASSERT_TRUE(
        waitForLog("Finished processing discovered files. job #1 1 files scanned of 1 records processed", m_logStart))
        << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_NE(log.find("job #1: 1 folders left out of discovery"), std::string::npos) << log;
    EXPECT_EQ(sqlite("select status from scan_job"), "5\n");
    EXPECT_TRUE(eventually([&] { return uploaded(31, deep + "/secret.txt"); })) << logSinceStart();
    EXPECT_TRUE(eventually([&] {
        for (const std::string& item : uploadedItems(31))
            if (item.find(fuse + "/") != std::string::npos &&
                item.find("discovery/folder-left-out") != std::string::npos)
                return true;
        return false;
    })) << logSinceStart();
    EXPECT_EQ(mount.heldRequests(), 0);
    EXPECT_EQ(stopDaemon(), 0);
}

namespace {

// Holds a write lease on the file named by its argument, ignores the
// kernel's call to give it back (SIGIO) and takes it again whenever the
// kernel has dropped it. Prints "leased" once it holds it.
const char kLeaseHolder[] = R"(
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("leased", flush=True)
while True:
    if fcntl.fcntl(fd, fcntl.F_GETLEASE) != fcntl.F_WRLCK:
        try:
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        except OSError:
            pass
    time.sleep(0.01)
)";

// The uploaded events 31 that tell of something discovery did not read.
std::vector<std::string> notReadItems(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const std::string& item : items)
        if (item.find("discovery/folder-left-out") != std::string::npos ||
            item.find("discovery/file-not-read") != std::string::npos)
            out.push_back(item);
    return out;
}

}  // namespace

// uid 1500 holds a write lease on his SSN file, ignores the kernel's call to
// give it back and takes the lease again whenever it is dropped. The run
// scans his other file first and reads this one at its end, once the kernel
// has ended the lease (past its lease-break time, 45 s by default): the SSN
// reaches the server and the file is recorded as scanned.
TEST_F(ScanJobE2ETest, AFileALeaseKeepsIsReadOnceTheKernelEndsTheLease) {
    constexpr uid_t kUser = 1500;
    const std::string home = "/home/u1500";
    const std::string leased = home + "/a/leased.txt";
    const std::string other = home + "/b/other.txt";
    makeFolders(home + "/a");
    makeFolders(home + "/b");
    std::ofstream(leased) << "ssn 015-29-6379\n";
    std::ofstream(other) << "ssn 015-29-6379\n";
    for (const std::string& path : {home, home + "/a", home + "/b", leased, other})
        ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0) << path;
    Child holder;
    ASSERT_TRUE(holder.start(asUser(kUser, {"/usr/bin/python3", "-c", kLeaseHolder, leased})));
    ASSERT_EQ(holder.readLine(), "leased");

    writeOptions(serverOptions("filter_ql=31\n"));
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("1", {home + "/a", home + "/b"})},
                                {"DataRestHashPolicies", text("DH1")}}),
                           1)});
    startDaemon();
    // Past the lease-break time.
    const std::string finished = "Finished processing discovered files. job #1 ";
    ASSERT_TRUE(
        eventually([&] { return logSinceStart().find(finished) != std::string::npos; }, std::chrono::seconds(180)))
        << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_EQ(missingInOrder(log, {"File: '" + leased + "' held by a lease, read at the end of the run",
                                   "Scan file: '" + other + "'",
                                   "job #1: 1 files held by a lease, read once the kernel ends their leases",
                                   "Scan file: '" + leased + "'", finished + "2 files scanned of 2 records processed"}),
              "")
        << log;
    EXPECT_EQ(sqlite("select scan_count, threat_count from cap_file where file_name='" + leased + "'"), "1|1\n");
    EXPECT_TRUE(eventually([&] {
        for (const std::string& item : uploadedItems(31))
            if (item.find(leased) != std::string::npos && item.find("ssn/us") != std::string::npos) return true;
        return false;
    })) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    expectNotLogged({"015-29-6379"});
}

// uid 1500 makes a chain of 4,095 folders whose last one holds 40 folders
// past the walk's depth bound, walked first, then mounts a FUSE file system
// of his (without allow_other: root may not enter it) over a folder holding
// his SSN file. However many decoys, the server hears of the mounted folder,
// and each report tells how many folders the run left out.
TEST_F(ScanJobE2ETest, FoldersTooDeepDoNotCrowdOutAFolderLeftOutForAnotherReason) {
    const std::string decoys = "/home/u1500/decoys";
    const std::string docs = "/home/u1500/docs";
    const std::string mounted = docs + "/mounted";
    makeFolders(decoys);
    makeFolders(mounted);
    std::ofstream(mounted + "/ssn.txt") << "ssn 015-29-6379\n";
    ASSERT_EQ(chown(mounted.c_str(), 1500, 1500), 0);
    // By descriptor: the chain is far longer than a path may be.
    int fd = open(decoys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < 4095; ++level) {
        const int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(mkdirat(fd, ("x" + std::to_string(i)).c_str(), 0755), 0);
    close(fd);
    FuseStandIn mount(mounted, 1500, false);
    ASSERT_TRUE(mount.ok());

    writeOptions(serverOptions("filter_ql=31\n"));
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("1", {decoys, docs})},
                                {"DataRestHashPolicies", text("DH1")}}),
                           1)});
    startDaemon();
    ASSERT_TRUE(waitForLog("Finished processing discovered files. job #1", m_logStart)) << logSinceStart();
    EXPECT_NE(logSinceStart().find("job #1: 41 folders left out of discovery"), std::string::npos) << logSinceStart();
    // Each report on its own: the folder's own, and as many decoys as make 32.
    EXPECT_TRUE(eventually([&] { return notReadItems(uploadedItems(31)).size() >= 32; })) << logSinceStart();
    const std::vector<std::string> items = notReadItems(uploadedItems(31));
    EXPECT_EQ(items.size(), 32u);
    size_t mountedReports = 0, withTheTotal = 0;
    for (const std::string& item : items) {
        if (item.find("left out of this run: 41") != std::string::npos) ++withTheTotal;
        if (item.find(mounted + "/<") != std::string::npos) ++mountedReports;
    }
    EXPECT_EQ(withTheTotal, items.size()) << (items.empty() ? std::string() : items.front().substr(0, 600));
    EXPECT_EQ(mountedReports, 1u);
    EXPECT_EQ(stopDaemon(), 0);
}

// uid 1500 mounts a FUSE file system with allow_other in the scanned folder
// and never answers it, not even INIT. The walk does not enter it: the run
// ends, his SSN file beside it reaches the server, and so does the mounted
// folder, as left out. A stop order and SIGTERM then find nothing held up:
// pings go on after the order, and the daemon stops.
TEST_F(ScanJobE2ETest, AFileSystemThatNeverAnswersHoldsUpNeitherTheRunNorTheStop) {
    // Not under /home, whose mounts the on-access monitor marks when the
    // daemon starts.
    const std::string docs = "/tmp/u1500/docs";
    const std::string silent = docs + "/silent";
    makeFolders(silent);
    std::ofstream(docs + "/ssn.txt") << "ssn 015-29-6379\n";
    for (const std::string& path : {std::string("/tmp/u1500"), docs, silent})
        ASSERT_EQ(chown(path.c_str(), 1500, 1500), 0) << path;
    // Aborted however the test ends: whatever waits on it goes on then.
    FuseStandIn mount(silent, 1500, FuseStandInOptions{true, false, true});
    ASSERT_TRUE(mount.ok());

    writeOptions(serverOptions("filter_ql=31\n"));
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("1", {docs})},
                                {"DataRestHashPolicies", text("DH1")}}),
                           1)});
    startDaemon();
    const bool finished =
        waitForLog("Finished processing discovered files. job #1 1 files scanned of 1 records processed", m_logStart);
    EXPECT_TRUE(finished) << logSinceStart();
    if (finished) {
        EXPECT_NE(logSinceStart().find("folder on a file system a user serves, left out: " + silent + "/"),
                  std::string::npos)
            << logSinceStart();
        EXPECT_TRUE(eventually([&] { return uploaded(31, docs + "/ssn.txt"); })) << logSinceStart();
        EXPECT_TRUE(eventually([&] {
            for (const std::string& item : notReadItems(uploadedItems(31)))
                if (item.find(silent + "/<") != std::string::npos) return true;
            return false;
        })) << logSinceStart();
    }

    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("3", {docs})},
                                {"DataRestHashPolicies", text("DH2")}}),
                           1)});
    EXPECT_TRUE(waitForLog("-> 'stopDiscovery'", m_logStart)) << logSinceStart();
    const size_t pings = requests("Ping").size();
    EXPECT_TRUE(waitForRequests("Ping", pings + 2)) << "no ping after the stop order; " << logSinceStart();
    EXPECT_EQ(stopDaemonWithin(std::chrono::seconds(60)), 0) << "the daemon did not stop; " << logSinceStart();
}

// The server orders the run stopped while the scan of a PDF is held in its
// converter. The order does not wait for the job: pings go on while the
// converter is still held. Once the converter has ended, the job stops at
// its next file, and the daemon stops.
TEST_F(ScanJobE2ETest, AStopOrderDoesNotWaitForAHeldScan) {
    const std::string docs = "/home/u/docs";
    makeFolders(docs + "/a");
    std::ofstream(docs + "/a/held.pdf") << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
    writeTree(docs + "/b", 3, "plain text\n");
    std::unique_ptr<HeldProgram> converter(new HeldProgram("/usr/bin/pdftotext", "/var/tmp/kvx-client"));
    ASSERT_TRUE(converter->ok());
    writeOptions(serverOptions("filter_ql=31\n"));
    // The PDF's folder first: its row is scanned before the others.
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("1", {docs + "/a", docs + "/b"})},
                                {"DataRestHashPolicies", text("DH1")}}),
                           1)});
    startDaemon();
    ASSERT_TRUE(converter->waitForStart()) << logSinceStart();

    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", dataRestItems("3", {docs + "/a", docs + "/b"})},
                                {"DataRestHashPolicies", text("DH2")}}),
                           1)});
    EXPECT_TRUE(waitForLog("-> 'stopDiscovery'", m_logStart)) << logSinceStart();
    const size_t pings = requests("Ping").size();
    EXPECT_TRUE(waitForRequests("Ping", pings + 2)) << "no ping after the stop order; " << logSinceStart();
    EXPECT_TRUE(converter->waiting()) << "the converter was not held meanwhile";
    converter.reset();
    EXPECT_TRUE(waitForLog("Stop requested. Exiting scan files loop.", m_logStart)) << logSinceStart();
    EXPECT_TRUE(eventually([&] { return sqlite("select status from scan_job") == "2\n"; }));
    EXPECT_EQ(stopDaemonWithin(std::chrono::seconds(60)), 0) << "the daemon did not stop; " << logSinceStart();
}

// SSN notes kept as gzip members made by Python's gzip module with a field
// their readers do not check (a wrong header CRC: Python's gzip and 7-Zip
// read it; a wrong length: zcat gives the content first) are reported and
// recorded as scanned. One whose deflate data breaks off after the SSN is
// reported too, but not recorded as scanned: the next run reads it again.
TEST_F(ScanJobE2ETest, GzipNotesWithFieldsTheirReadersSkipAreReported) {
    const std::string docs = "/home/u/docs";
    makeFolders(docs);
    std::ofstream("/tmp/notes.txt") << "payroll notes\nssn 015-29-6379\n";
    const std::vector<std::string> kinds = {"header-crc", "length", "broken"};
    for (const std::string& kind : kinds) {
        const RunResult made =
            runToEnd({"/usr/bin/python3", std::string(KVX_SOURCE_DIR) + "/tests/tools/gzip_member.py", kind,
                      "/tmp/notes.txt", docs + "/" + kind + ".gz"});
        ASSERT_EQ(made.exitCode(), 0) << made.output;
    }
    writeOptions("sdr_hash=H1\n");
    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        const std::string number = std::to_string(job);
        ASSERT_NO_FATAL_FAILURE(runSavedJob(job, docs));
        const std::string log = logSinceStart();
        EXPECT_NE(log.find("job #" + number + " " + (job == 1 ? "2" : "0") + " files scanned of 3 records processed"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("content not decoded to its end, not recorded as scanned: '" + docs + "/broken.gz'"),
                  std::string::npos)
            << log;
        EXPECT_EQ(sqlite("select file_name, scan_job_id, scan_count, threat_count, content_hash <> '' from cap_file "
                         "order by file_name"),
                  docs + "/broken.gz|" + number + "|0|1|0\n" + docs + "/header-crc.gz|" + number + "|1|1|1\n" + docs +
                      "/length.gz|" + number + "|1|1|1\n");
        EXPECT_EQ(sqlite("select count(*) from cap_threat where matched_text='XXXXXXX6379'"), "3\n");
    }
}

namespace {

// Maps each file named shared and writes a clean line of 40 bytes through
// every mapping, then says "mapped". At "go" it writes an SSN line of 40
// bytes through the same mappings and says "written"; it ends with its
// input.
const char kMappedWriter[] = R"(
import mmap, os, sys
maps = []
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDWR)
    maps.append(mmap.mmap(fd, os.fstat(fd).st_size, mmap.MAP_SHARED))
def put(line):
    for m in maps:
        m[0:40] = line.ljust(39) + b"\n"
put(b"notes of friday: nothing here")
print("mapped", flush=True)
sys.stdin.readline()
put(b"notes of friday: ssn 015-29-6379")
print("written", flush=True)
sys.stdin.readline()
)";

}  // namespace

// A user maps his notes shared (on tmpfs, on ext4, on an overlay whose
// upper layer is ext4) and writes to them through the mappings. After a run
// records them clean, he writes an SSN through the same mappings: no write
// fault, so no time of the file moves, unless the run wrote the pages back
// and so made the next write fault. The next run reports every one. On
// tmpfs, which moves no time for such writes, the file is kept without an
// identity and checked by its hash.
TEST_F(ScanJobE2ETest, AChangeThroughASharedMappingIsFoundByTheNextRun) {
    constexpr uid_t kUser = 1500;
    const std::string docs = "/home/u1500/docs";
    makeFolders(docs + "/tmpfs");
    LoopImage disk("/var/tmp/kvx-client/disk.img", docs + "/ext4");
    ASSERT_TRUE(disk.ok()) << disk.error();
    LoopImage layers("/var/tmp/kvx-client/layers.img", "/var/tmp/kvx-client/layers");
    ASSERT_TRUE(layers.ok()) << layers.error();
    OverlayMount overlay("/var/tmp/kvx-client/layers/lower", "/var/tmp/kvx-client/layers/upper",
                         "/var/tmp/kvx-client/layers/work", docs + "/overlay");
    ASSERT_TRUE(overlay.ok()) << overlay.error();
    const std::vector<std::string> files = {docs + "/ext4/notes.txt", docs + "/overlay/notes.txt",
                                            docs + "/tmpfs/notes.txt"};
    for (const std::string& file : files) {
        std::ofstream(file) << std::string(4096, '.');
        ASSERT_EQ(chown(file.c_str(), kUser, kUser), 0) << file;
    }
    Child writer;
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kMappedWriter};
    argv.insert(argv.end(), files.begin(), files.end());
    ASSERT_TRUE(writer.start(asUser(kUser, argv)));
    ASSERT_EQ(writer.readLine(), "mapped");

    writeOptions("sdr_hash=H1\n");
    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        ASSERT_NO_FATAL_FAILURE(runSavedJob(job, docs));
        if (job == 1) {
            // Only a file system that moves a time for a write through a
            // mapping gets an identity.
            EXPECT_EQ(sqlite("select file_name, scan_count, threat_count, file_identity <> '' from cap_file order by "
                             "file_name"),
                      files[0] + "|1|0|1\n" + files[1] + "|1|0|1\n" + files[2] + "|1|0|0\n");
            ASSERT_TRUE(writer.writeLine("go"));
            ASSERT_EQ(writer.readLine(), "written");
        }
    }
    EXPECT_EQ(sqlite("select file_name, scan_job_id, scan_count, threat_count from cap_file order by file_name"),
              files[0] + "|2|2|1\n" + files[1] + "|2|2|1\n" + files[2] + "|2|2|1\n");
    EXPECT_EQ(sqlite("select count(*) from cap_threat where matched_text='XXXXXXX6379'"), "3\n");
    writer.closeInput();
    EXPECT_EQ(writer.wait(), 0);
}
