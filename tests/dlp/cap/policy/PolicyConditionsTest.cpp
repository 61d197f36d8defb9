/*
 * Builds condition trees from JSON and checks their printed form, their result for sets of found
 * threat ids, and whether they count as a simple threat list. Malformed text must throw, while
 * valid JSON that describes no condition gives a null tree. Further tests build compound
 * conditions by hand to reach negation and unknown operators, and read one finished tree from
 * several threads.
 */
#include "dlp/cap/policy/PolicyConditions.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace policyConditions;

std::unique_ptr<IPolicyCondition> build(const std::string& json) {
    return PolicyConditionJsonBuilder(json).build();
}

TEST(PolicyConditionsTest, BuildEvaluateAndPrint) {
    const std::set<std::string> none, a{"a"}, b{"b"}, ab{"a", "b"}, lowerIban{"iban"};
    // Operators match in any letter case, but ids don't: "IBAN" is not met by "iban". An entry
    // whose id isn't a string is dropped, so {"id": 5} beside "x" prints "(x)". With no operator
    // an id beside the rules is used instead, while a numeric operator without an id yields no
    // tree.
    const struct {
        const char* json;
        const char* text;  // nullptr: no tree
        // True for a single id and for ORs nested in ORs. An AND at any depth makes it false, even
        // with one child, where the result would be the same.
        bool simple;
        // Found ids and the expected result. With no rules, AND is true for every set tried and OR
        // is false.
        std::vector<std::pair<std::set<std::string>, bool>> values;
    } cases[] = {
        {R"({"condition": "and", "rules": [{"id": "a"}, {"id": "b"}]})",
         "(a && b)",
         false,
         {{a, false}, {ab, true}, {none, false}}},
        {R"({"condition": "ANY", "rules": [{"id": "a"}, {"id": "b"}]})", "(a || b)", true, {{none, false}, {b, true}}},
        {R"({"condition": "And", "rules": [{"id": "a"}]})", "(a)", false, {{a, true}}},
        {R"({"id": "SSN/USA"})", "SSN/USA", true, {{none, false}, {{"SSN/USA"}, true}}},
        {R"({"condition": "AND", "rules": []})", "()", false, {{none, true}, {a, true}}},
        {R"({"condition": "OR", "rules": []})", "()", true, {{none, false}, {a, false}}},
        {R"({"condition": "AND", "rules": [{"id": 5}, {"id": "x"}]})", "(x)", false, {{{"x"}, true}}},
        {R"({"rules": [{"id": "x"}], "id": "y"})", "y", true, {{{"y"}, true}, {{"x"}, false}}},
        {R"({"condition": "AND", "rules": [{"id": "x"}], "id": "y"})", "(x)", false, {{{"x"}, true}}},
        {R"({"condition": "OR", "rules": {"id": "x"}, "id": "y"})", "y", true, {}},
        {R"({"condition": 1, "rules": [{"id": "x"}]})", nullptr, false, {}},
        {R"({"id": "IBAN"})", "IBAN", true, {{lowerIban, false}}},
        {R"({"condition": "AND", "rules": [{"id": "SSN/USA"}, {"condition": "OR", "rules": [{"id": "IBAN"}, {"id": "SWIFT"}]}]})",
         "(SSN/USA && (IBAN || SWIFT))",
         false,
         {{{"SSN/USA"}, false}, {{"SSN/USA", "SWIFT"}, true}, {{"IBAN", "SWIFT"}, false}}},
        {R"({"condition": "OR", "rules": [{"id": "a"}, {"condition": "OR", "rules": [{"id": "b"}, []]}]})",
         "(a || (b))",
         true,
         {{b, true}}},
        {R"({"condition": "OR", "rules": [{"id": "a"}, {"condition": "AND", "rules": [{"id": "b"}]}]})",
         "(a || (b))",
         false,
         {{b, true}, {none, false}}},
        {"[1, 2]", nullptr, false, {}},
        {"42", nullptr, false, {}},
        {"{}", nullptr, false, {}},
    };
    for (const auto& c : cases) {
        auto tree = build(c.json);
        if (c.text == nullptr) {
            // Without the continue, the checks below would dereference the null tree.
            EXPECT_EQ(nullptr, tree) << c.json;
            continue;
        }
        ASSERT_NE(nullptr, tree) << c.json;
        EXPECT_EQ(c.text, tree->toString()) << c.json;
        EXPECT_EQ(c.simple, tree->isSimpleThreatList()) << c.json;
        for (const auto& v : c.values) EXPECT_EQ(v.second, tree->evaluate(v.first)) << c.json;
    }
}

