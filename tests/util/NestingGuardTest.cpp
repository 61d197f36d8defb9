// The depth scans against the parsers they guard: the XML cases are parsed by
// the real TinyXML too, whose tree depth the scan must reach (every element
// TinyXML starts stays in its tree, even after an error).

#include "util/NestingGuard.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "util/TinyXmlTreeDepth.h"

namespace {

using kvx::test::tinyXmlTreeDepth;

std::string nested(const std::string& open, const std::string& close, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    for (size_t i = 0; i < n; ++i) s += close;
    return s;
}

TEST(NestingGuardTest, XmlDepthIsTheDepthTinyXmlReaches) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* label;
        std::string text;
        unsigned depth;    // TinyXML's
        unsigned scanned;  // the scan's, when it reads on past TinyXML's error
    };
    const Case cases[] = {
        {"flat", "<a><b/><b></b><b>text</b></a>", 2, 0},
        {"declaration and comments", "<?xml version=\"1.0\"?><!-- c --><a><b><c/></b></a>", 3, 0},
        {"nested 40", nested("<e>", "</e>", 40), 40, 0},
        {"end tags in a comment are no end tags", "<a><!-- </a></a> --><b><c/></b></a>", 3, 0},
        {"nor in CDATA", "<a><![CDATA[</a></a>]]><b><c/></b></a>", 3, 0},
        {"nor in a quoted attribute", "<a x='</a></a>'><b y=\"</b>\"><c/></b></a>", 3, 0},
        {"nor in an unknown node", "<a><!x </a</a><b><c/></b></a>", 3, 0},
        {"nor in a decimal reference up to its ';'", "<a>&#</a></a>#5;<b><c/></b></a>", 3, 0},
        {"nor in a hexadecimal reference", "<a>&#x</a></a>x1f;<b><c/></b></a>", 3, 0},
        {"nor in a declaration's quoted version", "<a><?xml version='</a></a>'?><b><c/></b></a>", 3, 0},
        {"legacy reading: a lead byte is one character", "<a>\xE0</a><b><c/></b>", 2, 0},
        {"after a byte-order mark it takes the end tag", bom + "<a>\xE0</a><b><c/></b></a>", 3, 0},
        {"after a UTF-8 declaration too", "<?xml version='1.0' encoding='utf-8'?><a>\xE0</a><b><c/></b></a>", 3, 0},
        {"after one without an encoding too", "<?xml version='1.0'?><a>\xE0</a><b><c/></b></a>", 3, 0},
        {"a Latin-1 declaration keeps the legacy reading", "<?xml encoding='ISO-8859-1'?><a>\xE0</a><b><c/></b>", 2, 0},
        {"the encoding name read through a reference", "<?xml encoding='&#85;TF-8'?><a>\xE0</a><b><c/></b></a>", 3, 0},
        {"only the first declaration decides", "<?xml encoding='latin1'?><?xml?><a>\xE0</a><b/>", 1, 0},
        {"an error ends TinyXML's parse, the scan may go on", "<a><b></c><d><e><f/></e></d></b></a>", 2, 4},
        {"text before the first element", "text<a><b/></a>", 0, 0},
        {"end tag with blanks", "<a><b ></b ><b><c/></b></a >", 3, 0},
        {"a NUL ends the text", std::string("<a><b>\0<c><d/></c></b></a>", 26), 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tinyXmlTreeDepth(c.text), c.depth) << c.label;
        EXPECT_EQ(nesting::xmlDepth(c.text.data(), c.text.size()), c.scanned ? c.scanned : c.depth) << c.label;
    }
}

TEST(NestingGuardTest, DeepDocumentsStopAtTheLimit) {
    const std::string deep = nested("<item>", "</item>", 200000);
    EXPECT_EQ(nesting::xmlDepth(deep.data(), deep.size()), nesting::kMaxDepth + 1);
    EXPECT_EQ(nesting::xmlDepth(deep.data(), deep.size(), 1000000), 200000u);
    // Wide documents pass whatever their size.
    std::string wide = "<r>";
    for (int i = 0; i < 100000; ++i) wide += "<item><key>k</key><value>v</value></item>";
    wide += "</r>";
    EXPECT_EQ(nesting::xmlDepth(wide.data(), wide.size()), 3u);

    const std::string json = nested("[", "]", 200000);
    EXPECT_EQ(nesting::jsonDepth(json.data(), json.size()), nesting::kMaxDepth + 1);
    EXPECT_EQ(nesting::jsonDepth(json.data(), json.size(), 1000000), 200000u);
}

TEST(NestingGuardTest, UnfollowableTextsAreFlagged) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        bool unfollowable;
    };
    const Case cases[] = {
        {bom + "<a>\xF0", true},       // TinyXML would read three bytes past the NUL
        {bom + "<a x='\xF0'>", true},  // the same inside a value
        {"<a>\xF0", false},            // the legacy reading takes one byte
        {bom + "<a>\xC3\xA9</a>", false},
    };
    for (const Case& c : cases) {
        bool unfollowable = !c.unfollowable;
        nesting::xmlDepth(c.text.data(), c.text.size(), nesting::kMaxDepth, &unfollowable);
        EXPECT_EQ(unfollowable, c.unfollowable) << c.text;
    }
}

// JsonCpp's reader, nesting counted by the reader's own limit.
bool jsonCppParses(const std::string& text, unsigned stackLimit) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = stackLimit;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

TEST(NestingGuardTest, JsonDepthCountsContainersOutsideStringsAndComments) {
    struct Case {
        std::string text;
        unsigned depth;
    };
    const Case cases[] = {
        {"{\"a\": [1, {\"b\": []}]}", 4},
        {"[\"[[[[\", \"\\\"[[[\"]", 1},
        {"[/* ]]]] */ [[]]]", 3},
        {"[// ]]]\n [[]]]", 3},
        {"{}", 1},
        {"\"text\"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nesting::jsonDepth(c.text.data(), c.text.size()), c.depth) << c.text;
        // The reader agrees: it takes the text with room for one more level
        // (a scalar inside the deepest container), not with one level less.
        EXPECT_TRUE(jsonCppParses(c.text, c.depth + 1)) << c.text;
        if (c.depth > 0) {
            EXPECT_FALSE(jsonCppParses(c.text, c.depth - 1)) << c.text;
        }
    }
}

TEST(NestingGuardTest, RefusalsAreLoggedOnceWithTheirSource) {
    kvx::test::LogCapture log;
    EXPECT_TRUE(nesting::xmlNestingAllowed("<a><b/></a>", "test reply"));
    EXPECT_TRUE(nesting::jsonNestingAllowed(std::string("[[]]"), "test body"));
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(nesting::xmlNestingAllowed(nested("<a>", "</a>", 300), "test reply"));
    EXPECT_FALSE(nesting::jsonNestingAllowed(nested("{\"a\":", "}", 300), "test body"));
    const std::string lines = log.text();
    EXPECT_NE(lines.find("test reply not parsed: elements nested deeper than 256 levels"), std::string::npos) << lines;
    EXPECT_NE(lines.find("test body not parsed: values nested deeper than 256 levels"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

}  // namespace
