// The built daemon's start rewrites the scheduler configuration of a private
// "/etc/cups", stopping and starting a real cupsd through a stand-in
// "/etc/init.d/cups"; a second start changes nothing. Each device-checker
// cycle applies the printer rights to that cupsd's queues. With a printing
// policy, jobs whose data is read from the spool are held and scanned, also
// when the spool's file system has no room for the daemon's copy.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <string>

#include <thread>

#include "Cupsd.h"
#include "DaemonTest.h"
#include "base/EventsLogTestSupport.h"

using namespace kvx::test;

namespace {

const char kInitScript[] = "/etc/init.d/cups";
const char kCalls[] = "/etc/init.d/calls";
const char kPidFile[] = "/run/cups/test.pid";
const char kPrinted[] = "/run/cups/out";

// A backend run as lp: copies the job's data file (or its input) to
// "<kPrinted>/<job id>" with the user's name beside it.
const char kBackend[] =
    "#!/bin/sh\n"
    "[ $# -eq 0 ] && { echo 'direct kvxtest \"Unknown\" \"Test backend\"'; exit 0; }\n"
    "out=/run/cups/out/$1\n"
    "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\" || exit 0; else cat > \"$out.part\" || exit 0; fi\n"
    "echo \"$2 $(id -un)\" > \"$out.who\"\n"
    "mv \"$out.part\" \"$out\"\n";

// Records its action, stops the cupsd it started before, starts a new one in
// the foreground (detached from the caller's output).
const char kScript[] =
    "#!/bin/sh\n"
    "echo \"$1\" >> /etc/init.d/calls\n"
    "case \"$1\" in\n"
    "stop)\n"
    "  [ -f /run/cups/test.pid ] || exit 0\n"
    "  pid=$(cat /run/cups/test.pid)\n"
    "  kill \"$pid\"\n"
    // An orphan the machine's init has not reaped yet still answers kill -0.
    "  while kill -0 \"$pid\" 2>/dev/null && ! grep -q '^State:.*Z' \"/proc/$pid/status\" 2>/dev/null; do\n"
    "    sleep 0.05\n"
    "  done\n"
    "  rm -f /run/cups/test.pid /run/cups/cups.sock ;;\n"
    "start)\n"
    "  /usr/sbin/cupsd -f -c /etc/cups/cupsd.conf -s /etc/cups/cups-files.conf </dev/null >/dev/null 2>&1 &\n"
    "  echo $! > /run/cups/test.pid\n"
    "  for i in $(seq 100); do [ -S /run/cups/cups.sock ] && exit 0; sleep 0.05; done\n"
    "  exit 1 ;;\n"
    "esac\n";

class CupsConfigE2ETest : public DaemonServerTest {
protected:
    PrivatePathsOptions pathOptions() const override {
        PrivatePathsOptions options;
        options.extra = {"/etc/cups", "/etc/init.d"};
        return options;
    }
    void TearDown() override {
        if (m_paths) runToEnd({kInitScript, "stop"});
        m_daemon.reset();
        if (!m_spoolMount.empty()) umount2(m_spoolMount.c_str(), MNT_DETACH);
        DaemonServerTest::TearDown();
    }

    // The scheduler's files in the private "/etc/cups", its socket on
    // "/run/cups/cups.sock"; started by the stand-in init script.
    static Cupsd::Options layout() {
        Cupsd::Options options;
        options.socketPath = "/run/cups/cups.sock";
        options.serverRoot = "/etc/cups";
        options.workRoot = "/run/cups/work";
        options.start = false;
        return options;
    }
    // layout() with the scheduler's own programs but for the backend
    // "kvxtest" (kBackend), which prints into kPrinted; false when that
    // cannot be set up.
    static bool printingLayout(Cupsd::Options& options) {
        options = layout();
        options.serverBin = "/run/cups/bin";
        makeFolders("/run/cups/bin/backend", 0755);
        bool ok = true;
        for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
            ok = symlink((std::string("/usr/lib/cups/") + sub).c_str(),
                         (std::string("/run/cups/bin/") + sub).c_str()) == 0 &&
                 ok;
        std::ofstream("/run/cups/bin/backend/kvxtest") << kBackend;
        makeFolders(kPrinted, 0755);
        return ok && chmod("/run/cups/bin/backend/kvxtest", 0755) == 0 && chmod(kPrinted, 01777) == 0;
    }
    void startScheduler(Cupsd& cupsd) {
        ASSERT_TRUE(cupsd.ok()) << cupsd.error();
        std::ofstream(kInitScript) << kScript;
        chmod(kInitScript, 0755);
        ASSERT_EQ(runToEnd({kInitScript, "start"}).exitCode(), 0) << cupsd.errorLog();
        unlink(kCalls);
    }
    // The spool of `cupsd` (not started yet) on a tmpfs of its own of `size`.
    void smallSpool(Cupsd& cupsd, const char* size) {
        const std::string spool = cupsd.requestRoot();
        ASSERT_EQ(mount("tmpfs", spool.c_str(), "tmpfs", 0, (std::string("mode=0710,size=") + size).c_str()), 0)
            << strerror(errno);
        m_spoolMount = spool;
        makeFolders(spool + "/tmp");
        makeFolders(spool + "/users");
    }