TEST(PolicyConditionsTest, TextThatIsNotJsonThrows) {
    // Well-formed conditions 150 levels deep (300 JSON containers): refused
    // before the recursive reader sees them.
    std::string deep = "{\"id\": \"SSN/USA\"}";
    for (int i = 0; i < 150; ++i) deep = "{\"condition\": \"AND\", \"rules\": [" + deep + "]}";
    // Each of these must fail as text. "42" and "[1, 2]" in the table above parse well and
    // therefore give a null tree instead of an exception.
    for (const std::string& text : {std::string(""), std::string("{"), std::string("{\"condition\": }"),
                                    std::string("not json"), std::string("[1, 2"), deep}) {
        EXPECT_ANY_THROW(build(text)) << text.substr(0, 40);
    }
}

TEST(PolicyConditionsTest, NegatedAndUnknownOperators) {
    CompoundPolicyCondition negated(Or, true);
    negated.addCondition(std::make_unique<ThreatTypeFoundPolicyCondition>("a"));
    // A null child is ignored rather than stored, so the count stays at 1 and evaluate has no null
    // to step over.
    negated.addCondition(nullptr);
    EXPECT_EQ(1u, negated.children.size());
    EXPECT_EQ("!(a)", negated.toString());
    EXPECT_FALSE(negated.isSimpleThreatList());
    // With nothing found the OR is false and the negation turns it into true; finding "a" reverses
    // both.
    EXPECT_TRUE(negated.evaluate({}));
    EXPECT_FALSE(negated.evaluate({"a"}));

    // Adding a child drops the cached text.
    negated.addCondition(std::make_unique<ThreatTypeFoundPolicyCondition>("b"));
    EXPECT_EQ("!(a || b)", negated.toString());

    // A value outside the enum is accepted by the constructor and by addCondition. It throws only
    // once the operator is needed, to evaluate or to print.
    CompoundPolicyCondition odd(static_cast<ConditionOperator>(7), false);
    odd.addCondition(std::make_unique<ThreatTypeFoundPolicyCondition>("a"));
    odd.addCondition(std::make_unique<ThreatTypeFoundPolicyCondition>("b"));
    EXPECT_THROW(odd.evaluate({"a"}), std::out_of_range);
    EXPECT_THROW(odd.toString(), std::out_of_range);
    EXPECT_THROW(operatorText(static_cast<ConditionOperator>(2)), std::out_of_range);
}

// The builder fills the caches, so threads that share a tree only read it
// (ThreadSanitizer reports a race here if they had to fill them).
TEST(PolicyConditionsTest, BuiltTreeIsReadOnlyForScanningThreads) {
    std::shared_ptr<const IPolicyCondition> tree = build(
        R"({"condition": "OR", "rules": [{"id": "a"}, {"condition": "AND", "rules": [{"id": "b"}, {"id": "c"}]}]})");
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates under them and each thread
    // writes only its own element.
    std::vector<std::string> texts(4);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes i while earlier threads are
        // still running.
        threads.emplace_back([&, i] {
            for (int n = 0; n < 100; ++n) {
                texts[i] = tree->toString();
                EXPECT_FALSE(tree->isSimpleThreatList());
                // "a" is absent, so the result has to come from the inner AND, which needs both
                // "b" and "c".
                EXPECT_TRUE(tree->evaluate({"b", "c"}));
            }
        });
    }
    // All threads must be joined before their texts are read below.
    for (auto& t : threads) t.join();
    for (const auto& text : texts) EXPECT_EQ("(a || (b && c))", text);
}

}  // namespace
