/*
 * Runs text filters over whole inputs and compares the bytes they emit with expected UTF-8, taken
 * from literals or produced by the iconv tool. The tests of createTextFilter check which filter it
 * picks for given data and MIME type, and then drive that filter; the other tests build the
 * conversion and UTF-16 filters directly. Input goes through convert, which hands it to
 * driveFilter in blocks and returns what came out before any item. Helpers report problems with
 * EXPECT, so a helper that fails marks the test as failed but does not stop it.
 */
#include "dlp/cap/filters/CharsetFilters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ContainerFilterDriver.h"
#include "TestUtil.h"
#include "dlp/cap/filters/PassThroughFilters.h"

namespace {

using kvx::test::driveFilter;

constexpr uint32_t kOptions = cf::DataFilter::noItemChecks;  // differs from the pass-through word 3
const std::string kCorpus = KVX_SHARED_DATA_DIR "/corpus/txt/";

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// `text` converted by iconv(1).
std::string iconvOf(const std::string& text, const char* from, const char* to = "UTF-8") {
    kvx::test::TempDir dir;
    EXPECT_TRUE(kvx::test::writeFile(dir.file("in"), text));
    // iconv gets no output option and writes to standard output; the second argument of runTool
    // names the file that is read back below.
    EXPECT_TRUE(kvx::test::runTool({"/usr/bin/iconv", "-f", from, "-t", to, dir.file("in")}, dir.file("out")));
    return kvx::test::readFile(dir.file("out"));
}

// Returns the text the filter wrote outside of items; a failed call or an announced item fails the
// test. driveFilter also takes the filter through finalUpdate, so the tests hand each call a
// filter that has not been driven before.
std::string convert(cf::DataFilter& filter, const std::string& input, size_t block = 256 * 1024) {
    const auto r = driveFilter(filter, input, block);
    EXPECT_EQ(r.failures, 0);
    EXPECT_TRUE(r.items.empty());
    return r.loose;
}

// Cyrillic letters take two bytes in UTF-8 but one in CP1251, which the chunk-halving test below
// depends on.
std::string russian() {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "Привет, как дела? Это тестовый текст на русском языке, строка " + std::to_string(i) + ".\n";
    return text;
}

TEST(CreateTextFilter, ChoosesByTypeAndDetectedCharacterSet) {
    const std::string ascii = "plain ASCII text, nothing special in it.\n";
    const std::string utf8 = russian();
    const std::string cp1251 = iconvOf(utf8, "UTF-8", "CP1251");
    // The literal is split before the last letter because a hex escape takes every hex digit that
    // follows: "\xE9e" would be read as one oversized character.
    const std::string latin1 =
        "caf\xE9 cr\xE8me br\xFBl\xE9"
        "e";

    // The MIME type decides here: the same ASCII bytes do get a filter below when they come as
    // text/plain.
    EXPECT_EQ(cf::createTextFilter(bytes(ascii), ascii.size(), "", &kOptions), nullptr);
    EXPECT_EQ(cf::createTextFilter(bytes(ascii), ascii.size(), "text/html", &kOptions), nullptr);
    EXPECT_EQ(cf::createTextFilter(nullptr, 0, "text/plain", &kOptions), nullptr);  // nothing detected

    struct PassCase {
        const std::string* data;
        const char* mime;
    };
    // The clipboard row holds bytes that are not valid UTF-8 and still gets the pass-through
    // filter, while ASCII and UTF-8 get it under text/plain because they need no conversion.
    const PassCase passes[] = {{&latin1, "text/x-kvxclipboard"}, {&ascii, "text/plain"}, {&utf8, "text/plain"}};
    for (const PassCase& c : passes) {
        // The caller owns the returned filter. A null result also fails the cast below, so the
        // test stops before it dereferences f.
        std::unique_ptr<cf::DataFilter> f(cf::createTextFilter(bytes(*c.data), c.data->size(), c.mime, &kOptions));
        ASSERT_NE(dynamic_cast<cf::IdFilter*>(f.get()), nullptr) << c.mime;
        EXPECT_EQ(f->options(), 3u);
    }

    std::unique_ptr<cf::DataFilter> f(cf::createTextFilter(bytes(cp1251), cp1251.size(), "text/plain", &kOptions));
    auto* conversion = dynamic_cast<cf::TextEncodingConversionFilter*>(f.get());
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(conversion->charset(), "WINDOWS-1251");
    EXPECT_EQ(conversion->options(), kOptions);
    EXPECT_EQ(convert(*conversion, cp1251), utf8);
}

TEST(CreateTextFilter, ConvertsCorpusTextsLikeIconv) {
    struct Case {
        const char* file;
        const char* iconvName;
    };
    // iconvName only produces the reference text; the factory sees the bytes and "text/plain" and
    // has to find the character set itself.
    const Case cases[] = {
        {"rs-cp1251.txt", "CP1251"},
        {"rs-koi8-r.txt", "KOI8-R"},
        {"tika-multi-language.txt", "ISO-8859-1"},
    };
    for (const Case& c : cases) {
        const std::string text = kvx::test::readFile(kCorpus + c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        std::unique_ptr<cf::DataFilter> f(cf::createTextFilter(bytes(text), text.size(), "text/plain", &kOptions));
        ASSERT_NE(dynamic_cast<cf::TextEncodingConversionFilter*>(f.get()), nullptr) << c.file;
        EXPECT_EQ(convert(*f, text), iconvOf(text, c.iconvName)) << c.file;
    }
}

TEST(CreateTextFilter, Utf16FilesGetTheirByteOrderFromTheMark) {
    // uchardet names both files "UTF-16"; the mark tells the byte order.
    const std::string le = kvx::test::readFile(kCorpus + "rs-utf16le-bom.txt");
    const std::string be = kvx::test::readFile(kCorpus + "rs-utf16be-bom.txt");
    ASSERT_FALSE(le.empty());
    ASSERT_FALSE(be.empty());
    std::unique_ptr<cf::DataFilter> lf(cf::createTextFilter(bytes(le), le.size(), "text/plain", &kOptions));
    std::unique_ptr<cf::DataFilter> bf(cf::createTextFilter(bytes(be), be.size(), "text/plain", &kOptions));
    ASSERT_NE(dynamic_cast<cf::Utf16LittleEndianDataFilter*>(lf.get()), nullptr);
    ASSERT_NE(dynamic_cast<cf::Utf16BigEndianDataFilter*>(bf.get()), nullptr);
    // Given plain "UTF-16", iconv uses the mark to choose the byte order and then drops it, which
    // matches the little-endian filter skipping its mark.
    EXPECT_EQ(convert(*lf, le), iconvOf(le, "UTF-16"));
    // The big-endian filter converts its mark like any unit.
    EXPECT_EQ(convert(*bf, be), "\xEF\xBB\xBF" + iconvOf(be, "UTF-16"));
}

TEST(TextEncodingConversion, HalvesChunksWhoseOutputDoesNotFit) {
    // 2-byte UTF-8 for every 1-byte input character: whole 80 KiB chunks
    // would not fit the output area.
    std::string utf8;
    while (utf8.size() < 600000) utf8 += russian();
    const std::string cp1251 = iconvOf(utf8, "UTF-8", "CP1251");
    // No character in the text takes more than two UTF-8 bytes, so at least 600000 bytes shrink to
    // no less than 300000, well over two chunks (163840).
    ASSERT_GT(cp1251.size(), 2 * 81920u);
    cf::TextEncodingConversionFilter filter(&kOptions, "WINDOWS-1251");
    EXPECT_TRUE(convert(filter, cp1251) == utf8);
}

TEST(TextEncodingConversion, UnknownCharacterSetFails) {
    cf::TextEncodingConversionFilter filter(&kOptions, "NO-SUCH-CHARSET-42");
    const auto r = driveFilter(filter, "some text", 4);
    // Nine bytes in blocks of 4 make three blocks (4 + 4 + 1). The count also shows that
    // finalUpdate does not fail, since that would add a fourth failure.
    EXPECT_EQ(r.failures, 3);  // every block
    EXPECT_EQ(r.loose, "");
}

TEST(Utf16Filters, ConvertUnitsAndCombineSurrogatePairs) {
    struct Case {
        const char* label;
        bool bigEndian;
        std::string input;
        std::string output;
    };
    // Inputs carry an explicit length because they contain zero bytes, where a plain literal would
    // end. In the pair D83D DE00 each half gives ten bits: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    const Case cases[] = {
        {"LE mark skipped", false, std::string("\xFF\xFE\x41\x00", 4), "A"},
        {"BE", true, std::string("\x00\x41", 2), "A"},
        {"BE mark converted", true, std::string("\xFE\xFF\x00\x41", 4),
         "\xEF\xBB\xBF"
         "A"},
        {"odd last byte dropped", false, std::string("\x41\x00\x42", 3), "A"},
        {"two- and three-byte forms", false, std::string("\xE9\x00\xAC\x20", 4), "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", false, std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // U+1F600
        {"surrogate pair BE", true, std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
        {"lone high then letter", false, std::string("\x3D\xD8\x41\x00", 4),
         "\xEF\xBF\xBD"
         "A"},
        {"lone low", false, std::string("\x00\xDE\x41\x00", 4),
         "\xEF\xBF\xBD"
         "A"},
        {"high at the end", false, std::string("\x41\x00\x3D\xD8", 4), "A\xEF\xBF\xBD"},
        {"two highs", false, std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        // Blocks of 1 and 3 bytes cut through units and surrogate pairs. The driver does not join
        // blocks, so the filter has to consume an odd byte or a lone high half and hold it until
        // the next update or finalUpdate.
        for (size_t block : {size_t{1024}, size_t{1}, size_t{3}}) {
            std::unique_ptr<cf::DataFilter> f;
            if (c.bigEndian) {
                f = std::make_unique<cf::Utf16BigEndianDataFilter>(&kOptions);
            } else {
                f = std::make_unique<cf::Utf16LittleEndianDataFilter>(&kOptions);
            }
            EXPECT_EQ(convert(*f, c.input, block), c.output) << c.label << ", blocks of " << block;
        }
    }
}

TEST(Utf16Filters, LargeInputMatchesIconv) {
    std::string utf8;
    while (utf8.size() < 300000) utf8 += russian() + "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC\n";
    const std::string utf16 = iconvOf(utf8, "UTF-8", "UTF-16LE");
    cf::Utf16LittleEndianDataFilter filter(&kOptions);
    // An odd block size puts every second block boundary inside a 16-bit unit. Comparing with ==
    // inside EXPECT_TRUE keeps a mismatch from printing both long texts.
    EXPECT_TRUE(convert(filter, utf16, 100001) == utf8);
}

}  // namespace
