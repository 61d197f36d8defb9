#include "dlp/cap/filters/TarFilter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ContainerFilterDriver.h"
#include "TestUtil.h"

namespace {

using kvx::test::driveFilter;
namespace fs = std::filesystem;

constexpr uint32_t kOptions = cf::DataFilter::fileScanBit;

// A 120-character relative path of three folders and a file.
const std::string kLongPath =
    std::string(40, 'a') + "/" + std::string(40, 'b') + "/" + std::string(30, 'c') + "/long-name.txt";

class TarFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.file("tree");
        put("short.txt", "short member\n");
        put(kLongPath, std::string(1000, 'L') + "\n");  // spans two blocks
        put("empty.txt", "");
        fs::create_directories(root + "/folder");
        put("folder/inner.txt", "inner member\n");
    }

    void put(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        ASSERT_TRUE(kvx::test::writeFile(root + "/" + rel, content));
    }

    // Archive of the given members (in this order) made by GNU tar.
    std::string tarOf(const std::string& format, const std::vector<std::string>& members) {
        const std::string out = dir.file("out-" + format + ".tar");
        std::vector<std::string> argv = {"/usr/bin/tar",  "--format=" + format, "-C", root, "-cf", out,
                                         "--no-recursion"};
        argv.insert(argv.end(), members.begin(), members.end());
        EXPECT_TRUE(kvx::test::runTool(argv, dir.file("tar.log")));
        return kvx::test::readFile(out);
    }

    kvx::test::TempDir dir;
    std::string root;
};

std::vector<std::pair<std::string, std::string>> namedItems(const kvx::test::DriveResult& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : r.items) {
        EXPECT_EQ(item.flags, ItemInfo::newItem) << item.name;
        out.emplace_back(item.name, item.data);
    }
    return out;
}

TEST_F(TarFilterTest, AnnouncesMembersUnderTheirPathsInEveryFormat) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"short.txt", "short member\n"},
        {kLongPath, std::string(1000, 'L') + "\n"},
        {"folder/inner.txt", "inner member\n"},
    };
    const std::vector<std::string> members = {"short.txt", "empty.txt", "folder", kLongPath, "folder/inner.txt"};
    // gnu: 'L' long-name records; posix: pax "path=" records; ustar: the prefix field.
    for (const char* format : {"gnu", "posix", "ustar"}) {
        const std::string tar = tarOf(format, members);
        ASSERT_FALSE(tar.empty()) << format;
        for (size_t block : {size_t{1} << 30, size_t{1}, size_t{511}, size_t{513}}) {
            cf::TarFilter filter(&kOptions);
            const auto r = driveFilter(filter, tar, block);
            EXPECT_EQ(namedItems(r), expected) << format << " in blocks of " << block;
            EXPECT_EQ(r.loose, "");
            EXPECT_EQ(r.failures, 0);
        }
    }
}

TEST_F(TarFilterTest, LongLinkTargetDoesNotRenameTheNextMember) {
    // Regression: the 'K' record of a symlink with a long target stayed
    // pending and became the name of the next member with data.
    const std::string target = std::string(150, 't') + ".txt";
    ASSERT_EQ(symlink(target.c_str(), (root + "/link").c_str()), 0);
    const std::string tar = tarOf("gnu", {"link", "short.txt"});
    cf::TarFilter filter(&kOptions);
    const auto r = driveFilter(filter, tar);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, "short.txt");
    EXPECT_EQ(r.items[0].data, "short member\n");
}

TEST(TarFilterNumbers, ParsesOctalAndBase256Fields) {
    struct Case {
        std::string field;
        uint64_t value;
    };
    const Case cases[] = {
        {std::string("00000001750\0", 12), 1000},
        {std::string("     1750 \0\0", 12), 1000},
        {std::string("1750", 4), 1000},
        {std::string("\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0},
        {std::string("12x4\0\0\0\0\0\0\0\0", 12), 0},                              // unreadable counts as 0
        {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), 0x200000000ull},         // GNU base-256
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), 0},  // negative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cf::TarFilter::parseNumber(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size()),
                  c.value);
    }
}

