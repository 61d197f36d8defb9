// Excel reader: workbooks written by xlwt, BIFF record streams built here
// for the cases xlwt cannot write, and real BIFF 4, 5 and 8 files.

#include "dlp/cap/filters/ExcelReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CfbTestBuilder.h"
#include "FilterTestSupport.h"
#include "TestUtil.h"
#include "dlp/cap/filters/OleDocument.h"

namespace {

// Leaves f open; the caller closes it. Damaged record streams are expected to return true as well,
// with the text gathered up to the damage.
std::string excelText(FILE* f, std::string* metadata = nullptr) {
    std::string text;
    EXPECT_TRUE(catdoc::extract_excel_text(f, text, metadata));
    return text;
}

std::string excelTextOfFile(const std::string& path, std::string* metadata = nullptr) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // ASSERT macros need a function returning void, so a missing file is reported with EXPECT and
    // followed by an explicit return.
    EXPECT_NE(f, nullptr) << path;
    if (!f) return std::string();
    kvx::test::FileCloser closer(f);
    return excelText(f, metadata);
}

// --- xlwt workbooks, written once for the suite ---------------------------

// Writes the workbook named by argv[2] into the folder argv[1].
const char kXlwtScript[] = R"(
import os, sys, xlwt
out, which = sys.argv[1], sys.argv[2]
if which == 'basic':
    wb = xlwt.Workbook(encoding='utf-8')
    s = wb.add_sheet('One')
    s.write(0, 0, 'Name'); s.write(0, 1, 42)
    s.write(1, 0, 'say "hi"'); s.write(1, 1, 3.25)
    s.write(2, 0, 44197, xlwt.easyxf(num_format_str='M/D/YY'))
    s.write(3, 0, 0.5, xlwt.easyxf(num_format_str='h:mm'))
    s.write(4, 0, -7); s.write(4, 2, u'Za\u017c\u00f3\u0142\u0107')
    t = wb.add_sheet('Two')
    t.write(0, 0, 'x'); t.write(5, 1, 'y')
elif which == 'date1904':
    wb = xlwt.Workbook(); wb.set_dates_1904(1)
    wb.add_sheet('D').write(0, 0, 44197, xlwt.easyxf(num_format_str='M/D/YY'))
elif which == 'numbers':
    wb = xlwt.Workbook(); n = wb.add_sheet('N'); n.write(0, 0, 1); n.write(0, 1, 2.5)
elif which == 'many':
    wb = xlwt.Workbook(); m = wb.add_sheet('M')
    for i in range(70000): m.write(i % 35000, i // 35000, 's%d' % i)
elif which == 'long':
    wb = xlwt.Workbook(encoding='utf-8'); l = wb.add_sheet('L')
    l.write(0, 0, 'A' * 9000 + 'END1'); l.write(1, 0, u'\u0416' * 5000 + 'END2'); l.write(2, 0, 'tail')
wb.save(os.path.join(out, which + '.xls'))
)";

// Has python3 write a workbook and returns what the reader extracts from it. gtest builds a new
// fixture object for each test, so each test works in its own m_dir.
class XlwtWorkbooks : public ::testing::Test {
protected:
    // The text of the workbook `which` written by xlwt (skips without xlwt).
    std::string textOf(const char* which) {
        // The name has to match the one the script saves under, which plus ".xls".
        const std::string path = m_dir.file(std::string(which) + ".xls");
        // With -c, Python puts "-c" in sys.argv[0], so the folder and the workbook name arrive as
        // argv[1] and argv[2]. If the script fails, the placeholder text makes the caller's
        // comparison fail.
        if (!kvx::test::runTool({"/usr/bin/python3", "-c", kXlwtScript, m_dir.path(), which}, m_dir.file("log")))
            return "<no xlwt>";
        return excelTextOfFile(path);
    }
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine without xlwt reports
        // skipped tests and not failed ones.
        if (!kvx::test::runTool({"/usr/bin/python3", "-c", "import xlwt"}, m_dir.file("probe")))
            GTEST_SKIP() << "python3-xlwt is not available";
    }

    kvx::test::TempDir m_dir;
};

