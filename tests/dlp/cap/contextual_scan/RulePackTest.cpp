// Contextual rule packs: parsing, linking, the confidence of an entity, the
// window around a hit, and the rules themselves; real PCRE, Boost.Locale and
// the named-detector registry.

#include "dlp/cap/contextual_scan/RulePack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

using contextual::ItemList;

// A pack with one entity "ssn/us" (server name "SSN/USA" where asked) and
// the given patterns and rules.
std::string pack(const std::string& entityAttributes, const std::string& patterns, const std::string& rules,
                 const std::string& entityId = "SSN/USA") {
    return "<RulePackage><RulePack id=\"x\"/><Rules><Entity id=\"" + entityId + "\" " + entityAttributes + ">" +
           patterns + "</Entity>" + rules + "</Rules></RulePackage>";
}

std::string keyword(const std::string& id, const std::string& term) {
    return "<Keyword id=\"" + id + "\"><Group><Term>" + term + "</Term></Group></Keyword>";
}

// matchEntity for a hit at `offset` (length `length`) of `text`.
bool matches(const RulePack& p, const std::string& text, size_t offset, size_t length, ItemList* items = nullptr,
             const std::string& clientId = "ssn/us", const std::string& entityId = "SSN/USA",
             const std::string& fileType = "text/plain", int64_t fileSize = 100) {
    ItemList local;
    const cap::MatchContext where(text.data(), text.data() + text.size(), text.data() + offset);
    return p.matchEntity(clientId, entityId, where, fileType, fileSize, length, items ? *items : local);
}

TEST(RulePackTest, DocumentsThatHoldNoEntity) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<Entity>";
    struct Case {
        const char* what;
        std::string xml;
        bool parsed;
    };
    const Case cases[] = {
        {"empty text", "", true},
        {"only RulePack", "<RulePackage><RulePack id=\"a\"><Rules><Entity id=\"x\"/></Rules></RulePack></RulePackage>",
         true},
        {"root is Rules", "<Rules><Entity id=\"SSN/USA\"/></Rules>", true},
        {"not XML", "<RulePackage><Rules>", false},
        // Refused before TinyXML's recursive parse would overflow the stack.
        {"nested 200,000 deep", "<RulePackage><Rules>" + deep + "</Rules></RulePackage>", false},
    };
    for (const Case& c : cases) {
        RulePack p;
        ASSERT_TRUE(p.parseRule(pack("", "<Pattern/>", "")));
        ASSERT_TRUE(p.hasRules());
        EXPECT_EQ(p.parseRule(c.xml), c.parsed) << c.what;
        EXPECT_FALSE(p.hasRules()) << c.what;
        EXPECT_TRUE(matches(p, "ab 123-45-6789", 3, 11)) << c.what;
    }
}

// Entity confidence 1 - (1 - p1)(1 - p2)... against the recommended
// confidence; "kw" is in the window, "nokw" is not.
TEST(RulePackTest, ConfidenceOfAnEntity) {
    const std::string rules = keyword("kw", "Social Security") + keyword("nokw", "passport");
    auto pattern = [](int level, const std::string& matches) {
        return "<Pattern confidenceLevel=\"" + std::to_string(level) + "\"><IdMatch idRef=\"x\"/>" + matches +
               "</Pattern>";
    };
    struct Case {
        const char* what;
        std::string attributes;
        std::string patterns;
        bool stands;
    };
    const Case cases[] = {
        {"two of 50 reach 75", "recommendedConfidence=\"75\"", pattern(50, "<Match idRef=\"kw\"/>") + pattern(50, ""),
         true},
        {"one of 50 misses 75", "recommendedConfidence=\"75\"",
         pattern(50, "<Match idRef=\"kw\"/>") + pattern(50, "<Match idRef=\"nokw\"/>"), false},
        {"default 75 with 80", "", pattern(80, "<Match idRef=\"kw\"/>"), true},
        {"no patterns, 0 needed", "recommendedConfidence=\"0\"", "", true},
        {"no patterns, 1 needed", "recommendedConfidence=\"1\"", "", false},
        {"default pattern level 50", "recommendedConfidence=\"50\"", "<Pattern><Match idRef=\"kw\"/></Pattern>", true},
        {"unresolved reference holds", "", pattern(80, "<Match idRef=\"missing\"/>"), true},
        {"Any 2..3 with 4 satisfied", "",
         pattern(80,
                 "<Any minMatches=\"2\" maxMatches=\"3\"><Match idRef=\"kw\"/><Match idRef=\"kw\"/>"
                 "<Match idRef=\"kw\"/><Match idRef=\"kw\"/></Any>"),
         false},
        {"Any 2..3 with 2 satisfied", "",
         pattern(80,
                 "<Any minMatches=\"2\" maxMatches=\"3\"><Match idRef=\"kw\"/><Match idRef=\"nokw\"/>"
                 "<Match idRef=\"kw\"/></Any>"),
         true},
        {"Any does not count unresolved", "", pattern(80, "<Any minMatches=\"1\"><Match idRef=\"missing\"/></Any>"),
         false},
        {"empty Any with min 0", "", pattern(80, "<Any/>"), true},
        {"negative confidence level is 0", "recommendedConfidence=\"1\"", pattern(-50, ""), false},
        {"negative minMatches is 0", "", pattern(80, "<Any minMatches=\"-3\"><Match idRef=\"nokw\"/></Any>"), true},
        {"negative maxMatches is 0", "", pattern(80, "<Any maxMatches=\"-1\"><Match idRef=\"kw\"/></Any>"), false},
    };
    const std::string text = "his social security number 123-45-6789 is on file";
    for (const Case& c : cases) {
        RulePack p;
        ASSERT_TRUE(p.parseRule(pack(c.attributes, c.patterns, rules))) << c.what;
        EXPECT_EQ(matches(p, text, 27, 11), c.stands) << c.what;
    }
}

