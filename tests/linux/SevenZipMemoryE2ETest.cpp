// The running daemon reads 7-Zip archives from a USB stick with bounded
// memory: eighteen 41 KB archives of 270 MiB of zeros, each asking for a
// 256 MiB dictionary, read at once, leave its peak resident size under 1 GiB,
// and a card number after 70 MiB of zeros in a solid folder with a 96 MiB
// dictionary is still found. A card archive copied while other copies' scans
// hold the whole decoder memory budget is not decided, and is moved off the
// stick like a blocked copy.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "StickDaemonTest.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"
#include "dlp/cap/scanner/ScanCache.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const int kBombs = 18;

const char kRecovered[] = "/home/shared/KVX/RecoveredFiles/RemovableDevices";
const char kPdf[] = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
constexpr uid_t kUser = 1500;
// Scans of 128 MiB decoders that fill the 384 MiB budget.
constexpr int kHeldScans = 3;

class SevenZipMemoryE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        if (!exists(kSevenZipTool)) GTEST_SKIP() << "no 7z";
        TempDir dir;
        const std::string bomb = dir.file("bomb.7z");
        ASSERT_TRUE(addZerosToSevenZip(bomb, 270));
        ASSERT_TRUE(setLzma2Dictionary(bomb, kLzma2Dictionary1MiB, kLzma2Dictionary256MiB));
        const std::string bytes = readFile(bomb);
        ASSERT_LT(bytes.size(), 64u << 10);
        for (int i = 0; i < kBombs; ++i)
            std::ofstream(std::string(kStick) + "/bomb-" + std::to_string(i) + ".7z", std::ios::binary) << bytes;

        // Named so that the card comes after the zeros in the folder.
        std::ofstream(dir.file("zeros.bin"), std::ios::binary) << std::string(70u << 20, '\0');
        std::ofstream(dir.file("zz-card.txt")) << "order paid with 4111111111111111\n";
        const std::string card = std::string(kStick) + "/card-96m.7z";
        ASSERT_TRUE(addToSevenZip(card, smallLzma2(), {dir.file("zeros.bin"), dir.file("zz-card.txt")}));
        ASSERT_TRUE(setLzma2Dictionary(card, kLzma2Dictionary1MiB, kLzma2Dictionary96MiB));
        const std::string listing = toolOutput({kSevenZipTool, "l", "-slt", card});
        ASSERT_NE(listing.find("Method = LZMA2:96m"), std::string::npos) << listing;
        ASSERT_NE(listing.find("Blocks = 1\n"), std::string::npos) << listing;
        ASSERT_LT(listing.find("zeros.bin"), listing.find("zz-card.txt")) << listing;
    }
};

// A stick with a folder of uid 1500's.
class SevenZipBudgetE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        if (!exists(kSevenZipTool)) GTEST_SKIP() << "no 7z";
        ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
        ASSERT_EQ(chown(folder().c_str(), kUser, kUser), 0);
    }
    static std::string folder() { return std::string(kStick) + "/u1500"; }

    // `archive`: `first`, then `mib` MiB of zeros, in one folder with a
    // 128 MiB dictionary, which its decoder fills up to the folder's size.
    static void make(const TempDir& dir, const std::string& archive, const std::string& first, int mib) {
        std::ofstream(dir.file("zeros.raw"), std::ios::binary) << std::string(size_t(mib) << 20, '\0');
        ASSERT_TRUE(addToSevenZip(dir.file(archive), smallLzma2(), {dir.file(first), dir.file("zeros.raw")}));
        ASSERT_EQ(unlink(dir.file("zeros.raw").c_str()), 0);
        ASSERT_TRUE(setLzma2Dictionary(dir.file(archive), kLzma2Dictionary1MiB, kLzma2Dictionary128MiB));
        ASSERT_EQ(chmod(dir.file(archive).c_str(), 0644), 0);
        const std::string listing = toolOutput({kSevenZipTool, "l", "-slt", dir.file(archive)});
        ASSERT_NE(listing.find("Blocks = 1\n"), std::string::npos) << listing;
        ASSERT_LT(listing.find(first), listing.find("zeros.raw")) << listing;
    }
};

}  // namespace

