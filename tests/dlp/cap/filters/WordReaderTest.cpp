// Word reader: WordDocument streams built here around a file information
// block, and real Word 97-2003 and Word 6 documents.

#include "dlp/cap/filters/WordReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfbTestBuilder.h"
#include "FilterTestSupport.h"
#include "dlp/cap/filters/OleDocument.h"

namespace {

constexpr uint16_t kEncrypted = 0x0100;
constexpr uint16_t kExtendedChars = 0x1000;
constexpr uint32_t kTextStart = 1024;

// A WordDocument stream with `text` between the offsets of the header.
std::string wordStream(const std::string& text, uint16_t flags, uint32_t textStart = kTextStart) {
    std::string s(std::max<size_t>(kTextStart, 128), '\0');
    auto put16 = [&s](size_t at, uint16_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&s](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put16(0, 0xA5EC);
    put16(10, flags);
    put32(24, textStart);
    put32(28, textStart + static_cast<uint32_t>(text.size()));
    return s + text + std::string(200, '\0');
}

std::string utf16(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string wordText(const std::string& stream) {
    const auto img = kvx::test::buildCompoundFile({{"WordDocument", stream}});
    FILE* f = kvx::test::fileWith(img.bytes);
    kvx::test::FileCloser closer(f);
    std::string text;
    EXPECT_TRUE(catdoc::extract_word_text(f, text, nullptr));
    return text;
}

// Paragraph text ends with a line feed and an empty line; the last one of
// the document with one more of each.
const std::string kEnd = "\n\n\n\n";

TEST(WordReader, EightBitText) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one paragraph", "Hello\r", "Hello" + kEnd},
        {"code page 1252", "caf\xE9 \x80\r", "caf\xC3\xA9 \xE2\x82\xAC" + kEnd},
        {"two paragraphs", "One\rTwo\r", "One\n\nTwo" + kEnd},
        {"table: tab after each cell, line feed after each row",
         "A\x07"
         "B\x07\x07"
         "C\x07"
         "D\x07\x07\r",
         "A\tB\n\nC\tD\n\n" + kEnd},
        {"hyperlink field: code and shown text between blanks",
         "See \x13 HYPERLINK \"http://x.example\" \x14here\x15 now\r",
         "See   HYPERLINK \"http://x.example\"  here  now" + kEnd},
        {"drawing object drops only itself",
         "before\x08"
         "after\r",
         "beforeafter" + kEnd},
        {"picture outside a field drops the paragraph so far", "lost\x01kept\r", "kept" + kEnd},
        {"picture inside a field code adds nothing",
         "\x13"
         "a\x01"
         "b\x14"
         "c\x15\r",
         " ab c " + kEnd},
        {"annotation mark drops the paragraph so far", "lost\x05kept\r", "kept" + kEnd},
        {"hyphens and footnote marks",
         "a\x1E"
         "b\x1F"
         "c\x02"
         "d\r",
         "a-bcd" + kEnd},
        {"line break and page break",
         "a\x0B"
         "b\x0C"
         "c\r",
         "a\n\nb\x0C"
         "c" +
             kEnd},
        {"a one-character paragraph is dropped", "\rAB\r", "AB" + kEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wordText(wordStream(c.text, 0)), c.expected);
    }
}

TEST(WordReader, MixedEightAndSixteenBitText) {
    // 16-bit: blanks followed by a zero byte; Japanese and a surrogate pair.
    EXPECT_EQ(wordText(wordStream(utf16(u"\u65E5\u672C \u8A9E \U00010348\r"), kExtendedChars)),
              "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E \xF0\x90\x8D\x88" + kEnd);
    // A block without such a pair is 8-bit text.
    EXPECT_EQ(wordText(wordStream("Plain8bit,text\xE9\r", kExtendedChars)), "Plain8bit,text\xC3\xA9" + kEnd);
    // Each 256-byte block decides for itself.
    const std::string first(256, 'x');  // 8-bit block
    const std::string second = utf16(u"wide text\r");
    EXPECT_EQ(wordText(wordStream(first + second, kExtendedChars)), std::string(80, 'x') + "\n" + std::string(80, 'x') +
                                                                        "\n" + std::string(80, 'x') + "\n" +
                                                                        std::string(16, 'x') + "wide text" + kEnd);
}

TEST(WordReader, NoText) {
    EXPECT_EQ(wordText(wordStream("Secret\r", kEncrypted)), "");
    // Text start beyond the end of the stream.
    EXPECT_EQ(wordText(wordStream("", 0, 1u << 30)), "");
    // Text end before text start.
    std::string s = wordStream("ignored\r", 0);
    s[28] = s[29] = s[30] = s[31] = 0;
    EXPECT_EQ(wordText(s), "");
}

TEST(WordReader, ResultCodes) {
    auto run = [](const std::string& stream) {
        FILE* f = kvx::test::fileWith(stream.substr(128));
        kvx::test::FileCloser closer(f);
        catdoc::ReaderContext* ctx = catdoc::reader_context_create(nullptr, nullptr);
        const int r = catdoc::read_word_document(reinterpret_cast<const uint8_t*>(stream.data()), f, 128, ctx);
        catdoc::reader_context_free(ctx);
        return r;
    };
    EXPECT_EQ(run(wordStream("x\r", 0)), catdoc::kWordTextRead);
    EXPECT_EQ(run(wordStream("x\r", kEncrypted)), catdoc::kWordEncrypted);
    EXPECT_EQ(run(wordStream("x\r", 0, 1u << 20)), catdoc::kWordNoText);
}

struct Sample {
    const char* file;
    std::vector<std::string> text;
    std::vector<std::string> metadata;
};

TEST(WordReader, RealDocuments) {
    const std::vector<Sample> samples = {
        {"tika-testWORD_various.doc",
         {"Bold italic underline superscript subscript", "Row 1 Col 1\tRow 1 Col 2\tRow 1 Col 3",
          "\xE3\x82\xBE\xE3\x83\xAB\xE3\x82\xB2\xE3\x81\xA8\xE5\xB0\xBE\xE5\xB4\x8E",  // Japanese
          "\xF0\x90\x8C\xB2\xF0\x90\x8C\xBF\xF0\x90\x8D\x84",                          // Gothic
          " HYPERLINK \"http://tika.apache.org/\" This is a hyperlink "},
         {"Subject = Subject is here\n", "Author = Michael McCandless\n", "Keywords = Keyword1 Keyword2\n"}},
        {"tika-testWORD6.doc",
         {"The quick brown fox jumps over the lazy dog\n"},
         {"Title = The quick brown fox jumps over the lazy dog\n", "Author = Nevin Nollop\n"}},
        {"tika-testWORD_custom_props.doc",
         {"Document content\n"},
         {"Title = My Title\n", "Company = EDF-DIT\n", "MyCustomString = MyStringValue\n"}},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.file);
        FILE* f = std::fopen((std::string(KVX_TEST_DATA_DIR) + "/filters/" + s.file).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        kvx::test::FileCloser closer(f);
        std::string text, metadata;
        ASSERT_TRUE(catdoc::extract_word_text(f, text, &metadata));
        for (const auto& t : s.text) EXPECT_NE(text.find(t), std::string::npos) << t << "\n---\n" << text;
        for (const auto& m : s.metadata) EXPECT_NE(metadata.find(m), std::string::npos) << m << "\n---\n" << metadata;
    }
}

TEST(WordReader, HangulPreviewText) {
    const auto img = kvx::test::buildCompoundFile(
        {{"FileHeader", "HWP Document File"}, {"PrvText", utf16(u"\uD55C\uAE00 <preview>")}});
    FILE* f = kvx::test::fileWith(img.bytes);
    kvx::test::FileCloser closer(f);
    std::string text;
    ASSERT_TRUE(catdoc::extract_word_text(f, text, nullptr));
    EXPECT_EQ(text, "\xED\x95\x9C\xEA\xB8\x80 <preview>");
}

}  // namespace
