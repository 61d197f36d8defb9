// Property sets built here byte by byte: the names and values of the
// summary, document-summary and user-defined sections, and damaged sets.

#include "dlp/cap/filters/OleProperties.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string u32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string pad4(std::string s) {
    while (s.size() % 4) s += '\0';
    return s;
}
std::string lpstr(const std::string& text) {
    return pad4(u32(30) + u32(static_cast<uint32_t>(text.size() + 1)) + text + '\0');
}
std::string lpwstr(const std::u16string& text) {
    std::string s = u32(31) + u32(static_cast<uint32_t>(text.size() + 1));
    for (char16_t c : text) s += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return pad4(s + std::string(2, '\0'));
}
std::string i2(uint16_t v) {
    return u32(2) + std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8), 0, 0};
}
std::string i4(uint32_t v) {
    return u32(3) + u32(v);
}
std::string dictionary(const std::vector<std::pair<uint32_t, std::string>>& names) {
    std::string s = u32(static_cast<uint32_t>(names.size()));
    for (const auto& n : names) s += u32(n.first) + u32(static_cast<uint32_t>(n.second.size() + 1)) + n.second + '\0';
    return pad4(s);
}

using Property = std::pair<uint32_t, std::string>;  // id, value bytes

std::string section(const std::vector<Property>& props) {
    std::string table, values;
    const uint32_t start = 8 + 8 * static_cast<uint32_t>(props.size());
    for (const auto& p : props) {
        table += u32(p.first) + u32(start + static_cast<uint32_t>(values.size()));
        values += p.second;
    }
    return u32(start + static_cast<uint32_t>(values.size())) + u32(static_cast<uint32_t>(props.size())) + table +
           values;
}

const std::string kSummary("\xE0\x85\x9F\xF2\xF9\x4F\x68\x10\xAB\x91\x08\x00\x2B\x27\xB3\xD9", 16);
const std::string kDocSummary("\x02\xD5\xCD\xD5\x9C\x2E\x1B\x10\x93\x97\x08\x00\x2B\x2C\xF9\xAE", 16);
const std::string kUserDefined("\x05\xD5\xCD\xD5\x9C\x2E\x1B\x10\x93\x97\x08\x00\x2B\x2C\xF9\xAE", 16);
const std::string kOther(16, '\x42');

std::string propertySet(const std::vector<std::pair<std::string, std::string>>& sections) {
    std::string head = std::string("\xFE\xFF\x00\x00", 4) + u32(0x00020005) + std::string(16, '\0') +
                       u32(static_cast<uint32_t>(sections.size()));
    uint32_t offset = 28 + 20 * static_cast<uint32_t>(sections.size());
    std::string body;
    for (const auto& s : sections) {
        head += s.first + u32(offset + static_cast<uint32_t>(body.size()));
        body += s.second;
    }
    return head + body;
}

// Lines read from the set, or "<refused>".
std::string lines(const std::string& set) {
    std::string out;
    if (!catdoc::read_property_set(reinterpret_cast<const uint8_t*>(set.data()), set.size(), out)) return "<refused>";
    return out;
}

