// The fanotify monitor on real mounts, as root in a private mount namespace
// (skipped otherwise). Accesses are made by grandchildren of the test
// process, each with a 30 s watchdog.

#include "linux/FilesystemMonitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AccessProbe.h"
#include "DaemonProcess.h"
#include "LogCapture.h"
#include "LoopImage.h"
#include "util/Logger.h"
#include "util/Process.h"

namespace kvx {
namespace {

using test::Access;
using test::accessAsStranger;
using test::kAccessHung;

// Users the accesses are made as.
constexpr uid_t kUserA = 1500;
constexpr uid_t kUserB = 1501;
constexpr uid_t kUserC = 1502;

// Decides by markers in the file name: "deny" denies; "slow" waits until
// released, as "block", and then gives the verdict opposite to its fallback
// (FAN_DENY after SetFallbackAnswer with "fallbackdeny");
// "selfread" reads the file through the event descriptor and another marked
// file through a child `cat`; "block" waits until released; "stall" until
// the stalls are released; "strict" denies content holding "SECRET".
// Without a decision, "deny" and "strict" are denied too.
class MarkerMonitor : public FilesystemMonitor {
public:
    struct Seen {
        std::string path;
        std::string process;
        uint64_t mask;
        int pid;
    };

    // Stopped before the members DoProcessFile uses go.
    ~MarkerMonitor() override {
        releaseStalls();
        if (IsRunning()) {
            RequestStop();
            Wait();
        }
    }

    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool decided(const std::string& path, uint64_t* mask = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        bool found = false;
        for (const Seen& s : seen_) {
            if (s.path != path) continue;
            found = true;
            if (mask) *mask |= s.mask;
        }
        return found;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    int blocked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocked_;
    }
    void releaseStalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        stallsReleased_ = true;
        cv_.notify_all();
    }
    // The "stall" decisions waiting now.
    std::vector<std::string> stalling() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stalling_;
    }

    std::string otherMarkedFile;
    std::atomic<int> selfReadsOk{0};

protected:
    int DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({path, process, mask, CurrentEventPid()});
        }
        if (path.find("selfread") != std::string::npos) {
            char buffer[64];
            std::string output;
            const bool read = pread(fd, buffer, sizeof(buffer), 0) > 0;
            const int status = Process::runCommand({"/bin/cat", otherMarkedFile}, &output);
            if (read && status == 0 && !output.empty()) ++selfReadsOk;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const bool slow = path.find("slow") != std::string::npos;
        if (slow && path.find("fallbackdeny") != std::string::npos) SetFallbackAnswer(FAN_DENY);
        if (slow || path.find("block") != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++blocked_;
            cv_.wait(lock, [this] { return released_; });
            --blocked_;
        }
        if (path.find("stall") != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex_);
            stalling_.push_back(path);
            cv_.wait(lock, [this] { return stallsReleased_; });
            stalling_.erase(std::find(stalling_.begin(), stalling_.end(), path));
        }
        if (slow) {
            // The verdict opposite to the fallback: only the fallback can
            // explain what the accessing process saw.
            return path.find("fallbackdeny") != std::string::npos ? 0 : 1;
        }
        if (path.find("strict") != std::string::npos) {
            char buffer[256];
            const ssize_t n = pread(fd, buffer, sizeof(buffer), 0);
            return n > 0 && std::string(buffer, static_cast<size_t>(n)).find("SECRET") != std::string::npos ? 1 : 0;
        }
        return path.find("deny") != std::string::npos ? 1 : 0;
    }
    uint32_t UndecidedAnswer(const std::string& path, const std::string&, int64_t) override {
        return path.find("deny") != std::string::npos || path.find("strict") != std::string::npos ? FAN_DENY
                                                                                                  : FAN_ALLOW;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    bool released_ = false;
    int blocked_ = 0;
    bool stallsReleased_ = false;
    std::vector<std::string> stalling_;
};

void writeFile(const std::string& path, const std::string& text = "content\n") {
    std::ofstream(path, std::ios::binary) << text;
}

// A file mapped shared and writable (its descriptor closed at once), written
// only through the mapping: no write() the kernel could report.
class WritableMapping {
public:
    explicit WritableMapping(const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
            if (fd >= 0) close(fd);
            return;
        }
        size_ = static_cast<size_t>(st.st_size);
        void* data = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (data != MAP_FAILED) data_ = static_cast<char*>(data);
    }
    ~WritableMapping() {
        if (data_) munmap(data_, size_);
    }
    WritableMapping(const WritableMapping&) = delete;
    WritableMapping& operator=(const WritableMapping&) = delete;
    bool ok() const { return data_ != nullptr; }
    // Over the start of the file, written back before it returns.
    bool rewrite(const std::string& text) {
        if (!data_ || text.size() > size_) return false;
        memcpy(data_, text.data(), text.size());
        return msync(data_, size_, MS_SYNC) == 0;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};

// Decides like MarkerMonitor, also denies content holding "SECRET" (or
// everything once `denyAll` is set: another policy), and remembers every
// other allow. A "grow" file is appended to while it is decided, a "move"
// file renamed to "deny-moved.txt".
class RememberingMonitor : public MarkerMonitor {
public:
    ~RememberingMonitor() override {
        if (IsRunning()) {
            RequestStop();
            Wait();
        }
    }
    // Decisions of this path so far.
    size_t decisions(const std::string& path) {
        size_t n = 0;
        for (const Seen& s : seen()) n += s.path == path ? 1 : 0;
        return n;
    }

    std::atomic<bool> denyAll{false};

protected:
    int DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) override {
        char buffer[256];
        const ssize_t n = pread(fd, buffer, sizeof(buffer), 0);
        const bool secret = n > 0 && std::string(buffer, static_cast<size_t>(n)).find("SECRET") != std::string::npos;
        if (MarkerMonitor::DoProcessFile(fd, path, process, mask) == 1 || secret || denyAll) return 1;
        if (path.find("grow") != std::string::npos) std::ofstream(path, std::ios::app) << "more\n";
        if (path.find("move") != std::string::npos)
            rename(path.c_str(), (path.substr(0, path.rfind('/')) + "/deny-moved.txt").c_str());
        RememberAnswer();
        return 0;
    }
    // A new name or link given between the answer and the keeping of the
    // file's handle, its report handled before that.
    void AfterAnswer(const std::string& path) override {
        const std::string folder = path.substr(0, path.rfind('/'));
        if (path == folder + "/late.txt")
            rename(path.c_str(), (folder + "/deny-late.txt").c_str());
        else if (path == folder + "/late-link.txt")
            link(path.c_str(), (folder + "/deny-late-link.txt").c_str());
        else
            return;
        ProcessPendingChanges();
    }
};

// Readers of "block<n>" files in their own threads; released and joined at
// the end of the scope whatever happens.
class Blockers {
public:
    explicit Blockers(MarkerMonitor& monitor) : monitor_(monitor) {}
    ~Blockers() {
        monitor_.release();
        for (std::thread& t : threads_) t.join();
    }
    // A reader of a new "block<n><suffix>" file as `uid`; returns the file.
    std::string add(int expectedResult = 0, uid_t uid = kUserA, const std::string& suffix = "") {
        const std::string file = "/media/usb1/block" + std::to_string(threads_.size()) + suffix;
        writeFile(file);
        // Only opened: one decision each.
        threads_.emplace_back([file, expectedResult, uid] {
            EXPECT_EQ(accessAsStranger(file, Access::Open, uid), expectedResult) << file;
        });
        return file;
    }
    // One blocked decision on every worker, added one at a time so that
    // none finds the queue full: as many as one user may run, and the last
    // of another user.
    bool fillWorkers() {
        for (int i = 0; i < FilesystemMonitor::kWorkerCount; ++i) {
            add(0, i < FilesystemMonitor::kWorkersPerUser ? kUserA : kUserB);
            if (!waitFor([&] { return monitor_.blocked() == i + 1; })) return false;
        }
        return true;
    }
    // Waits up to 5 s until `ready` holds.
    static bool waitFor(const std::function<bool()>& ready) {
        for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ready();
    }

private:
    MarkerMonitor& monitor_;
    std::vector<std::thread> threads_;
};

// A process of `uid` that opens files for writing (created, emptied) and
// holds them open until told to write "content\n" into each and close them;
// `writeSecret` writes "SECRET\n" into each and keeps holding them.
class HeldWriter {
public:
    HeldWriter(uid_t uid, const std::vector<std::string>& files) {
        int talk[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk) != 0) return;
        static char paths[16][128];
        size_t count = std::min<size_t>(files.size(), 16);
        for (size_t i = 0; i < count; ++i) snprintf(paths[i], sizeof(paths[i]), "%s", files[i].c_str());
        pid_ = test::forkStranger(
            [&] {
                int fds[16];
                if (!test::becomeUser(uid)) _exit(1);
                for (size_t i = 0; i < count; ++i)
                    if ((fds[i] = open(paths[i], O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0) _exit(2);
                char byte = 'o';
                if (write(talk[1], &byte, 1) != 1 || read(talk[1], &byte, 1) != 1) _exit(3);
                if (byte == 's') {
                    for (size_t i = 0; i < count; ++i)
                        if (write(fds[i], "SECRET\n", 7) != 7) _exit(5);
                    if (write(talk[1], &byte, 1) != 1 || read(talk[1], &byte, 1) != 1) _exit(3);
                }
                for (size_t i = 0; i < count; ++i)
                    if (write(fds[i], "content\n", 8) != 8 || close(fds[i]) != 0) _exit(4);
                _exit(0);
            },
            60, talk[1]);
        close(talk[1]);
        talk_ = talk[0];
        char byte = 0;
        opened_ = read(talk_, &byte, 1) == 1;
    }
    ~HeldWriter() { finish(); }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

    // Every file is open for writing.
    bool opened() const { return opened_; }
    // Writes "SECRET\n" into each file, still held open; true once written.
    bool writeSecret() {
        char byte = 's';
        return talk_ >= 0 && write(talk_, &byte, 1) == 1 && read(talk_, &byte, 1) == 1;
    }
    // Writes each file, closes it, and returns the process's exit code (0).
    int finish() {
        if (talk_ >= 0) {
            // Unheard, the writer exits with 3.
            const ssize_t told = write(talk_, "w", 1);
            (void)told;
            close(talk_);
            talk_ = -1;
        }
        if (pid_ > 0) exitCode_ = test::waitStranger(pid_);
        pid_ = -1;
        return exitCode_;
    }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int talk_ = -1;
    bool opened_ = false;
};

// A process of `uid` that holds `file` open for reading (`writable`: for
// reading and writing) and, once told, takes a write lease on it, and takes
// it again each time the kernel breaks it: it looks every millisecond
// whether a break has begun, and then gives the lease back and takes it
// again (at once, and then every millisecond while it is refused). The
// break's signal is ignored. Held, the file may be changed through the
// leased descriptor itself, which breaks no lease.
class RenewingLease {
public:
    RenewingLease(uid_t uid, const std::string& file, bool writable = false) {
        int talk[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk) != 0) return;
        static char path[128];
        snprintf(path, sizeof(path), "%s", file.c_str());
        pid_ = test::forkStranger(
            [&] {
                if (signal(SIGIO, SIG_IGN) == SIG_ERR || !test::becomeUser(uid)) _exit(1);
                const int fd = open(path, writable ? O_RDWR : O_RDONLY);
                char byte = fd >= 0 ? 'o' : 'f';
                if (write(talk[1], &byte, 1) != 1 || fd < 0) _exit(2);
                bool leasing = false;
                bool held = false;
                bool telling = false;  // that the lease is held, once it is
                unsigned char breaks = 0;
                struct pollfd told = {talk[1], POLLIN, 0};
                for (;;) {
                    // A lease being broken reports what it is to become.
                    if (held && fcntl(fd, F_GETLEASE) != F_WRLCK) {
                        if (breaks < 255) ++breaks;
                        fcntl(fd, F_SETLEASE, F_UNLCK);
                        held = false;
                    }
                    if (leasing && !held) held = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
                    if (telling && held) {
                        telling = false;
                        byte = 'l';
                        if (write(talk[1], &byte, 1) != 1) _exit(3);
                    }
                    if (poll(&told, 1, 1) <= 0) continue;
                    if (read(talk[1], &byte, 1) != 1) _exit(3);
                    if (byte == 'l') {
                        // Another's open (the monitor's decision of this
                        // one's) keeps it off for now.
                        leasing = true;
                        telling = true;
                    } else if (byte == 'w' || byte == 't') {
                        const bool changed = byte == 'w' ? write(fd, "SECRET\n", 7) == 7 : ftruncate(fd, 4) == 0;
                        byte = changed ? byte : 'n';
                        if (write(talk[1], &byte, 1) != 1) _exit(3);
                    } else {
                        _exit(write(talk[1], &breaks, 1) == 1 ? 0 : 3);
                    }
                }
            },
            60, talk[1]);
        close(talk[1]);
        talk_ = talk[0];
        char byte = 0;
        opened_ = read(talk_, &byte, 1) == 1 && byte == 'o';
    }
    ~RenewingLease() { end(); }
    RenewingLease(const RenewingLease&) = delete;
    RenewingLease& operator=(const RenewingLease&) = delete;