TEST_F(XlwtWorkbooks, CellsRowsAndSheets) {
    // A column without a cell leaves an empty field, as in "-7,,", but a row without cells leaves
    // no line: "y" is in row 5 and directly follows row 0. Each sheet ends with a form feed.
    EXPECT_EQ(textOf("basic"),
              "\"Name\",42\n"
              "\"say \"\"hi\"\"\",3.25\n"
              "\"01-01-21\"\n"
              "\"12:00\"\n"
              "-7,,\"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\"\n"
              "\f"
              "\"x\"\n"
              ",\"y\"\n"
              "\f");
}

// The serial number is the same 44197 as in the basic workbook, but day counting starts 1462 days
// later in the 1904 system.
TEST_F(XlwtWorkbooks, DatesIn1904System) {
    // Four years and a day after 01-01-21.
    EXPECT_EQ(textOf("date1904"), "\"01-02-25\"\n\f");
}

TEST_F(XlwtWorkbooks, NumbersOnlyWorkbookWithAnEmptyStringTable) {
    EXPECT_EQ(textOf("numbers"), "1,2.5\n\f");
}

TEST_F(XlwtWorkbooks, SharedStringIndexAbove65535) {
    const std::string text = textOf("many");
    // String i sits in row i % 35000 and column i / 35000, so the last row pairs s34999 with
    // s69999. An index cut to 16 bits would turn 69999 into 4463 and fetch the wrong string.
    EXPECT_NE(text.find("\"s34999\",\"s69999\"\n"), std::string::npos);
    EXPECT_EQ(text.substr(0, 16), "\"s0\",\"s35000\"\n\"s");
}

TEST_F(XlwtWorkbooks, StringsAcrossContinueRecords) {
    // Both long strings exceed the 8224 data bytes a BIFF 8 record may hold: 9004 one-byte
    // characters and 5004 two-byte ones. The short "tail" after them shows that the reader is
    // still in step with the string table.
    const std::string cyrillic = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "\xD0\x96";
        return s;
    }();
    EXPECT_EQ(textOf("long"), "\"" + std::string(9000, 'A') + "END1\"\n\"" + cyrillic + "END2\"\n\"tail\"\n\f");
}

// --- BIFF 8 record streams built here --------------------------------------

std::string u16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v & 0xFFFF)) + u16(static_cast<uint16_t>(v >> 16));
}
// Copies the bits of the double and writes them lowest byte first, so the result does not depend
// on the byte order of the host.
std::string f64(double d) {
    std::string s(8, '\0');
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return s;
}
// A record is its type, the length of its data and the data. The length has 16 bits, so data must
// stay below 65536 bytes.
std::string rec(uint16_t type, const std::string& data) {
    return u16(type) + u16(static_cast<uint16_t>(data.size())) + data;
}
// The six bytes that open a cell record: row, column and the index of the XF record that gives the
// cell its number format.
std::string cell(uint16_t row, uint16_t col, uint16_t xf) {
    return u16(row) + u16(col) + u16(xf);
}
// The zero byte after the count is the flag byte that says the characters take 8 bits each. BIFF 5
// strings lack it, so that case below builds its string by hand.
std::string str8(const std::string& s) {
    return u16(static_cast<uint16_t>(s.size())) + '\0' + s;
}

