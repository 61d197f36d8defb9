// The bytes a function rule takes from a named detector's match, whatever the
// record says, and the rule itself on a text whose lower-cased copy is longer.

#include "dlp/cap/contextual_scan/ContextualRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ContextualRulesTest, MatchedBytesStayInsideTheText) {
    const std::string text("abc\0defgh", 9);
    const char* t = text.data();
    struct Case {
        const char* label;
        cap::MatchContext found;
        int64_t length;
        std::string bytes;
    };
    const Case cases[] = {
        {"inside", {t, t + 9, t + 4}, 3, "def"},           {"cut at the end", {t, t + 9, t + 6}, 10, "fgh"},
        {"cut at a NUL byte", {t, t + 9, t + 1}, 5, "bc"}, {"start at the end", {t, t + 9, t + 9}, 4, ""},
        {"start past the end", {t, t + 5, t + 7}, 2, ""},  {"start before the text", {t + 4, t + 9, t + 1}, 2, ""},
        {"negative length", {t, t + 9, t + 4}, -3, ""},
    };
    for (Case c : cases) {
        c.found.extra[0] = c.length;
        EXPECT_EQ(contextual::matchedBytes(c.found), c.bytes) << c.label;
    }
}

// 30 x "İ" lower-case to 90 bytes: the registry's word list finds the address
// at offsets of that copy, past the end of the 83-byte text.
TEST(ContextualRulesTest, FunctionRuleOnATextWhoseCopyIsLonger) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "\xC4\xB0";
    text += "To: New York, NY 10001.";
    contextual::MatchContext context;
    context.text = text;
    contextual::FunctionRule rule("r", "Address/USA");
    contextual::ItemList items;
    ASSERT_TRUE(rule.validateRule(context, items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_LE(items[0].match.size(), text.size());
    EXPECT_EQ(items[0].ruleId, "Address/USA");
}

}  // namespace
