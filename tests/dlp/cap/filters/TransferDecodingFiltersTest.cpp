#include "dlp/cap/filters/TransferDecodingFilters.h"

#include <gtest/gtest.h>

#include <random>

#include "FilterTestSupport.h"
#include "TestUtil.h"

using kvx::test::runFilter;

namespace {

struct Case {
    std::string in;
    std::string out;
};

// Every case decodes the same whole and cut into chunks of 1 to 5 bytes, so
// groups, padding and escapes split between calls are covered too.
template <typename Filter>
void expectDecodes(const std::vector<Case>& cases) {
    const uint32_t options = 3;
    for (const Case& c : cases) {
        for (size_t chunk : {c.in.size() + 1, size_t(1), size_t(2), size_t(3), size_t(4), size_t(5)}) {
            Filter f(&options);
            uint32_t flags = 0;
            EXPECT_EQ(c.out, runFilter(f, c.in, chunk, &flags)) << "input '" << c.in << "' chunk " << chunk;
            EXPECT_EQ(!c.in.empty(), (flags & ItemInfo::newItem) != 0);
            EXPECT_EQ("", f.itemName());
        }
    }
}

TEST(Base64FilterTest, DecodesGroupsPaddingAndLineBreaks) {
    expectDecodes<cf::Base64Filter>({
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUJD", "ABC"},
        {"QUJD\r\nREVG\r\n", "ABCDEF"},
        {"QUJDREVG\nR0g=\n", "ABCDEFGH"},
        {"", ""},
    });
}

TEST(Base64FilterTest, IgnoresBytesOutsideTheAlphabetInsteadOfFailing) {
    expectDecodes<cf::Base64Filter>({
        {"QU-JD", "ABC"},
        {" QU JD\tRE\x01VG ", "ABCDEF"},
        {"=QUJD", "ABC"},      // '=' before any character
        {"QQ==QUJD", "AABC"},  // decoding goes on after padding
        {"Q=QUJD", "ABC"},     // a single character carries no byte
        {"QUI", "AB"},         // unpadded last group
    });
}

TEST(Base64FilterTest, AnnouncesOnItsFirstCallAndAgainAfterItsFinalPass) {
    const uint32_t options = 3;
    cf::Base64Filter f(&options);
    const std::string in = "QUJDREVG";
    std::vector<uint8_t> out(FilterChain::kOutputSize);
    const uint8_t* pos = kvx::test::bytes(in);
    ItemInfo info;
    EXPECT_EQ(3, f.update(&pos, kvx::test::bytes(in) + 4, out.data(), out.size(), info));
    EXPECT_EQ(ItemInfo::newItem, info.flags);
    info.flags = 0;
    EXPECT_EQ(3, f.update(&pos, kvx::test::bytes(in) + 8, out.data(), out.size(), info));
    EXPECT_EQ(0u, info.flags);
    EXPECT_EQ(0, f.finalUpdate(out.data(), out.size(), info));
    pos = kvx::test::bytes(in);
    EXPECT_EQ(6, f.update(&pos, kvx::test::bytes(in) + 8, out.data(), out.size(), info));
    EXPECT_EQ(ItemInfo::newItem, info.flags);
}

TEST(Base64FilterTest, DecodesOutputOfTheBase64Tool) {
    kvx::test::TempDir dir;
    std::mt19937 rng(7);
    std::string original(300 * 1024, '\0');
    for (char& c : original) c = static_cast<char>(rng());
    ASSERT_TRUE(kvx::test::writeFile(dir.file("in.bin"), original));
    ASSERT_TRUE(kvx::test::runTool({"/usr/bin/base64", dir.file("in.bin")}, dir.file("in.b64")));
    std::string encoded = kvx::test::readFile(dir.file("in.b64"));
    ASSERT_GT(encoded.size(), original.size());
    const uint32_t options = 3;
    for (size_t chunk : {size_t(256 * 1024), size_t(1000), size_t(77)}) {
        cf::Base64Filter f(&options);
        EXPECT_TRUE(runFilter(f, encoded, chunk) == original) << chunk;
    }
}

TEST(QuotedPrintableFilterTest, DecodesEscapesAndSoftLineBreaks) {
    expectDecodes<cf::QuotedPrintableFilter>({
        {"=41=42", "AB"},
        {"=e9t=C3=A9", "\xE9t\xC3\xA9"},
        {"soft=\r\nbreak", "softbreak"},
        {"soft=\nbreak", "softbreak"},
        {"line\r\nnext\n", "line\r\nnext\n"},
        {"", ""},
    });
}

TEST(QuotedPrintableFilterTest, CopiesMalformedEscapesAndDropsRawEightBitBytes) {
    expectDecodes<cf::QuotedPrintableFilter>({
        {"a=4", "a=4"},  // open escape at the end of the input
        {"=", "="},
        {"=4G=ZZ", "=4G=ZZ"},
        {"a = b", "a = b"},
        {"caf\xE9!", "caf!"},
        {"tab\there\x01", "tab\there"},
    });
}

TEST(QuotedPrintableFilterTest, DecodesOutputOfPythonQuopri) {
    kvx::test::TempDir dir;
    std::string original;
    for (int i = 0; i < 2000; ++i)
        original += "Line " + std::to_string(i) + " caf\xC3\xA9 = 100% \xE2\x82\xAC tail   \n" +
                    std::string(static_cast<size_t>(i % 120), 'w') + "\n";
    ASSERT_TRUE(kvx::test::writeFile(dir.file("in.txt"), original));
    ASSERT_TRUE(kvx::test::runTool({"/usr/bin/python3", "-c",
                                    "import quopri,sys; sys.stdout.buffer.write("
                                    "quopri.encodestring(open(sys.argv[1],'rb').read()))",
                                    dir.file("in.txt")},
                                   dir.file("in.qp")));
    std::string encoded = kvx::test::readFile(dir.file("in.qp"));
    ASSERT_NE(std::string::npos, encoded.find("=\n"));
    const uint32_t options = 3;
    for (size_t chunk : {size_t(256 * 1024), size_t(1000), size_t(7)}) {
        cf::QuotedPrintableFilter f(&options);
        EXPECT_TRUE(runFilter(f, encoded, chunk) == original) << chunk;
    }
}

}  // namespace
