/*
 * Runs the string-extracting, copying and swallowing filters over small inputs, then checks the
 * relationship, item-name and part-name records that a filter keeps, using an IdFilter as the
 * object. Filters are driven either through runFilter, which gathers the output of a whole input,
 * or by direct update calls where the return value and the moved input position matter.
 */
#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/StringsFilter.h"

using kvx::test::runFilter;

namespace {

TEST(StringsFilterTest, KeepsPrintableRunsOfFourOrMore) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Inputs with zero bytes need an explicit length, or the string would end at the first zero.
    // In the first case "ab" is too short and vanishes, "abcd" gets a newline because \x02 ends
    // it, and "xyz" is written despite its three letters because the input ends while the run is
    // still open.
    const std::vector<Case> cases = {
        {"short run dropped, long run separated, open run kept",
         std::string("ab\x00\x01"
                     "abcd\x02xyz",
                     12),
         "abcd\nxyz"},
        {"UTF-16LE text", std::string("h\0e\0l\0l\0o\0", 10), "hello"},
        {"two zero bytes end a run", std::string("abcd\0\0efgh", 10), "abcd\nefgh"},
        {"zero byte first ends nothing", std::string("\0\0\0\0", 4), ""},
        {"control characters that count as printable", "a\tb\r\nc\f\v", "a\tb\r\nc\f\v"},
        {"high bytes end runs", "text\xC3\xA9more\xFF", "text\nmore\n"},
    };
    const uint32_t options = 3;
    for (const Case& c : cases) {
        cf::StringsFilter f(&options);
        // The piece size is larger than the input, so all of it arrives in one call.
        EXPECT_EQ(c.out, runFilter(f, c.in, c.in.size() + 1)) << c.what;
    }
}

TEST(StringsFilterTest, RunCountStartsAnewInEveryCall) {
    const uint32_t options = 3;
    cf::StringsFilter f(&options);
    // "abc" stays open at the end of the first call; "d" is a short run of the second.
    EXPECT_EQ("abc", runFilter(f, std::string("abcd\x01", 5), 3));
}

TEST(PassThroughFiltersTest, IdCopiesAtMostTheOutputAreaAndNullSwallows) {
    const uint32_t options = 3;
    std::string big(FilterChain::kOutputSize + 100, 'q');
    std::vector<uint8_t> out(FilterChain::kOutputSize);
    ItemInfo info;

    cf::IdFilter id(&options);
    const uint8_t* pos = kvx::test::bytes(big);
    const uint8_t* end = pos + big.size();
    // update returns the number of bytes written and moves pos past the input it used, so the 100
    // bytes that did not fit remain for another call.
    EXPECT_EQ(static_cast<int>(FilterChain::kOutputSize), id.update(&pos, end, out.data(), out.size(), info));
    EXPECT_EQ(100, end - pos);
    EXPECT_EQ(big, runFilter(id, big, big.size()));

    cf::NullFilter null(&options);
    EXPECT_EQ(cf::DataFilter::noItemChecks, null.options());
    pos = kvx::test::bytes(big);
    // Nothing is written, yet the input counts as used up; a caller looping until pos reaches end
    // therefore finishes.
    EXPECT_EQ(0, null.update(&pos, end, out.data(), out.size(), info));
    EXPECT_EQ(end, pos);
}

TEST(DataFilterTest, ResolvesRelationshipTargetsAgainstTheSourceFolder) {
    const char* hyperlink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
    const char* image = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
    struct Case {
        const char* source;
        const char* type;
        const char* target;
        const char* resolved;
    };
    // Relative targets start from the folder of the source: "../media/b.png" seen from ppt/slides
    // becomes ppt/media/b.png. Going up further than the root stays at the root, a leading slash
    // starts from the root, and a hyperlink target is kept as it stands.
    const std::vector<Case> cases = {
        {"word/document.xml", image, "media/image1.png", "word/media/image1.png"},
        {"word/document.xml", image, "./media/a.png", "word/media/a.png"},
        {"ppt/slides/slide1.xml", image, "../media/b.png", "ppt/media/b.png"},
        {"ppt/slides/slide1.xml", image, "../../../c.png", "c.png"},
        {"word/document.xml", image, "/customXml/item1.xml", "customXml/item1.xml"},
        {"document.xml", image, "styles.xml", "styles.xml"},
        {"word/document.xml", hyperlink, "../x?a=1", "../x?a=1"},
    };
    const uint32_t options = 0;
    cf::IdFilter f(&options);
    for (const Case& c : cases) f.addRelationship(c.source, c.type, c.target);
    ASSERT_EQ(cases.size(), f.relationships().size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].resolved, f.relationships()[i].target) << cases[i].target;
        EXPECT_EQ(cases[i].source, f.relationships()[i].source);
    }
}

TEST(DataFilterTest, ItemNameAndPartList) {
    const uint32_t options = 5;
    cf::IdFilter f(&options);
    EXPECT_EQ(5u, f.options());
    f.setItemName("abc", 3);
    EXPECT_EQ("abc", f.itemName());
    f.setItemName("abc", 0);
    EXPECT_EQ("", f.itemName());
    // Sets a name first, so that the null call after it has something to clear.
    f.setItemName("abc", 2);
    f.setItemName(nullptr, 2);
    EXPECT_EQ("", f.itemName());
    f.setPartList({"first", "second"});
    EXPECT_EQ("second", f.partName(1, "fallback"));
    // Indexes start at 0, so 2 is one past the end of the two names and yields the fallback.
    EXPECT_EQ("fallback", f.partName(2, "fallback"));
}

}  // namespace
