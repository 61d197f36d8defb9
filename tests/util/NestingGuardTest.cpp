// The depth scans against the parsers they guard: the XML cases are parsed by
// the real TinyXML too, in UTF-8 as nesting::parseXml parses, whose tree
// depth the scan must reach (every element TinyXML starts stays in its tree,
// even after an error).

#include "util/NestingGuard.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <tinyxml.h>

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
        {"a lead byte takes the end tag with it", "<a>\xE0</a><b><c/></b></a>", 3, 0},
        {"after a byte-order mark too", bom + "<a>\xE0</a><b><c/></b></a>", 3, 0},
        {"after a UTF-8 declaration too", "<?xml version='1.0' encoding='utf-8'?><a>\xE0</a><b><c/></b></a>", 3, 0},
        {"after a Latin-1 declaration too", "<?xml encoding='ISO-8859-1'?><a>\xE0</a><b><c/></b></a>", 3, 0},
        {"a later declaration changes nothing", "<?xml encoding='utf-8'?><?xml encoding='latin1'?><a>\xE0</a><b/>", 2,
         0},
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
        {bom + "<a>\xF0", true},                     // TinyXML would read three bytes past the NUL
        {bom + "<a x='\xF0'>", true},                // the same inside a value
        {"<?xml encoding='latin1'?><a>\xF0", true},  // whatever the declaration says
        {bom + "<a>\xC3\xA9</a>", false},
    };
    for (const Case& c : cases) {
        bool unfollowable = !c.unfollowable;
        nesting::xmlDepth(c.text.data(), c.text.size(), nesting::kMaxDepth, &unfollowable);
        EXPECT_EQ(unfollowable, c.unfollowable) << c.text;
    }
}

// Texts whose depth hangs on how they are read: parseXml refuses exactly
// those its own parse would nest past kMaxDepth, and parses the others to the
// depth TinyXML reaches.
TEST(NestingGuardTest, ParseXmlRefusesWhatItsParseNestsTooDeeply) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string nulEncoding = "<?xml version=\"1.0\" encoding=\"&#0;\"?>";
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>";
    auto repeated = [](const std::string& unit, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string e0 = "<a>\xE0</a>";  // E0 takes the "</" after it
    struct Case {
        const char* label;
        std::string text;
        unsigned depth;  // TinyXML's
    };
    const Case cases[] = {
        {"a NUL reference as the encoding", nulEncoding + repeated(e0, 300), 300},
        {"the same at the limit", nulEncoding + repeated(e0, 256), 256},
        {"and one past it", nulEncoding + repeated(e0, 257), 257},
        {"an encoding named through references", "<?xml encoding='&#76;&#97;tin1'?>" + repeated(e0, 300), 300},
        {"a NUL byte in the declaration ends the text", std::string("<?xml encoding='\0'?>", 20) + repeated(e0, 300),
         0},
        {"a Latin-1 declaration", latin1 + repeated(e0, 300), 300},
        {"a byte-order mark against a Latin-1 declaration", bom + latin1 + repeated(e0, 300), 300},
        {"a 2-byte lead byte takes the '<'", latin1 + repeated("<a>\xC3</a>", 300), 300},
        {"a 4-byte lead byte takes \"</a\"", latin1 + repeated("<a>\xF0</a>", 300), 300},
        {"well-formed UTF-8 stays flat",
         bom + "<?xml encoding='UTF-8'?><r>" + repeated("<a>\xC3\xA9</a>", 300) + "</r>", 2},
    };
    kvx::test::LogCapture log;
    for (const Case& c : cases) {
        EXPECT_EQ(tinyXmlTreeDepth(c.text), c.depth) << c.label;
        const size_t refusals = log.count("test upload not parsed: elements nested deeper than 256 levels");
        TiXmlDocument doc;
        const bool parsed = nesting::parseXml(doc, c.text, "test upload");
        const bool refused = !parsed && !doc.Error();
        EXPECT_EQ(refused, c.depth > nesting::kMaxDepth) << c.label;
        EXPECT_EQ(log.count("test upload not parsed: elements nested deeper than 256 levels") - refusals,
                  refused ? 1u : 0u)
            << c.label;
        if (!refused) {
            EXPECT_EQ(tinyXmlTreeDepth(doc), c.depth) << c.label;
        }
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
    TiXmlDocument flat, deep;
    EXPECT_TRUE(nesting::parseXml(flat, "<a><b/></a>", "test reply"));
    EXPECT_TRUE(nesting::jsonNestingAllowed(std::string("[[]]"), "test body"));
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(nesting::parseXml(deep, nested("<a>", "</a>", 300), "test reply"));
    EXPECT_FALSE(nesting::jsonNestingAllowed(nested("{\"a\":", "}", 300), "test body"));
    const std::string lines = log.text();
    EXPECT_NE(lines.find("test reply not parsed: elements nested deeper than 256 levels"), std::string::npos) << lines;
    EXPECT_NE(lines.find("test body not parsed: values nested deeper than 256 levels"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

}  // namespace
