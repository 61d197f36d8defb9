#include <gtest/gtest.h>

#include <fstream>

#include "CapProbeTestSupport.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

namespace {

using reply::map;
using reply::text;

TEST(CapProbeScanTest, PrintsEachThreatAndTheVerdict) {
    kvx::test::TempDir dir;
    const std::string replyPath = dir.file("reply.XML");
    std::ofstream(replyPath) << reply::document(reply::contentReply(
        map({{"Block SSN",
              reply::policy({{"policy-action", text("1")}, {"content", map({{"ssn", map({{"us", text("1")}})}})}})}})));
    std::ofstream(dir.file("ssn.txt")) << "ssn 015-29-6379\n";
    std::ofstream(dir.file("plain.txt")) << "nothing to see\n";
    const std::vector<std::string> magic = {"--magic", "/usr/lib/file/magic.mgc", "--fingerprints", dir.file("none")};

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--reply", replyPath, dir.file("ssn.txt")},
         0,
         "threat: ssn/us 'XXXXXXX6379' policy: 'Block SSN' blocked\nverdict: block\n"},
        {{"--reply", replyPath, dir.file("plain.txt")}, 0, "verdict: allow\n"},
        {{"--reply", dir.file("missing.XML"), dir.file("plain.txt")}, 1, ""},
        {{dir.file("plain.txt")}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), magic.begin(), magic.end());
        kvx::test::ProbeResult r = kvx::test::capProbe(args);
        EXPECT_EQ(c.status, r.status) << c.args.back();
        EXPECT_EQ(c.out, r.out) << c.args.back();
    }
}

bool havePlainSevenZip() {
    return kvx::test::exists("/usr/bin/7z") && kvx::test::exists("/usr/lib/p7zip/7z.so");
}

// A reply blocking Visa card numbers, and card.txt holding one, in `dir`.
std::string writeCardReply(const kvx::test::TempDir& dir) {
    const std::string replyPath = dir.file("reply.XML");
    std::ofstream(replyPath) << reply::document(reply::contentReply(
        map({{"Block cards", reply::policy({{"policy-action", text("1")},
                                            {"content", map({{"credit-card", map({{"visa", text("1")}})}})}})}})));
    std::ofstream(dir.file("card.txt")) << "card 4111 1111 1111 1111\n";
    return replyPath;
}

const char kCardBlocked[] =
    "threat: credit-card/visa 'XXXXXXXXXXXXXXX1111' policy: 'Block cards' blocked detail: VISA\nverdict: block\n";

kvx::test::ProbeResult scanWithCardReply(const kvx::test::TempDir& dir, const std::string& replyPath,
                                         const std::string& archive) {
    return kvx::test::capProbe({"scan", "--reply", replyPath, archive, "--magic", "/usr/lib/file/magic.mgc",
                                "--fingerprints", dir.file("none")});
}

// One solid folder (some 11 KB) of card.txt and 70 MiB of zeros: its decoder
// fills no more than the 70 MiB the folder unpacks, whatever the dictionary,
// which is well within the unpacking caps; the card is found with either.
TEST(CapProbeScanTest, SevenZipMembersWithinTheCapsAreScannedWhateverTheDictionary) {
    if (!havePlainSevenZip()) GTEST_SKIP() << "no p7zip";
    kvx::test::TempDir dir;
    const std::string replyPath = writeCardReply(dir);
    kvx::test::commandOutput("head -c 70M /dev/zero > " + dir.file("zeros.bin"));
    const struct {
        const char* dictionary;
        const char* method;  // as the module names it
    } cases[] = {{"16m", "LZMA2:24"}, {"96m", "LZMA2:96m"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary);
        const std::string archive = dir.file(std::string("solid-") + c.dictionary + ".7z");
        kvx::test::commandOutput("cd " + dir.path() + " && /usr/bin/7z a -bd -mmt=1 -m0=lzma2:d=" + c.dictionary +
                                 ":a=0:mf=hc4 " + archive + " zeros.bin card.txt >/dev/null");
        const std::string listing = kvx::test::toolOutput({"/usr/bin/7z", "l", "-slt", archive});
        ASSERT_NE(listing.find(std::string("Method = ") + c.method), std::string::npos) << listing;
        ASSERT_NE(listing.find("Blocks = 1\n"), std::string::npos) << listing;
        const kvx::test::ProbeResult r = scanWithCardReply(dir, replyPath, archive);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kCardBlocked);
        EXPECT_LT(r.peakKiB, 512 * 1024);
        RecordProperty(std::string("peakKiB-") + c.dictionary, std::to_string(r.peakKiB));
    }
}

