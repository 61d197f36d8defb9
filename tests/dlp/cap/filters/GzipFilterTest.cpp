#include "dlp/cap/filters/GzipFilter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "ContainerFilterDriver.h"
#include "TestUtil.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/FilterHooks.h"

namespace {

using kvx::test::driveFilter;

constexpr uint32_t kWithMetadata = cf::DataFilter::scanMetadata | cf::DataFilter::fileScanBit;
constexpr uint32_t kWithoutMetadata = cf::DataFilter::fileScanBit;

class GzipFilterTest : public ::testing::Test {
protected:
    // `content` stored as `name` and compressed by gzip(1), which keeps the name.
    std::string gzipped(const std::string& content, const std::string& name = "report.txt") {
        const std::string path = dir.file(name);
        EXPECT_TRUE(kvx::test::writeFile(path, content));
        const std::string out = dir.file(name + ".gz");
        EXPECT_TRUE(kvx::test::runTool({"/usr/bin/gzip", "-c", path}, out));
        return kvx::test::readFile(out);
    }

    // `content` as a gzip member of Python's gzip module with one field
    // made wrong (tests/tools/gzip_member.py: "header-crc", "length", "crc").
    std::string patchedMember(const std::string& content, const std::string& kind) {
        const std::string path = dir.file("content");
        EXPECT_TRUE(kvx::test::writeFile(path, content));
        const std::string out = dir.file(kind + ".gz");
        EXPECT_TRUE(kvx::test::runTool(
            {"/usr/bin/python3", KVX_SOURCE_DIR "/tests/tools/gzip_member.py", kind, path, out}, "/dev/null"));
        return kvx::test::readFile(out);
    }

    kvx::test::TempDir dir;
};

// What zlib inflates of `gz` (one gzip member) before it stops, given all
// of it at once.
std::string inflatedBeforeTheError(const std::string& gz) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
    std::string out(64u << 20, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    s.avail_in = static_cast<uInt>(gz.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_NO_FLUSH), Z_DATA_ERROR);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

// A gzip member written by zlib with a name and a comment in its header.
std::string zlibMember(const std::string& content, const char* name, const char* comment) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
    header.comment = reinterpret_cast<Bytef*>(const_cast<char*>(comment));
    EXPECT_EQ(deflateSetHeader(&s, &header), Z_OK);
    std::string out(deflateBound(&s, content.size()) + 1024, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string sampleText(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
    text.resize(size);
    return text;
}

TEST_F(GzipFilterTest, DecompressesOneItemWithTheNameAsMetadata) {
    const std::string text = sampleText(300000);  // several output blocks
    const std::string gz = gzipped(text);
    for (size_t block : {size_t{1} << 30, size_t{4096}, size_t{7}}) {
        cf::GzipFilter filter(&kWithMetadata);
        const auto r = driveFilter(filter, gz, block);
        ASSERT_EQ(r.items.size(), 1u) << block;
        EXPECT_EQ(r.items[0].name, "");
        EXPECT_EQ(r.items[0].flags, ItemInfo::newItem);
        EXPECT_GT(r.items[0].firstBytes, 0u);  // typed from its first bytes, even when blocks are tiny
        EXPECT_EQ(r.items[0].data, text);
        EXPECT_EQ(r.metadata, "name = report.txt\n");
        EXPECT_EQ(r.failures, 0);
    }
    cf::GzipFilter quiet(&kWithoutMetadata);
    const auto r = driveFilter(quiet, gz);
    EXPECT_EQ(r.metadata, "");
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].data, text);
}

TEST_F(GzipFilterTest, ConcatenatedMembersContinueTheSameItem) {
    const std::string gz = gzipped("first part\n", "a.txt") + gzipped("second part\n", "b.txt");
    for (size_t block : {size_t{1} << 30, size_t{1}}) {
        cf::GzipFilter filter(&kWithMetadata);
        const auto r = driveFilter(filter, gz, block);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].data, "first part\nsecond part\n");
        EXPECT_EQ(r.metadata, "name = b.txt\n");  // the header record holds the last member's name
        EXPECT_EQ(r.failures, 0);
    }
}

TEST_F(GzipFilterTest, ReportsNameAndComment) {
    cf::GzipFilter filter(&kWithMetadata);
    const auto r = driveFilter(filter, zlibMember("payload", "n.txt", "made by the test"));
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].data, "payload");
    EXPECT_EQ(r.metadata, "name = n.txt\ncomment = made by the test\n");
}

TEST_F(GzipFilterTest, OverlongHeaderNameIsCutAt511Bytes) {
    const std::string longName(2000, 'n');
    cf::GzipFilter filter(&kWithMetadata);
    const auto r = driveFilter(filter, zlibMember("x", longName.c_str(), ""));
    EXPECT_EQ(r.metadata, "name = " + std::string(511, 'n') + "\n");
}