// 0x0600 is the BIFF 8 version and decides how strings are laid out in the records that follow;
// 0x0010 marks a worksheet.
std::string bof() {
    return rec(2057, u16(0x0600) + u16(0x0010) + std::string(12, '\0'));
}
std::string eof() {
    return rec(10, "");
}
std::string number(uint16_t r, uint16_t c, double v, uint16_t xf = 0) {
    return rec(515, cell(r, c, xf) + f64(v));
}
std::string label(uint16_t r, uint16_t c, const std::string& s) {
    return rec(516, cell(r, c, 0) + str8(s));
}
// The two low bits of v say how to read the rest: bit 1 means a 30-bit signed integer, otherwise
// the upper bits of a double; bit 0 divides by 100. So (123 << 2) | 3 is 1.23, 0xFFFFFFEC | 2 is
// -20 / 4 = -5, and 0x3FF00000 | 1 is 1.0 / 100.
std::string rk(uint16_t r, uint16_t c, uint32_t v, uint16_t xf = 0) {
    return rec(638, cell(r, c, xf) + u32(v));
}
// XF records have no number of their own: a cell refers to them by their position in the stream,
// counted from 0.
std::string xf(uint16_t format) {
    return rec(224, u16(0) + u16(format) + std::string(16, '\0'));
}
// The table starts with two counts, all uses and distinct strings. The same number serves for both
// here, even where a test uses a string twice or not at all.
std::string sst(const std::vector<std::string>& strings) {
    std::string data = u32(static_cast<uint32_t>(strings.size())) + u32(static_cast<uint32_t>(strings.size()));
    for (const auto& s : strings) data += str8(s);
    return rec(252, data);
}
std::string labelSst(uint16_t r, uint16_t c, uint32_t index) {
    return rec(253, cell(r, c, 0) + u32(index));
}
// The result is eight bytes, either a double from f64 or a special value from nonNumeric. The
// formula that follows has length zero, so a cell's text can only come from the stored result.
std::string formula(uint16_t r, uint16_t c, const std::string& result8, uint16_t xf = 0) {
    return rec(6, cell(r, c, xf) + result8 + u16(0) + u32(0) + u16(0));
}
// The two trailing FF bytes mark the result as something other than a number. The first byte gives
// the kind (0 text, 1 boolean, 2 error, 3 empty) and the third the value. Text is not in the
// result itself: it comes in the string record, type 519, right after the formula.
std::string nonNumeric(uint8_t type, uint8_t value) {
    return std::string{static_cast<char>(type), 0, static_cast<char>(value), 0, 0, 0, '\xFF', '\xFF'};
}

// Feeds the records to the reader as a bare stream, with no compound file around them.
std::string biffText(const std::string& records) {
    FILE* f = kvx::test::fileWith(records);
    kvx::test::FileCloser closer(f);
    return excelText(f);
}

