// The on-access scanner on real fanotify marks, as root in a private mount
// namespace (skipped otherwise): the agent's context with a removable-storage
// policy, an ext4 image at /media/u/STICK, accesses by grandchildren of the
// test process (each with a watchdog).

#include "linux/CapOnAccessScanner.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AccessProbe.h"
#include "DaemonProcess.h"
#include "LoopImage.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/scanner/Recovery.h"
#include "dlp/cap/scanner/ScanCache.h"
#include "dlp/cap/scanner/Scanner.h"

namespace kvx {
namespace {

const char* const kSensitive = "employee record, SSN 015-29-6379\n";
const char* const kClean = "quarterly meeting notes\n";

class CapOnAccessScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::enterPrivateMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
        ASSERT_EQ(mount("tmpfs", "/media", "tmpfs", 0, "mode=0755"), 0);
        ASSERT_EQ(mount("tmpfs", "/home", "tmpfs", 0, "mode=0755"), 0);  // the recovery folder's
        mkdir("/media/.images", 0700);
        mkdir("/media/u", 0755);
        stick_ = std::make_unique<test::LoopImage>("/media/.images/stick.img", "/media/u/STICK");
        ASSERT_TRUE(stick_->ok()) << stick_->error();
        std::ofstream("/media/u/STICK/secret.txt") << kSensitive;
        std::ofstream("/media/u/STICK/clean.txt") << kClean;
        for (int i = 0; i < 10; ++i) std::ofstream("/media/u/STICK/secret" + std::to_string(i) + ".txt") << kSensitive;

        magic_ = std::make_unique<FileMagic>("/usr/lib/file/magic.mgc", dir_.file("no-fingerprints"));
        cf::setScannerFileMagic(magic_.get());
        context_ = std::make_unique<KvxContext>(dir_.file("settings"), dir_.file("data"));
        ASSERT_TRUE(loadPolicy("1"));
    }
    // One removable-storage policy with this action for US social security
    // numbers and, unless `ssnOnly`, Visa card numbers.
    bool loadPolicy(const std::string& action, bool ssnOnly = false) {
        using reply::text;
        reply::Node content = reply::map({{"ssn", reply::map({{"us", text(action)}})}});
        if (!ssnOnly)
            content = reply::map(
                {{"ssn", reply::map({{"us", text(action)}})}, {"credit-card", reply::map({{"visa", text(action)}})}});
        const reply::Node items = reply::map(
            {{"Usb", reply::policy(
                         {{"policy-action", text(action)}, {"content", content}, {"removable-storage", text("1")}})}});
        const std::string path = dir_.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(items));
        return context_->scannerConfig.loadConfig(path, false, nullptr);
    }
    void TearDown() override {
        if (context_) context_->setCapOnAccessScanner(nullptr);
        scanner_.reset();
        context_.reset();
        cf::setScannerFileMagic(nullptr);
        stick_.reset();
        umount2("/media", MNT_DETACH);
        umount2("/home", MNT_DETACH);
    }
    CapOnAccessScanner& start(uint32_t timeUnitMs = 1000) {
        scanner_ = std::make_unique<CapOnAccessScanner>(context_.get());
        scanner_->SetTimeUnitMs(timeUnitMs);
        scanner_->SetMountInfoPath("/nonexistent");
        EXPECT_TRUE(scanner_->Start());
        EXPECT_TRUE(scanner_->AddPath("/media/u/STICK", true));
        return *scanner_;
    }

    test::TempDir dir_;
    std::unique_ptr<test::LoopImage> stick_;
    std::unique_ptr<FileMagic> magic_;
    std::unique_ptr<KvxContext> context_;
    std::unique_ptr<CapOnAccessScanner> scanner_;
};

