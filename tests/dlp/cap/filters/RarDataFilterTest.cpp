#include "dlp/cap/filters/RarDataFilter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "FilterScratchTestSupport.h"
#include "RarTestArchive.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/RarHeaderScan.h"

using cf::RarDataFilter;
using kvx::test::DriveResult;
using kvx::test::RarMember;

namespace {

const std::string kDataDir = std::string(KVX_TEST_DATA_DIR) + "/filters/";

using Builder = std::function<std::string(const std::vector<RarMember>&, bool)>;
struct Format {
    const char* name;
    Builder build;
    int version;
};
const Format kFormats[] = {{"RAR 4", kvx::test::rar4Archive, 4}, {"RAR 5", kvx::test::rar5Archive, 5}};

DriveResult drive(const std::string& archive, uint32_t options = 3, bool* encryptedSeen = nullptr) {
    RarDataFilter filter(&options);
    DriveResult r = kvx::test::driveFilter(filter, archive);
    if (encryptedSeen) *encryptedSeen = filter.encryptedMemberSeen();
    return r;
}

std::vector<std::string> names(const DriveResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.items) out.push_back(m.name);
    return out;
}

std::string scanHeaders(const std::string& archive, cf::RarHeaderScan& scan) {
    kvx::test::TempDir dir;
    std::string path = dir.file("a.rar");
    kvx::test::writeFile(path, archive);
    FILE* f = std::fopen(path.c_str(), "rb");
    scan = cf::scanRarHeaders(f);
    if (f) std::fclose(f);
    return path;
}

TEST(RarDataFilter, MembersArriveInArchiveOrderNamedAfterThem) {
    const std::vector<RarMember> members = {{"first.txt", "alpha text\n"},
                                            {"docs/", "", false, true},
                                            {"docs/second.txt", "beta text\n"},
                                            {"empty.txt", ""},
                                            {"third.csv", "gamma,1\n"}};
    for (const auto& format : kFormats) {
        DriveResult r = drive(format.build(members, false));
        ASSERT_EQ(r.failures, 0) << format.name;
        EXPECT_EQ(names(r), (std::vector<std::string>{"first.txt", "docs/second.txt", "third.csv"})) << format.name;
        ASSERT_EQ(r.items.size(), 3u) << format.name;
        EXPECT_EQ(r.items[0].data, "alpha text\n");
        EXPECT_EQ(r.items[1].data, "beta text\n");
        EXPECT_EQ(r.items[2].data, "gamma,1\n");
        EXPECT_EQ(r.loose, "");
        EXPECT_TRUE(kvx::test::scratchEntries().empty()) << format.name;
    }
}

TEST(RarDataFilter, EncryptedMemberIsSkippedAndTheMembersAfterItAreRead) {
    const std::vector<RarMember> members = {
        {"a.txt", "plain before\n"}, {"b.txt", "SECRET-CIPHERTEXT", true}, {"c.txt", "plain after\n"}};
    for (const auto& format : kFormats) {
        kvx::test::ScratchLogCapture log;
        bool encrypted = false;
        DriveResult r = drive(format.build(members, false), 3, &encrypted);
        EXPECT_EQ(names(r), (std::vector<std::string>{"a.txt", "c.txt"})) << format.name;
        ASSERT_EQ(r.items.size(), 2u) << format.name;
        EXPECT_EQ(r.items[1].data, "plain after\n");
        EXPECT_TRUE(encrypted) << format.name;
        EXPECT_EQ(log.count("RAR archive member is encrypted, not scanned: b.txt"), 1u) << format.name;
    }
}

TEST(RarDataFilter, EncryptedHeadersYieldNothingAndSayWhy) {
    for (const auto& format : kFormats) {
        kvx::test::ScratchLogCapture log;
        bool encrypted = false;
        DriveResult r = drive(format.build({{"a.txt", "hidden"}}, true), 3, &encrypted);
        EXPECT_EQ(r.failures, 0);
        EXPECT_TRUE(r.items.empty()) << format.name;
        EXPECT_TRUE(encrypted) << format.name;
        EXPECT_EQ(log.count("RAR: Password for encrypted file or header is not specified"), 1u) << format.name;
        EXPECT_TRUE(kvx::test::scratchEntries().empty());
    }
}