    bool opened() const { return opened_; }
    // Takes the lease; true once held.
    bool lease() {
        char byte = 'l';
        return talk_ >= 0 && write(talk_, &byte, 1) == 1 && read(talk_, &byte, 1) == 1 && byte == 'l';
    }
    // Through the leased descriptor (`writable`): appends "SECRET\n", or cuts
    // the file to 4 bytes; true once done.
    bool writeSecret() { return command('w'); }
    bool cut() { return command('t'); }
    // Lets the file go; the breaks it answered, -1 on failure.
    int end() {
        int breaks = -1;
        if (talk_ >= 0) {
            unsigned char byte = 'e';
            if (write(talk_, &byte, 1) == 1 && read(talk_, &byte, 1) == 1) breaks = byte;
            close(talk_);
            talk_ = -1;
        }
        if (pid_ > 0 && test::waitStranger(pid_) != 0) breaks = -1;
        pid_ = -1;
        return breaks;
    }

private:
    bool command(char byte) {
        const char asked = byte;
        return talk_ >= 0 && write(talk_, &byte, 1) == 1 && read(talk_, &byte, 1) == 1 && byte == asked;
    }

    pid_t pid_ = -1;
    int talk_ = -1;
    bool opened_ = false;
};

// Holds the reader on demand: the open of a "hold" file, while armed, is
// held in its decision, and its deadline's answer is asked on the reader,
// which waits there until let go.
class ReaderHoldingMonitor : public MarkerMonitor {
public:
    ~ReaderHoldingMonitor() override {
        letGo();
        if (IsRunning()) {
            RequestStop();
            Wait();
        }
    }
    // A stranger opens `file` (a "hold" file); once the reader is held the
    // open's result is still to come.
    std::future<int> hold(const std::string& file) {
        {
            std::lock_guard<std::mutex> lock(holdMutex_);
            armed_ = true;
            held_ = false;
        }
        writeFile(file);
        return std::async(std::launch::async, [file] { return accessAsStranger(file, Access::Open); });
    }
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(holdMutex_);
        return holdCv_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(holdMutex_);
        armed_ = false;
        holdCv_.notify_all();
    }

protected:
    int DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) override {
        if (!isHold(path)) return MarkerMonitor::DoProcessFile(fd, path, process, mask);
        std::unique_lock<std::mutex> lock(holdMutex_);
        holdCv_.wait(lock, [this] { return !armed_; });
        return 0;
    }
    uint32_t UndecidedAnswer(const std::string& path, const std::string& process, int64_t uid) override {
        if (!isHold(path)) return MarkerMonitor::UndecidedAnswer(path, process, uid);
        std::unique_lock<std::mutex> lock(holdMutex_);
        held_ = true;
        holdCv_.notify_all();
        holdCv_.wait(lock, [this] { return !armed_; });
        return FAN_ALLOW;
    }

private:
    static bool isHold(const std::string& path) { return path.find("/hold") != std::string::npos; }
    std::mutex holdMutex_;
    std::condition_variable holdCv_;
    bool armed_ = false;
    bool held_ = false;
};