// Uid 1500 copies three clean archives onto the stick, each a PDF before
// 128 MiB of zeros in one folder: each copy's scan reserves 128 MiB for its
// decoder and is held in the PDF converter, so that together they hold the
// whole budget. His copy of an archive whose card text needs a decoder of
// some 110 MiB then finds no room within the budget's wait: the scan is not
// decided, and the copy is moved to the recovery folder as a blocked write.
// Let go, the clean copies are decided and stay; the daemon's peak stays
// under 1 GiB.
TEST_F(SevenZipBudgetE2ETest, CardArchiveRefusedTheDecoderBudgetIsNotLeftOnTheStick) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::ofstream(dir.file("a.pdf")) << kPdf;
    std::ofstream(dir.file("card.txt")) << "order paid with 4111111111111111\n";
    make(dir, "clean.7z", "a.pdf", 128);
    make(dir, "card.7z", "card.txt", 110);
    if (HasFatalFailure()) return;

    std::unique_ptr<HeldProgram> converter(new HeldProgram("/usr/bin/pdftotext", "/var/tmp/kvx-client"));
    ASSERT_TRUE(converter->ok());
    // The daemon types files with the magic database of its settings folder.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    TestConsoleUser user(*m_paths, "kvx7z", kUser);
    ASSERT_TRUE(user.ok());
    {
        NoAsanQuarantine noQuarantine;
        // Tracing makes each allowed copy an event: the end of its decision.
        startWithStickPolicy("filter_ql=6,29\nmode.tracing=1\n", "1",
                             map({{"credit-card", map({{"visa", text("1")}})}}));
    }
    if (HasFatalFailure()) return;

    const std::string card = folder() + "/card.7z";
    for (int i = 0; i < kHeldScans; ++i) {
        const std::string copy = folder() + "/clean-" + std::to_string(i) + ".7z";
        // A decision keeps its path's scan cache bucket while it runs.
        ASSERT_NE(ScanCache::bucketOf(copy), ScanCache::bucketOf(card));
        ASSERT_EQ(runToEnd(asUser(kUser, {"/bin/cp", dir.file("clean.7z"), copy})).exitCode(), 0);
        ASSERT_TRUE(eventually([&] { return converter->started() == static_cast<size_t>(i + 1); })) << logSinceStart();
    }
    const std::string recovered = std::string(kRecovered) + "/card.7z";
    ASSERT_EQ(runToEnd(asUser(kUser, {"/bin/cp", dir.file("card.7z"), card})).exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return exists(recovered) && !exists(card); })) << logSinceStart();
    EXPECT_EQ(readFile(recovered), readFile(dir.file("card.7z")));
    const std::string log = logSinceStart();
    EXPECT_NE(log.find("0 bytes of the decoder memory budget free, the scan is not decided: card.txt"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("scan not decided, answered deny for file '" + card + "'"), std::string::npos) << log;
    EXPECT_EQ(converter->started(), static_cast<size_t>(kHeldScans));

    for (int i = 0; i < kHeldScans; ++i) converter->release();
    converter.reset();
    for (int i = 0; i < kHeldScans; ++i) {
        const std::string copy = folder() + "/clean-" + std::to_string(i) + ".7z";
        EXPECT_TRUE(eventually([&] { return recorded(6, copy + "|"); })) << logSinceStart();
        EXPECT_TRUE(exists(copy));
    }
    const long peak = peakKb(m_daemon->pid());
    RecordProperty("peakKiB", std::to_string(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1 << 20);
    EXPECT_EQ(stopDaemon(), 0);
    expectNotLogged({"4111111111111111"});
}

TEST_F(SevenZipMemoryE2ETest, ManyDictionaryBombsReadAtOnceKeepTheDaemonUnderOneGiB) {
    {
        // Freed memory is used again at once, as without the sanitizer.
        NoAsanQuarantine noQuarantine;
        // A decision's deadline of 10 s: an event is taken by a free worker
        // well before it.
        startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    }
    if (HasFatalFailure()) return;
    const long before = peakKb(m_daemon->pid());
    // Every archive read at once. The reads' answers are not looked at: a
    // decision that outlasts its deadline is answered with its fallback and
    // goes on.
    EXPECT_EQ(runToEnd({"/bin/sh", "-c",
                        std::string("for f in ") + kStick + "/bomb-*.7z; do cat \"$f\" >/dev/null 2>&1 & done; wait"})
                  .exitCode(),
              0);
    // Each scan of a bomb that began (every read has its answer: no event is
    // handed out any more) has left its member out.
    const std::string scanned = std::string("Scan file: '") + kStick + "/bomb-";
    const std::string leftOut =
        "7-zip archive member needs a decoder of 268435456 bytes, over the limit of 134217728, not scanned: zeros.bin";
    EXPECT_TRUE(eventually([&] {
        const std::string log = logSinceStart();
        const size_t scans = countOf(log, scanned);
        return scans > 0 && countOf(log, leftOut) == scans;
    })) << logSinceStart();

    // Within the caps: unpacked and scanned, the card found.
    EXPECT_EQ(runToEnd({"/bin/cat", std::string(kStick) + "/card-96m.7z"}).exitCode(), 1);
    EXPECT_TRUE(waitForLog("threat: credit-card/visa 'XXXXXXXXXXXX1111', pol: 'Usb', op: 0, action: 1, " +
                               std::string(kStick) + "/card-96m.7z*[zz-card.txt]",
                           m_logStart))
        << logSinceStart();

    const long peak = peakKb(m_daemon->pid());
    RecordProperty("peakKiBBefore", std::to_string(before));
    RecordProperty("peakKiB", std::to_string(peak));
    EXPECT_GT(before, 0);
    EXPECT_LT(peak, 1 << 20);
    EXPECT_EQ(stopDaemon(), 0);
    expectNotLogged({"4111111111111111"});
}
