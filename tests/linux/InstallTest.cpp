// The install rules and the Debian package of this build folder, and a fresh
// machine's first start of the daemon, installed or straight from the build.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DaemonTest.h"
#include "TestUtil.h"

namespace {

using namespace kvx::test;

const char kUnitFile[] = "lib/systemd/system/kvx-client-daemon.service";
const char kInstalledLog[] = "var/log/kvx-client/kvx_client_daemon_append.log";
const char kUnitLink[] = "/etc/systemd/system/multi-user.target.wants/kvx-client-daemon.service";

// What the install lays out, relative to its root.
struct Entry {
    const char* path;
    mode_t mode;
    bool folder;
};
const std::vector<Entry> kTree = {
    {"opt/quorvex/bin", 0755, true},
    {"opt/quorvex/bin/kvx-client-daemon", 0755, false},
    {"opt/quorvex/bin/kvx_netdlp_setup", 0755, false},
#ifdef KVX_NOTIFIER_BINARY
    {"opt/quorvex/bin/kvx-client", 0755, false},
#endif
    {"opt/quorvex/share", 0755, true},
    {"opt/quorvex/share/apps", 0755, true},
    {"opt/quorvex/share/apps/kvx-client", 0700, true},
    {"opt/quorvex/share/apps/kvx-client/magic.mgc", 0644, false},
    {"opt/quorvex/share/apps/kvx-client/LM", 0755, true},
    {"opt/quorvex/share/apps/kvx-client/LM/fpdb.conf", 0644, false},
    {"opt/quorvex/share/apps/kvx-client/LM/c.lm", 0644, false},
    {"var/opt/quorvex/kvx-client", 0700, true},
    {"var/log/kvx-client", 0700, true},
    {"var/tmp/kvx-client", 0700, true},
    {kUnitFile, 0644, false},
};

// A small PDF: its header is all libmagic needs.
const char kPdf[] =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

RunResult run(const std::vector<std::string>& argv) {
    RunResult result = runToEnd(argv);
    EXPECT_EQ(result.exitCode(), 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << result.output;
    return result;
}

// `cmake --install` of this build folder below `root` ("/" for the machine).
void install(const std::string& root) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (root != "/") argv.push_back("DESTDIR=" + root);
    argv.insert(argv.end(), {KVX_CMAKE_COMMAND, "--install", KVX_BINARY_DIR});
    run(argv);
}

// The program the unit starts (the first word after "ExecStart=").
std::string unitProgram(const std::string& unitText) {
    const size_t at = unitText.find("\nExecStart=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + 11;
    return unitText.substr(start, unitText.find_first_of(" \n", start) - start);
}

// The Debian package of this build folder: the one ctest made for this run
// when it is newer than the daemon, else one made here, in a folder of the
// build tree (it stays visible inside the private mount namespaces).
class Package {
public:
    Package() {
        m_path = findDeb(KVX_TEST_PACKAGE_DIR);
        if (!m_path.empty() && isNewer(m_path, KVX_DAEMON_BINARY)) return;
        m_dir.reset(new TempDir(KVX_BINARY_DIR));
        run({KVX_CPACK_COMMAND, "-G", "DEB", "--config", std::string(KVX_BINARY_DIR) + "/CPackConfig.cmake", "-B",
             m_dir->path()});
        m_path = findDeb(m_dir->path());
    }
    const std::string& path() const { return m_path; }

private:
    static std::string findDeb(const std::string& dir) {
        RunResult found = runToEnd({"/usr/bin/find", dir, "-maxdepth", "1", "-name", "ombrexa_*.deb"});
        return found.output.substr(0, found.output.find('\n'));
    }
    static bool isNewer(const std::string& path, const std::string& than) {
        struct stat a, b;
        return stat(path.c_str(), &a) == 0 && stat(than.c_str(), &b) == 0 &&
               (a.st_mtim.tv_sec > b.st_mtim.tv_sec ||
                (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec));
    }

    std::unique_ptr<TempDir> m_dir;
    std::string m_path;
};

}  // namespace

// `cmake --install` into a DESTDIR: every path with its mode and owner, the
// log file, and a unit that starts an installed program.
TEST(InstallTreeTest, DestdirInstallLaysOutTheProduct) {
    TempDir root;
    install(root.path());
    for (const Entry& e : kTree) {
        SCOPED_TRACE(e.path);
        struct stat st;
        ASSERT_EQ(lstat(root.file(e.path).c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), e.folder);
        EXPECT_EQ(st.st_mode & 07777, e.mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    struct stat st;
    ASSERT_EQ(lstat(root.file(kInstalledLog).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string program = unitProgram(readFile(root.file(kUnitFile)));
    ASSERT_EQ(program, "/opt/quorvex/bin/kvx-client-daemon");
    EXPECT_EQ(access((root.path() + program).c_str(), X_OK), 0);

    // The installed data answers for itself: the magic database types a PDF.
    std::ofstream(root.file("sample.pdf")) << kPdf;
    // (It logs into the daemon's log where the product is installed.)
    RunResult typed = run(withoutDaemonLog({CAP_PROBE_PATH, "type", root.file("sample.pdf"), "--magic",
                                            root.file("opt/quorvex/share/apps/kvx-client/magic.mgc"),
                                            "--fingerprints", root.file("opt/quorvex/share/apps/kvx-client/LM")}));
    EXPECT_EQ(typed.output, "application/pdf\n");

    // A second install over the first keeps the log's content.
    std::ofstream(root.file(kInstalledLog), std::ios::app) << "kept\n";
    install(root.path());
    EXPECT_EQ(readFile(root.file(kInstalledLog)), "kept\n");
}

// The package: the same files (not the log, which its scripts make), its
// dependencies resolved from the linked libraries, and its scripts.
TEST(InstallTreeTest, DebianPackageHoldsTheProductAndItsScripts) {
    Package package;
    ASSERT_FALSE(package.path().empty());
    const std::string files = run({"/usr/bin/dpkg-deb", "-c", package.path()}).output;
    for (const Entry& e : kTree) {
        EXPECT_NE(files.find(std::string(" ./") + e.path + (e.folder ? "/\n" : "\n")), std::string::npos) << e.path;
    }
    EXPECT_NE(files.find("drwx------ root/root"), std::string::npos);
    EXPECT_EQ(files.find(kInstalledLog), std::string::npos);

    const std::string info = run({"/usr/bin/dpkg-deb", "-I", package.path()}).output;
    const size_t depends = info.find("\n Depends: ");
    ASSERT_NE(depends, std::string::npos) << info;
    const std::string dependsLine = info.substr(depends, info.find('\n', depends + 1) - depends);
    for (const char* library : {"libc6", "libqt5core5a", "libsqlite3-0", "libcurl4", "libssl3", "poppler-utils"})
        EXPECT_NE(dependsLine.find(library), std::string::npos) << library << " in" << dependsLine;
    EXPECT_EQ(dependsLine.find("${"), std::string::npos) << dependsLine;
    for (const char* script : {" postinst ", " prerm ", " postrm "})
        EXPECT_NE(info.find(script), std::string::npos) << script << " in " << info;
}

// The package's Depends name the services and programs that the daemon and
// the notifier call at run time and that no Essential package brings.
TEST(InstallTreeTest, DebianPackageDependsOnWhatTheProgramsCall) {
    Package package;
    ASSERT_FALSE(package.path().empty());
    const std::string info = run({"/usr/bin/dpkg-deb", "-f", package.path(), "Depends"}).output;
    std::vector<std::string> depends;
    for (size_t at = 0; at < info.size();) {
        const size_t end = std::min(info.find_first_of(",\n", at), info.size());
        std::string name = info.substr(at, end - at);
        name.erase(0, name.find_first_not_of(' '));
        name = name.substr(0, name.find_first_of(" (|"));
        if (!name.empty()) depends.push_back(name);
        at = end + 1;
    }
    const char* const needed[] = {
        "udisks2",          // removable media (D-Bus)
        "bluez",            // Bluetooth rights (D-Bus, systemctl start bluetooth)
        "network-manager",  // Wi-Fi and tethering rights (D-Bus)
        "modemmanager",     // USB modems (D-Bus)
        "dbus",
        "systemd",      // the system bus, logind and systemctl
        "kmod",         // modprobe of the webcam driver
        "passwd",       // usermod
        "iproute2",     // ip
        "dmidecode",    // the system serial number
        "cups-daemon",  // cupsd, whose configuration and jobs are read
        "poppler-utils",
        "p7zip-full",         // pdftotext and pdfinfo, the 7-Zip module
        "tesseract-ocr-eng",  // OCR data
        "xdg-utils",          // the notifier's links (xdg-open)
    };
    for (const char* name : needed)
        EXPECT_NE(std::find(depends.begin(), depends.end(), name), depends.end()) << name << " in " << info;
}

// Every program in the package is stripped of its symbols.
TEST(InstallTreeTest, DebianPackageProgramsAreStripped) {
    Package package;
    ASSERT_FALSE(package.path().empty());
    TempDir root;
    run({"/usr/bin/dpkg-deb", "-x", package.path(), root.path()});
    int programs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string type = run({"/usr/bin/file", "-b", entry.path().string()}).output;
        if (type.compare(0, 4, "ELF ") != 0) continue;
        ++programs;
        EXPECT_NE(type.find(", stripped"), std::string::npos) << entry.path() << ": " << type;
    }
    EXPECT_GE(programs, 2);
}

#ifdef KVX_NOTIFIER_BINARY
// Desktop sessions start the notifier that the package installs.
TEST(InstallTreeTest, AutostartEntryStartsTheInstalledNotifier) {
    Package package;
    ASSERT_FALSE(package.path().empty());
    TempDir root;
    run({"/usr/bin/dpkg-deb", "-x", package.path(), root.path()});
    const std::string entry = readFile(root.file("etc/xdg/autostart/kvx-client.desktop"));
    ASSERT_EQ(entry.compare(0, 16, "[Desktop Entry]\n"), 0) << entry;
    auto key = [&](const std::string& name) {
        const size_t at = entry.find("\n" + name + "=");
        if (at == std::string::npos) return std::string();
        const size_t start = at + name.size() + 2;
        return entry.substr(start, entry.find('\n', start) - start);
    };
    EXPECT_EQ(key("Type"), "Application");
    EXPECT_EQ(key("Exec"), kNotifierPath);
    EXPECT_EQ(key("TryExec"), kNotifierPath);
    EXPECT_EQ(access(root.file(std::string(kNotifierPath).substr(1)).c_str(), X_OK), 0);
    // A file under /etc is the administrator's to keep or change.
    EXPECT_EQ(run({"/usr/bin/dpkg-deb", "-I", package.path(), "conffiles"}).output,
              "/etc/xdg/autostart/kvx-client.desktop\n");
}
#endif

namespace {

// A fresh machine: empty file systems over every folder the product uses,
// nothing made in them.
class FreshMachineTest : public DaemonTest {
protected:
    PrivatePathsOptions pathOptions() const override {
        PrivatePathsOptions options;
        options.fresh = true;
        options.extra = {
            "/opt",      "/var/opt",          "/var/tmp", "/run", "/lib/systemd/system", "/var/lib/systemd",
            "/etc/cups", "/etc/xdg/autostart"};
        return options;
    }
};

}  // namespace

// Installed, started, stopped: the options are kept, the installed data types
// files without being pointed at it.
TEST_F(FreshMachineTest, InstalledDaemonKeepsItsOptions) {
    install("/");
    ASSERT_TRUE(exists(kLogPath));
    startDaemon();
    for (const char* fault : {"Failed to create folder", "Failed to open:", "Failed to load file"})
        EXPECT_EQ(logSinceStart().find(fault), std::string::npos) << fault << " in " << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_NE(options().find("kvx_stopped_correctly=1\n"), std::string::npos) << options();

    TempDir dir;
    std::ofstream(dir.file("sample.pdf")) << kPdf;
    EXPECT_EQ(run({CAP_PROBE_PATH, "type", dir.file("sample.pdf")}).output, "application/pdf\n");
}

// Straight from the build folder, nothing installed: the daemon makes its
// folders (and their parents) and keeps its options; without a settings
// folder it does not start at all.
TEST_F(FreshMachineTest, DaemonFromTheBuildFolderMakesItsFolders) {
    // Only the log file, to watch the start.
    makeFolders("/var/log/kvx-client", 0700);
    std::ofstream(kLogPath).flush();
    startDaemon(true, KVX_DAEMON_BINARY);
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_NE(options().find("kvx_stopped_correctly=1\n"), std::string::npos) << log();
    EXPECT_TRUE(exists(kDatabasePath));
    struct {
        const char* path;
        mode_t mode;
    } folders[] = {{"/opt/quorvex", 0755},
                   {"/opt/quorvex/share/apps", 0755},
                   {kSettingsFolder, 0700},
                   {"/var/opt/quorvex", 0755},
                   {"/var/opt/quorvex/kvx-client", 0700}};
    for (const auto& f : folders) {
        struct stat st;
        ASSERT_EQ(lstat(f.path, &st), 0) << f.path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << f.path;
        EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
        EXPECT_EQ(st.st_uid, 0u) << f.path;
    }

    // The settings folder cannot be made: a failed start, not a run without
    // persistence.
    std::filesystem::remove_all(kSettingsFolder);
    std::ofstream(kSettingsFolder) << "in the way";
    const size_t from = log().size();
    Child daemon;
    ASSERT_TRUE(daemon.start({KVX_DAEMON_BINARY, "-e"}));
    daemon.closeInput();
    const int status = daemon.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    const std::string failedLog = log().substr(from);
    EXPECT_EQ(missingInOrder(failedLog, {"Failed to create folder: /opt/quorvex/share/apps/kvx-client",
                                         "failed to start daemon; err: 11"}),
              "")
        << failedLog;
    EXPECT_EQ(failedLog.find("daemon started"), std::string::npos);
}

// The product installed and running, as `scripts/run-daemon.sh` leaves a
// machine, and then the end-to-end tests: their folders stay private, so a
// case never reads what an earlier case or run wrote (the proxy tests record
// the setup tool's calls in "/var/tmp").
TEST_F(DaemonTest, EndToEndTestsPassTwiceBesideAnInstalledProduct) {
    install("/");
    startDaemon();
    for (int round = 1; round <= 2; ++round) {
        const RunResult result =
            runToEnd({KVX_E2E_TESTS_BINARY, "--gtest_filter=NetDlpActivationE2ETest.*", "--gtest_brief=1"});
        EXPECT_EQ(result.exitCode(), 0) << "run " << round << ":\n" << result.output;
    }
    EXPECT_EQ(stopDaemon(), 0);
}

namespace {

// A stand-in for systemctl when "systemd runs" (/run/systemd/system exists):
// it starts the unit's daemon in the background and stops it by its pid.
const char kFakeSystemctl[] = R"SH(#!/bin/sh
state=$(dirname "$0")
echo "$*" >> "$state/calls"
link=/etc/systemd/system/multi-user.target.wants/kvx-client-daemon.service
case " $* " in
*" preset "*)
    mkdir -p "$(dirname "$link")" && ln -sf /lib/systemd/system/kvx-client-daemon.service "$link" ;;
*" disable "*)
    rm -f "$link" ;;
*" is-enabled "*)
    if [ -L "$link" ]; then echo enabled; exit 0; fi
    echo disabled; exit 1 ;;
*" is-active "*)
    if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then exit 0; fi
    exit 3 ;;
*" start "* | *" restart "*)
    /opt/quorvex/bin/kvx-client-daemon -e </dev/null >/dev/null 2>>"$state/daemon.err" &
    echo $! > "$state/pid"
    # A start that systemd reports as failed although the process runs.
    if [ -f "$state/fail-start" ]; then exit 1; fi ;;
