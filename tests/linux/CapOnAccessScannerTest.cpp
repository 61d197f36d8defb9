// The on-access scanner on real fanotify marks, as root in a private mount
// namespace (skipped otherwise): the agent's context with a removable-storage
// policy, an ext4 image at /media/u/STICK, accesses by grandchildren of the
// test process (each with a watchdog).

#include "linux/CapOnAccessScanner.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "AccessProbe.h"
#include "DaemonProcess.h"
#include "LoopImage.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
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
        using reply::text;
        const reply::Node items = reply::map({{"Usb", reply::policy({{"policy-action", text("1")},
                                                                     {"content", reply::map({{"ssn", reply::map({{"us", text("1")}})}})},
                                                                     {"removable-storage", text("1")}})}});
        const std::string path = dir_.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(items));
        ASSERT_TRUE(context_->scannerConfig.loadConfig(path, false, nullptr));
    }
    void TearDown() override {
        scanner_.reset();
        context_.reset();
        cf::setScannerFileMagic(nullptr);
        stick_.reset();
        umount2("/media", MNT_DETACH);
    }
    CapOnAccessScanner& start() {
        scanner_ = std::make_unique<CapOnAccessScanner>(context_.get());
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
    struct stat st;
    ASSERT_EQ(stat("/media/u/STICK/secret.txt", &st), 0);
    EXPECT_EQ(context_->scanCache->getStatus("/media/u/STICK/secret.txt", st.st_mtim.tv_sec, "cat").status(),
              Blocked);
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