    std::string m_spoolMount;
};

// Sizes `filler` so that `room` bytes stay free on its file system (a tmpfs:
// whole pages); the bytes free afterwards (the scheduler may write meanwhile),
// -1 when it cannot be sized.
int64_t leaveRoom(const std::string& filler, uint64_t room) {
    const int fd = open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    struct statvfs fs {};
    bool ok = fstat(fd, &st) == 0 && fstatvfs(fd, &fs) == 0;
    const int64_t size = ok ? static_cast<int64_t>(st.st_blocks) * 512 +
                                  static_cast<int64_t>(fs.f_bavail * fs.f_frsize) - static_cast<int64_t>(room)
                            : -1;
    ok = ok && size >= 0 && ftruncate(fd, 0) == 0 && (size == 0 || posix_fallocate(fd, 0, size) == 0) &&
         fstatvfs(fd, &fs) == 0;
    close(fd);
    return ok ? static_cast<int64_t>(fs.f_bavail * fs.f_frsize) : -1;
}

// The names in `folder` holding `part`, ';'-separated.
std::string namesWith(const std::string& folder, const std::string& part) {
    std::string names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return "(no folder)";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.find(part) != std::string::npos) names += name + ";";
    }
    closedir(dir);
    return names;
}

TEST_F(CupsConfigE2ETest, StartRewritesPoliciesOnceWithTheSchedulerStopped) {
    Cupsd cupsd(layout());
    const std::string config = cupsd.configPath();
    const std::string original = readFile(config);
    ASSERT_EQ(chown(config.c_str(), 0, 7), 0);
    ASSERT_EQ(chmod(config.c_str(), 0644), 0);
    startScheduler(cupsd);

    startDaemon();
    const std::string rewritten = readFile(config);
    EXPECT_NE(rewritten.find("\n  JobPrivateValues job-originating-host-name job-originating-user-name phone\n"),
              std::string::npos)
        << rewritten;
    EXPECT_EQ(rewritten.find("JobPrivateValues default"), std::string::npos) << rewritten;
    EXPECT_EQ(readFile(config + ".kvxBackup"), original);
    struct stat st;
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 7u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(kCalls), "stop\nstart\n") << log();
    // The scheduler runs on the new file.
    EXPECT_NE(runToEnd({"/usr/bin/lpstat", "-r"}).output.find("is running"), std::string::npos) << cupsd.errorLog();
    EXPECT_EQ(stopDaemon(), 0);

    unlink(kCalls);
    startDaemon();
    EXPECT_EQ(readFile(config), rewritten);
    EXPECT_EQ(readFile(config + ".kvxBackup"), original);
    EXPECT_EQ(readFile(kCalls), "");
    EXPECT_EQ(stopDaemon(), 0);
}