// A card nested in 7-Zip archives: each level one solid folder of what it
// holds and then 110 MiB of zeros, packed with a 110 MiB dictionary, so that
// each level's decoder needs some 110 MiB; one scan holds them all at once
// while the innermost is read. Two and three levels fit the decoder memory
// budget (384 MiB) and block. Four do not: the innermost is refused at once,
// its own scan holding the room, and the scan is not decided.
TEST(CapProbeScanTest, SevenZipNestedPastTheDecoderBudgetIsNotDecided) {
    if (!havePlainSevenZip()) GTEST_SKIP() << "no p7zip";
    kvx::test::TempDir dir;
    const std::string replyPath = writeCardReply(dir);
    ASSERT_TRUE(kvx::test::nestInSevenZip(dir.path(), "card.txt", 4));
    // A scan not decided is no success: its own exit status.
    const struct {
        int levels;
        int status;
        std::string out;
    } cases[] = {
        {2, 0, kCardBlocked},
        {3, 0, kCardBlocked},
        {4, 3, "verdict: not decided\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        const kvx::test::ProbeResult r =
            scanWithCardReply(dir, replyPath, dir.file("level" + std::to_string(c.levels) + ".7z"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

// 7-Zip archives of zeros, made at test time through a pipe (no file of that
// size; the fast match finder only shortens the making). 4 GiB with a 256 MiB
// LZMA2 dictionary (0.6 MB; made on one thread, which keeps 7z under 2 GB):
// its decoder would take more than one decoder may, so it is left out, and
// the card number in a folder of its own is found. 1 GiB with 64 MiB, made
// on two threads so that its stream comes in blocks: unpacked (up to the
// unpacking limit) by one decoder thread, where the module's own threads
// would take some 1.1 GB. Both within 512 MiB.
TEST(CapProbeScanTest, SevenZipBombsAreUnpackedInBoundedMemory) {
    if (!havePlainSevenZip()) GTEST_SKIP() << "no p7zip";
    kvx::test::TempDir dir;
    const std::string replyPath = writeCardReply(dir);
    struct Case {
        const char* size;
        const char* dictionary;
        const char* threads;  // of 7z: more than one cuts the stream into blocks
        const char* method;   // as the module names it
        bool withCard;
        std::string out;
    };
    const Case cases[] = {
        {"4G", "256m", "1", "LZMA2:28", true, kCardBlocked},
        {"1G", "64m", "2", "LZMA2:26", false, "verdict: allow\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dictionary);
        const std::string archive = dir.file(std::string("bomb-") + c.dictionary + ".7z");
        kvx::test::commandOutput("head -c " + std::string(c.size) +
                                 " /dev/zero | /usr/bin/7z a -bd -sizeros.bin -mmt=" + c.threads +
                                 " -m0=lzma2:d=" + c.dictionary + ":a=0:mf=hc4 " + archive + " >/dev/null");
        if (c.withCard)
            kvx::test::commandOutput("cd " + dir.path() + " && /usr/bin/7z a -bd -m0=lzma2:d=1m " + archive +
                                     " card.txt >/dev/null");
        ASSERT_NE(
            kvx::test::toolOutput({"/usr/bin/7z", "l", "-slt", archive}).find(std::string("Method = ") + c.method),
            std::string::npos);
        const kvx::test::ProbeResult r = scanWithCardReply(dir, replyPath, archive);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_GT(r.peakKiB, 0);
        EXPECT_LT(r.peakKiB, 512 * 1024);
        RecordProperty(std::string("peakKiB-") + c.dictionary, std::to_string(r.peakKiB));
    }
}

}  // namespace