TEST(RulePackTest, EntityIsFoundByEitherName) {
    const std::string needsKeyword = "<Pattern confidenceLevel=\"80\"><Match idRef=\"kw\"/></Pattern>";
    const std::string rules = keyword("kw", "confidential");
    for (const char* id : {"SSN/USA", "ssn/us"}) {
        RulePack p;
        ASSERT_TRUE(p.parseRule(pack("", needsKeyword, rules, id)));
        EXPECT_FALSE(matches(p, "ab 123-45-6789", 3, 11)) << id;
        EXPECT_TRUE(matches(p, "CONFIDENTIAL 123-45-6789", 13, 11)) << id;
    }
    // Another type passes without a check.
    RulePack p;
    ASSERT_TRUE(p.parseRule(pack("", needsKeyword, rules)));
    EXPECT_TRUE(matches(p, "GB82 WEST 1234 5698 7654 32", 0, 27, nullptr, "iban", "IBAN"));
    // A rule placed before the entity, and the first entity in order wins.
    ASSERT_TRUE(p.parseRule("<R><Rules>" + rules + "<Entity id=\"ssn/us\" recommendedConfidence=\"0\"/>" +
                            "<Entity id=\"SSN/USA\">" + needsKeyword + "</Entity></Rules></R>"));
    EXPECT_TRUE(matches(p, "ab 123-45-6789", 3, 11));
}

// The window: the hit widened by the proximity on each side, within the text
// and on whole UTF-8 characters, lower-cased. A regex over the whole window
// records what the rules see.
TEST(RulePackTest, WindowAroundTheHit) {
    auto window = [](const std::string& proximity, const std::string& text, size_t offset, size_t length) {
        RulePack p;
        const std::string attribute = proximity.empty() ? "" : "patternsProximity=\"" + proximity + "\"";
        EXPECT_TRUE(p.parseRule(pack(attribute, "<Pattern confidenceLevel=\"80\"><Match idRef=\"all\"/></Pattern>",
                                     "<Regex id=\"all\">[\\s\\S]+</Regex>")));
        ItemList items;
        matches(p, text, offset, length, &items);
        return items.empty() ? std::string("<none>") : items[0].match;
    };
    const std::string long1000 = std::string(10, 'a') + std::string(12, 'B') + std::string(978, 'c');
    EXPECT_EQ(window("", long1000, 10, 12), std::string(10, 'a') + std::string(12, 'b') + std::string(300, 'c'));
    EXPECT_EQ(window("2", "xxabcDEFghixx", 5, 3), "bcdefgh");
    EXPECT_EQ(window("abc", "xxabcDEFghixx", 5, 3), "def");
    EXPECT_EQ(window("-5", "xxabcDEFghixx", 5, 3), "def");  // not wrapped past the text
    EXPECT_EQ(window("100", "DEF", 0, 3), "def");
    // Edges inside a two-byte character move out to its boundaries.
    EXPECT_EQ(window("1",
                     "\xC3\x89"
                     "DEF\xC3\x89",
                     2, 3),
              "\xC3\xA9"
              "def\xC3\xA9");
}