// One header block: name, octal size, type flag; checksum left blank.
std::string header(const std::string& name, uint64_t size, char type) {
    std::string h(512, '\0');
    memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
    char sizeField[13];
    snprintf(sizeField, sizeof(sizeField), "%011llo", static_cast<unsigned long long>(size));
    memcpy(&h[124], sizeField, 12);
    h[156] = type;
    memcpy(&h[257], "ustar  ", 8);
    return h;
}

std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

TEST(TarFilterRecords, OversizedLongNameIsCappedAndDataKept) {
    const std::string longName(200 * 1024, 'n');
    const std::string tar = header("././@LongLink", longName.size() + 1, 'L') + padded(longName + '\0') +
                            header("short", 5, '0') + padded("hello") + std::string(1024, '\0');
    cf::TarFilter filter(&kOptions);
    const auto r = driveFilter(filter, tar);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, std::string(cf::TarFilter::kMaxPendingName, 'n'));
    EXPECT_EQ(r.items[0].data, "hello");
}

TEST(TarFilterRecords, PaxRecordsWithoutPathFallBackToTheHeaderName) {
    const std::string pax = "20 mtime=1700000000\n";
    const std::string tar = header("PaxHeaders/x", pax.size(), 'x') + padded(pax) + header("plain.txt", 3, '0') +
                            padded("abc") + std::string(1024, '\0');
    cf::TarFilter filter(&kOptions);
    const auto r = driveFilter(filter, tar);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, "plain.txt");
    EXPECT_EQ(r.items[0].data, "abc");
}

TEST(TarFilterRecords, TruncatedArchiveKeepsWhatWasRead) {
    const std::string tar = header("cut.txt", 4000, '0') + "only part of the data";
    cf::TarFilter filter(&kOptions);
    const auto r = driveFilter(filter, tar);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].data, "only part of the data");
    EXPECT_EQ(r.failures, 0);
}

TEST(TarFilterCorpus, ReadsArchivesOfOtherTools) {
    struct Case {
        const char* file;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"tar/libarchive-test_compat_gtar_2.tar", {"file_with_big_uid_gid"}},
        {"tar/libarchive-test_compat_perl_archive_tar.tar", {"file1"}},
        {"tar/libarchive-test_compat_plexus_archiver_tar.tar", {"commons-logging-1.2/NOTICE.txt"}},
        // pax path records with non-UTF-8 bytes are taken as they are
        {"tar/libarchive-test_pax_filename_encoding.tar",
         {"abc\xCC\x8C"
          "mno\xFC"
          "xyz",
          "abc\xCC\x8C"
          "mno\xFC"
          "xyz"}},
        {"tar/tika-test-documents.tar",
         {"test-documents/testEXCEL.xls", "test-documents/testHTML.html", "test-documents/testOpenOffice2.odt",
          "test-documents/testPDF.pdf", "test-documents/testPPT.ppt", "test-documents/testRTF.rtf",
          "test-documents/testTXT.txt", "test-documents/testWORD.doc", "test-documents/testXML.xml"}},
        {"tar/tika-test-nested-tarball.tar", {"folderContainingTgz/inner/nested.tgz"}},
    };
    for (const Case& c : cases) {
        const std::string tar = kvx::test::readFile(std::string(KVX_SHARED_DATA_DIR) + "/corpus/" + c.file);
        ASSERT_FALSE(tar.empty()) << c.file;
        cf::TarFilter whole(&kOptions);
        cf::TarFilter bytewise(&kOptions);
        const auto a = driveFilter(whole, tar);
        const auto b = driveFilter(bytewise, tar, 1);
        EXPECT_EQ(a.failures, 0);
        EXPECT_EQ(namedItems(a), namedItems(b)) << c.file;
        std::vector<std::string> names;
        for (const auto& item : a.items) names.push_back(item.name);
        EXPECT_EQ(names, c.names) << c.file;
    }
}

}  // namespace