// Empty file systems over "/media" and "/home", an ext4 image on /media/usb1,
// a tmpfs on /home/alice, and a few files in each.
class FilesystemMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::enterPrivateMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
        for (const char* path : {"/media", "/home"}) mountTmpfs(path);
        mkdir("/media/.images", 0700);
        // User A's own user namespaces map his subordinate uids.
        writeFile(kSubuids, "# owner:first:count\n1500:100000:65536\nnobody-here:200000:65536\n");
        mkdir("/home/alice", 0755);
        mkdir("/home/u", 0755);
        mkdir("/home/us", 0755);
        usb_ = std::make_unique<test::LoopImage>("/media/.images/usb1.img", "/media/usb1");
        ASSERT_TRUE(usb_->ok()) << usb_->error();
        mountTmpfs("/home/alice");
        mkdir("/media/usb1/sub", 0755);
        mkdir("/home/alice/.cache", 0755);
        mkdir("/home/alice/docs", 0755);
        for (const char* file :
             {"/media/usb1/a.txt", "/media/usb1/sub/b.txt", "/media/usb1/deny.txt", "/home/alice/.cache/x",
              "/home/alice/docs/.x", "/home/alice/file", "/home/us/x", "/home/u/x"})
            writeFile(file);
    }
    void TearDown() override {
        monitor_.reset();
        usb_.reset();
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
    void mountTmpfs(const std::string& path) {
        ASSERT_EQ(mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755"), 0) << path;
        mounts_.push_back(path);
    }
    MarkerMonitor& start(uint32_t timeUnitMs = 1000, size_t capacity = FilesystemMonitor::kDefaultQueueCapacity) {
        monitor_ = std::make_unique<MarkerMonitor>();
        monitor_->SetTimeUnitMs(timeUnitMs);
        monitor_->SetQueueCapacity(capacity);
        monitor_->SetMountInfoPath("/nonexistent");  // no home mounts unless a test asks
        monitor_->SetSubuidPath(kSubuids);
        if (writersCap_ != 0) monitor_->SetWritersCap(writersCap_);
        EXPECT_TRUE(monitor_->IsInitialized());
        EXPECT_TRUE(monitor_->Start());
        return *monitor_;
    }

    RememberingMonitor& startRemembering() {
        auto monitor = std::make_unique<RememberingMonitor>();
        RememberingMonitor& remembering = *monitor;
        monitor->SetMountInfoPath("/nonexistent");
        EXPECT_TRUE(monitor->Start());
        monitor_ = std::move(monitor);
        return remembering;
    }

    static constexpr const char* kSubuids = "/media/.images/subuid";
    size_t writersCap_ = 0;  // the default
    std::unique_ptr<MarkerMonitor> monitor_;
    std::unique_ptr<test::LoopImage> usb_;  // ext4
    std::vector<std::string> mounts_;
};

TEST_F(FilesystemMonitorTest, DecidedOrAnsweredAtOnceByPathRecordedPathsAndEvent) {
    constexpr uint64_t kRead = FAN_OPEN_PERM | FAN_ACCESS_PERM;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> marks;  // path, removable
        const char* file;
        Access access;
        bool decided;
        uint64_t maskBits;   // every bit the decisions must have seen
        bool named = false;  // every decision names the test's executable
    } cases[] = {
        {"read on a removable mount", {{"/media/usb1", true}}, "/media/usb1/a.txt", Access::Read, true, kRead},
        {"read below a recorded sub-folder",
         {{"/media/usb1/sub", true}},
         "/media/usb1/sub/b.txt",
         Access::Read,
         true,
         kRead},
        {"same mount, outside the recorded folder",
         {{"/media/usb1/sub", true}},
         "/media/usb1/a.txt",
         Access::Read,
         false,
         0},
        // The open of a new file, empty, needs no decision.
        {"write on a removable mount is a notification",
         {{"/media/usb1", true}},
         "/media/usb1/new.txt",
         Access::Write,
         true,
         FAN_CLOSE_WRITE},
        {"write on a fixed mark raises nothing", {{"/home", false}}, "/home/u/written", Access::Write, false, 0},
        {"rewrite on a fixed mark is decided at its open",
         {{"/home", false}},
         "/home/u/x",
         Access::Write,
         true,
         FAN_OPEN_PERM},
        {"hidden entry of a home folder", {{"/home/alice", true}}, "/home/alice/.cache/x", Access::Read, false, 0},
        {"hidden file deeper in a home folder",
         {{"/home/alice", true}},
         "/home/alice/docs/.x",
         Access::Read,
         true,
         kRead},
        {"plain file of a home folder", {{"/home/alice", true}}, "/home/alice/file", Access::Read, true, kRead},
        {"prefix that is no folder", {{"/home/u", false}}, "/home/us/x", Access::Read, false, 0},
        {"whole component", {{"/home/u", false}}, "/home/u/x", Access::Read, true, kRead},
        // Its main thread gone, a thread is named by its own link.
        {"read by a thread whose main thread has exited",
         {{"/media/usb1", true}},
         "/media/usb1/a.txt",
         Access::ReadFromThreadOfExitedLeader,
         true,
         kRead,
         true},
        {"write closed by a process that can no longer be named",
         {{"/media/usb1", true}},
         "/media/usb1/gone.txt",
         Access::WriteFromThreadOfExitedLeader,
         true,
         FAN_CLOSE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef __SANITIZE_THREAD__
        // ThreadSanitizer's runtime crashes in a thread made by a bare clone(2).
        if (c.access == Access::ReadFromThreadOfExitedLeader || c.access == Access::WriteFromThreadOfExitedLeader)
            continue;
#endif
        MarkerMonitor& monitor = start();
        for (const auto& mark : c.marks) ASSERT_TRUE(monitor.AddPath(mark.first, mark.second));
        EXPECT_EQ(accessAsStranger(c.file, c.access), 0);
        // Notifications are not waited for: give the workers a moment.
        for (int i = 0; i < 100 && c.access != Access::Read && c.decided && !monitor.decided(c.file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t mask = 0;
        EXPECT_EQ(monitor.decided(c.file, &mask), c.decided);
        if (c.decided) {
            EXPECT_EQ(mask & c.maskBits, c.maskBits) << std::hex << mask;
        }
        if (c.named) {
            for (const MarkerMonitor::Seen& seen : monitor.seen())
                EXPECT_EQ(seen.process, FilesystemMonitor::GetProcessPath(getpid())) << seen.path;
        }
        monitor_.reset();
    }
}

TEST_F(FilesystemMonitorTest, OwnReadsAndTheDecisionsIdentity) {
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    EXPECT_EQ(test::readFile("/media/usb1/deny.txt"), "content\n") << "the monitor's own process is allowed";
    EXPECT_TRUE(monitor.seen().empty());

    EXPECT_EQ(accessAsStranger("/media/usb1/a.txt"), 0);
    ASSERT_EQ(monitor.seen().size(), 2u) << "its open and its read";
    EXPECT_EQ(monitor.seen()[0].mask, FAN_OPEN_PERM);
    EXPECT_EQ(monitor.seen()[1].mask, FAN_ACCESS_PERM);
    const MarkerMonitor::Seen seen = monitor.seen()[0];
    EXPECT_EQ(seen.process, FilesystemMonitor::GetProcessPath(getpid())) << "named by its executable";
    EXPECT_NE(seen.pid, getpid());
    EXPECT_GT(seen.pid, 0);
}

TEST_F(FilesystemMonitorTest, DeniedCatGetsEperm) {
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    const test::StrangerRun denied = test::runAsStranger({"/bin/cat", "/media/usb1/deny.txt"});
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_NE(denied.errors.find("Operation not permitted"), std::string::npos) << denied.errors;
    EXPECT_EQ(test::runAsStranger({"/bin/cat", "/media/usb1/a.txt"}).exitCode, 0);
    EXPECT_EQ(accessAsStranger("/media/usb1/deny.txt"), EPERM);
}

// Six decisions at once, each reading marked files itself and through a
// child: the daemon's own reads and its children's need no worker.
TEST_F(FilesystemMonitorTest, SlowDecisionsReadingMarkedFilesAllFinish) {
    MarkerMonitor& monitor = start();
    monitor.otherMarkedFile = "/media/usb1/a.txt";
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    const int count = FilesystemMonitor::kWorkerCount + 2;
    std::vector<std::thread> readers;
    std::atomic<int> ok{0};
    for (int i = 0; i < count; ++i) {
        const std::string file = "/media/usb1/selfread" + std::to_string(i);
        writeFile(file);
        readers.emplace_back([file, &ok] {
            if (accessAsStranger(file) == 0) ++ok;
        });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(ok.load(), count);
    // Each reader's decision read the other file (under ThreadSanitizer an
    // extra event of one of the files is sometimes decided too).
    EXPECT_GE(monitor.selfReadsOk.load(), count);
    const FilesystemMonitor::Counters counters = monitor.GetCounters();
    EXPECT_EQ(counters.timeoutAllow + counters.timeoutDeny + counters.queueFull, 0u);
}

TEST_F(FilesystemMonitorTest, DeadlineAnswersWithTheFallback) {
    MarkerMonitor& monitor = start(20);  // deadline 200 ms, decisions held until released
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    writeFile("/media/usb1/slow.txt");
    writeFile("/media/usb1/slow-fallbackdeny.txt");
    // Its open and its read, each past its deadline.
    EXPECT_EQ(accessAsStranger("/media/usb1/slow.txt"), 0) << "the decision would deny, the fallback allows";
    EXPECT_EQ(accessAsStranger("/media/usb1/slow-fallbackdeny.txt"), EPERM) << "refused at its open";
    // A decision held until released, past its deadline before choosing a
    // fallback: the answer it would get without a decision.
    writeFile("/media/usb1/block-deny.txt");
    EXPECT_EQ(accessAsStranger("/media/usb1/block-deny.txt"), EPERM);
    monitor.release();
    monitor.RequestStop();
    monitor.Wait();  // the running decisions finish without a second answer
    const FilesystemMonitor::Counters counters = monitor.GetCounters();
    EXPECT_EQ(counters.timeoutAllow, 2u);
    EXPECT_EQ(counters.timeoutDeny, 2u);
    EXPECT_EQ(counters.queueFull + counters.queueFullDeny, 0u);
}

// Every worker held: reads still queued at their deadline get the answer
// they would get without a decision, a denial where a decision would deny.
TEST_F(FilesystemMonitorTest, QueuedEventPastItsDeadlineGetsTheAnswerWithoutADecision) {
    MarkerMonitor& monitor = start(20, 8);
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    {
        Blockers blockers(monitor);
        ASSERT_TRUE(blockers.fillWorkers());
        EXPECT_EQ(accessAsStranger("/media/usb1/deny.txt"), EPERM) << "still queued at its deadline";
        EXPECT_EQ(accessAsStranger("/media/usb1/a.txt"), 0) << "still queued at its deadline";
    }
    monitor.RequestStop();
    monitor.Wait();
    EXPECT_FALSE(monitor.decided("/media/usb1/deny.txt"));
    EXPECT_FALSE(monitor.decided("/media/usb1/a.txt"));
    const FilesystemMonitor::Counters counters = monitor.GetCounters();
    EXPECT_EQ(counters.timeoutDeny, 1u);
    // a.txt's open and read, and the blocked opens.
    EXPECT_EQ(counters.timeoutAllow, 2u + FilesystemMonitor::kWorkerCount);
}

TEST_F(FilesystemMonitorTest, FullQueueAnswersWithoutADecisionAndDropsNotifications) {
    MarkerMonitor& monitor = start(1000, 1);
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    {
        Blockers blockers(monitor);
        ASSERT_TRUE(blockers.fillWorkers());
        blockers.add();
        ASSERT_TRUE(Blockers::waitFor([&] { return monitor.QueuedEvents() == 1; }));
        // The user who fills the queue finds no place for more.
        EXPECT_EQ(accessAsStranger("/media/usb1/deny.txt", Access::Read, kUserA), EPERM);
        EXPECT_EQ(accessAsStranger("/media/usb1/a.txt", Access::Read, kUserA), 0);
        EXPECT_EQ(accessAsStranger("/media/usb1/written.txt", Access::Write), 0);
        EXPECT_TRUE(Blockers::waitFor([&] { return monitor.GetCounters().notificationDropped > 0; }));
    }
    const FilesystemMonitor::Counters counters = monitor.GetCounters();
    // a.txt's open and read; deny.txt refused at its open.
    EXPECT_EQ(counters.queueFull, 2u);
    EXPECT_EQ(counters.queueFullDeny, 1u);
    EXPECT_GE(counters.notificationDropped, 1u);
    EXPECT_EQ(counters.timeoutAllow + counters.timeoutDeny, 0u);
    EXPECT_FALSE(monitor.decided("/media/usb1/deny.txt"));
    EXPECT_FALSE(monitor.decided("/media/usb1/a.txt"));
}

// A close-after-write whose file the kernel cannot open for the monitor (a
// write lease taken after the close, before the report is read) holds up no
// reader and is not lost unsaid: the rescan is asked for while the lease is
// held, cannot open the file either, and has it opened by breaking the
// lease, which waits until the lease is gone. Both where the kernel reports
// the loss and where its read finds it.
TEST_F(FilesystemMonitorTest, AReportLostToALeaseIsDecidedByARescan) {
    // Written and closed by a stranger while the reader is held; the lease is
    // the test's, on a descriptor it opened before. -1 on failure.
    const auto leasedReport = [](ReaderHoldingMonitor& monitor, const std::string& file, const std::string& hold) {
        const int leased = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        int talk[2];
        if (leased < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk) != 0) return -1;
        const pid_t writer = test::forkStranger(
            [&] {
                char byte;
                const int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
                if (fd < 0 || write(fd, "content\n", 8) != 8 || write(talk[1], "w", 1) != 1 ||
                    read(talk[1], &byte, 1) != 1 || close(fd) != 0)
                    _exit(1);
                _exit(0);
            },
            test::kAccessWatchdogSeconds, talk[1]);
        close(talk[1]);
        char byte = 0;
        EXPECT_EQ(read(talk[0], &byte, 1), 1) << "the writer failed";
        std::future<int> held = monitor.hold(hold);
        EXPECT_TRUE(monitor.waitUntilHeld());
        EXPECT_EQ(write(talk[0], "c", 1), 1);
        EXPECT_EQ(test::waitStranger(writer), 0);
        close(talk[0]);
        // Refused while a decision of the monitor still has the file open.
        EXPECT_EQ(fcntl(leased, F_SETSIG, SIGURG), 0);
        EXPECT_TRUE(Blockers::waitFor([&] { return fcntl(leased, F_SETLEASE, F_WRLCK) == 0; }));
        monitor.letGo();
        EXPECT_EQ(held.get(), 0);
        return leased;
    };
    const auto byRescan = [](MarkerMonitor& monitor, const std::string& file) {
        for (const MarkerMonitor::Seen& seen : monitor.seen())
            if (seen.path == file && seen.process == FilesystemMonitor::kUnknownWriter) return true;
        return false;
    };
    const std::string leaseLine = "1 written files held by a lease, opened as their leases are broken";
    for (const bool fdErrors : {true, false}) {
        SCOPED_TRACE(fdErrors ? "reported by the kernel" : "found by its read");
        test::LogCapture log;
        auto holding = std::make_unique<ReaderHoldingMonitor>();
        ReaderHoldingMonitor& monitor = *holding;
        ASSERT_TRUE(monitor.SetFdErrorReports(fdErrors));
        // Linux before 6.13 has no such report.
        if (fdErrors && !monitor.FdErrorReports()) continue;
        EXPECT_EQ(monitor.FdErrorReports(), fdErrors);
        monitor.SetTimeUnitMs(20);
        monitor.SetMountInfoPath("/nonexistent");
        ASSERT_TRUE(monitor.Start());
        monitor_ = std::move(holding);
        ASSERT_TRUE(monitor.AddPath("/media/usb1", true));

        const std::string first = "/media/usb1/leased-first.txt";
        const int firstLease = leasedReport(monitor, first, "/media/usb1/hold-first");
        ASSERT_GE(firstLease, 0);
        EXPECT_TRUE(test::eventually([&] { return monitor.GetCounters().reportsLost == 1; }));
        EXPECT_TRUE(test::eventually([&] { return log.has(leaseLine); })) << log.text();
        // The lease's holder does not answer its break: the open waits.
        EXPECT_EQ(fcntl(firstLease, F_GETLEASE), F_RDLCK) << "the lease is still held, its break begun";
        EXPECT_FALSE(byRescan(monitor, first));
        close(firstLease);
        EXPECT_TRUE(test::eventually([&] { return byRescan(monitor, first); })) << "decided once the lease was gone";
        EXPECT_EQ(monitor.GetCounters().leaseOpens, 1u);

        const size_t leased = log.count(leaseLine);
        const std::string second = "/media/usb1/leased-second.txt";
        const int secondLease = leasedReport(monitor, second, "/media/usb1/hold-second");
        ASSERT_GE(secondLease, 0);
        EXPECT_TRUE(test::eventually([&] { return monitor.GetCounters().reportsLost == 2; }));
        EXPECT_TRUE(test::eventually([&] { return log.count(leaseLine) > leased; })) << log.text();
        close(secondLease);
        EXPECT_TRUE(test::eventually([&] { return byRescan(monitor, second); })) << "decided once the lease was gone";
        monitor_.reset();
    }
}

// One user's decisions, however many wait and however long they take,
// leave a worker to another user, whose reads are decided at once; the uids
// of his own user namespaces (his subordinate uids) are his.
TEST_F(FilesystemMonitorTest, OneUsersDecisionsLeaveAWorkerToAnother) {
    constexpr int kReads = FilesystemMonitor::kWorkerCount + 1;
    struct Case {
        const char* name;
        uid_t firstUid;  // each read's, one more for each read; 0: user A's every time
    } cases[] = {{"his own uid", 0}, {"his subordinate uids", 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerMonitor& monitor = start();  // deadline 10 s: nothing here waits for it
        ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
        {
            Blockers blockers(monitor);
            for (int i = 0; i < kReads; ++i) blockers.add(0, c.firstUid == 0 ? kUserA : c.firstUid + i);
            // Every read of user A is with the monitor, blocked or waiting.
            ASSERT_TRUE(Blockers::waitFor([&] {
                return monitor.blocked() >= FilesystemMonitor::kWorkersPerUser &&
                       monitor.blocked() + monitor.QueuedEvents() == kReads;
            })) << monitor.blocked()
                << " blocked, " << monitor.QueuedEvents() << " queued";
            struct Read {
                const char* file;
                int error;
            } reads[] = {{"/media/usb1/a.txt", 0}, {"/media/usb1/deny.txt", EPERM}};
            for (const Read& r : reads) {
                EXPECT_EQ(accessAsStranger(r.file, Access::Read, kUserB), r.error) << r.file;
                EXPECT_TRUE(monitor.decided(r.file)) << r.file;
            }
            EXPECT_EQ(monitor.blocked(), FilesystemMonitor::kWorkersPerUser);
            EXPECT_EQ(monitor.QueuedEvents(), 2u);
            const FilesystemMonitor::Counters counters = monitor.GetCounters();
            EXPECT_EQ(counters.timeoutAllow + counters.timeoutDeny, 0u);
        }
        monitor_.reset();
    }
}

// With the queue full, a user with fewer reads waiting takes the place of
// the newest waiting read of the user with the most; that read gets the
// answer without a decision, the newcomer's waits for its decision.
TEST_F(FilesystemMonitorTest, FullQueueMakesRoomForAUserWithFewerWaiting) {
    MarkerMonitor& monitor = start(1000, 2);
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    Blockers blockers(monitor);
    ASSERT_TRUE(blockers.fillWorkers());
    blockers.add(0, kUserA);
    ASSERT_TRUE(Blockers::waitFor([&] { return monitor.QueuedEvents() == 1; }));
    const std::string displaced = blockers.add(EPERM, kUserA, "-deny");
    ASSERT_TRUE(Blockers::waitFor([&] { return monitor.QueuedEvents() == 2; }));

    std::future<int> newcomer =
        std::async(std::launch::async, [] { return accessAsStranger("/media/usb1/a.txt", Access::Read, kUserC); });
    EXPECT_TRUE(Blockers::waitFor([&] { return monitor.GetCounters().queueFullDeny == 1; }));
    EXPECT_EQ(monitor.QueuedEvents(), 2u);
    monitor.release();
    EXPECT_EQ(newcomer.get(), 0);
    EXPECT_TRUE(monitor.decided("/media/usb1/a.txt"));
    EXPECT_FALSE(monitor.decided(displaced));
    EXPECT_EQ(monitor.GetCounters().queueFull, 0u);
}

// Files open for writing count in the share of the user who opened them:
// one user at his share gets the undecided answer for his next write open,
// another user does not.
TEST_F(FilesystemMonitorTest, OneUsersFilesOpenForWritingLeaveRoomForAnothers) {
    writersCap_ = 3;
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    HeldWriter held(kUserA, {"/media/usb1/w1", "/media/usb1/w2", "/media/usb1/w3"});
    ASSERT_TRUE(held.opened());
    EXPECT_EQ(monitor.WrittenFiles(), 3u);
    EXPECT_EQ(accessAsStranger("/media/usb1/deny-a.txt", Access::Write, kUserA), EPERM);
    EXPECT_EQ(monitor.GetCounters().writersFull, 1u);
    EXPECT_EQ(accessAsStranger("/media/usb1/deny-b.txt", Access::Write, kUserB), 0);
    EXPECT_EQ(held.finish(), 0);
    EXPECT_TRUE(test::eventually([&] { return monitor.WrittenFiles() == 0; })) << monitor.WrittenFiles();
}

// Opens for writing that fail after their permission event (the user's own
// read lease breaks them) leave no close to end their following: once the
// user's share is full, his followed files no one writes are decided, the
// most recently opened first and as many at once as his share of the
// workers, and leave the list. Another user's writes are never refused.
TEST_F(FilesystemMonitorTest, WriteOpensThatFailLeaveTheListWhenTheirUsersShareFills) {
    constexpr int kFiles = 7;
    writersCap_ = kFiles - 1;
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    ASSERT_EQ(mkdir("/media/usb1/leased", 0755), 0);
    ASSERT_EQ(chown("/media/usb1/leased", kUserA, kUserA), 0);
    // stall0 ... stall5, then a last file whose open finds the share full.
    const int failed = test::waitStranger(test::forkStranger([] {
        if (!test::becomeUser(kUserA) || signal(SIGIO, SIG_IGN) == SIG_ERR) _exit(1);
        char name[64];
        for (int i = 0; i < kFiles; ++i) {
            snprintf(name, sizeof(name), "/media/usb1/leased/stall%d", i);
            const int reader = open(name, O_RDONLY | O_CREAT, 0644);
            if (reader < 0 || fcntl(reader, F_SETLEASE, F_RDLCK) != 0) _exit(2);
            // The lease is this process's own: the open fails after its permission event.
            if (open(name, O_WRONLY | O_NONBLOCK) >= 0 || errno != EWOULDBLOCK) _exit(3);
            close(reader);
        }
        _exit(0);
    }));
    ASSERT_EQ(failed, 0);
    // The share filled at the last open, every one of them failed: each is
    // decided, the newest first, five at a time.
    std::vector<std::string> expected;
    for (int i = kFiles - 2; i > kFiles - 2 - FilesystemMonitor::kWorkersPerUser; --i)
        expected.push_back("/media/usb1/leased/stall" + std::to_string(i));
    EXPECT_TRUE(test::eventually([&] {
        std::vector<std::string> stalling = monitor.stalling();
        std::sort(stalling.rbegin(), stalling.rend());
        return stalling == expected;
    })) << ::testing::PrintToString(monitor.stalling());
    EXPECT_EQ(accessAsStranger("/media/usb1/deny-b.txt", Access::Write, kUserB), 0);
    monitor.releaseStalls();
    EXPECT_TRUE(test::eventually([&] { return monitor.WrittenFiles() == 0; })) << monitor.WrittenFiles();
    EXPECT_TRUE(monitor.decided("/media/usb1/leased/stall0"));
    for (const MarkerMonitor::Seen& seen : monitor.seen()) {
        if (seen.path.find("/leased/") != std::string::npos && seen.mask == FAN_CLOSE_WRITE) {
            EXPECT_EQ(seen.process, FilesystemMonitor::kUnknownWriter);
        }
    }
    EXPECT_EQ(accessAsStranger("/media/usb1/leased/deny-again", Access::Write, kUserA), 0);
}

// The open of an empty file that another process holds open for writing
// would read through a mapping what that writer puts in later: where a
// decision could deny, it waits until the writer's close is decided and is
// then decided as a read. Where none could, and when no one writes the
// file, it is allowed at once.
TEST_F(FilesystemMonitorTest, AnEmptyFilesOpenWaitsForItsWritersCloseToBeDecided) {
    struct Case {
        const char* file;
        bool writer;  // user A holds it open for writing
        uid_t opener;
        bool waits;  // the open waits for A's close
        int error;   // of the open
    } cases[] = {
        {"/media/usb1/deny-copy.txt", true, kUserB, true, EPERM},
        // A's content is his: his other processes, his namespaces' too, wait for no one.
        {"/media/usb1/deny-own.txt", true, kUserA, false, 0},
        {"/media/usb1/deny-own-namespace.txt", true, 100001, false, 0},
        {"/media/usb1/copy.txt", true, kUserB, false, 0},
        {"/media/usb1/deny-alone.txt", false, kUserB, false, 0},
    };
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    uint64_t held = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.writer) writeFile(c.file, "");
        std::unique_ptr<HeldWriter> writer;
        if (c.writer) writer = std::make_unique<HeldWriter>(kUserA, std::vector<std::string>{c.file});
        ASSERT_TRUE(!writer || writer->opened());
        std::future<int> open =
            std::async(std::launch::async, [&] { return accessAsStranger(c.file, Access::Open, c.opener); });
        if (c.waits) {
            ASSERT_TRUE(test::eventually([&] { return monitor.GetCounters().heldForWriter == held + 1; }));
            ++held;
            EXPECT_EQ(writer->finish(), 0);
        }
        EXPECT_EQ(open.get(), c.error);
        EXPECT_EQ(monitor.GetCounters().heldForWriter, held);
        if (writer) {
            EXPECT_EQ(writer->finish(), 0);
        }
    }
}

// An empty file's open that waits for another user's writer waits at most
// until its deadline, and is then decided on what the file holds by then:
// allowed while it is still empty, denied once the writer, still holding
// it, has written a secret into it.
TEST_F(FilesystemMonitorTest, AnEmptyFilesOpenIsDecidedAtItsDeadlineOnWhatTheFileThenHolds) {
    struct Case {
        const char* file;
        bool written;  // A writes a secret while B's open waits
        int error;
    } cases[] = {
        {"/media/usb1/strict-empty.txt", false, 0},
        {"/media/usb1/strict-written.txt", true, EPERM},
    };
    MarkerMonitor& monitor = start(300);  // the wait ends after 3 s; the decision has as long again
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    uint64_t held = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HeldWriter writer(kUserA, {c.file});
        ASSERT_TRUE(writer.opened());
        std::future<int> open =
            std::async(std::launch::async, [&] { return accessAsStranger(c.file, Access::Open, kUserB); });
        ASSERT_TRUE(test::eventually([&] { return monitor.GetCounters().heldForWriter == held + 1; }));
        ++held;
        if (c.written) {
            ASSERT_TRUE(writer.writeSecret());
        }
        EXPECT_EQ(open.get(), c.error);
        const FilesystemMonitor::Counters counters = monitor.GetCounters();
        EXPECT_EQ(counters.heldUntilDeadline, held);
        EXPECT_EQ(counters.timeoutDeny, 0u) << "answered undecided";
        uint64_t mask = 0;
        EXPECT_TRUE(monitor.decided(c.file, &mask));
        EXPECT_NE(mask & FAN_OPEN_PERM, 0u);
        EXPECT_EQ(writer.finish(), 0);
    }
}

// A file's content changed with no open for writing (a cut or a growth by
// path) is decided as the rescan decides a written file; a change of a
// file open for writing is left to its writer's close.
TEST_F(FilesystemMonitorTest, AChangeByPathIsDecidedAsAClose) {
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    auto closes = [&](const std::string& path) {
        size_t n = 0;
        for (const MarkerMonitor::Seen& seen : monitor.seen())
            n += seen.path == path && (seen.mask & FAN_CLOSE_WRITE) != 0 ? 1 : 0;
        return n;
    };
    auto cut = [](const std::string& path, off_t size, uid_t uid) {
        return test::waitStranger(test::forkStranger([&] {
            if (!test::becomeUser(uid)) _exit(1);
            _exit(truncate(path.c_str(), size) == 0 ? 0 : 2);
        }));
    };
    struct Case {
        const char* file;
        off_t size;
    } cases[] = {{"/media/usb1/cut.txt", 3}, {"/media/usb1/grown.txt", 4096}};
    uint64_t changed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(accessAsStranger(c.file, Access::Write, kUserA), 0);
        ASSERT_TRUE(test::eventually([&] { return closes(c.file) == 1 && monitor.WrittenFiles() == 0; }));
        ASSERT_EQ(cut(c.file, c.size, kUserA), 0);
        EXPECT_TRUE(test::eventually([&] { return closes(c.file) == 2 && monitor.WrittenFiles() == 0; }))
            << closes(c.file) << " decided, " << monitor.WrittenFiles() << " followed";
        EXPECT_EQ(monitor.seen().back().process, FilesystemMonitor::kUnknownWriter);
        EXPECT_EQ(monitor.GetCounters().modifiedUnfollowed, ++changed);
    }
    // Cut while its writer holds it: its report comes before the writer's
    // close, which decides the file (unless it was decided while held, once
    // it stopped changing).
    const std::string held = "/media/usb1/held.txt";
    HeldWriter writer(kUserA, {held});
    ASSERT_TRUE(writer.opened());
    ASSERT_EQ(cut(held, 100, kUserA), 0);
    EXPECT_EQ(writer.finish(), 0);
    EXPECT_TRUE(test::eventually([&] { return closes(held) >= 1 && monitor.WrittenFiles() == 0; }));
    EXPECT_EQ(monitor.GetCounters().modifiedUnfollowed, changed);

    // Followed from an open for writing that failed (the user's own read
    // lease broke it), so no close comes, and then cut.
    const std::string ghost = "/media/usb1/ghost.txt";
    ASSERT_EQ(accessAsStranger(ghost, Access::Write, kUserA), 0);
    ASSERT_TRUE(test::eventually([&] { return closes(ghost) == 1 && monitor.WrittenFiles() == 0; }));
    ASSERT_EQ(test::waitStranger(test::forkStranger([&] {
                  if (!test::becomeUser(kUserA) || signal(SIGIO, SIG_IGN) == SIG_ERR) _exit(1);
                  const int reader = open(ghost.c_str(), O_RDONLY);
                  if (reader < 0 || fcntl(reader, F_SETLEASE, F_RDLCK) != 0) _exit(2);
                  if (open(ghost.c_str(), O_WRONLY | O_NONBLOCK) >= 0 || errno != EWOULDBLOCK) _exit(3);
                  _exit(0);
              })),
              0);
    ASSERT_EQ(monitor.WrittenFiles(), 1u);
    ASSERT_EQ(cut(ghost, 2, kUserA), 0);
    EXPECT_TRUE(test::eventually([&] { return closes(ghost) == 2 && monitor.WrittenFiles() == 0; }))
        << closes(ghost) << " decided, " << monitor.WrittenFiles() << " followed";
    EXPECT_EQ(monitor.GetCounters().modifiedUnfollowed, changed);

    // Cut while its close is being decided: decided again after it
    // (another file's close, decided meanwhile, shows that the cut's report
    // was read).
    const std::string blocked = "/media/usb1/block-cut.txt";
    ASSERT_EQ(accessAsStranger(blocked, Access::Write, kUserA), 0);
    ASSERT_TRUE(Blockers::waitFor([&] { return monitor.blocked() == 1; }));
    ASSERT_EQ(cut(blocked, 2, kUserA), 0);
    ASSERT_EQ(accessAsStranger("/media/usb1/after-cut.txt", Access::Write, kUserA), 0);
    ASSERT_TRUE(test::eventually([&] { return closes("/media/usb1/after-cut.txt") == 1; }));
    EXPECT_EQ(closes(blocked), 1u);
    monitor.release();
    EXPECT_TRUE(test::eventually([&] { return closes(blocked) == 2 && monitor.WrittenFiles() == 0; }))
        << closes(blocked) << " decided, " << monitor.WrittenFiles() << " followed";
    EXPECT_EQ(monitor.seen().back().process, FilesystemMonitor::kUnknownWriter);
    EXPECT_EQ(monitor.GetCounters().modifiedUnfollowed, changed);
}