// One checker cycle after the start: each queue open to all users or closed
// to all but root by its right, the printers listed as devices of types 16
// and 45, and the next pass changes nothing.
TEST_F(CupsConfigE2ETest, CheckerCycleAppliesPrinterRights) {
    Cupsd cupsd(layout());
    startScheduler(cupsd);
    ASSERT_TRUE(cupsd.addQueue("local", "usb://Maker/Model?serial=E2E1"));
    ASSERT_TRUE(cupsd.addQueue("remote", "ipp://printer.invalid/closed", false));
    ASSERT_TRUE(cupsd.addQueue("open", "ipp://printer.invalid/open", false));
    writeOptions("time_unit_ms=20\n");
    // A first run makes the database (and rewrites the configuration).
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);
    sqliteQuery(kDatabasePath,
                "delete from devices; insert into device_rights (device_type, vendor_id, product_id, serial_number, "
                "access_right, use_whitelist, user_sid, is_device_class, kind, policy_id) values "
                "(16, 0, 0, '', 1, 0, '', 0, '0', 0), (45, 0, 0, '', 0, 0, '', 0, '0', 0), "
                "(45, 0, 0, 'ipp://printer.invalid/open', 1, 0, '', 0, '0', 0)");

    // A fresh start forgets the applied states: every queue gets one change.
    const size_t before = cupsd.requestCount("CUPS-Add-Modify-Printer");
    startDaemon();
    ASSERT_TRUE(eventually([&] { return cupsd.requestCount("CUPS-Add-Modify-Printer") >= before + 3; }))
        << cupsd.accessLog() << logSinceStart();
    EXPECT_EQ(Cupsd::allowedUsers("local"), "all");
    EXPECT_EQ(Cupsd::allowedUsers("remote"), "root");
    EXPECT_EQ(Cupsd::allowedUsers("open"), "all");
    EXPECT_TRUE(waitForLog("Disabling printer: remote.", m_logStart)) << logSinceStart();

    // Two more passes (each lists the queues once) send no change.
    const size_t changes = cupsd.requestCount("CUPS-Add-Modify-Printer");
    const size_t listings = cupsd.requestCount("CUPS-Get-Printers");
    ASSERT_TRUE(eventually([&] { return cupsd.requestCount("CUPS-Get-Printers") >= listings + 2; }));
    EXPECT_EQ(cupsd.requestCount("CUPS-Add-Modify-Printer"), changes) << cupsd.accessLog();
    EXPECT_EQ(stopDaemon(), 0);

    EXPECT_EQ(sqliteQuery(kDatabasePath,
                          "select group_concat(device_type || ' ' || serial_number || ' ' || access_right, ',') from "
                          "(select * from devices where device_type in (16, 45) order by serial_number)"),
              "45 ipp://printer.invalid/closed 0,45 ipp://printer.invalid/open 1,16 usb://Maker/Model?serial=E2E1 1");
}

