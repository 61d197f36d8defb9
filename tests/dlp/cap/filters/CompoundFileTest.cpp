// Compound-file reader: layouts made by CfbTestBuilder, damaged headers and
// chains, and a real Word document.

#include "dlp/cap/filters/CompoundFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "CfbTestBuilder.h"
#include "FilterTestSupport.h"

namespace {

using catdoc::CompoundStream;
using catdoc::ReaderContext;
using kvx::test::buildCompoundFile;
using kvx::test::CfbEntry;
using kvx::test::CfbImage;

// The i / 251 term keeps blocks apart. Without it the bytes would repeat every 256, because 31 x
// 256 is a multiple of 256, and a reader that mixed up sectors would go unnoticed. With seed 1,
// byte 0 is 7 and byte 256 is 8.
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// What is kept of a directory entry after its stream has been closed. data stays empty when
// openResult is not 0.
struct StreamRead {
    std::string name;
    int type;
    int openResult;
    std::string data;
};

// Opens the image and reads every entry whole; `opened` is false when refused.
std::vector<StreamRead> readAll(const std::string& bytes, bool* opened = nullptr) {
    std::vector<StreamRead> out;
    FILE* f = kvx::test::fileWith(bytes);
    kvx::test::FileCloser closer(f);
    ReaderContext* ctx = catdoc::reader_context_create(nullptr, nullptr);
    const bool ok = catdoc::compound_file_open(f, ctx) != nullptr;
    if (opened) *opened = ok;
    if (ok) {
        while (CompoundStream* s = catdoc::compound_file_next_entry(f, ctx)) {
            StreamRead r{s->name, s->type, catdoc::compound_stream_open(s), ""};
            if (r.openResult == 0) {
                char buffer[700];  // not a divisor of any block size
                size_t n;
                while ((n = catdoc::compound_stream_read(buffer, 1, sizeof buffer, s)) > 0) r.data.append(buffer, n);
                // The loop above ends on a read of zero bytes, and the stream must by then report
                // its end, even if a broken chain cut it short.
                EXPECT_TRUE(catdoc::compound_stream_eof(s));
            }
            // The name and data were copied into r, so closing the stream next leaves the result
            // intact. Entries that could not be opened as streams are closed too.
            out.push_back(r);
            catdoc::compound_stream_close(s);
        }
        // Only a successful open is released; the context is freed in both cases, and after the
        // release.
        catdoc::compound_file_release(ctx);
    }
    catdoc::reader_context_free(ctx);
    return out;
}

// The result points into reads and is valid only as long as that vector lives unchanged. The first
// entry with the name wins; null means there is none.
const StreamRead* find(const std::vector<StreamRead>& reads, const std::string& name) {
    for (const auto& r : reads)
        if (r.name == name) return &r;
    return nullptr;
}

TEST(CompoundFile, ReadsMiniAndBigStreamsForBothSectorSizes) {
    for (uint16_t shift : {9, 12}) {
        SCOPED_TRACE(shift);
        // Streams below 4096 bytes live in the mini stream and larger ones in ordinary sectors, so
        // 4095 and 4096 test both sides of the limit. The shifts 9 and 12 give sectors of 512 and
        // 4096 bytes.
        const std::vector<CfbEntry> entries = {
            {"small", pattern(4095, 1)}, {"exact", pattern(4096, 2)}, {"large", pattern(70000, 3)}, {"tiny", "x"},
            {"Folder", "", 1},
        };
        const CfbImage img = buildCompoundFile(entries, shift);
        bool opened = false;
        const auto reads = readAll(img.bytes, &opened);
        ASSERT_TRUE(opened);
        // Five entries plus the root, which the walk returns first. Neither the root nor the
        // folder can be opened as a stream, hence -2 for both.
        ASSERT_EQ(reads.size(), 6u);
        EXPECT_EQ(reads[0].name, "Root Entry");
        EXPECT_EQ(reads[0].openResult, -2);
        for (const auto& e : entries) {
            const StreamRead* r = find(reads, e.name);
            ASSERT_NE(r, nullptr) << e.name;
            if (e.type == 1) {
                EXPECT_EQ(r->openResult, -2);
            } else {
                EXPECT_EQ(r->openResult, 0);
                EXPECT_TRUE(r->data == e.data) << e.name << " size " << r->data.size();
            }
        }
    }
}

TEST(CompoundFile, FourKibSectorsLieAfterTheHeaderSector) {
    // The raw image is checked before the reader runs, so the builder and the reader cannot pass
    // by agreeing on the same wrong offset.
    const CfbImage img = buildCompoundFile({{"big", pattern(8192, 5)}}, 12);
    const uint32_t first = img.startSector.at("big");
    // Sector n of a 4096-byte-sector file starts at (n + 1) x 4096.
    EXPECT_EQ(img.bytes.substr((first + 1) * 4096, 16), pattern(8192, 5).substr(0, 16));
    const auto reads = readAll(img.bytes);
    ASSERT_NE(find(reads, "big"), nullptr);
    EXPECT_EQ(find(reads, "big")->data, pattern(8192, 5));
}

// One way to spoil a valid image: damage changes the image in place, and what names the case in
// failure messages.
struct Refusal {
    const char* what;
    std::function<void(CfbImage&)> damage;
};

TEST(CompoundFile, RefusesDamagedHeaders) {
    // Counts and sector numbers have to be checked before they are used to size or locate
    // anything. The overflow case shows why 32-bit arithmetic will not do: 0x80000001 sectors of
    // 512 bytes are 0x10000000200 bytes, whose low 32 bits are just 0x200, the size of a single
    // sector.
    const std::vector<Refusal> cases = {
        {"zip signature", [](CfbImage& i) { i.bytes.replace(0, 4, std::string("PK\x03\x04", 4)); }},
        {"wrong signature", [](CfbImage& i) { i.bytes[7] = 0; }},
        {"shorter than a header", [](CfbImage& i) { i.bytes.resize(400); }},
        {"sector shift 10", [](CfbImage& i) { i.setU16(30, 10); }},
        {"sector shift 1", [](CfbImage& i) { i.setU16(30, 1); }},
        {"sector shift 40", [](CfbImage& i) { i.setU16(30, 40); }},
        {"mini sector shift 7", [](CfbImage& i) { i.setU16(32, 7); }},
        {"FAT count beyond the file", [](CfbImage& i) { i.setU32(44, 0x00FFFFFF); }},
        {"FAT count overflowing 32 bits", [](CfbImage& i) { i.setU32(44, 0x80000001); }},
        {"DIFAT count beyond the file", [](CfbImage& i) { i.setU32(72, 0x7FFFFFFF); }},
        {"FAT sector beyond the file", [](CfbImage& i) { i.setU32(76, 5000); }},
        {"negative directory start", [](CfbImage& i) { i.setU32(48, 0xFFFFFFFE); }},
        {"directory sector pointing to itself",
         [](CfbImage& i) { i.setU32(i.fatEntryOffset(i.firstDirectorySector), i.firstDirectorySector); }},
        {"directory chain loop",
         [](CfbImage& i) {
             // Two directory sectors pointing at each other.
             const uint32_t d = i.firstDirectorySector;
             // Comparing a sector with its own successor catches the self-reference in the case
             // above, but not this cycle of two.
             i.setU32(i.fatEntryOffset(d), d + 1);
             i.setU32(i.fatEntryOffset(d + 1), d);
         }},
        {"no root entry", [](CfbImage& i) { i.bytes[i.entryOffset(0) + 66] = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfbImage img = buildCompoundFile({{"a", "text"}, {"b", pattern(5000, 1)}});
        bool opened = true;
        // The image is opened undamaged first, so a refusal afterwards can only come from the
        // damage and not from a faulty build.
        readAll(img.bytes, &opened);
        ASSERT_TRUE(opened) << "undamaged image";
        c.damage(img);
        readAll(img.bytes, &opened);
        EXPECT_FALSE(opened);
    }
}

TEST(CompoundFile, UnusedAndDamagedEntriesAreSkippedNotTheEndOfTheWalk) {
    CfbImage img = buildCompoundFile({{"first", "1"}, {"", "", 0}, {"bad", "x"}, {"long", "y"}, {"last", "2"}});
    // The root is entry 0, so the entries listed above count from 1: "bad" is 3 and "long" is 4.
    img.bytes[img.entryOffset(3) + 66] = 9;    // unknown type
    img.setU16(img.entryOffset(4) + 64, 200);  // name longer than the entry
    const auto reads = readAll(img.bytes);
    std::vector<std::string> names;
    for (const auto& r : reads) names.push_back(r.name);
    // The unused entry between "first" and "bad" is passed over as well, and "last" shows that the
    // walk reaches the end of the directory.
    EXPECT_EQ(names, (std::vector<std::string>{"Root Entry", "first", "last"}));
    EXPECT_EQ(find(reads, "last")->data, "2");
}

TEST(CompoundFile, BrokenChainsCutTheStream) {
    struct Case {
        const char* what;
        std::function<void(CfbImage&)> damage;
        size_t expectedSize;
    };
    // At 4708 bytes the stream is over the 4096-byte mini stream limit, so its chain is in the
    // FAT. The last of the ten sectors holds only 100 bytes of data.
    const std::string data = pattern(9 * 512 + 100, 9);  // ten big sectors
    const std::vector<Case> cases = {
        {"chain ends early", [](CfbImage& i) { i.setU32(i.fatEntryOffset(i.startSector.at("s") + 1), 0xFFFFFFFE); },
         2 * 512},
        {"chain loops back",
         [](CfbImage& i) {
             // The second sector leads back to the first. A reader that missed the loop would
             // still deliver 4708 bytes, but with the first two sectors repeated, so size and
             // content are both checked below.
             const uint32_t s = i.startSector.at("s");
             i.setU32(i.fatEntryOffset(s + 1), s);
         },
         2 * 512},
        {"chain points outside the FAT",
         [](CfbImage& i) { i.setU32(i.fatEntryOffset(i.startSector.at("s")), 0x7FFFFFF0); }, 512},
        {"start sector beyond the file", [](CfbImage& i) { i.setU32(i.entryOffset(1) + 116, 0x00FFFFFF); }, 0},
        {"size larger than the chain", [](CfbImage& i) { i.setU32(i.entryOffset(1) + 120, 0x7FFFFFFF); }, 10 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfbImage img = buildCompoundFile({{"s", data}});
        c.damage(img);
        const auto reads = readAll(img.bytes);
        const StreamRead* r = find(reads, "s");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->data.size(), c.expectedSize);
        // When the declared size exceeds the chain, the read runs to the end of the last sector:
        // 5120 - 4708 = 412 zero bytes of padding follow the data. The condition keeps the
        // unsigned subtraction from wrapping in the other cases.
        EXPECT_EQ(r->data, data.substr(0, std::min(c.expectedSize, data.size())) +
                               std::string(c.expectedSize > data.size() ? c.expectedSize - data.size() : 0, '\0'));
    }
}

TEST(CompoundFile, MiniStreamBlockOutsideTheRootChainEndsTheRead) {
    // 200 bytes are below the limit and fill four mini blocks of 64 bytes, whereas block 100 would
    // start at offset 6400.
    CfbImage img = buildCompoundFile({{"a", pattern(200, 1)}});
    // Point the stream at a mini block far beyond the mini stream.
    img.setU32(img.entryOffset(1) + 116, 100);
    const auto reads = readAll(img.bytes);
    ASSERT_NE(find(reads, "a"), nullptr);
    EXPECT_TRUE(find(reads, "a")->data.empty());
}

TEST(CompoundFile, SeekClampsAndRejectsUnknownOrigins) {
    const std::string data = pattern(6000, 4);
    const CfbImage img = buildCompoundFile({{"s", data}});
    FILE* f = kvx::test::fileWith(img.bytes);
    kvx::test::FileCloser closer(f);
    ReaderContext* ctx = catdoc::reader_context_create(nullptr, nullptr);
    ASSERT_NE(catdoc::compound_file_open(f, ctx), nullptr);
    // The loop closes each stream it passes and stops with s at the wanted entry, or null at the
    // end of the directory.
    CompoundStream* s = nullptr;
    while ((s = catdoc::compound_file_next_entry(f, ctx)) && s->name != "s") catdoc::compound_stream_close(s);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(catdoc::compound_stream_open(s), 0);

    char buffer[8];
    EXPECT_EQ(catdoc::compound_stream_seek(s, 5000, SEEK_SET), 0);
    EXPECT_EQ(catdoc::compound_stream_read(buffer, 1, 8, s), 8u);
    EXPECT_EQ(std::string(buffer, 8), data.substr(5000, 8));
    EXPECT_EQ(catdoc::compound_stream_seek(s, -10, SEEK_END), 0);
    EXPECT_EQ(catdoc::compound_stream_tell(s), 5990);
    EXPECT_EQ(catdoc::compound_stream_read(buffer, 1, 8, s), 8u);
    // Eight bytes are asked for at 5998 and two remain. fread would return 0 here, as not even one
    // 4-byte item is complete.
    EXPECT_EQ(catdoc::compound_stream_read(buffer, 4, 2, s), 2u);  // bytes read, not items
    EXPECT_TRUE(catdoc::compound_stream_eof(s));
    // Seeking past either end succeeds and stops at the limit: 6000 here, 0 for the backward seek
    // below.
    EXPECT_EQ(catdoc::compound_stream_seek(s, 100000, SEEK_CUR), 0);
    EXPECT_EQ(catdoc::compound_stream_tell(s), 6000);
    EXPECT_EQ(catdoc::compound_stream_seek(s, -100000, SEEK_CUR), 0);
    EXPECT_EQ(catdoc::compound_stream_tell(s), 0);
    // errno is cleared first because successful calls need not reset it, and an old EINVAL would
    // satisfy the check.
    errno = 0;
    EXPECT_EQ(catdoc::compound_stream_seek(s, 0, 42), -1);
    EXPECT_EQ(errno, EINVAL);

    // Teardown goes from the inside out: stream, file state, context. The FILE itself is closed
    // last, when closer leaves the scope.
    catdoc::compound_stream_close(s);
    catdoc::compound_file_release(ctx);
    catdoc::reader_context_free(ctx);
}

TEST(CompoundFile, ReadsTheDirectoryOfARealWordDocument) {
    const std::string doc = kvx::test::readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/tika-testWORD_various.doc");
    ASSERT_FALSE(doc.empty());
    bool opened = false;
    const auto reads = readAll(doc, &opened);
    ASSERT_TRUE(opened);
    const StreamRead* word = find(reads, "WordDocument");
    ASSERT_NE(word, nullptr);
    ASSERT_GE(word->data.size(), 128u);
    // The stream starts with the bytes EC A5, read as a little-endian number. The casts matter
    // where char is signed: 0xEC would otherwise widen to a negative value and spoil the OR.
    EXPECT_EQ(static_cast<uint8_t>(word->data[0]) | (static_cast<uint8_t>(word->data[1]) << 8), 0xA5EC);
    EXPECT_NE(find(reads, "\x05SummaryInformation"), nullptr);
}

}  // namespace