// A change by path of a user whose share of followed files is full is
// decided all the same, once, without following the file.
TEST_F(FilesystemMonitorTest, AChangeOfAUserAtHisShareIsDecidedUnfollowed) {
    writersCap_ = 2;
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    const std::string file = "/media/usb1/cut-at-share.txt";
    ASSERT_EQ(accessAsStranger(file, Access::Write, kUserA), 0);
    ASSERT_TRUE(test::eventually([&] { return monitor.decided(file) && monitor.WrittenFiles() == 0; }));
    HeldWriter writer(kUserA, {"/media/usb1/held-1.txt", "/media/usb1/held-2.txt"});
    ASSERT_TRUE(writer.opened());
    ASSERT_EQ(monitor.WrittenFiles(), 2u);
    // The cutting process stays until the cut is decided: a report whose
    // process has gone counts for no user.
    int talk[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
    const pid_t cutter = test::forkStranger(
        [&] {
            char byte;
            if (!test::becomeUser(kUserA) || truncate(file.c_str(), 3) != 0) _exit(1);
            _exit(write(talk[1], "c", 1) == 1 && read(talk[1], &byte, 1) >= 0 ? 0 : 2);
        },
        test::kAccessWatchdogSeconds, talk[1]);
    close(talk[1]);
    char byte = 0;
    EXPECT_EQ(read(talk[0], &byte, 1), 1);
    EXPECT_TRUE(test::eventually([&] { return monitor.GetCounters().unfollowedDecided == 1; }))
        << monitor.GetCounters().writersFull;
    close(talk[0]);
    EXPECT_EQ(test::waitStranger(cutter), 0);
    ASSERT_EQ(monitor.GetCounters().unfollowedDecided, 1u);
    EXPECT_EQ(monitor.seen().back().path, file);
    EXPECT_EQ(monitor.seen().back().process, FilesystemMonitor::kUnknownWriter);
    EXPECT_EQ(monitor.WrittenFiles(), 2u) << "not followed";
    EXPECT_EQ(writer.finish(), 0);
}

// A file written and held open for writing is decided once it has stopped
// changing for a while, as its close would be; the writer goes on, and his
// close is decided again.
TEST_F(FilesystemMonitorTest, AWrittenFileHeldOpenIsDecidedOnceItStopsChanging) {
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    const std::string file = "/media/usb1/strict-held.txt";
    auto closes = [&] {
        size_t n = 0;
        for (const MarkerMonitor::Seen& seen : monitor.seen())
            n += seen.path == file && (seen.mask & FAN_CLOSE_WRITE) != 0 ? 1 : 0;
        return n;
    };
    HeldWriter writer(kUserA, {file});
    ASSERT_TRUE(writer.opened());
    ASSERT_TRUE(writer.writeSecret());
    ASSERT_TRUE(test::eventually([&] { return closes() == 1; })) << "decided while held";
    EXPECT_EQ(monitor.seen().back().process, FilesystemMonitor::kUnknownWriter);
    EXPECT_EQ(monitor.GetCounters().decidedWhileOpen, 1u);
    EXPECT_EQ(monitor.WrittenFiles(), 1u) << "followed until its close";
    EXPECT_EQ(writer.finish(), 0);
    // A close read while the first decision is still under way is decided,
    // and the file once more after that decision: two or three in all.
    EXPECT_TRUE(test::eventually([&] { return closes() >= 2 && monitor.WrittenFiles() == 0; })) << [&] {
        std::string all;
        for (const MarkerMonitor::Seen& seen : monitor.seen())
            all += seen.path + " " + seen.process + " " + std::to_string(seen.mask) + "\n";
        return all;
    }();
}

// A file opened for writing and changed only through a shared mapping (no
// write the kernel reports) is decided while it stays mapped: its change
// time moved. The mapping's end, its close, is decided again.
TEST_F(FilesystemMonitorTest, AFileChangedThroughAMappingWhileOpenIsDecided) {
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    static const char kFile[] = "/media/usb1/strict-mapped.txt";
    auto closes = [&] {
        size_t n = 0;
        for (const MarkerMonitor::Seen& seen : monitor.seen())
            n += seen.path == kFile && (seen.mask & FAN_CLOSE_WRITE) != 0 ? 1 : 0;
        return n;
    };
    int talk[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
    // Sized, mapped, its descriptor closed; on 'w' the secret is written
    // through the mapping, on 'e' the mapping goes.
    const pid_t mapper = test::forkStranger(
        [&] {
            char byte = 0;
            if (!test::becomeUser(kUserA)) _exit(1);
            const int fd = open(kFile, O_RDWR | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(2);
            char* data = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            if (data == MAP_FAILED || close(fd) != 0 || write(talk[1], "o", 1) != 1) _exit(3);
            if (read(talk[1], &byte, 1) != 1) _exit(4);
            memcpy(data, "SECRET\n", 7);
            if (msync(data, 4096, MS_SYNC) != 0 || write(talk[1], "w", 1) != 1 || read(talk[1], &byte, 1) != 1)
                _exit(5);
            _exit(munmap(data, 4096) == 0 ? 0 : 6);
        },
        60, talk[1]);
    close(talk[1]);
    char byte = 0;
    ASSERT_EQ(read(talk[0], &byte, 1), 1);
    // Its sizing was reported: decided once it stopped changing.
    ASSERT_TRUE(test::eventually([&] { return closes() == 1; }));
    EXPECT_EQ(write(talk[0], "w", 1), 1);
    EXPECT_EQ(read(talk[0], &byte, 1), 1);
    EXPECT_TRUE(test::eventually([&] { return closes() == 2; })) << "decided while mapped";
    EXPECT_EQ(monitor.WrittenFiles(), 1u);
    EXPECT_EQ(write(talk[0], "e", 1), 1);
    close(talk[0]);
    EXPECT_EQ(test::waitStranger(mapper), 0);
    EXPECT_TRUE(test::eventually([&] { return closes() == 3 && monitor.WrittenFiles() == 0; })) << closes();
}

// A user who takes a write lease on his changed file again each time it is
// broken keeps the file from no decision: its open waits for the break and
// holds the file, so the lease cannot be taken again. A written file whose
// close report the lease made the kernel drop, and a file cut by path.
TEST_F(FilesystemMonitorTest, ARenewedLeaseKeepsNoChangedFileFromItsDecision) {
    struct Case {
        const char* file;
        bool written;  // else cut
    } cases[] = {{"/media/usb1/leased-written.txt", true}, {"/media/usb1/leased-cut.txt", false}};
    auto holding = std::make_unique<ReaderHoldingMonitor>();
    ReaderHoldingMonitor& monitor = *holding;
    monitor.SetTimeUnitMs(20);
    monitor.SetMountInfoPath("/nonexistent");
    ASSERT_TRUE(monitor.Start());
    monitor_ = std::move(holding);
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const uint64_t opened = monitor.GetCounters().leaseOpens;
        const std::string file = c.file;
        std::unique_ptr<HeldWriter> writer;
        if (c.written) {
            writer = std::make_unique<HeldWriter>(kUserA, std::vector<std::string>{file});
            ASSERT_TRUE(writer->opened());
        } else {
            ASSERT_EQ(accessAsStranger(file, Access::Write, kUserA), 0);
            ASSERT_TRUE(test::eventually([&] { return monitor.decided(file) && monitor.WrittenFiles() == 0; }));
        }
        RenewingLease holder(kUserA, file);
        ASSERT_TRUE(holder.opened());
        // Changed while the reader is held, and leased before it reads on.
        const std::string hold = "/media/usb1/hold-" + file.substr(file.rfind('/') + 1);
        std::future<int> held = monitor.hold(hold);
        ASSERT_TRUE(monitor.waitUntilHeld());
        if (c.written) {
            EXPECT_EQ(writer->finish(), 0);
        } else {
            ASSERT_EQ(test::waitStranger(test::forkStranger([&] {
                          if (!test::becomeUser(kUserA)) _exit(1);
                          _exit(truncate(file.c_str(), 4) == 0 ? 0 : 2);
                      })),
                      0);
        }
        const size_t before = monitor.seen().size();
        ASSERT_TRUE(holder.lease());
        monitor.letGo();
        EXPECT_EQ(held.get(), 0);
        EXPECT_TRUE(test::eventually([&] {
            const std::vector<MarkerMonitor::Seen> seen = monitor.seen();
            return std::any_of(seen.begin() + static_cast<long>(before), seen.end(), [&](const MarkerMonitor::Seen& s) {
                return s.path == file && s.process == FilesystemMonitor::kUnknownWriter;
            });
        })) << "decided while the lease is renewed";
        // The kernel's failed open for the close report breaks the lease
        // itself: the rescan's first open may come before it is taken again.
        // A cut's report opens nothing: the first open finds the lease.
        if (!c.written) {
            EXPECT_EQ(monitor.GetCounters().leaseOpens, opened + 1);
        }
        EXPECT_GE(holder.end(), 1) << "the lease was broken";
    }
}

// A file its user changes through the descriptor his write lease is on,
// the lease taken again at each break, is decided all the same: on a file
// system with file handles, and on one without (a ramfs, walked for changes
// as its changes by path are not reported), whose file is opened by its name
// to break the lease.
TEST_F(FilesystemMonitorTest, AFileChangedUnderARenewedLeaseIsDecidedWithOrWithoutAHandle) {
    ASSERT_EQ(mkdir("/media/ram", 0755), 0);
    ASSERT_EQ(mount("ramfs", "/media/ram", "ramfs", 0, "mode=0777"), 0);
    mounts_.push_back("/media/ram");
    struct Case {
        const char* file;
        bool cut;  // else written
    } cases[] = {{"/media/usb1/leased-written.txt", false},
                 {"/media/usb1/leased-cut.txt", true},
                 {"/media/ram/leased-written.txt", false},
                 {"/media/ram/leased-cut.txt", true}};
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_TRUE(monitor.AddPath("/media/ram", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        ASSERT_EQ(accessAsStranger(file, Access::Write, kUserA), 0);
        ASSERT_TRUE(test::eventually([&] { return monitor.decided(file) && monitor.WrittenFiles() == 0; }));
        RenewingLease holder(kUserA, file, true);
        ASSERT_TRUE(holder.opened());
        ASSERT_TRUE(holder.lease());
        const uint64_t opened = monitor.GetCounters().leaseOpens;
        ASSERT_TRUE(c.cut ? holder.cut() : holder.writeSecret());
        // With the lease held from before the change, a decision from now
        // on can only have read the file by breaking it.
        const size_t before = monitor.seen().size();
        EXPECT_TRUE(test::eventually([&] {
            const std::vector<MarkerMonitor::Seen> seen = monitor.seen();
            return std::any_of(seen.begin() + static_cast<long>(before), seen.end(), [&](const MarkerMonitor::Seen& s) {
                return s.path == file && s.process == FilesystemMonitor::kUnknownWriter;
            });
        })) << "decided while the lease is renewed";
        EXPECT_GT(monitor.GetCounters().leaseOpens, opened);
        EXPECT_GE(holder.end(), 1) << "the lease was broken";
    }
}

// On a file system whose changes by path are not reported (as one without
// file handles), such a change is found by the walk of its monitored
// folders, however deep it lies; an unchanged file and an empty one are
// not decided again.
TEST_F(FilesystemMonitorTest, ChangesThatAreNotReportedAreFoundByAWalk) {
    auto unreported = std::make_unique<MarkerMonitor>();
    MarkerMonitor& monitor = *unreported;
    ASSERT_TRUE(monitor.SetChangeReports(false));
    monitor.SetMountInfoPath("/nonexistent");
    ASSERT_TRUE(monitor.Start());
    monitor_ = std::move(unreported);
    std::string deep = "/media/usb1";
    for (int i = 0; i < 40; ++i) {
        deep += "/d" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
        ASSERT_EQ(chmod(deep.c_str(), 0777), 0);
    }
    const std::vector<std::string> files = {"/media/usb1/cut-walked.txt", deep + "/cut-deep.txt",
                                            "/media/usb1/d0/unchanged.txt", "/media/usb1/d0/emptied.txt"};
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    for (const std::string& file : files) {
        ASSERT_EQ(accessAsStranger(file, Access::Write, kUserA), 0);
        ASSERT_TRUE(test::eventually([&] { return monitor.decided(file); })) << file;
    }
    ASSERT_TRUE(test::eventually([&] { return monitor.WrittenFiles() == 0; }));
    // A whole walk after their decisions, which passes over them.
    uint64_t walks = monitor.GetCounters().walks;
    ASSERT_TRUE(test::eventually([&] { return monitor.GetCounters().walks > walks + 1; }));
    const size_t decisions = monitor.seen().size();
    walks = monitor.GetCounters().walks;
    const uint64_t foundBefore = monitor.GetCounters().walkFound;
    for (const auto& cut : {std::make_pair(files[0], 3), std::make_pair(files[1], 2), std::make_pair(files[3], 0)})
        ASSERT_EQ(test::waitStranger(test::forkStranger([&] {
                      if (!test::becomeUser(kUserA)) _exit(1);
                      _exit(truncate(cut.first.c_str(), cut.second) == 0 ? 0 : 2);
                  })),
                  0);
    EXPECT_TRUE(test::eventually([&] { return monitor.GetCounters().walkFound >= foundBefore + 2; }))
        << monitor.GetCounters().walks << " walks";
    // One more walk, which finds nothing new.
    const uint64_t found = monitor.GetCounters().walkFound;
    ASSERT_TRUE(test::eventually([&] { return monitor.GetCounters().walks > walks + 1; }));
    EXPECT_EQ(monitor.GetCounters().walkFound, found);
    std::vector<std::string> decided;
    const std::vector<MarkerMonitor::Seen> seen = monitor.seen();
    for (auto it = seen.begin() + static_cast<long>(decisions); it != seen.end(); ++it) {
        EXPECT_EQ(it->process, FilesystemMonitor::kUnknownWriter);
        decided.push_back(it->path);
    }
    std::sort(decided.begin(), decided.end());
    EXPECT_EQ(decided, (std::vector<std::string>{files[0], files[1]}));
}

// Close-after-write reports lost while the decision queue was full are
// found again by the rescan and decided on the workers: one user's files
// as many at once as his share (his slow decisions do not hold the others
// back), and another user's file meanwhile.
TEST_F(FilesystemMonitorTest, WritesWhoseReportsWereLostAreDecidedOnTheWorkersEachUserInTurn) {
    constexpr int kHeld = FilesystemMonitor::kWorkersPerUser + 1;
    MarkerMonitor& monitor = start(1000, 1);
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    ASSERT_EQ(chmod("/media/usb1", 0777), 0);
    std::vector<std::string> stalls;
    for (int i = 0; i < kHeld; ++i) stalls.push_back("/media/usb1/stall" + std::to_string(i));
    {
        Blockers blockers(monitor);
        ASSERT_TRUE(blockers.fillWorkers());
        blockers.add();
        ASSERT_TRUE(Blockers::waitFor([&] { return monitor.QueuedEvents() == 1; }));
        // Written and closed while no report finds a place.
        HeldWriter a(kUserA, stalls);
        HeldWriter b(kUserB, {"/media/usb1/b.txt"});
        ASSERT_TRUE(a.opened() && b.opened());
        EXPECT_EQ(a.finish(), 0);
        EXPECT_EQ(b.finish(), 0);
        ASSERT_TRUE(test::eventually([&] { return monitor.GetCounters().notificationDropped >= kHeld + 1; }))
            << monitor.GetCounters().notificationDropped;
    }
    // The blocked reads are let go: the workers take the rescan's decisions.
    EXPECT_TRUE(test::eventually([&] {
        return monitor.stalling().size() == static_cast<size_t>(FilesystemMonitor::kWorkersPerUser) &&
               monitor.decided("/media/usb1/b.txt");
    })) << ::testing::PrintToString(monitor.stalling());
    monitor.releaseStalls();
    EXPECT_TRUE(test::eventually([&] { return monitor.WrittenFiles() == 0; })) << monitor.WrittenFiles();
    for (const std::string& stall : stalls) EXPECT_TRUE(monitor.decided(stall)) << stall;
    EXPECT_GE(monitor.GetCounters().rescanned, static_cast<uint64_t>(kHeld + 1));
}

TEST_F(FilesystemMonitorTest, StopAllowsWhatIsHeldAndLeavesNoMark) {
    MarkerMonitor& monitor = start(1000, 4);
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    // The stick's file system, with the removable mask.
    const std::string mark = test::fanotifyMarkOn(getpid(), "/media/usb1");
    EXPECT_NE(mark.find("sdev:"), std::string::npos) << mark;
    // Accesses in one group, close-after-write in another, modifications in a third.
    EXPECT_NE(mark.find("mask:30000"), std::string::npos) << mark;
    EXPECT_NE(mark.find("mask:8 "), std::string::npos) << mark;
    EXPECT_NE(mark.find("mask:2 "), std::string::npos) << mark;
    {
        Blockers blockers(monitor);
        ASSERT_TRUE(blockers.fillWorkers());
        blockers.add();
        blockers.add();
        ASSERT_TRUE(Blockers::waitFor([&] { return monitor.QueuedEvents() == 2; }));
        ASSERT_TRUE(monitor.RequestStop());
        std::thread releaser([&monitor] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            monitor.release();
        });
        monitor.Wait();
        releaser.join();
    }
    EXPECT_TRUE(test::fanotifyMarks(getpid()).empty());
    EXPECT_TRUE(monitor.MonitoredPaths().empty());
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_EQ(accessAsStranger("/media/usb1/deny.txt"), 0);
}

// Every open on a marked file system waits for the reader, its own
// process's too: the log file its own lines fill on the stick is begun anew
// by another thread, and no access waits for it meanwhile.
TEST_F(FilesystemMonitorTest, TheReaderLeavesItsFullLogFileToAnotherThread) {
    mkdir("/media/usb1/log", 0755);
    const std::string log = "/media/usb1/log/append.log";
    writeFile(log, "");
    Logger::reopenInstance(log, "/media/usb1/log/trunc.log", 200);
    MarkerMonitor& monitor = start(1000, 0);  // no room: the reader answers and logs every access
    ASSERT_TRUE(monitor.AddPath("/media/usb1", true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(accessAsStranger("/media/usb1/a.txt"), 0);
    EXPECT_EQ(accessAsStranger("/media/usb1/deny.txt"), EPERM);
    struct stat st;
    EXPECT_NE(stat((log + ".1").c_str(), &st), 0) << "the reader began the next file";
    KVX_LOG_INFO("a line of another thread");
    EXPECT_EQ(stat((log + ".1").c_str(), &st), 0);
    EXPECT_EQ(accessAsStranger("/media/usb1/a.txt"), 0);
    monitor_.reset();
    Logger::reopenDefaultInstance();
}

TEST_F(FilesystemMonitorTest, PathListAndLifecycle) {
    MarkerMonitor& monitor = start();
    EXPECT_FALSE(monitor.Start()) << "already running";
    EXPECT_TRUE(monitor.AddPath("/media/usb1", true));
    EXPECT_TRUE(monitor.AddPath("/media/usb1", true));
    EXPECT_FALSE(monitor.AddPath("/media/missing", true));
    EXPECT_FALSE(monitor.AddPath("relative", true));
    EXPECT_FALSE(monitor.AddPath(nullptr, true));
    EXPECT_EQ(monitor.MonitoredPaths(), std::vector<std::string>{"/media/usb1"});

    EXPECT_TRUE(monitor.AddDevice("/dev/sdz1", {}));
    EXPECT_FALSE(monitor.AddDevice("/dev/sdz1", {"/home/alice", "/media/missing"}));
    EXPECT_EQ(monitor.MonitoredPaths(), (std::vector<std::string>{"/media/usb1", "/home/alice"}));

    // The mount went away: the path is dropped all the same.
    ASSERT_EQ(umount2("/home/alice", MNT_DETACH), 0);
    mounts_.erase(std::find(mounts_.begin(), mounts_.end(), "/home/alice"));
    EXPECT_TRUE(monitor.RemovePath("/home/alice", true));
    EXPECT_TRUE(monitor.RemovePath("/never/added", true));
    EXPECT_EQ(monitor.MonitoredPaths(), std::vector<std::string>{"/media/usb1"});

    monitor.RequestStop();
    monitor.Wait();
    EXPECT_TRUE(monitor.Start()) << "a stopped monitor starts again";
    EXPECT_TRUE(monitor.AddPath("/media/usb1", true));
    EXPECT_EQ(accessAsStranger("/media/usb1/deny.txt"), EPERM);

    ASSERT_TRUE(monitor.RequestStop());
    monitor.Wait();
    ASSERT_TRUE(monitor.Uninitialize());
    EXPECT_FALSE(monitor.IsInitialized());
    EXPECT_FALSE(monitor.Start());
    EXPECT_FALSE(monitor.RequestStop());
    EXPECT_FALSE(monitor.AddPath("/media/usb1", true));
    EXPECT_FALSE(monitor.RemoveAllPaths());
    EXPECT_FALSE(monitor.AddFixedPaths());
}

TEST_F(FilesystemMonitorTest, FixedPathsListTheRootsUnusualFolders) {
    const std::string root = "/media/root";
    mkdir(root.c_str(), 0755);
    for (const char* folder : {"data", "mnt", "opt", "lost+found", "target"})
        mkdir((root + "/" + folder).c_str(), 0755);
    writeFile(root + "/file");
    ASSERT_EQ(symlink((root + "/target").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere", (root + "/dangling").c_str()), 0);

    // Each fixed path's whole file system is marked: not the machine's.
    for (const char* path : {"/root", "/var/spool"}) mountTmpfs(path);
    MarkerMonitor& monitor = start();
    monitor.SetFixedPathsRoot(root);
    monitor.AddFixedPaths();  // "/root" or the spool folder may be missing here
    std::vector<std::string> paths = monitor.MonitoredPaths();
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> underRoot;
    for (const std::string& p : paths)
        if (p.compare(0, root.size() + 1, root + "/") == 0) underRoot.push_back(p);
    EXPECT_EQ(underRoot, (std::vector<std::string>{root + "/data", root + "/link", root + "/target"}));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/home"), paths.end());

    monitor.RemoveFixedPaths();
    EXPECT_TRUE(monitor.MonitoredPaths().empty());
}

TEST_F(FilesystemMonitorTest, HomeMountsAreMarkedAtStart) {
    mkdir("/home/bob smith", 0755);
    mountTmpfs("/home/bob smith");
    MarkerMonitor monitor;
    monitor.Start();  // reads /proc/self/mountinfo
    const std::vector<std::string> paths = monitor.MonitoredPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/home/alice"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/home/bob smith"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/home"), paths.end());
    writeFile("/home/bob smith/deny");
    EXPECT_EQ(accessAsStranger("/home/bob smith/deny"), EPERM);
}

// Remembered answers on an ext4 stick at /home/bob (a mount under "/home/"):
// "in" is monitored, "out" is not. Each case reads a file once, changes
// something, and reads again: a denial shows the second read was decided
// again, the count of decisions shows when only that changes.
TEST_F(FilesystemMonitorTest, RememberedAnswersAreAskedAgainWhenTheyMayChange) {
    const std::string stick = "/home/bob";
    auto at = [&](const std::string& relative) { return stick + "/" + relative; };
    std::unique_ptr<test::LoopImage> image;
    auto makeStick = [&](const std::string& content) {
        image.reset();
        image = std::make_unique<test::LoopImage>("/media/.images/bob.img", stick);
        ASSERT_TRUE(image->ok()) << image->error();
        for (const char* folder : {"in", "out", "out/deep"}) mkdir(at(folder).c_str(), 0755);
        for (const char* file : {"in/a.txt", "in/b.txt", "in/grow.txt", "in/move.txt", "in/two.txt", "in/late.txt",
                                 "in/late-link.txt", "out/deny-o.txt", "out/deep/deny-d.txt", ".deny-hidden"})
            writeFile(at(file), content);
        ASSERT_EQ(link(at("in/two.txt").c_str(), at("in/two-link.txt").c_str()), 0);
    };
    auto moveTo = [&](const char* from, const char* to) { ASSERT_EQ(rename(at(from).c_str(), at(to).c_str()), 0); };
    auto linkTo = [&](const char* from, const char* to) { ASSERT_EQ(link(at(from).c_str(), at(to).c_str()), 0); };
    const std::string capLine = "dropped 1 remembered answers: the cap was reached";
    std::unique_ptr<WritableMapping> mapping;
    auto rewriteMapped = [&](const char* file) {
        if (!mapping) mapping = std::make_unique<WritableMapping>(at(file));
        ASSERT_TRUE(mapping->ok());
        ASSERT_TRUE(mapping->rewrite("SECRET"));
        mapping.reset();
    };

    struct Case {
        const char* name;
        const char* watched;
        const char* first;
        size_t firstDecisions;  // of its open and read: 2 when the open's answer is not remembered
        bool firstRemembered;
        std::function<void(RememberingMonitor&)> change;
        const char* then;
        int error;         // of the second read
        size_t decisions;  // of the second read's file during it
        std::function<void()> beforeFirst = nullptr;
        int firstError = 0;
        Access firstAccess = Access::Read;
    } cases[] = {
        {"unchanged file", "in", "in/a.txt", 1, true, [](RememberingMonitor&) {}, "in/a.txt", 0, 0},
        {"rewritten through the marked mount", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor&) { writeFile(at("in/a.txt"), "SECRET\n"); }, "in/a.txt", EPERM, 1},
        {"rewritten through a shared mapping made after the answer", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor&) { rewriteMapped("in/a.txt"); }, "in/a.txt", EPERM, 1},
        {"rewritten through a shared mapping made before the first read", "in", "in/a.txt", 2, false,
         [&](RememberingMonitor&) { rewriteMapped("in/a.txt"); }, "in/a.txt", EPERM, 1,
         [&] { mapping = std::make_unique<WritableMapping>(at("in/a.txt")); }},
        {"rewritten through another, unmarked mount of the stick", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor&) {
             mkdir("/media/view", 0755);
             ASSERT_EQ(mount(stick.c_str(), "/media/view", nullptr, MS_BIND, nullptr), 0);
             writeFile("/media/view/in/a.txt", "SECRET\n");
             umount2("/media/view", MNT_DETACH);
         },
         "in/a.txt", EPERM, 1},
        {"renamed to a name decided otherwise", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor& m) {
             EXPECT_EQ(accessAsStranger(at("in/b.txt")), 0);
             ASSERT_TRUE(test::eventually([&] { return m.RememberedAnswers() == 2; }));
             // Two reports read at once: the second starts where the first's name ends.
             moveTo("in/two-link.txt", "in/two-link-moved.txt");
             moveTo("in/a.txt", "in/deny-a.txt");
             m.ProcessPendingChanges();
             EXPECT_EQ(m.RememberedAnswers(), 1u) << "the other file's answer stays";
         },
         "in/deny-a.txt", EPERM, 1},
        {"hard-linked under a name decided otherwise", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor& m) {
             EXPECT_EQ(accessAsStranger(at("in/b.txt")), 0);
             ASSERT_TRUE(test::eventually([&] { return m.RememberedAnswers() == 2; }));
             linkTo("in/a.txt", "in/deny-a.txt");
             m.ProcessPendingChanges();
             EXPECT_EQ(m.RememberedAnswers(), 1u) << "the other file's answer stays";
         },
         "in/deny-a.txt", EPERM, 1},
        {"outside file moved into the monitored folder", "in", "out/deny-o.txt", 0, true,
         [&](RememberingMonitor&) { moveTo("out/deny-o.txt", "in/deny-o.txt"); }, "in/deny-o.txt", EPERM, 1},
        {"outside file hard-linked into the monitored folder", "in", "out/deny-o.txt", 0, true,
         [&](RememberingMonitor&) { linkTo("out/deny-o.txt", "in/deny-o.txt"); }, "in/deny-o.txt", EPERM, 1},
        {"outside folder moved into the monitored folder", "in", "out/deny-o.txt", 0, true,
         [&](RememberingMonitor& m) {
             moveTo("out", "in/out");
             m.ProcessPendingChanges();
         },
         "in/out/deny-o.txt", EPERM, 1},
        {"folder above an outside folder moved into the monitored folder", "in", "out/deep/deny-d.txt", 0, true,
         [&](RememberingMonitor& m) {
             moveTo("out", "in/out");
             m.ProcessPendingChanges();
         },
         "in/out/deep/deny-d.txt", EPERM, 1},
        {"hidden entry of a home folder renamed visible", "", ".deny-hidden", 0, true,
         [&](RememberingMonitor& m) {
             moveTo(".deny-hidden", "deny-visible");
             m.ProcessPendingChanges();
         },
         "deny-visible", EPERM, 1},
        {"hidden entry of a home folder hard-linked visible", "", ".deny-hidden", 0, true,
         [&](RememberingMonitor& m) {
             linkTo(".deny-hidden", "deny-visible");
             m.ProcessPendingChanges();
         },
         "deny-visible", EPERM, 1},
        {"policies reloaded", "in", "in/a.txt", 1, true,
         [](RememberingMonitor& m) {
             m.denyAll = true;
             m.ForgetAnswers();
         },
         "in/a.txt", EPERM, 1},
        {"monitored paths changed", "in", "out/deny-o.txt", 0, true,
         [&](RememberingMonitor& m) { ASSERT_TRUE(m.AddPath(at("out").c_str(), true)); }, "out/deny-o.txt", EPERM, 1},
        {"another stick mounted at the same place", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor& m) {
             makeStick("SECRET\n");
             ASSERT_TRUE(m.AddPath(at("in").c_str(), true));
         },
         "in/a.txt", EPERM, 1},
        {"monitoring stopped and started again", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor& m) {
             m.RequestStop();
             m.Wait();
             EXPECT_TRUE(test::fanotifyMarks(getpid()).empty()) << test::fanotifyMarks(getpid())[0];
             ASSERT_TRUE(m.Start());
             ASSERT_TRUE(m.AddPath(at("in").c_str(), true));
         },
         "in/a.txt", 0, 1},
        {"the cap of remembered answers reached", "in", "in/a.txt", 1, true,
         [&](RememberingMonitor& m) {
             test::LogCapture log;
             m.SetRememberCap(1);
             EXPECT_EQ(accessAsStranger(at("in/b.txt")), 0);
             EXPECT_TRUE(test::eventually([&] { return log.has(capLine); })) << log.text();
             EXPECT_EQ(log.count(capLine), 1u);
             EXPECT_TRUE(test::eventually([&] { return m.RememberedAnswers() == 1; }));
         },
         "in/a.txt", 0, 1},
        {"file with a second link", "in", "in/two.txt", 2, false, [](RememberingMonitor&) {}, "in/two.txt", 0, 2},
        {"file changed while it was decided", "in", "in/grow.txt", 2, false, [](RememberingMonitor&) {}, "in/grow.txt",
         0, 2},
        // Its read is decided by its new name.
        {"file renamed while it was decided", "in", "in/move.txt", 1, false, [](RememberingMonitor&) {},
         "in/deny-moved.txt", EPERM, 1, nullptr, EPERM},
        // Only opened: a read right after the answer would race the look at the name.
        {"file renamed after its answer, before its handle was kept", "in", "in/late.txt", 1, false,
         [&](RememberingMonitor&) {
             EXPECT_TRUE(test::eventually([&] { return accessAsStranger(at("in/deny-late.txt")) == EPERM; }));
         },
         "in/deny-late.txt", EPERM, 1, nullptr, 0, Access::Open},
        {"file linked after its answer, before its handle was kept", "in", "in/late-link.txt", 1, false,
         [&](RememberingMonitor&) {
             EXPECT_TRUE(test::eventually([&] { return accessAsStranger(at("in/deny-late-link.txt")) == EPERM; }));
         },
         "in/deny-late-link.txt", EPERM, 1, nullptr, 0, Access::Open},
        {"a second marked mount shows the same files", "in", "in/b.txt", 1, true,
         [&](RememberingMonitor& m) {
             mkdir("/media/alias", 0755);
             ASSERT_EQ(mount(at("in").c_str(), "/media/alias", nullptr, MS_BIND, nullptr), 0);
             ASSERT_TRUE(m.AddPath("/media/alias", true));
             EXPECT_EQ(accessAsStranger(at("in/a.txt")), 0);
         },
         "in/a.txt", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeStick("clean\n");
        if (HasFatalFailure()) return;
        RememberingMonitor& monitor = startRemembering();
        ASSERT_TRUE(monitor.AddPath(at(c.watched).c_str(), true));
        if (c.beforeFirst) c.beforeFirst();

        EXPECT_EQ(accessAsStranger(at(c.first), c.firstAccess), c.firstError);
        EXPECT_EQ(monitor.decisions(at(c.first)), c.firstDecisions);
        // Remembered after the answer.
        if (c.firstRemembered) {
            ASSERT_TRUE(test::eventually([&] { return monitor.RememberedAnswers() == 1; }));
        }
        c.change(monitor);
        if (HasFatalFailure()) return;
        const size_t before = monitor.decisions(at(c.then));
        EXPECT_EQ(accessAsStranger(at(c.then)), c.error);
        EXPECT_EQ(monitor.decisions(at(c.then)) - before, c.decisions);
        mapping.reset();
        monitor_.reset();
        umount2("/media/alias", MNT_DETACH);
    }
    image.reset();
}