*" stop "*)
    [ -f "$state/pid" ] || exit 0
    pid=$(cat "$state/pid")
    kill -TERM "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; do sleep 0.05; done
    rm -f "$state/pid" ;;
esac
exit 0
)SH";

bool alive(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    return !status.empty() && status.find("\nState:\tZ") == std::string::npos;
}

// dpkg on a copy of the machine's package database.
class PackageInstallTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_work.reset(new TempDir());
        run({"/bin/cp", "-a", "/var/lib/dpkg", m_work->file("dpkg")});
        mkdir(m_work->file("bin").c_str(), 0755);
    }
    void TearDown() override {
        // A daemon the stand-in started and a failed test left running.
        const std::string pid = m_work ? readFile(m_work->file("bin/pid")) : std::string();
        if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
        FreshMachineTest::TearDown();
    }

    RunResult dpkg(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {
            "/usr/bin/env",
            "PATH=" + m_work->file("bin") + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "/usr/bin/dpkg", "--admindir=" + m_work->file("dpkg"), "--log=/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    void pretendSystemdRuns() {
        makeFolders("/run/systemd/system");
        std::ofstream(m_work->file("bin/systemctl")) << kFakeSystemctl;
        chmod(m_work->file("bin/systemctl").c_str(), 0755);
        // A container's policy of starting nothing from maintainer scripts.
        const char policy[] = "/usr/sbin/policy-rc.d";
        if (exists(policy)) {
            std::ofstream(m_work->file("policy-rc.d")) << "#!/bin/sh\nexit 0\n";
            chmod(m_work->file("policy-rc.d").c_str(), 0755);
            ASSERT_TRUE(m_paths->bind(m_work->file("policy-rc.d"), policy));
        }
    }
    std::string systemctlCalls() const { return readFile(m_work->file("bin/calls")); }

    std::unique_ptr<TempDir> m_work;
};

}  // namespace