TEST_F(CapOnAccessScannerTest, SensitiveReadFromTheStickIsDenied) {
    start();
    const test::StrangerRun denied = test::runAsStranger({"/bin/cat", "/media/u/STICK/secret.txt"});
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_NE(denied.errors.find("Operation not permitted"), std::string::npos) << denied.errors;
    EXPECT_EQ(test::runAsStranger({"/bin/cat", "/media/u/STICK/clean.txt"}).exitCode, 0);
    // The verdict is cached under the file's path.
    const FileUtil::FileIdentity secret = FileUtil::FileIdentity::ofPath("/media/u/STICK/secret.txt");
    ASSERT_TRUE(secret.known);
    EXPECT_EQ(context_->scanCache->getStatus("/media/u/STICK/secret.txt", secret, "cat").status(), Blocked);
}

// More sensitive reads at once than the monitor has workers: every decision
// reads through its event's descriptor and none waits on another.
TEST_F(CapOnAccessScannerTest, ConcurrentSensitiveReadsAreAllDenied) {
    start();
    std::vector<std::future<int>> reads;
    for (int i = 0; i < 10; ++i) {
        reads.push_back(std::async(std::launch::async, [i] {
            return test::accessAsStranger("/media/u/STICK/secret" + std::to_string(i) + ".txt");
        }));
    }
    for (auto& read : reads) EXPECT_EQ(read.get(), EPERM);
    const FilesystemMonitor::Counters counters = scanner_->GetCounters();
    EXPECT_EQ(counters.timeoutAllow + counters.timeoutDeny + counters.queueFull, 0u);
}

// Files whose scans are held in their PDF converter until the reader is
// answered: the first access gets the fallback at its deadline (deny once a
// blocking policy applies), the decision still finishes into the cache once
// let go, and the retry is answered from it. The deadline (3 s) only has to
// let a worker take the read before it: a read still queued then gets its
// fallback without a decision, and nothing would start the converter.
TEST_F(CapOnAccessScannerTest, TimedOutDecisionAnswersTheFallbackThenTheCache) {
    struct Case {
        const char* action;
        int catExitCode;
        uint32_t verdict;
        uint64_t timeoutDeny;
        uint64_t timeoutAllow;  // at least (each read of an allowed cat may time out)
    };
    const Case cases[] = {
        {"1", 1, Blocked, 1, 0},
        {"2", 0, Allowed, 0, 1},
    };
    test::HeldProgram converter("/usr/bin/pdftotext", dir_.path(), kSensitive);
    ASSERT_TRUE(converter.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(loadPolicy(c.action));
        const std::string path = std::string("/media/u/STICK/held") + c.action + ".pdf";
        std::ofstream(path) << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
        start(300);
        EXPECT_EQ(test::runAsStranger({"/bin/cat", path}).exitCode, c.catExitCode);
        // The reader was answered while the scan waited in its converter.
        ASSERT_TRUE(converter.waitForStart());
        ASSERT_TRUE(converter.release());
        const FileUtil::FileIdentity scanned = FileUtil::FileIdentity::ofPath(path);
        ASSERT_TRUE(scanned.known);
        uint32_t verdict = NotScanned;
        for (int i = 0; i < 600 && verdict == NotScanned; ++i) {
            verdict = context_->scanCache->getStatus(path, scanned, "cat").status();
            if (verdict == NotScanned) usleep(50 * 1000);
        }
        EXPECT_EQ(verdict, c.verdict);
        // An allowed cat's reads wait on the held scan too, each timing out.
        const FilesystemMonitor::Counters first = scanner_->GetCounters();
        EXPECT_EQ(first.timeoutDeny, c.timeoutDeny);
        if (c.timeoutAllow >= 1) {
            EXPECT_GE(first.timeoutAllow, 1u);
        }
        // The retry, under the opposite policy and the usual deadline, gets
        // the cached verdict: a new scan would decide the other way.
        ASSERT_TRUE(loadPolicy(c.action[0] == '1' ? "2" : "1"));
        scanner_.reset();
        start();
        EXPECT_EQ(test::runAsStranger({"/bin/cat", path}).exitCode, c.catExitCode);
        const FilesystemMonitor::Counters retry = scanner_->GetCounters();
        EXPECT_EQ(retry.timeoutDeny + retry.timeoutAllow, 0u);
        scanner_.reset();
    }
}

