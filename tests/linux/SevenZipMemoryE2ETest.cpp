// The running daemon reads 7-Zip archives from a USB stick with bounded
// memory: eighteen 41 KB archives of 270 MiB of zeros, each asking for a
// 256 MiB dictionary, read at once, leave its peak resident size under 1 GiB,
// and a card number after 70 MiB of zeros in a solid folder with a 96 MiB
// dictionary is still found.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "StickDaemonTest.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const int kBombs = 18;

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

}  // namespace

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