TEST(RarDataFilter, ArchivesOfRealTools) {
    struct Case {
        const char* file;
        std::vector<std::string> members;
        std::string textOfLast;  // text found in the last member
    } cases[] = {
        // RAR 4: a symbolic link and two directories, which yield nothing.
        {"libarchive-test_read_format_rar.rar", {"test.txt", "testdir/test.txt"}, "test text document"},
        // RAR 4 with Unicode names; the first file is empty, one entry is a link.
        {"libarchive-test_read_format_rar_unicode.rar",
         {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", "abcdefghijklmnopqrsテスト.txt"},
         ""},
        // RAR 4, compressed.
        {"libarchive-test_read_format_rar_compress_normal.rar",
         {"LibarchiveAddingTest.html", "testdir/test.txt", "testdir/LibarchiveAddingTest.html"},
         "<HTML>"},
        // RAR 5, compressed, BLAKE2 checksums.
        {"libarchive-test_read_format_rar5_blake2.rar", {"cebula.txt"}, "Cebula"},
    };
    for (const auto& c : cases) {
        std::string archive = kvx::test::readFile(kDataDir + c.file);
        ASSERT_FALSE(archive.empty()) << c.file;
        DriveResult r = drive(archive);
        EXPECT_EQ(r.failures, 0) << c.file;
        EXPECT_EQ(names(r), c.members) << c.file;
        if (!r.items.empty()) {
            EXPECT_NE(r.items.back().data.find(c.textOfLast), std::string::npos) << c.file;
        }
    }
    DriveResult html = drive(kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar_compress_normal.rar"));
    ASSERT_EQ(html.items.size(), 3u);
    EXPECT_EQ(html.items[0].data.size(), 20111u);
    EXPECT_EQ(html.items[2].data, html.items[0].data);
}

TEST(RarDataFilter, DamagedArchiveKeepsTheMembersBeforeTheDamage) {
    const std::vector<RarMember> members = {{"one.txt", std::string(1000, '1')},
                                            {"two.txt", std::string(1000, '2')},
                                            {"three.txt", std::string(1000, '3')}};
    for (const auto& format : kFormats) {
        std::string archive = format.build(members, false);
        // Cut inside the third member's data.
        archive.resize(archive.find(std::string(1000, '3')) + 500);
        kvx::test::ScratchLogCapture log;
        DriveResult r = drive(archive);
        ASSERT_GE(r.items.size(), 2u) << format.name;
        EXPECT_EQ(r.items[0].data, members[0].data);
        EXPECT_EQ(r.items[1].data, members[1].data);
        EXPECT_EQ(log.count("archive header or data are damaged"), 1u) << format.name << "\n" << log.text();
        EXPECT_TRUE(kvx::test::scratchEntries().empty());
    }
}

// The compressed RAR 4 sample with a wrong CRC in its first member's
// header (the header's own CRC made to match): libarchive finds the fault at
// the member's end, after all its data was decompressed. The member is given
// whole; the archive ends there.
TEST(RarDataFilter, MemberWithAWrongChecksumIsGivenWhole) {
    const std::string sample = kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar_compress_normal.rar");
    ASSERT_GT(sample.size(), 64u);
    std::string archive = sample;
    // Marker block (7 bytes), archive header (13), then the first file
    // header: CRC16, type 0x74, flags, size, packed and unpacked sizes, host,
    // file CRC at 16.
    const size_t header = 20;
    ASSERT_EQ(static_cast<uint8_t>(archive[header + 2]), 0x74);
    const size_t size = static_cast<uint8_t>(archive[header + 5]) | static_cast<uint8_t>(archive[header + 6]) << 8;
    archive[header + 16] = static_cast<char>(archive[header + 16] ^ 0x01);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(archive.data() + header + 2), static_cast<uInt>(size - 2)));
    archive[header] = static_cast<char>(crc & 0xff);
    archive[header + 1] = static_cast<char>((crc >> 8) & 0xff);

    const DriveResult whole = drive(sample);
    ASSERT_EQ(whole.items.size(), 3u);
    kvx::test::ScratchLogCapture log;
    const DriveResult r = drive(archive);
    ASSERT_EQ(r.items.size(), 1u) << log.text();
    EXPECT_EQ(r.items[0].name, "LibarchiveAddingTest.html");
    EXPECT_TRUE(r.items[0].data == whole.items[0].data) << r.items[0].data.size() << " bytes";
    EXPECT_EQ(log.count("archive header or data are damaged"), 1u) << log.text();
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST(RarDataFilter, InputThatIsNoRarArchive) {
    kvx::test::ScratchLogCapture log;
    DriveResult r = drive("Rar!\x1a\x07 is how it starts, but this is plain text");
    EXPECT_EQ(r.failures, 0);
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(log.count("is not RAR archive"), 1u) << log.text();
    // No input at all: nothing to open, nothing to say.
    EXPECT_TRUE(drive("").items.empty());
}

TEST(RarDataFilter, ErrorMessagesByResultCode) {
    const struct {
        unsigned code;
        int mode;
        const char* message;
    } cases[] = {
        {11, 0, "RAR: Not enough memory"},
        {12, 0, "RAR: /t/a: archive header or data are damaged"},
        {13, 0, "RAR: /t/a is not RAR archive"},
        {14, 0, "RAR: Unknown archive format"},
        {15, 2, "RAR: Volume open error"},
        {15, 0, "RAR: Cannot open /t/a"},
        {16, 0, "RAR: File create error"},
        {17, 0, "RAR: File close error"},
        {18, 0, "RAR: Read error"},
        {19, 0, "RAR: Write error"},
        {20, 0, "RAR: Buffer for archive comment is too small, comment truncated"},
        {21, 0, "RAR: Unknown error"},
        {22, 0, "RAR: Password for encrypted file or header is not specified"},
        {99, 0, "Unexpected RAR error: 99"},
    };
    for (const auto& c : cases) EXPECT_EQ(RarDataFilter::rarErrorMessage(c.code, "/t/a", c.mode), c.message) << c.code;
}

TEST(RarHeaderScan, WalksBlocksOfBothFormats) {
    const std::vector<RarMember> members = {{"a.txt", "aaa"}, {"dir", "", false, true}, {"b.txt", "bbbb", true}};
    for (const auto& format : kFormats) {
        cf::RarHeaderScan scan;
        scanHeaders(format.build(members, false), scan);
        EXPECT_EQ(scan.format, format.version);
        EXPECT_TRUE(scan.complete) << format.name;
        EXPECT_FALSE(scan.damaged) << format.name;
        ASSERT_EQ(scan.members.size(), 3u) << format.name;
        EXPECT_EQ(scan.members[0].unpackedSize, 3u);
        EXPECT_EQ(scan.members[0].method, 0x30);
        EXPECT_FALSE(scan.members[0].encrypted);
        EXPECT_TRUE(scan.members[1].directory);
        EXPECT_TRUE(scan.members[2].encrypted);

        std::string cut = format.build(members, false);
        cut.resize(cut.size() - 12);
        scanHeaders(cut, scan);
        EXPECT_TRUE(scan.damaged || !scan.complete) << format.name;

        scanHeaders(format.build(members, true), scan);
        EXPECT_TRUE(scan.headersEncrypted) << format.name;
        EXPECT_TRUE(scan.members.empty());
    }
    cf::RarHeaderScan none;
    scanHeaders("PK\x03\x04 not a rar", none);
    EXPECT_EQ(none.format, 0);
}

TEST(RarHeaderScan, RealArchivesWalkToTheirEnd) {
    const struct {
        const char* file;
        int format;
        size_t members;
    } cases[] = {
        {"libarchive-test_read_format_rar.rar", 4, 5},
        {"libarchive-test_read_format_rar_unicode.rar", 4, 6},
        {"libarchive-test_read_format_rar_compress_normal.rar", 4, 6},
        {"libarchive-test_read_format_rar5_blake2.rar", 5, 1},
        {"libarchive-test_read_format_rar5_zip_in_rar.rar", 5, 3},
    };
    for (const auto& c : cases) {
        cf::RarHeaderScan scan;
        scanHeaders(kvx::test::readFile(kDataDir + c.file), scan);
        EXPECT_EQ(scan.format, c.format) << c.file;
        EXPECT_FALSE(scan.damaged) << c.file;
        EXPECT_EQ(scan.members.size(), c.members) << c.file;
        EXPECT_FALSE(scan.anyEncrypted()) << c.file;
    }
}

TEST(RarDataFilter, LargeMemberArrivesInSeveralBlocksOfOneItem) {
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "line " + std::to_string(i) + " of a large member\n";
    for (const auto& format : kFormats) {
        kvx::test::ItemCollector p;
        std::string archive = format.build({{"big.txt", big}, {"small.txt", "tail"}}, false);
        EXPECT_EQ(kvx::test::scanThroughChain([](const uint32_t* o) { return new RarDataFilter(o); }, archive, p), 0);
        ASSERT_EQ(p.paths(), (std::vector<std::string>{"big.txt", "small.txt"})) << format.name;
        EXPECT_EQ(p.items[0].text, big);
        EXPECT_GE(p.textCalls, 4u);
        EXPECT_LE(p.maxBlock, FilterChain::kOutputSize);
    }
}

TEST(RarDataFilter, StoppedScanLeavesNoTemporaryFile) {
    std::string archive =
        kvx::test::rar5Archive({{"a.txt", "nothing here"}, {"b.txt", "THREAT here"}, {"c.txt", "never read"}}, false);
    kvx::test::ItemCollector p;
    p.stopOn = "THREAT";
    EXPECT_EQ(kvx::test::scanThroughChain([](const uint32_t* o) { return new RarDataFilter(o); }, archive, p), 1);
    EXPECT_EQ(p.paths(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST(RarDataFilter, ChosenByTheFactoryAndNestedArchivesOpened) {
    std::string archive = kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar5_zip_in_rar.rar");
    uint32_t options = 3;
    std::unique_ptr<cf::DataFilter> root(createItemFilter(reinterpret_cast<const uint8_t*>(archive.data()),
                                                          archive.size(), "application/x-rar", "", nullptr, &options,
                                                          nullptr));
    EXPECT_NE(dynamic_cast<RarDataFilter*>(root.get()), nullptr);

    kvx::test::ItemCollector p;
    FilterChain chain;
    ASSERT_EQ(chain.scanBlock(reinterpret_cast<const uint8_t*>(archive.data()), archive.size(), "application/x-rar", 0,
                              p, true),
              0);
    const kvx::test::CollectedItem* after = p.find("payload/real_after.txt");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->text, "i am a real rar entry");
    bool nested = false;
    for (const auto& item : p.items) nested = nested || item.path.rfind("payload/inner.zip//", 0) == 0;
    EXPECT_TRUE(nested) << ::testing::PrintToString(p.paths());
}

// Archive bombs: whatever a member unpacks to, the chain's extraction cap
// ends the scan; the copy of the input is capped on disk.
TEST(RarDataFilter, CapsEndTheExtraction) {
    std::string archive = kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar_compress_normal.rar");
    {
        kvx::test::ItemCollector p;
        FilterChain chain([](const uint8_t*, size_t, const std::string&, const std::string&, cf::DataFilter* parent,
                             const uint32_t* o,
                             ItemInfo*) -> cf::DataFilter* { return parent ? nullptr : new RarDataFilter(o); });
        // Room for the first two members (20111 and 20 bytes), not the third.
        chain.setExtractionLimits(30000, 0);
        EXPECT_EQ(kvx::test::scanThroughChain(nullptr, archive, p, 256u << 10, &chain), 0);
        EXPECT_TRUE(chain.capReached());
        EXPECT_EQ(p.paths(), (std::vector<std::string>{"LibarchiveAddingTest.html", "testdir/test.txt"}));
    }
    EXPECT_TRUE(kvx::test::scratchEntries().empty());

    // Copy capped inside the third member: the first two are still scanned.
    std::string members = kvx::test::rar4Archive({{"one.txt", std::string(3000, '1')},
                                                  {"two.txt", std::string(3000, '2')},
                                                  {"three.txt", std::string(3000, '3')}},
                                                 false);
    cf::ScratchFolder::instance().setMaxCopyBytes(members.find(std::string(3000, '3')) + 100);
    kvx::test::ScratchLogCapture log;
    DriveResult r = drive(members);
    cf::ScratchFolder::instance().setMaxCopyBytes(cf::ScratchFolder::kDefaultMaxCopyBytes);
    ASSERT_GE(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].data, std::string(3000, '1'));
    EXPECT_EQ(r.items[1].data, std::string(3000, '2'));
    if (r.items.size() > 2) {
        EXPECT_LT(r.items[2].data.size(), 3000u);
    }
    EXPECT_EQ(log.count("Temporary copy limit"), 1u);
}

// Truncated and bit-flipped copies of real and built archives: no crash, no
// hang, no temporary file left, and never more output than a member could hold.
TEST(RarDataFilter, DamagedCopiesAreReadSafely) {
    std::vector<std::string> samples = {
        kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar_compress_normal.rar"),
        kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar5_blake2.rar"),
        kvx::test::readFile(kDataDir + "libarchive-test_read_format_rar.rar"),
        kvx::test::rar5Archive({{"a", "x"}, {"b", "yy", true}, {"c", std::string(5000, 'z')}}, false),
    };
    uint32_t seed = 1;
    for (const auto& sample : samples) {
        for (const auto& copy : kvx::test::damagedCopies(sample, 120, seed++)) {
            DriveResult r = drive(copy);
            EXPECT_EQ(r.failures, 0);
            size_t total = r.loose.size();
            for (const auto& m : r.items) total += m.data.size();
            EXPECT_LE(total, 64u << 20);
        }
    }
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

}  // namespace