// Every worker held in a PDF converter, as many as one user may hold and
// the last by another user: the first user's further reads, still queued at
// their 10 ms deadline, get the fallback their decision would choose, a
// denial where the blocking policy applies.
TEST_F(CapOnAccessScannerTest, ReadsLeftQueuedAtTheirDeadlineGetTheirDecisionsFallback) {
    constexpr uid_t kUser = 1500;
    constexpr uid_t kOther = 1501;
    test::HeldProgram converter("/usr/bin/pdftotext", dir_.path(), kClean);
    ASSERT_TRUE(converter.ok());
    ASSERT_EQ(mkdir("/home/docs", 0755), 0);
    std::ofstream("/home/docs/report.txt") << kSensitive;
    CapOnAccessScanner& scanner = start(1);
    ASSERT_TRUE(scanner.AddPath("/home/docs", false));  // no policy covers it

    // Each read is answered at its deadline, its scan held or, when no
    // worker took it in time, never begun: read until the scans hold the
    // workers each user may take.
    int pdfs = 0;
    auto holdWorkers = [&](uid_t uid, size_t held) {
        return test::eventually([&] {
            if (converter.started() >= held) return true;
            const std::string path = "/media/u/STICK/held" + std::to_string(pdfs++) + ".pdf";
            std::ofstream(path) << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
            EXPECT_EQ(test::accessAsStranger(path, test::Access::Read, uid), EPERM) << path;
            return false;
        });
    };
    ASSERT_TRUE(holdWorkers(kUser, FilesystemMonitor::kWorkersPerUser));
    ASSERT_TRUE(holdWorkers(kOther, FilesystemMonitor::kWorkerCount));
    EXPECT_EQ(converter.started(), static_cast<size_t>(FilesystemMonitor::kWorkerCount));

    struct Case {
        const char* path;
        int error;
    } cases[] = {
        {"/media/u/STICK/secret.txt", EPERM},
        {"/home/docs/report.txt", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(test::accessAsStranger(c.path, test::Access::Read, kUser), c.error) << c.path;
    EXPECT_EQ(scanner.GetCounters().timeoutAllow, 2u) << "the report's open and read";

    for (int i = 0; i < FilesystemMonitor::kWorkerCount; ++i) converter.release();
}

// Whether a path lies on a known device is told at once (the reader thread
// asks), also while another thread holds the device list: then it may.
TEST_F(CapOnAccessScannerTest, KnownDeviceIsToldWithoutWaitingForTheDeviceList) {
    CapOnAccessScanner scanner(context_.get());
    EXPECT_FALSE(scanner.mayBeOnKnownDevice("/mnt/disk/a.txt"));
    std::promise<void> locked, done;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(context_->devicesList.getMutex());
        locked.set_value();
        done.get_future().wait();
    });
    locked.get_future().wait();
    std::future<bool> answer =
        std::async(std::launch::async, [&] { return scanner.mayBeOnKnownDevice("/mnt/disk/a.txt"); });
    const bool answered =
        test::eventually([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    done.set_value();
    holder.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answer.get());
}

// Archives and PDFs are read through the event's descriptor: a 7-Zip
// archive and a PDF made here with a card number are denied, clean samples
// of the corpus are allowed.
TEST_F(CapOnAccessScannerTest, ArchivesAndPdfsWithACardNumberAreDenied) {
    const std::string work = dir_.file("made");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    std::ofstream(work + "/card.txt") << "order paid with card 4111 1111 1111 1111, thanks\n";
    std::ofstream(work + "/card.ps") << "%!PS\n/Courier findfont 12 scalefont setfont 72 720 moveto\n"
                                        "(order paid with card 4111 1111 1111 1111) show showpage\n";
    ASSERT_NO_THROW(test::toolOutput({"/usr/bin/7z", "a", "-bd", "/media/u/STICK/card.7z", work + "/card.txt"}));
    ASSERT_EQ(test::runAsStranger({"/usr/bin/ps2pdf", work + "/card.ps", "/media/u/STICK/card.pdf"}).exitCode, 0);
    const std::string corpus = std::string(KVX_SOURCE_DIR) + "/tests/data/shared/corpus/";
    for (const char* sample : {"7z/libarchive-test_read_format_7zip_copy.7z", "pdf/pypdf-minimal-document.pdf"}) {
        const std::string name = std::string(sample).substr(std::string(sample).find('/') + 1);
        ASSERT_EQ(test::runAsStranger({"/bin/cp", corpus + sample, "/media/u/STICK/" + name}).exitCode, 0);
    }
    start();
    struct Case {
        const char* file;
        int error;
    } cases[] = {
        {"card.7z", EPERM},
        {"card.pdf", EPERM},
        {"libarchive-test_read_format_7zip_copy.7z", 0},
        {"pypdf-minimal-document.pdf", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::accessAsStranger(std::string("/media/u/STICK/") + c.file), c.error) << c.file;
}

// A sensitive file copied onto the stick ends in the recovery folder; a
// clean one stays.
TEST_F(CapOnAccessScannerTest, BlockedCopyOntoTheStickIsRecovered) {
    start();
    std::ofstream("/media/secret-source.txt") << kSensitive;
    std::ofstream("/media/clean-source.txt") << kClean;
    // The last close is the shell's, which stays to be named (a writer that
    // has exited when its notification is read is not decided).
    auto copy = [](const std::string& from, const std::string& to) {
        return test::runAsStranger({"/bin/sh", "-c", "exec 3>" + to + "; cat " + from + " >&3; exec 3>&-; sleep 1"})
            .exitCode;
    };
    EXPECT_EQ(copy("/media/clean-source.txt", "/media/u/STICK/copied-clean.txt"), 0);
    EXPECT_EQ(copy("/media/secret-source.txt", "/media/u/STICK/copied.txt"), 0);
    const std::string recovered = std::string(cf::kRecoveryRoot) + cf::kRemovableDevicesFolder + "/copied.txt";
    struct stat st;
    for (int i = 0; i < 200 && stat(recovered.c_str(), &st) != 0; ++i) usleep(50 * 1000);
    ASSERT_EQ(stat(recovered.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(test::readFile(recovered), kSensitive);
    EXPECT_NE(stat("/media/u/STICK/copied.txt", &st), 0);
    EXPECT_EQ(stat("/media/u/STICK/copied-clean.txt", &st), 0);
    ASSERT_EQ(stat((std::string(cf::kRecoveryRoot) + cf::kRemovableDevicesFolder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Holds the reader thread on demand: a read of ".../hold" is held in its
// decision, with no fallback of its own, and its deadline's answer is asked
// on the reader, which waits there until let go.
class ReaderHoldingScanner : public CapOnAccessScanner {
public:
    using CapOnAccessScanner::CapOnAccessScanner;
    ~ReaderHoldingScanner() override {
        release();
        if (IsRunning()) {
            RequestStop();
            Wait();
        }
    }
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    // Files under this folder but `scanned` are allowed without a scan.
    std::string quickFolder;
    std::string scanned;

protected:
    int DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) override {
        if (!quickFolder.empty() && path.compare(0, quickFolder.size(), quickFolder) == 0 && path != scanned) return 0;
        if (!isHold(path)) return CapOnAccessScanner::DoProcessFile(fd, path, process, mask);
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return released_; });
        return 0;
    }
    // The held read is allowed, by its decision or at its deadline.
    uint32_t UndecidedAnswer(const std::string& path, const std::string& process, int64_t uid) override {
        if (!isHold(path)) return CapOnAccessScanner::UndecidedAnswer(path, process, uid);
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        return FAN_ALLOW;
    }

private:
    static bool isHold(const std::string& path) {
        return path.size() >= 5 && path.compare(path.size() - 5, 5, "/hold") == 0;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool released_ = false;
};

// More close-after-write reports than the kernel keeps for the monitor, all
// made while its reader is held: the last, of a file holding a social
// security number, is lost, and the file is still found, decided and moved
// off the stick. Every file was opened for writing before: those opens are
// never lost.
TEST_F(CapOnAccessScannerTest, AWriteWhoseReportTheKernelDroppedIsStillRecovered) {
    int maxQueued = 0;
    std::ifstream("/proc/sys/fs/fanotify/max_queued_events") >> maxQueued;
    if (maxQueued <= 0 || maxQueued > 100000) GTEST_SKIP() << "fanotify queue of " << maxQueued << " events";
    const int files = maxQueued + 500;
    // The writer's descriptors of the files, and the monitor's of their
    // reports.
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < static_cast<rlim_t>(files + 200))
        GTEST_SKIP() << "at most " << before.rlim_max << " descriptors";
    struct rlimit limit = before;
    limit.rlim_cur = before.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // A stick with an inode for each file.
    test::LoopImage big("/media/.images/big.img", "/media/u/BIG", 48, "ext4", "", {"-N", std::to_string(files + 100)});
    ASSERT_TRUE(big.ok()) << big.error();
    ASSERT_EQ(mkdir("/media/u/BIG/w", 0755), 0);
    std::ofstream("/media/u/BIG/hold") << kClean;

    char lastName[32];
    snprintf(lastName, sizeof(lastName), "f%06d", files - 1);
    scanner_ = std::make_unique<ReaderHoldingScanner>(context_.get());
    auto& scanner = static_cast<ReaderHoldingScanner&>(*scanner_);
    // Only the file with the number is scanned: the others' decisions are
    // many and need not be slow.
    scanner.quickFolder = "/media/u/BIG/w/";
    scanner.scanned = scanner.quickFolder + lastName;
    scanner.SetTimeUnitMs(100);                            // a 1 s deadline for the held read
    scanner.SetQueueCapacity(static_cast<size_t>(files));  // no report dropped by the queues
    scanner.SetWritersCap(static_cast<size_t>(files));
    scanner.SetMountInfoPath("/nonexistent");
    ASSERT_TRUE(scanner.Start());
    ASSERT_TRUE(scanner.AddPath("/media/u/BIG", true));

    // The writer opens every file, writes the number into the last, and
    // closes them all once told.
    int talk[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
    static int written[100600];
    const pid_t writer = test::forkStranger(
        [&] {
            char name[] = "/media/u/BIG/w/f000000";
            const size_t digits = sizeof(name) - 7;
            for (int i = 0; i < files; ++i) {
                for (int n = i, d = 5; d >= 0; --d, n /= 10) name[digits + d] = static_cast<char>('0' + n % 10);
                written[i] = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (written[i] < 0) _exit(1);
            }
            char byte;
            if (write(written[files - 1], kSensitive, strlen(kSensitive)) < 0 || write(talk[1], "o", 1) != 1 ||
                read(talk[1], &byte, 1) != 1)
                _exit(2);
            for (int i = 0; i < files; ++i) close(written[i]);
            _exit(0);
        },
        600, talk[1]);
    close(talk[1]);
    char byte = 0;
    ASSERT_EQ(read(talk[0], &byte, 1), 1) << "the writer failed: " << test::waitStranger(writer);
    EXPECT_EQ(scanner.WrittenFiles(), static_cast<size_t>(files));

    std::future<int> held = std::async(std::launch::async, [] { return test::accessAsStranger("/media/u/BIG/hold"); });
    ASSERT_TRUE(scanner.waitUntilHeld());
    ASSERT_EQ(write(talk[0], "g", 1), 1);
    EXPECT_EQ(test::waitStranger(writer), 0);
    scanner.release();
    EXPECT_EQ(held.get(), 0);

    const std::string recovered = std::string(cf::kRecoveryRoot) + cf::kRemovableDevicesFolder + "/" + lastName;
    // The copy is whole before the name leaves the stick.
    const std::string onStick = std::string("/media/u/BIG/w/") + lastName;
    EXPECT_TRUE(test::eventually(
        [&] {
            struct stat st;
            return test::readFile(recovered) == kSensitive && stat(onStick.c_str(), &st) != 0;
        },
        std::chrono::seconds(120)))
        << "recovered: '" << test::readFile(recovered) << "'; left on the stick: " << (access(onStick.c_str(), F_OK) == 0);
    // Counted once its decision has returned.
    EXPECT_TRUE(test::eventually([&] { return scanner.GetCounters().rescanned > 0; }));

    EXPECT_TRUE(test::eventually([&] { return scanner.WrittenFiles() == 0; }, std::chrono::seconds(120)))
        << scanner.WrittenFiles();
    close(talk[0]);
    scanner_.reset();
    setrlimit(RLIMIT_NOFILE, &before);
}

// A clean file's verdict is left to the kernel: read again it is not asked.
// It is asked again once rewritten with a social security number, and once
// a policy load brings a policy for the card number it held all along.
TEST_F(CapOnAccessScannerTest, CleanVerdictHoldsUntilTheFileOrThePoliciesChange) {
    const std::string card = "/media/u/STICK/card.txt";
    std::ofstream(card) << "order paid with card 4111 1111 1111 1111, thanks\n";
    ASSERT_TRUE(loadPolicy("1", true));
    CapOnAccessScanner& scanner = start();
    context_->setCapOnAccessScanner(&scanner);
    const std::string clean = "/media/u/STICK/clean.txt";
    // Older than any rewrite: the scan cache tells files apart by modification second.
    for (const std::string& file : {clean, card}) {
        const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimes(file.c_str(), old), 0);
    }

    size_t remembered = 0;
    for (const std::string& file : {clean, card}) {
        EXPECT_EQ(test::runAsStranger({"/bin/cat", file}).exitCode, 0);
        // Remembered after the answer.
        ++remembered;
        ASSERT_TRUE(test::eventually([&] { return scanner.RememberedAnswers() == remembered; })) << file;
        const uint64_t asked = scanner.GetCounters().asked;
        EXPECT_EQ(test::runAsStranger({"/bin/cat", file}).exitCode, 0);
        EXPECT_EQ(scanner.GetCounters().asked, asked) << file << ": read again without asking";
    }

    std::ofstream(clean, std::ios::app) << kSensitive;
    EXPECT_EQ(test::accessAsStranger(clean), EPERM);

    // As a server reply's load does: the policies, then the scan cache.
    ASSERT_TRUE(loadPolicy("1"));
    context_->scanCache->clear();
    EXPECT_EQ(test::accessAsStranger(card), EPERM);
}

TEST_F(CapOnAccessScannerTest, WithoutContextEverythingIsAllowed) {
    scanner_ = std::make_unique<CapOnAccessScanner>(nullptr);
    scanner_->SetMountInfoPath("/nonexistent");
    ASSERT_TRUE(scanner_->Start());
    ASSERT_TRUE(scanner_->AddPath("/media/u/STICK", true));
    EXPECT_EQ(test::accessAsStranger("/media/u/STICK/secret.txt"), 0);
}

TEST(CapOnAccessScannerUidTest, RealUidOfAProcess) {
    EXPECT_EQ(CapOnAccessScanner::processRealUid(getpid()), static_cast<int>(getuid()));
    EXPECT_EQ(CapOnAccessScanner::processRealUid(0), -1);
    EXPECT_EQ(CapOnAccessScanner::processRealUid(-5), -1);
}

}  // namespace
}  // namespace kvx
