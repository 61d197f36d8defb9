// PowerPoint reader: record streams built here and a real presentation.

#include "dlp/cap/filters/PowerPointReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfbTestBuilder.h"
#include "FilterTestSupport.h"
#include "dlp/cap/filters/OleDocument.h"

namespace {

std::string u16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v & 0xFFFF)) + u16(static_cast<uint16_t>(v >> 16));
}

std::string atom(uint16_t type, const std::string& data) {
    return u16(0) + u16(type) + u32(static_cast<uint32_t>(data.size())) + data;
}
std::string container(uint16_t type, const std::string& children) {
    return u16(0x000F) + u16(type) + u32(static_cast<uint32_t>(children.size())) + children;
}
std::string wide(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += u16(static_cast<uint16_t>(c));
    return out;
}
std::string persist() {
    return atom(1011, std::string(20, '\0'));
}
std::string chars(const std::u16string& s) {
    return atom(3999, u32(0)) + atom(4000, wide(s));
}
std::string bytes8(const std::string& s) {
    return atom(3999, u32(1)) + atom(4008, s);
}

std::string pptText(const std::string& stream) {
    const auto img = kvx::test::buildCompoundFile({{"PowerPoint Document", stream}, {"Current User", "x"}});
    FILE* f = kvx::test::fileWith(img.bytes);
    kvx::test::FileCloser closer(f);
    std::string text;
    EXPECT_TRUE(catdoc::extract_powerpoint_text(f, text, nullptr));
    return text;
}

TEST(PowerPointReader, RecordStreams) {
    struct Case {
        const char* what;
        std::string stream;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"two slides: a form feed between and at the end",
         container(1000, container(4080, persist() + chars(u"Slide one\rline two") + persist() + bytes8("Slide two")) +
                             atom(1002, "")),
         "Slide one\nline two\n\fSlide two\n\f"},
        {"UTF-16 text with a surrogate pair and a soft hyphen",
         container(1000, container(4080, persist() + chars(u"\u00E9t\u00E9 \U0001F600 co\u00ADop")) + atom(1002, "")),
         "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 coop\n\f"},
        {"8-bit text is taken as code points", container(1000, container(4080, bytes8("caf\xE9"))), "caf\xC3\xA9\n\f"},
        {"unknown records are skipped whole",
         container(1000, atom(5000, atom(4000, wide(u"hidden"))) + container(4080, chars(u"shown"))), "shown\n\f"},
        {"text in the drawing of a slide",
         container(1006, container(1036, container(0xF002, container(0xF004, container(0xF00D, chars(u"boxed")))))) +
             container(1006, container(1036, container(0xF002, container(0xF004, container(0xF00D, chars(u"next")))))),
         "boxed\n\fnext\n\f"},
        {"a short header ends the reader", container(1000, chars(u"kept")) + std::string(5, '\x01'), "kept\n\f"},
        {"a length beyond the stream ends the reader",
         container(1000, chars(u"kept")) + u16(0) + u16(5000) + u32(0x7FFFFFFF) + "junk", "kept\n\f"},
        {"a text record longer than the stream", container(1000, u16(0) + u16(4000) + u32(0x7FFFFFFF) + wide(u"cut")),
         "cut\n\f"},
        {"no text", container(1000, atom(1002, "")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pptText(c.stream), c.expected);
    }
}

TEST(PowerPointReader, RealPresentation) {
    FILE* f = std::fopen((std::string(KVX_TEST_DATA_DIR) + "/filters/tika-testPPT.ppt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    kvx::test::FileCloser closer(f);
    std::string text;
    ASSERT_TRUE(catdoc::extract_powerpoint_text(f, text, nullptr));
    EXPECT_EQ(
        text.find("Sample Powerpoint Slide\nCreated with Microsoft \nPowerpoint X for Mac\nService Release 1\n\f"), 0u)
        << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\f');
}

}  // namespace