TEST(RulePackTest, RulesOfEachKind) {
    using namespace contextual;
    struct Case {
        const char* what;
        std::string rules;  // one rule with id "r"
        std::string text;
        std::string fileType;
        int64_t fileSize;
        bool satisfied;
        std::string item;  // what it records ("" for nothing)
    };
    auto group = [](const char* kind, std::vector<std::string> entries, const std::string& extra = "") {
        std::string g = std::string("<") + kind + " id=\"r\">" + extra + "<Group>";
        for (const std::string& e : entries) g += e.empty() ? "<Term/>" : "<Term>" + e + "</Term>";
        return g + "</Group></" + kind + ">";
    };
    const Case cases[] = {
        {"keyword in capitals", group("Keyword", {"Confidential"}), "CONFIDENTIAL memo", "", 0, true, "confidential"},
        {"keyword absent", group("Keyword", {"secret"}), "public memo", "", 0, false, ""},
        {"empty keyword entry", group("Keyword", {""}), "anything", "", 0, true, ""},
        {"Group not first", group("Keyword", {"memo"}, "<Note/>"), "memo", "", 0, false, ""},
        {"file type equal", group("FileType", {"application/pdf"}), "x", "application/pdf", 0, true, "application/pdf"},
        {"file type with parameter", group("FileType", {"application/pdf"}), "x", "application/pdf; v=1", 0, false, ""},
        {"file type in capitals", group("FileType", {"application/pdf"}), "x", "Application/PDF", 0, false, ""},
        {"size at the minimum", group("FileSize", {"minsize:1000", "MaxSize:5000"}), "x", "", 1000, true, ""},
        {"size at the maximum", group("FileSize", {"minsize:1000", "maxsize:5000"}), "x", "", 5000, true, ""},
        {"size below", group("FileSize", {"minsize:1000", "maxsize:5000"}), "x", "", 999, false, ""},
        {"no limits, large file", group("FileSize", {}), "x", "", 2147483648LL, false, ""},
        {"bare prefix ignored", group("FileSize", {"minsize:"}), "x", "", 0, true, ""},
        {"prefix and letters", group("FileSize", {"minsize:abc", "maxsize:10"}), "x", "", 0, true, ""},
        {"regex", "<Regex id=\"r\">acct-[0-9]+</Regex>", "see acct-42 now", "", 0, true, "acct-42"},
        {"regex literal in capitals", "<Regex id=\"r\">ACCT</Regex>", "see acct now", "", 0, false, ""},
        {"regex does not compile", "<Regex id=\"r\">(acct</Regex>", "see acct now", "", 0, false, ""},
        {"function", "<Function id=\"r\" name=\"SSN/USA\"><Parameters><P>x</P><P/></Parameters></Function>",
         "ssn 123-45-6789.", "", 0, true, "123-45-6789"},
        {"function unknown", "<Function id=\"r\" name=\"SSN/Nowhere\"/>", "ssn 123-45-6789.", "", 0, false, ""},
    };
    for (const Case& c : cases) {
        RulePack p;
        ASSERT_TRUE(p.parseRule(pack("", "<Pattern confidenceLevel=\"80\"><Match idRef=\"r\"/></Pattern>", c.rules)));
        ItemList items;
        const std::string text = c.text;
        const cap::MatchContext where(text.data(), text.data() + text.size(), text.data());
        EXPECT_EQ(p.matchEntity("ssn/us", "SSN/USA", where, c.fileType, c.fileSize, 0, items), c.satisfied) << c.what;
        if (c.item.empty()) {
            if (c.satisfied && std::string(c.what) != "empty keyword entry") {
                EXPECT_TRUE(items.empty()) << c.what;
            }
        } else {
            ASSERT_EQ(items.size(), 1u) << c.what;
            EXPECT_EQ(items[0].match, c.item) << c.what;
            EXPECT_EQ(items[0].ruleId, std::string(c.what) == "function" ? "SSN/USA" : "r") << c.what;
        }
    }
}

// A match that is not clean UTF-8 is skipped for the next one; the log
// never holds the user's text.
TEST(RulePackTest, RegexSkipsUncleanMatchesAndMasksItsLog) {
    kvx::test::LogCapture log;
    contextual::RegexRule rule("r", "x[^ ]+");
    contextual::MatchContext context;
    context.text = "x\xFF\xFE y xsecret42 z";
    ItemList items;
    EXPECT_TRUE(rule.validateRule(context, items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].match, "xsecret42");
    const std::string text = log.text();
    EXPECT_NE(text.find("Discarding regex match"), std::string::npos) << text;
    EXPECT_NE(text.find("Matched regular expression"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// Scans that run while packs are replaced see one whole pack or the other:
// both need a keyword the text lacks, so an empty or unlinked pack (which
// lets every hit stand) would show as a match.
TEST(RulePackTest, ReplacedWhileScansRun) {
    auto needing = [](const std::string& term) {
        return pack("", "<Pattern confidenceLevel=\"80\"><IdMatch/><Match idRef=\"kw\"/></Pattern>",
                    keyword("kw", term));
    };
    const std::string first = needing("alpha"), second = needing("gamma");
    RulePack p;
    ASSERT_TRUE(p.parseRule(first));
    std::atomic<bool> done{false};
    std::atomic<int> stood{0};
    std::vector<std::thread> scans;
    for (int t = 0; t < 4; ++t) {
        scans.emplace_back([&] {
            const std::string text = "ssn 123-45-6789 beta";
            while (!done.load())
                if (matches(p, text, 4, 11)) ++stood;
        });
    }
    for (int i = 0; i < 200; ++i) {
        const bool parsed = p.parseRule(i % 2 ? first : second);
        EXPECT_TRUE(parsed);
        if (!parsed) break;  // the scans are joined below
    }
    done = true;
    for (auto& t : scans) t.join();
    EXPECT_EQ(stood.load(), 0);
}

}  // namespace
