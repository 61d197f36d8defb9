/*
 * Checks base64Encode and base64Decode in both directions: fixed pairs, round trips of longer
 * data, the line break flag, and input that decodes to nothing.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Test, EncodeDecodeTable) {
    struct Case {
        std::string plain;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"abc", "YWJj"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const Case& c : cases) {
        // The old text shows that each call replaces the output instead of appending to it, also
        // for empty input.
        std::string out = "stale";
        base64Encode(c.plain, out, false);
        EXPECT_EQ(out, c.encoded);
        out = "stale";
        base64Decode(c.encoded, out, false);
        EXPECT_EQ(out, c.plain);
    }
}

TEST(Base64Test, LongInputStaysOnOneLineWithoutLineBreaks) {
    std::string data(100, '\x5a');
    std::string out;
    base64Encode(data, out, false);
    // 100 bytes make 34 groups of up to three, each encoded as 4 characters: 34 * 4 = 136.
    EXPECT_EQ(out.size(), 136u);
    EXPECT_EQ(out.find('\n'), std::string::npos);

    // Larger than one 512-byte read piece in both directions.
    std::string big;
    // 7 is odd, so the values run through all 256 bytes before they repeat.
    for (int i = 0; i < 5000; ++i) big.push_back(static_cast<char>(i * 7));
    base64Encode(big, out, false);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    std::string back;
    base64Decode(out, back, false);
    EXPECT_EQ(back, big);
}

TEST(Base64Test, LineBreakFlag) {
    std::string data(100, 'x');
    std::string out;
    base64Encode(data, out, true);
    // 136 characters fill two lines of 64 and one of 8, hence three line feeds.
    EXPECT_EQ(out.size(), 136u + 3u);  // 64-character lines, each ending in LF
    EXPECT_EQ(out[64], '\n');
    EXPECT_EQ(out.back(), '\n');
    std::string back;
    base64Decode(out, back, true);
    EXPECT_EQ(back, data);
}

TEST(Base64Test, UndecodableInputGivesNoErrorAndLittleOutput) {
    std::string out = "stale";
    base64Decode("!!!!", out, false);
    EXPECT_TRUE(out.empty());
    base64Decode(nullptr, 0, out, false);
    EXPECT_TRUE(out.empty());
    base64Encode(nullptr, 0, out, false);
    EXPECT_TRUE(out.empty());
}

}  // namespace