// The monitor's process killed while a read waits for its answer: the read
// goes on (the kernel allows it), even with rename reports followed on the
// same file system.
TEST_F(FilesystemMonitorTest, KilledMonitorLetsAWaitingReadGo) {
    writeFile("/media/usb1/block0");
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        RememberingMonitor monitor;
        monitor.SetMountInfoPath("/nonexistent");
        if (!monitor.Start() || !monitor.AddPath("/media/usb1", true)) _exit(1);
        if (accessAsStranger("/media/usb1/a.txt") != 0) _exit(2);
        if (!test::eventually([&] { return monitor.RememberedAnswers() == 1; })) _exit(3);
        if (write(pipeFds[1], "r", 1) != 1) _exit(4);
        if (!test::eventually([&] { return monitor.blocked() == 1; })) _exit(5);
        if (write(pipeFds[1], "b", 1) != 1) _exit(6);
        pause();
        _exit(7);
    }
    ASSERT_GT(child, 0);
    close(pipeFds[1]);
    char step = 0;
    ASSERT_EQ(read(pipeFds[0], &step, 1), 1);
    int result = -1;
    std::thread reader([&] { result = accessAsStranger("/media/usb1/block0"); });
    const bool blocked = read(pipeFds[0], &step, 1) == 1 && step == 'b';
    kill(child, SIGKILL);
    reader.join();
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(blocked);
    EXPECT_EQ(result, 0) << "the read waited " << test::kAccessWatchdogSeconds << " s";
}