TEST(OleProperties, SectionsAndNames) {
    struct Case {
        const char* what;
        std::string set;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"summary information",
         propertySet({{kSummary, section({{1, i2(1252)},
                                          {2, lpstr("Budget")},
                                          {4, lpstr("Ann")},
                                          {14, i4(3)},
                                          {7, lpstr("Normal.dot")},
                                          {18, lpstr("")}})}}),
         "Title = Budget\nAuthor = Ann\nTemplate = Normal.dot\nAppname = \n"},
        {"summary names of unusual identifiers",
         propertySet({{kSummary, section({{1, i2(1252)},
                                          {20, lpstr("a")},
                                          {31, lpstr("b")},
                                          {0x80000000u, lpstr("c")},
                                          {0x80000003u, lpstr("d")},
                                          {99, lpstr("e")}})}}),
         "UnknownStandardProperty = a\nMax = b\nLocale = c\nBehaviour = d\nUnknownStandardProperty = e\n"},
        {"document summary information",
         propertySet({{kDocSummary, section({{1, i2(1252)},
                                             {15, lpstr("Acme")},
                                             {2, lpstr("Finance")},
                                             {28, lpstr("x")},
                                             {14, lpstr("Boss")}})}}),
         "Company = Acme\nCategory = Finance\nUnknownAdvancedProperty = x\nManager = Boss\n"},
        {"user-defined properties",
         propertySet({{kDocSummary, section({{1, i2(1252)}, {15, lpstr("Acme")}})},
                      {kUserDefined, section({{1, i2(1252)},
                                              {2, lpstr("Apollo")},
                                              {0, dictionary({{2, "Project"}, {3, ""}})},
                                              {5, lpstr("five")},
                                              {3, lpstr("three")}})}}),
         "Company = Acme\nProject = Apollo\nUserProperty_5 = five\nUserProperty_3 = three\n"},
        {"no code page: 8-bit strings empty, UTF-16 strings read",
         propertySet({{kSummary, section({{2, lpstr("Budget")}, {4, lpwstr(u"Ann \u00E9")}})}}),
         "Title = \nAuthor = Ann \xC3\xA9\n"},
        {"code page 1251", propertySet({{kSummary, section({{1, i2(1251)}, {2, lpstr("\xCF\xF0\xE8")}})}}),
         "Title = \xD0\x9F\xD1\x80\xD0\xB8\n"},
        {"code page 932 is not converted", propertySet({{kSummary, section({{1, i2(932)}, {2, lpstr("abc")}})}}),
         "Title = \n"},
        {"code page 65001", propertySet({{kSummary, section({{1, i2(65001)}, {2, lpstr("\xC3\xA9t\xC3\xA9")}})}}),
         "Title = \xC3\xA9t\xC3\xA9\n"},
        {"unknown sections are passed over",
         propertySet(
             {{kOther, section({{2, lpstr("hidden")}})}, {kSummary, section({{1, i2(1252)}, {2, lpstr("T")}})}}),
         "Title = T\n"},
        {"11 sections", propertySet(std::vector<std::pair<std::string, std::string>>(11, {kSummary, section({})})),
         "<refused>"},
        {"wrong byte-order mark", "\xFF\xFE" + propertySet({{kSummary, section({})}}).substr(2), "<refused>"},
        {"shorter than a header", std::string("\xFE\xFF", 2) + std::string(20, '\0'), "<refused>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines(c.set), c.expected);
    }
}

TEST(OleProperties, OffsetsAndCountsOutsideTheDataAreBounded) {
    const std::string good =
        propertySet({{kSummary, section({{1, i2(1252)}, {2, lpstr("Budget")}, {4, lpstr("Ann")}})}});
    struct Case {
        const char* what;
        size_t offset;  // where to write a bad u32 into `good`
        uint32_t value;
        std::string expected;
    };
    // Layout: header 28, one section entry (20) at 28, section at 48:
    // size, count, table of 3 (id, offset), values: i2 (8), "Budget" (16), "Ann" (12).
    const std::vector<Case> cases = {
        {"section offset beyond the data", 44, 100000, ""},
        {"property count beyond the data", 52, 0x10000000, "Title = Budget\nAuthor = Ann\n"},
        {"value offset beyond the data", 48 + 8 + 8 + 4, 0xFFFFFFF0, "Author = Ann\n"},
        {"string length beyond the data", 48 + 32 + 8 + 4, 0x7FFFFFFF, "Title = Budget\nAuthor = Ann\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string set = good;
        set.replace(c.offset, 4, u32(c.value));
        EXPECT_EQ(lines(set), c.expected);
    }
    // Truncated anywhere: never a read outside the data.
    for (size_t n = 0; n <= good.size(); ++n) lines(good.substr(0, n));
}

}  // namespace