TEST(ExcelReader, RecordStreams) {
    struct Case {
        const char* what;
        std::string records;
        std::string expected;
    };
    // Where a stream breaks off, the expected text holds the cells read up to that point and the
    // closing form feed, and nothing from later records: the 2 in row 1 after the encryption
    // record must not appear. In the MULRK cases the last word is the last column, so the short
    // record claims columns 0 to 5 but brings a single value.
    const std::vector<Case> cases = {
        {"a duplicate cell is overwritten", bof() + number(0, 0, 1) + label(0, 0, "two") + label(0, 1, "b") + eof(),
         "\"two\",\"b\"\n\f"},
        {"a duplicate shared-string cell is overwritten and reading goes on",
         bof() + sst({"a", "b"}) + labelSst(0, 0, 0) + labelSst(0, 0, 1) + number(1, 0, 5) + eof(), "\"b\"\n5\n\f"},
        {"an encrypted workbook stops but keeps the sheet in progress",
         bof() + number(0, 0, 1) + rec(47, std::string(6, '\0')) + number(1, 0, 2) + eof(), "1\n\f"},
        {"a record of 18000 bytes stops but keeps the sheet",
         bof() + number(0, 0, 1) + u16(0x1234) + u16(18000) + std::string(18000, 'x') + number(1, 0, 2), "1\n\f"},
        {"a shared-string index beyond the table stops but keeps the sheet",
         bof() + sst({"a"}) + labelSst(0, 0, 0) + labelSst(1, 0, 7) + number(2, 0, 2) + eof(), "\"a\"\n\f"},
        {"a short MULRK stops but keeps the sheet",
         bof() + number(0, 0, 1) + rec(189, u16(1) + u16(0) + u16(0) + u32(2) + u16(5)) + eof(), "1\n\f"},
        {"a stream ending without EOF keeps the sheet", bof() + number(0, 0, 1), "1\n\f"},
        {"formula results",
         bof() + formula(0, 0, f64(2.5)) + formula(0, 1, nonNumeric(1, 1)) + formula(0, 2, nonNumeric(1, 0)) +
             formula(0, 3, nonNumeric(2, 7)) + formula(0, 4, nonNumeric(3, 0)) + formula(0, 5, nonNumeric(0, 0)) +
             rec(519, str8("text")) + formula(0, 6, nonNumeric(0, 0)) + rec(519, str8("")) + eof(),
         "2.5,1,0,\"ERROR\",,\"text\",\n\f"},
        {"RK values",
         bof() + rk(0, 0, (123u << 2) | 2) + rk(0, 1, (123u << 2) | 3) + rk(0, 2, 0xFFFFFFECu | 2) +
             rk(0, 3, 0x3FF00000u) + rk(0, 4, 0x3FF00000u | 1) + eof(),
         "123,1.23,-5,1,0.01\n\f"},
        {"MULRK and MULBLANK",
         bof() + rec(189, u16(0) + u16(1) + u16(0) + u32((1u << 2) | 2) + u16(0) + u32((2u << 2) | 2) + u16(2)) +
             rec(190, u16(1) + u16(0) + u16(0) + u16(0) + u16(3)) + eof(),
         ",1,2\n,,,\n\f"},
        {"INTEGER and BLANK",
         bof() + rec(514, cell(0, 0, 0) + std::string(1, '\0') + u16(77)) + rec(513, cell(0, 2, 0)) + eof(),
         "77,,\n\f"},
        {"text that reads as a number stays unquoted",
         bof() + label(0, 0, "42") + label(0, 1, "4e2") + label(0, 2, "42 ") + label(0, 3, "") + eof(),
         "42,4e2,\"42 \",\n\f"},
        {"two sheets with empty rows between", bof() + label(0, 0, "a") + eof() + bof() + label(3, 1, "b") + eof(),
         "\"a\"\n\f,\"b\"\n\f"},
        {"an empty sheet writes nothing", bof() + eof() + bof() + label(0, 0, "a") + eof(), "\"a\"\n\f"},
        {"8-bit strings in the code page", bof() + rec(66, u16(1251)) + label(0, 0, "\xC6") + eof(),
         "\"\xD0\x96\"\n\f"},
        {"8-bit strings under code page 1200 are Latin-1", bof() + rec(66, u16(1200)) + label(0, 0, "\x80") + eof(),
         "\"\xC2\x80\"\n\f"},
        {"BIFF 5 strings: a 16-bit count and 8-bit characters",
         rec(2057, u16(0x0500) + u16(0x0010) + std::string(4, '\0')) + rec(66, u16(1252)) +
             rec(516, cell(0, 0, 0) + u16(300) + std::string(299, 'x') + "\xE9") + eof(),
         "\"" + std::string(299, 'x') + "\xC3\xA9\"\n\f"},
        {"a far cell", bof() + label(2, 300, "z") + eof(), std::string(300, ',') + "\"z\"\n\f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(biffText(c.records), c.expected);
    }
}

TEST(ExcelReader, DateFormats) {
    struct Case {
        uint16_t format;
        double value;
        std::string expected;
    };
    // 44197.75 is 2021-01-01 18:00; 0.0105 is 00:15:07.2.
    const std::vector<Case> cases = {
        {14, 44197.75, "\"01-01-21\""},
        {15, 44197.75, "\"01-Jan-21\""},
        {16, 44197.75, "\"01-Jan\""},
        {17, 44197.75, "\"Jan-01\""},
        {18, 44197.75, "\"06:00 PM\""},
        {19, 44197.75, "\"06:00:00 PM\""},
        {20, 44197.75, "\"18:00\""},
        {21, 44197.75, "\"18:00:00\""},
        {22, 44197.75, "\"01-01-21 18:00\""},
        {45, 0.0105, "\"15:07\""},
        {46, 0.0105, "\"00:15:07\""},
        {47, 0.0105, "\"15:07\""},
        {2, 44197.75, "44197.75"},
        {14, 1e300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The format under test is XF 1 and the value refers to it by that index; XF 0 only fills
        // the first place. The "k" cell shows that reading goes on after a value that cannot be
        // shown as a date, such as 1e300, which leaves its field empty.
        EXPECT_EQ(biffText(bof() + xf(0) + xf(c.format) + number(0, 0, c.value, 1) + label(0, 1, "k") + eof()),
                  c.expected + ",\"k\"\n\f");
    }
    // The date system, and a workbook that redefines a built-in date format.
    const std::string dated = xf(14) + number(0, 0, 44197, 0) + eof();
    // Record 34 selects the date system: 0 counts from 1900 and 1 from 1904. Both read the same
    // 44197.
    EXPECT_EQ(biffText(bof() + rec(34, u16(0)) + dated), "\"01-01-21\"\n\f");
    EXPECT_EQ(biffText(bof() + rec(34, u16(1)) + dated), "\"01-02-25\"\n\f");
    // Once the workbook defines format 14 itself, the built-in date meaning no longer applies and
    // the cell comes out as a plain number.
    EXPECT_EQ(biffText(bof() + rec(1054, u16(14) + str8("yyyy")) + dated), "44197\n\f");
    // An XF index past the format table is a plain number.
    EXPECT_EQ(biffText(bof() + xf(14) + number(0, 0, 44197, 9) + eof()), "44197\n\f");
}

TEST(ExcelReader, RealWorkbooks) {
    struct Sample {
        const char* file;
        std::vector<std::string> text;
    };
    const std::vector<Sample> samples = {
        {"tika-testEXCEL_5.xls",  // BIFF 5, stream named "Book"
         {"\"Sample Excel Worksheet - Numbers and their Squares\"", ",15,225\n"}},
        {"xlrd-biff4_no_format_no_window2.xls",  // BIFF 4 worksheet, no compound file
         {"\"ID\",\"TOTAL\",\"MAIN\",\"SUB\"\n", "\"Z\",\"GIFTWARE\",\"Giftware\",\n\f"}},
        {"tika-testEXCEL-formats.xls",
         {"\"Time Format: h:mm AM/PM\",\"06:15 AM\",\"06:15 PM\"", "\"Date Format: d-mmm-yy\",\"17-May-07\"",
          "\"Date/Time Format\",\"01-19-08 04:35\"", ",1599.99,-1599.99\n"}},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.file);
        const std::string text = excelTextOfFile(std::string(KVX_TEST_DATA_DIR) + "/filters/" + s.file);
        // Only fragments are looked up, so the rest of each workbook's text may change without
        // failing the test. On a miss, the whole text is printed.
        for (const auto& t : s.text) EXPECT_NE(text.find(t), std::string::npos) << t << "\n---\n" << text;
    }
    // Document properties go to their own string and not into the cell text, so a second run
    // collects them.
    std::string metadata;
    excelTextOfFile(std::string(KVX_TEST_DATA_DIR) + "/filters/tika-testEXCEL_5.xls", &metadata);
    EXPECT_NE(metadata.find("Title = Simple Excel document\n"), std::string::npos) << metadata;
}

TEST(ExcelReader, WorkbookStreamInACompoundFile) {
    const std::string records = bof() + label(0, 0, "inside") + eof();
    // The reader has to find the stream under either name, and the upper-case spelling shows that
    // the match does not depend on the exact case of "Workbook".
    for (const char* name : {"Workbook", "Book", "WORKBOOK"}) {
        SCOPED_TRACE(name);
        const auto img = kvx::test::buildCompoundFile({{name, records}});
        FILE* f = kvx::test::fileWith(img.bytes);
        kvx::test::FileCloser closer(f);
        EXPECT_EQ(excelText(f), "\"inside\"\n\f");
    }
}

}  // namespace