// One question for a whole folder outside every monitored path, one for
// each decided file, none for the daemon's own reads. Answers are remembered
// before they are written: the next read never races them.
TEST_F(FilesystemMonitorTest, EachAnswerIsAskedOnce) {
    test::LoopImage stick("/media/.images/once.img", "/media/once");
    ASSERT_TRUE(stick.ok()) << stick.error();
    for (const char* folder : {"/media/once/in", "/media/once/out"}) mkdir(folder, 0755);
    for (int i = 0; i < 5; ++i) {
        writeFile("/media/once/in/f" + std::to_string(i));
        writeFile("/media/once/out/f" + std::to_string(i));
    }
    writeFile("/media/once/in/whole");
    RememberingMonitor& monitor = startRemembering();
    ASSERT_TRUE(monitor.AddPath("/media/once/in", true));
    auto askedFor = [&](const std::string& folder) {
        const uint64_t before = monitor.GetCounters().asked;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 5; ++i) EXPECT_EQ(accessAsStranger(folder + "/f" + std::to_string(i)), 0);
        return monitor.GetCounters().asked - before;
    };
    EXPECT_EQ(askedFor("/media/once/out"), 1u);
    EXPECT_EQ(askedFor("/media/once/in"), 5u);
    // cat reads the content, then reads again to find the end: one question.
    const uint64_t before = monitor.GetCounters().asked;
    EXPECT_EQ(test::runAsStranger({"/bin/cat", "/media/once/in/whole"}).exitCode, 0);
    EXPECT_EQ(monitor.GetCounters().asked - before, 1u);
    EXPECT_EQ(monitor.seen().size(), 6u);
    // A decided file's handle is kept just after its answer.
    EXPECT_TRUE(test::eventually([&] { return monitor.RememberedAnswers() == 7; })) << monitor.RememberedAnswers();
    monitor_.reset();
}