// Without systemd: the package installs and enables the unit; removal stops
// a daemon started by hand and takes the unit away.
TEST_F(PackageInstallTest, RemovalStopsAHandStartedDaemon) {
    Package package;
    dpkg({"-i", package.path()});
    for (const Entry& e : kTree) EXPECT_TRUE(exists(std::string("/") + e.path)) << e.path;
    EXPECT_TRUE(exists(kUnitLink));
    struct stat st;
    ASSERT_EQ(stat(kLogPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    startDaemon();
    const pid_t pid = m_daemon->pid();
    dpkg({"-r", "ombrexa"});
    const int status = m_daemon->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(alive(pid));
    EXPECT_NE(logSinceStart().find("daemon stopped"), std::string::npos) << logSinceStart();
    EXPECT_FALSE(exists(std::string("/") + kUnitFile));
    EXPECT_FALSE(exists(kUnitLink));
    EXPECT_FALSE(exists(kDaemonPath));
}

// With systemd: installation enables and starts the unit, removal stops it.
TEST_F(PackageInstallTest, UnitIsStartedOnInstallAndStoppedOnRemoval) {
    Package package;
    pretendSystemdRuns();
    dpkg({"-i", package.path()});
    ASSERT_TRUE(waitForLog("daemon started")) << log() << systemctlCalls();
    const std::string pidText = readFile(m_work->file("bin/pid"));
    ASSERT_FALSE(pidText.empty()) << systemctlCalls();
    const pid_t pid = std::stoi(pidText);
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(exists(kUnitLink));

    dpkg({"-r", "ombrexa"});
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(missingInOrder(systemctlCalls(),
                             {"daemon-reload", "start kvx-client-daemon.service", "stop kvx-client-daemon.service"}),
              "")
        << systemctlCalls();
    // The daemon's standard error (a sanitizer report, say) comes with a failure.
    EXPECT_NE(log().find("daemon stopped"), std::string::npos) << log() << readFile(m_work->file("bin/daemon.err"));
    EXPECT_FALSE(exists(std::string("/") + kUnitFile));
    EXPECT_FALSE(exists(kUnitLink));
}

// A start that fails leaves neither a running daemon nor a half-configured
// package.
TEST_F(PackageInstallTest, FailedStartLeavesNothingRunning) {
    Package package;
    pretendSystemdRuns();
    std::ofstream(m_work->file("bin/fail-start")).flush();
    dpkg({"-i", package.path()});
    EXPECT_EQ(missingInOrder(systemctlCalls(), {"start kvx-client-daemon.service", "stop kvx-client-daemon.service"}),
              "")
        << systemctlCalls();
    EXPECT_TRUE(readFile(m_work->file("bin/pid")).empty()) << "the stand-in still runs a daemon";
    const RunResult status =
        run({"/usr/bin/dpkg-query", "--admindir=" + m_work->file("dpkg"), "-W", "-f=${Status}", "ombrexa"});
    EXPECT_EQ(status.output, "install ok installed");
    dpkg({"-r", "ombrexa"});
}

namespace {

// A scheduler configuration whose policy keeps every job value private: the
// daemon's first start rewrites it.
const char kCupsdConf[] =
    "# The machine's own scheduler configuration\n"
    "Listen /run/cups/cups.sock\n"
    "<Policy default>\n"
    "  JobPrivateAccess default\n"
    "  JobPrivateValues default\n"
    "  <Limit All>\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "</Policy>\n";
const char kCupsd[] = "/etc/cups/cupsd.conf";
const char kCupsdBackup[] = "/etc/cups/cupsd.conf.kvxBackup";

// The package on a machine with CUPS: a private "/etc/cups" and a stand-in
// "/etc/init.d/cups" that only records what it is asked.
class CupsPackageTest : public PackageInstallTest {
protected:
    PrivatePathsOptions pathOptions() const override {
        PrivatePathsOptions options = PackageInstallTest::pathOptions();
        options.extra.push_back("/etc/init.d");
        return options;
    }
    void SetUp() override {
        PackageInstallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream("/etc/init.d/cups") << "#!/bin/sh\necho \"$1\" >> /etc/init.d/calls\n";
        chmod("/etc/init.d/cups", 0755);
    }
};

}  // namespace

// Purging the package puts back the CUPS configuration that the daemon
// rewrote, as it was, unless it was changed since; then both stay.
TEST_F(CupsPackageTest, PurgeRestoresTheCupsConfigurationTheDaemonRewrote) {
    Package package;
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "changed since" : "as the daemon wrote it");
        std::ofstream(kCupsd, std::ios::trunc) << kCupsdConf;
        chmod(kCupsd, 0644);
        unlink(kCupsdBackup);
        dpkg({"-i", package.path()});
        startDaemon();
        EXPECT_EQ(stopDaemon(), 0);
        ASSERT_NE(readFile(kCupsd), kCupsdConf) << logSinceStart();
        ASSERT_EQ(readFile(kCupsdBackup), kCupsdConf);
        struct stat st;
        ASSERT_EQ(stat(kCupsd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (changedSince) std::ofstream(kCupsd, std::ios::app) << "MaxJobs 10\n";
        const std::string rewritten = readFile(kCupsd);

        dpkg({"-P", "ombrexa"});
        if (changedSince) {
            EXPECT_EQ(readFile(kCupsd), rewritten);
            EXPECT_EQ(readFile(kCupsdBackup), kCupsdConf);
        } else {
            EXPECT_EQ(readFile(kCupsd), kCupsdConf);
            ASSERT_EQ(stat(kCupsd, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_FALSE(exists(kCupsdBackup));
        }
        EXPECT_FALSE(exists(kDaemonPath));
    }
}
