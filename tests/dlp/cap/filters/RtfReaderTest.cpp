// RTF reader: hand-written documents and a real one in code page 1250.

#include "dlp/cap/filters/RtfReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfbTestBuilder.h"
#include "FilterTestSupport.h"
#include "dlp/cap/filters/OleDocument.h"

namespace {

// The text of an RTF document; "<refused>" when process_rtf fails.
std::string rtfText(const std::string& rtf) {
    FILE* f = kvx::test::fileWith(rtf);
    kvx::test::FileCloser closer(f);
    std::string out;
    return catdoc::process_rtf(f, out) ? out : "<refused>";
}

TEST(RtfReader, Documents) {
    struct Case {
        const char* what;
        std::string rtf;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"two paragraphs", "{\\rtf1\\ansi Hello\\par World}", "Hello\n\nWorld\n\n"},
        {"u with its fallback under uc 1", "{\\rtf1\\uc1 \\u8364?}", "\xE2\x82\xAC\n\n"},
        {"u with no uc word at all", "{\\rtf1 \\u8364?}", "\xE2\x82\xAC\n\n"},
        {"u under uc 0 keeps the next character", "{\\rtf1\\uc0 \\u8364?}", "\xE2\x82\xAC?\n\n"},
        {"uc 2 drops two fallback characters", "{\\rtf1\\uc2 \\u8364 EUR}", "\xE2\x82\xACR\n\n"},
        {"a hex escape counts as one fallback character", "{\\rtf1\\u233\\'e9x}", "\xC3\xA9x\n\n"},
        {"negative u numbers are UTF-16 units", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80\n\n"},
        {"uc is kept per group", "{\\rtf1{\\uc0 \\u8364?}\\u8364?}", "\xE2\x82\xAC?\xE2\x82\xAC\n\n"},
        {"hex escape, lower case", "{\\rtf1 caf\\'e9}", "caf\xC3\xA9\n\n"},
        {"hex escape, upper case", "{\\rtf1 caf\\'E9}", "caf\xC3\xA9\n\n"},
        {"ansicpg 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'e1}", "\xD0\x90\xD0\xB1\n\n"},
        {"ansicpg 1253 is read as 1252", "{\\rtf1\\ansi\\ansicpg1253 \\'c0}", "\xC3\x80\n\n"},
        {"destinations without text",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\*\\generator Riched20;}"
         "{\\info{\\title T}}{\\pict 0123abcd}Body}",
         "Body\n\n"},
        {"unknown control words are dropped with their number", "{\\rtf1\\fs24\\b big\\b0  text}", "big text\n\n"},
        {"control symbols", "{\\rtf1 a\\~b\\-c\\{d\\}e\\\\f}",
         "a\xC2\xA0"
         "bcdef\n\n"},
        {"character words", "{\\rtf1\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         "\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\n\n"},
        {"table cells and rows", "{\\rtf1 a\\cell b\\cell\\row c}", "a\tb\t\n\nc\n\n"},
        {"escaped line end ends the paragraph", "{\\rtf1 one\\\ntwo}", "one\n\ntwo\n\n"},
        {"raw line ends are dropped", "{\\rtf1 one\r\ntwo}", "onetwo\n\n"},
        {"a NUL escape adds nothing", "{\\rtf1 a\\'00b}", "ab\n\n"},
        {"unbalanced closing braces", "{\\rtf1 a}}}b}", "ab\n\n"},
        {"not RTF", "{\\rtx1 a}", "<refused>"},
        {"shorter than the header", "{\\rtf1", "<refused>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rtfText(c.rtf), c.expected);
    }
}

TEST(RtfReader, DeepNestingKeepsTheText) {
    const size_t depth = 200000;
    const std::string rtf = "{\\rtf1 " + std::string(depth, '{') + "deep" + std::string(depth, '}') + " end}";
    EXPECT_EQ(rtfText(rtf), "deep end\n\n");
}

TEST(RtfReader, LongParagraphIsWrittenInParts) {
    std::string body;
    for (int i = 0; i < 30000; ++i) body += "word" + std::to_string(i) + " ";
    const std::string text = rtfText("{\\rtf1 " + body + "}");
    std::string joined;
    for (char c : text) joined += c == '\n' ? ' ' : c;
    EXPECT_NE(joined.find("word0 word1 "), std::string::npos);
    EXPECT_NE(joined.find("word29999"), std::string::npos);
    size_t longest = 0, current = 0;
    for (char c : text) {
        current = c == '\n' ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    EXPECT_LE(longest, 80u);
}

TEST(RtfReader, RealDocumentInCodePage1250) {
    const std::string rtf =
        kvx::test::readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/tika-testRTFWindowsCodepage1250.rtf");
    ASSERT_FALSE(rtf.empty());
    const std::string text = rtfText(rtf);
    EXPECT_NE(text.find("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ZA\xC5\xBB\xC3\x93\xC5\x81\xC4\x86 G\xC4\x98\xC5\x9AL\xC4\x84 JA\xC5\xB9\xC5\x83"),
              std::string::npos);
}

}  // namespace