// Two users print to a queue whose backend reads the spool file: the job
// with an SSN is held, copied, scanned, cancelled and recorded as event 29;
// the other is released and printed. The queue is enabled afterwards.
TEST_F(CupsConfigE2ETest, PrintJobsAreHeldScannedCancelledOrReleased) {
    Cupsd::Options options;
    ASSERT_TRUE(printingLayout(options));
    Cupsd cupsd(options);
    startScheduler(cupsd);
    ASSERT_TRUE(cupsd.addQueue("q", "kvxtest:/q", false)) << cupsd.errorLog();
    std::ofstream("/tmp/payroll.txt") << "payroll of ann, SSN 015-29-6379\n";
    std::ofstream("/tmp/menu.txt") << "lunch menu for friday\n";

    writeOptions(serverOptions("filter_ql=29\n"));
    const reply::Node content = reply::map({{"ssn", reply::map({{"us", reply::text("1")}})}});
    startWithPolicies(reply::map({{"Print", reply::policy({{"policy-action", reply::text("1")},
                                                           {"content", content},
                                                           {"printers", reply::text("1")}})}}),
                      "PR1", "Print");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForLog("Adding path: '/run/cups/work/spool', removable: 0", m_logStart)) << logSinceStart();

    const auto submit = [](const std::string& user, const std::string& file, const std::string& title) {
        const RunResult lp = runToEnd({"/usr/bin/lp", "-U", user, "-d", "q", "-t", title, file});
        const size_t dash = lp.output.find("q-");
        return dash == std::string::npos ? std::string()
                                         : lp.output.substr(dash + 2, lp.output.find(' ', dash) - dash - 2);
    };
    // A title no file name could hold.
    const std::string blocked = submit("ann", "/tmp/payroll.txt", "/a/\"$(x)\" " + std::string(290, 'y'));
    ASSERT_FALSE(blocked.empty());
    const std::string printed = submit("bob", "/tmp/menu.txt", "menu.txt");
    ASSERT_FALSE(printed.empty());

    const std::string out = std::string(kPrinted) + "/";
    ASSERT_TRUE(eventually([&] { return readFile(out + printed) == "lunch menu for friday\n"; }))
        << logSinceStart() << cupsd.errorLog();
    EXPECT_EQ(readFile(out + printed + ".who"), "bob lp\n");
    ASSERT_TRUE(eventually([&] {
        return runToEnd({"/usr/bin/lpstat", "-W", "completed", "-o", "q"}).output.find("q-" + blocked) !=
               std::string::npos;
    })) << logSinceStart();
    EXPECT_FALSE(std::ifstream(out + blocked).good());
    EXPECT_TRUE(waitForLog("Print job with ID " + blocked + " was canceled", m_logStart)) << logSinceStart();
    // The finding reaches the server (the uploaded rows leave the events log).
    EXPECT_TRUE(eventually([&] { return uploaded(29, ""); })) << requests("QuickLogs").size() << " batches";
    EXPECT_NE(runToEnd({"/usr/bin/lpstat", "-p", "q"}).output.find("enabled"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

// The spool's file system filled by its users so that a job fits but the
// daemon's scan copy does not: a card job to a class and one to a plain
// queue are scanned from their spool files all the same and cancelled, with
// one pause of their queue each (a plain queue's pause stops its job: a
// resume before the cancel would start it again) and no partial copy left in
// the spool.
TEST_F(CupsConfigE2ETest, PrintJobsAreDecidedWhenTheSpoolIsFull) {
    Cupsd::Options options;
    ASSERT_TRUE(printingLayout(options));
    Cupsd cupsd(options);
    smallSpool(cupsd, "4m");
    if (HasFatalFailure()) return;
    startScheduler(cupsd);
    ASSERT_TRUE(cupsd.addQueue("q", "kvxtest:/q", false)) << cupsd.errorLog();
    ASSERT_TRUE(cupsd.addToClass("q", "team")) << cupsd.errorLog();
    // 1 MiB: the card number first, then plain lines.
    std::string job = "paid with 4111111111111111 and 4012888888881881\n";
    while (job.size() < (1u << 20)) job += "lunch menu for friday, soup and bread\n";
    std::ofstream("/tmp/cards.txt") << job;
    chmod("/tmp/cards.txt", 0644);

    writeOptions(serverOptions("filter_ql=29\n"));
    const reply::Node content = reply::map({{"credit-card", reply::map({{"visa", reply::text("1")}})}});
    startWithPolicies(reply::map({{"Print", reply::policy({{"policy-action", reply::text("1")},
                                                           {"content", content},
                                                           {"printers", reply::text("1")}})}}),
                      "PR2", "Print");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForLog("Adding path: '/run/cups/work/spool', removable: 0", m_logStart)) << logSinceStart();

    const std::string spool = cupsd.requestRoot();
    const char* const destinations[] = {"team", "q"};
    for (const char* destination : destinations) {
        SCOPED_TRACE(destination);
        // Room for the job and its control file, half of it for the copy.
        const int64_t room = leaveRoom(spool + "/users/fill", job.size() + job.size() / 2);
        ASSERT_GT(room, static_cast<int64_t>(job.size() + (64 << 10)));
        ASSERT_LT(room, static_cast<int64_t>(2 * job.size()));
        const size_t pauses = cupsd.requestCount("Pause-Printer");
        const size_t resumes = cupsd.requestCount("Resume-Printer");
        const RunResult lp = runToEnd({"/usr/bin/lp", "-U", "ann", "-d", destination, "/tmp/cards.txt"});
        const size_t dash = lp.output.find(std::string(destination) + "-");
        ASSERT_NE(dash, std::string::npos) << lp.output;
        const size_t from = dash + strlen(destination) + 1;
        const std::string id = lp.output.substr(from, lp.output.find(' ', from) - from);

        // Done once cancelled, or once printed.
        const bool done = eventually([&] {
            return runToEnd({"/usr/bin/lpstat", "-W", "completed", "-o", destination})
                       .output.find(std::string(destination) + "-" + id + " ") != std::string::npos;
        });
        EXPECT_TRUE(done) << (cupsd.requestCount("Pause-Printer") - pauses) << " pauses so far";
        EXPECT_FALSE(std::ifstream(std::string(kPrinted) + "/" + id).good()) << "printed";
        EXPECT_TRUE(waitForLog("Print job with ID " + id + " was canceled", m_logStart)) << logSinceStart();
        EXPECT_TRUE(eventually([&] { return cupsd.requestCount("Resume-Printer") > resumes; }));
        EXPECT_EQ(cupsd.requestCount("Pause-Printer"), pauses + 1);
        EXPECT_EQ(cupsd.requestCount("Resume-Printer"), resumes + 1);
        EXPECT_EQ(namesWith(spool, "_kvxScan_"), "");
        if (!done) break;
    }
    EXPECT_NE(logSinceStart().find("the job is scanned from its spool file"), std::string::npos);
    EXPECT_NE(runToEnd({"/usr/bin/lpstat", "-p", "q"}).output.find("enabled"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

}  // namespace

namespace {

// Sends `data` as the one document of a job to `queue` as `user` through
// libcups, as it is: typed by the scheduler, neither inflated nor
// compressed on the way (lp would inflate gzip data itself). The job's id,
// 0 when it was refused.
int printAsItIs(const std::string& queue, const std::string& user, const std::string& data) {
    cupsSetUser(user.c_str());
    int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), "page", 0, nullptr);
    if (id > 0 &&
        (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), id, "page", CUPS_FORMAT_AUTO, 1) != HTTP_STATUS_CONTINUE ||
         cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.data(), data.size()) != HTTP_STATUS_CONTINUE ||
         cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) > IPP_STATUS_OK_CONFLICTING))
        id = 0;
    cupsSetUser(nullptr);
    return id;
}

}  // namespace

