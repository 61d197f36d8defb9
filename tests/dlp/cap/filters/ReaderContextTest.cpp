// Text output of the legacy document readers: line wrapping, character
// forms and code-page conversion.

#include "dlp/cap/filters/ReaderContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using catdoc::ReaderContext;

struct Output {
    std::string text;
    ReaderContext* ctx;
    Output() : ctx(catdoc::reader_context_create(catdoc::output_to_string, &text)) {}
    ~Output() { catdoc::reader_context_free(ctx); }
    void write(const std::string& s) { catdoc::write_text(s.data(), s.size(), ctx); }
    void paragraph(const std::vector<uint16_t>& units, bool finalLineFeed = false) {
        catdoc::write_paragraph(units.data(), units.size(), finalLineFeed, ctx);
    }
};

std::vector<uint16_t> units(const std::string& ascii) {
    return std::vector<uint16_t>(ascii.begin(), ascii.end());
}

TEST(ReaderContext, WrapsLinesAtEightyBytes) {
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    const std::string hundred(100, 'x');
    const std::string word79(79, 'a');
    const std::vector<Case> cases = {
        {"no blank: 80 bytes, line feed, the rest", hundred + "\n",
         std::string(80, 'x') + "\n" + std::string(20, 'x') + "\n\n"},
        {"broken at the last blank, which is dropped", word79 + " bbbb cc\n", word79 + "\nbbbb cc\n\n"},
        {"a tab breaks like a blank", std::string(50, 'a') + "\t" + std::string(40, 'b') + "\n",
         std::string(50, 'a') + "\n" + std::string(40, 'b') + "\n\n"},
        {"a two-byte character across byte 80 moves whole", std::string(79, 'a') + "\xC3\xA9" + "zz\n",
         std::string(79, 'a') + "\n\xC3\xA9zz\n\n"},
        {"short line unchanged", "short\n", "short\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Output out;
        for (char ch : c.input) out.write(std::string(1, ch));
        EXPECT_EQ(out.text, c.expected);
    }
}

TEST(ReaderContext, ParagraphsAreFollowedByAnEmptyLine) {
    Output out;
    out.paragraph(units("first\n"));
    out.paragraph(units("second"), true);
    EXPECT_EQ(out.text, "first\n\nsecond\n\n");
}

TEST(ReaderContext, ParagraphUnitsBecomeTheirOutputForms) {
    Output out;
    // Cell end (28) a tab, row end (30) a line feed, soft hyphen nothing, a
    // surrogate pair one 4-byte character, a lone half U+FFFD, zero skipped.
    out.paragraph({'a', 28, 'b', 173, 'c', 0, 0xD800, 0xDF48, 'd', 0xDC00, 'e', 30});
    EXPECT_EQ(out.text,
              "a\tbc\xF0\x90\x8D\x88"
              "d\xEF\xBF\xBD"
              "e\n\n");
}

TEST(ReaderContext, LeftoverLineIsFlushed) {
    Output out;
    out.write("no line feed");
    EXPECT_EQ(out.text, "");
    catdoc::reader_flush_line(out.ctx);
    EXPECT_EQ(out.text, "no line feed");
}

TEST(ReaderContext, CodepageToUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        int codepage;
        bool strict;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"UTF-16LE", std::string("A\0\xE9\0", 4), 1200, true, "A\xC3\xA9"},
        {"UTF-16LE pair", std::string("\x00\xD8\x48\xDF", 4), 1200, true, "\xF0\x90\x8D\x88"},
        {"UTF-16LE lone high half",
         std::string("\x00\xD8"
                     "A\0",
                     4),
         1200, true,
         "\xEF\xBF\xBD"
         "A"},
        {"UTF-16LE stops at a zero unit", std::string("A\0\0\0B\0", 6), 1200, true, "A"},
        {"UTF-16LE odd last byte ignored", std::string("A\0B\0C", 5), 1200, true, "AB"},
        {"1252 euro and e acute", "\x80\xE9", 1252, true, "\xE2\x82\xAC\xC3\xA9"},
        {"1251 Cyrillic", "\xC0\xFF", 1251, true, "\xD0\x90\xD1\x8F"},
        {"1250 Polish", "\xB9\xEA", 1250, true, "\xC4\x85\xC4\x99"},
        {"8-bit stops at a zero byte", std::string("ab\0cd", 5), 1252, true, "ab"},
        {"UTF-8 copied, trailing zeros dropped", std::string("\xC3\xA9\0\0", 4), 65001, true, "\xC3\xA9"},
        {"unknown code page, strict", "abc", 932, true, ""},
        {"unknown code page, not strict", "a\xE9", 932, false, "a\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(catdoc::codepageToUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.codepage,
                                         c.strict),
                  c.expected);
    }
}

TEST(ReaderContext, CharsetNamesAndTables) {
    const std::vector<std::pair<int, std::string>> names = {
        {1200, ""},        {1201, ""},           {1251, "cp1251"},
        {437, "cp437"},    {10000, "mac-roman"}, {10007, "mac-cyrillic"},
        {20866, "koi8-r"}, {28605, "8859-15"},   {65001, "utf-8"},
        {12345, ""},
    };
    for (const auto& n : names) EXPECT_EQ(catdoc::charset_name_for_codepage(n.first), n.second) << n.first;

    EXPECT_EQ(catdoc::charset_table_for_name("cp1251")[0xC0], 0x0410);
    EXPECT_EQ(catdoc::charset_table_for_name("8859-2")[0xB9], 0x0105);
    EXPECT_EQ(catdoc::charset_table_for_name("cp1250")[0xB9], 0x0105);
    EXPECT_EQ(catdoc::charset_table_for_name("cp1253")[0x80], 0x20AC);  // read as 1252
    EXPECT_EQ(catdoc::charset_table_for_name("")['A'], 'A');

    EXPECT_EQ(catdoc::char_output_form(30), "\n");
    EXPECT_EQ(catdoc::char_output_form(28), "\t");
    EXPECT_EQ(catdoc::char_output_form(173), "");
    EXPECT_EQ(catdoc::unicode_to_utf8(0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(catdoc::unicode_to_utf8(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(catdoc::unicode_to_utf8(0xDC00), "\xEF\xBF\xBD");
}

TEST(ReaderContext, OutputToStringStopsAtTheCap) {
    std::string target(catdoc::kMaxDocumentText - 3, 'x');
    ReaderContext* ctx = catdoc::reader_context_create(catdoc::output_to_string, &target);
    catdoc::output_text(ctx, "abcdef", 6);
    catdoc::output_text(ctx, "more", 4);
    EXPECT_EQ(target.size(), catdoc::kMaxDocumentText);
    EXPECT_EQ(target.substr(target.size() - 3), "abc");
    EXPECT_TRUE(ctx->outputCapped);
    catdoc::reader_context_free(ctx);
}

}  // namespace