// A file of a monitored folder reached through another mount of its file
// system is decided under the name the monitored path's mount gives it:
// where the other mount shows it as a hidden entry of a home or outside
// every monitored path, it is not left out. Once no mount of the monitor
// shows the stick, a read through what is left of it is denied undecided.
TEST_F(FilesystemMonitorTest, AFileReachedThroughAnotherMountIsNamedByTheMonitoredPathsMount) {
    writeFile("/media/usb1/sub/deny-b.txt");
    const char* const overlayOptions = "lowerdir=/media/usb1/sub,upperdir=/home/u/up,workdir=/home/u/wk";
    struct Case {
        const char* name;
        const char* watched;
        const char* view;  // the other mount
        std::function<void()> mountView;
        const char* file;       // read through the other mount
        const char* decidedAs;  // "" when not decided
        int error;
    } cases[] = {
        {"bound at a hidden folder of a home", "/media/usb1/sub", "/home/alice/.cache/v",
         [] { ASSERT_EQ(mount("/media/usb1/sub", "/home/alice/.cache/v", nullptr, MS_BIND, nullptr), 0); },
         "/home/alice/.cache/v/deny-b.txt", "/media/usb1/sub/deny-b.txt", EPERM},
        {"bound outside every monitored path", "/media/usb1/sub", "/home/us/v",
         [] { ASSERT_EQ(mount("/media/usb1/sub", "/home/us/v", nullptr, MS_BIND, nullptr), 0); },
         "/home/us/v/deny-b.txt", "/media/usb1/sub/deny-b.txt", EPERM},
        {"an overlay over the folder", "/media/usb1/sub", "/home/u/ov",
         [&] {
             for (const char* folder : {"/home/u/up", "/home/u/wk"}) mkdir(folder, 0755);
             ASSERT_EQ(mount("overlay", "/home/u/ov", "overlay", 0, overlayOptions), 0);
         },
         "/home/u/ov/deny-b.txt", "/media/usb1/sub/deny-b.txt", EPERM},
        {"the stick shown by no mount of the monitor", "/media/usb1", "/home/us/w",
         [] {
             ASSERT_EQ(mount("/media/usb1", "/home/us/w", nullptr, MS_BIND, nullptr), 0);
             ASSERT_EQ(umount2("/media/usb1", MNT_DETACH), 0);
         },
         "/home/us/w/sub/b.txt", "", EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerMonitor& monitor = start();
        ASSERT_TRUE(monitor.AddPath(c.watched, true));
        mkdir(c.view, 0755);
        c.mountView();
        if (HasFatalFailure()) return;
        EXPECT_EQ(accessAsStranger(c.file), c.error);
        if (*c.decidedAs) {
            EXPECT_TRUE(monitor.decided(c.decidedAs));
        } else {
            EXPECT_TRUE(monitor.seen().empty());
        }
        monitor_.reset();
        umount2(c.view, MNT_DETACH);
    }
}

// Only where the kernel has vfat (the project's machines do not).
TEST_F(FilesystemMonitorTest, VfatStickIsWatchedLikeExt4) {
    if (!test::kernelHasFilesystem("vfat")) GTEST_SKIP() << "no vfat in this kernel";
    test::LoopImage stick("/media/.images/stick.img", "/media/stick", 16, "vfat");
    ASSERT_TRUE(stick.ok()) << stick.error();
    writeFile("/media/stick/deny.txt");
    MarkerMonitor& monitor = start();
    ASSERT_TRUE(monitor.AddPath("/media/stick", true));
    EXPECT_EQ(accessAsStranger("/media/stick/deny.txt"), EPERM);
    monitor_.reset();
}

TEST(MountPointsTest, DecodesEscapes) {
    char name[] = "/tmp/kvx-mountinfo-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    writeFile(name,
              "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
              "40 22 0:35 / /home/a\\040b rw - tmpfs tmpfs rw\n"
              "41 22 0:36 / /home/tab\\011x\\134y rw - tmpfs tmpfs rw\n"
              "42 22 0:37 / /home/odd\\09 rw - tmpfs tmpfs rw\n"
              "short line\n");
    EXPECT_EQ(ReadMountPoints(name), (std::vector<std::string>{"/", "/home/a b", "/home/tab\tx\\y", "/home/odd\\09"}));
    unlink(name);
    EXPECT_TRUE(ReadMountPoints("/nonexistent/mountinfo").empty());
}

TEST(RemovableMediaPathTest, MediaAndRunMediaOnly) {
    struct Case {
        const char* path;
        bool removable;
    } cases[] = {{"/media/usb/x", true},   {"/run/media/alice/usb", true}, {"/media", false}, {"/mediax/a", false},
                 {"/run/mediax/a", false}, {"/home/media/x", false},       {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(IsRemovableMediaPath(c.path), c.removable) << (c.path ? c.path : "null");
}

}  // namespace
}  // namespace kvx