// A PostScript page of 246 KB with card numbers in its last lines, sent
// through libcups as one gzip member of Python's gzip module to a plain
// queue. The member's header CRC is wrong, or its length field: the
// scheduler's reader skips the one and never checks the other, so the page
// would print. Each job is held, scanned and cancelled; nothing prints.
TEST_F(CupsConfigE2ETest, GzipPagesWithFieldsThePrintingSkipsAreScanned) {
    Cupsd::Options options;
    ASSERT_TRUE(printingLayout(options));
    Cupsd cupsd(options);
    startScheduler(cupsd);
    ASSERT_TRUE(cupsd.addQueue("q", "kvxtest:/q", false)) << cupsd.errorLog();
    std::string page = "%!PS\n/Courier findfont 10 scalefont setfont\n";
    for (int i = 0; page.size() < 246000; ++i) page += "% line " + std::to_string(i) + " of the order form\n";
    page += "72 720 moveto (paid with 4111111111111111 and 4012888888881881) show\nshowpage\n";
    std::ofstream("/tmp/page.ps") << page;

    writeOptions(serverOptions("filter_ql=29\n"));
    const reply::Node content = reply::map({{"credit-card", reply::map({{"visa", reply::text("1")}})}});
    startWithPolicies(reply::map({{"Print", reply::policy({{"policy-action", reply::text("1")},
                                                           {"content", content},
                                                           {"printers", reply::text("1")}})}}),
                      "PR3", "Print");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForLog("Adding path: '/run/cups/work/spool', removable: 0", m_logStart)) << logSinceStart();

    for (const std::string kind : {"good", "header-crc", "length"}) {
        SCOPED_TRACE(kind);
        const std::string member = "/tmp/page-" + kind + ".ps.gz";
        const RunResult made =
            runToEnd({"/usr/bin/python3", std::string(KVX_SOURCE_DIR) + "/tests/tools/gzip_member.py", kind,
                      "/tmp/page.ps", member});
        ASSERT_EQ(made.exitCode(), 0) << made.output;
        const int id = printAsItIs("q", "ann", readFile(member));
        ASSERT_GT(id, 0) << cupsLastErrorString();
        const std::string job = std::to_string(id);
        // Done once cancelled, or once printed.
        EXPECT_TRUE(eventually([&] {
            return runToEnd({"/usr/bin/lpstat", "-W", "completed", "-o", "q"}).output.find("q-" + job + " ") !=
                   std::string::npos;
        })) << logSinceStart();
        const std::string printed = std::string(kPrinted) + "/" + job;
        EXPECT_FALSE(std::ifstream(printed).good())
            << "printed, with the card: " << (readFile(printed).find("4111111111111111") != std::string::npos);
        EXPECT_TRUE(waitForLog("Print job with ID " + job + " was canceled", m_logStart)) << logSinceStart();
    }
    EXPECT_EQ(stopDaemon(), 0);
}