// The fields libcups and zcat do not check: the header's CRC (libcups skips
// it), the trailer's length and CRC (zcat gives the content and then
// complains). The content is read whole, its last output block too, given
// whole or in blocks.
TEST_F(GzipFilterTest, FieldsThatPrintersAndZcatDoNotCheckAreNotChecked) {
    const std::string text = sampleText(246000) + "card 4111 1111 1111 1111\n";
    for (const char* kind : {"header-crc", "length", "crc"}) {
        const std::string gz = patchedMember(text, kind);
        for (size_t block : {size_t{1} << 30, size_t{4096}}) {
            SCOPED_TRACE(std::string(kind) + ", blocks of " + std::to_string(block));
            cf::GzipFilter filter(&kWithMetadata);
            const auto r = driveFilter(filter, gz, block);
            EXPECT_EQ(r.items.size(), 1u);
            const std::string data = r.items.empty() ? std::string() : r.items[0].data;
            EXPECT_TRUE(data == text) << data.size() << " bytes of " << text.size();
            EXPECT_EQ(r.failures, 0);
        }
    }
}

// A fault inside the deflate data: everything inflated before it is given,
// the call that met the fault too, and every call after fails.
TEST_F(GzipFilterTest, CorruptStreamFailsForTheRestOfTheInput) {
    const std::string text = sampleText(2u << 20);
    std::string gz = gzipped(text);
    ASSERT_GT(gz.size(), 3 * 4096u);
    for (size_t i = gz.size() / 3; i < gz.size() / 3 + 64; ++i) gz[i] = static_cast<char>(~gz[i]);
    const std::string before = inflatedBeforeTheError(gz);
    ASSERT_GT(before.size(), 300000u);
    for (size_t block : {size_t{1} << 30, size_t{4096}}) {
        SCOPED_TRACE(block);
        cf::GzipFilter filter(&kWithMetadata);
        const auto r = driveFilter(filter, gz, block);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_TRUE(r.items[0].data == before) << r.items[0].data.size() << " bytes of " << before.size();
        EXPECT_EQ(r.metadata, "name = report.txt\n");  // the header fields, then the failure
        EXPECT_GE(r.failures, 1);
    }

    cf::GzipFilter notGzip(&kWithoutMetadata);
    EXPECT_GE(driveFilter(notGzip, "plain text, not gzip").failures, 1);
}

TEST_F(GzipFilterTest, PaddingAfterTheLastMemberIsIgnored) {
    const std::string gz = gzipped("padded content\n") + std::string(10240, '\0');
    cf::GzipFilter filter(&kWithMetadata);
    const auto r = driveFilter(filter, gz, 512);
    EXPECT_EQ(r.failures, 0);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].data, "padded content\n");
}

TEST_F(GzipFilterTest, ReadsCorpusSample) {
    cf::GzipFilter filter(&kWithMetadata);
    const auto r = driveFilter(filter, kvx::test::readFile(KVX_SHARED_DATA_DIR "/corpus/gz/tika-bob.gz"));
    EXPECT_EQ(r.failures, 0);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_FALSE(r.items[0].data.empty());
    EXPECT_EQ(r.metadata, "name = alice.txt\n");
}

TEST_F(GzipFilterTest, DecompressionBombStopsAtTheScanCap) {
    // 64 MiB of zeros compress to about 64 KiB; the chain's extraction cap
    // (here 1 MiB + 2 x input) stops the scan long before the end.
    std::string zeros(64u << 20, '\0');
    const std::string gz = gzipped(zeros, "zeros.bin");
    zeros.clear();
    zeros.shrink_to_fit();
    FilterHooks hooks;
    hooks.makeGzipFilter = cf::makeGzipFilter;
    FilterChain chain([&hooks](const uint8_t* d, size_t n, const std::string& mime, const std::string& path,
                               cf::DataFilter* parent, const uint32_t* options, ItemInfo* info) {
        return createItemFilterWith(hooks, d, n, mime, path, parent, options, info);
    });
    chain.setExtractionLimits(1u << 20, 2);
    kvx::test::RecordingProvider provider;
    const size_t kBlock = 256 * 1024;
    for (size_t off = 0; off < gz.size(); off += kBlock) {
        const size_t n = std::min(kBlock, gz.size() - off);
        ASSERT_EQ(chain.scanBlock(reinterpret_cast<const uint8_t*>(gz.data()) + off, n, "application/gzip", off,
                                  provider, off + n == gz.size()),
                  0);
    }
    EXPECT_TRUE(chain.capReached());
    EXPECT_LT(chain.extractedBytes(), 4u << 20);
}

}  // namespace
