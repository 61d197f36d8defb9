#include "dlp/cap/policy/PrefixTree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "LogCapture.h"

namespace {

using kvx::test::LogCapture;

int32_t find(const PrefixTree& tree, const std::string& q) {
    return tree.findLongestPrefix(q.data(), q.size());
}

uint16_t* insert(PrefixTree& tree, const std::string& key, uint16_t value) {
    return tree.insert(key.data(), key.size(), value);
}

TEST(PrefixTreeTest, SplitsAndLongestPrefixes) {
    PrefixTree tree;
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(-1, find(tree, "anything"));
    EXPECT_EQ(nullptr, insert(tree, "node", 1));
    EXPECT_EQ(nullptr, insert(tree, "nodes", 2));
    EXPECT_EQ(nullptr, insert(tree, "abc", 3));
    EXPECT_EQ(nullptr, insert(tree, "ab", 4));
    const struct {
        const char* query;
        int32_t value;
    } cases[] = {
        {"nodes-x", 2}, {"node-x", 1}, {"node", 1}, {"nod", -1}, {"", -1},
        {"ab", 4},      {"abd", 4},    {"abc", 3},  {"abcz", 3}, {"a", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, find(tree, c.query)) << c.query;
}

TEST(PrefixTreeTest, StoredValuesAreNeverOverwritten) {
    PrefixTree tree;
    insert(tree, "abc", 1);
    insert(tree, "abd", 2);  // leaves "ab" as a split node without value
    EXPECT_EQ(-1, find(tree, "ab"));
    EXPECT_EQ(nullptr, insert(tree, "ab", 7)) << "a split node takes a value without reporting";
    EXPECT_EQ(7, find(tree, "abx"));

    uint16_t* stored = insert(tree, "abc", 5);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(1, *stored);
    EXPECT_EQ(1, find(tree, "abc"));
    *stored = 9;  // the caller may combine values through the pointer
    EXPECT_EQ(9, find(tree, "abcd"));
}

TEST(PrefixTreeTest, EmptyKeyMatchesEveryQuery) {
    PrefixTree tree;
    insert(tree, "three.two", 1);
    EXPECT_EQ(nullptr, insert(tree, "", 3));
    EXPECT_EQ(3, find(tree, "four"));
    EXPECT_EQ(3, find(tree, ""));
    EXPECT_EQ(1, find(tree, "three.two.one"));
    tree.clear();
    EXPECT_EQ(-1, find(tree, "four"));
    tree.clear();
    EXPECT_TRUE(tree.empty());
}

TEST(PrefixTreeTest, LongKeysMoveInlineAfterSplitsAndTooLongKeysAreRefused) {
    PrefixTree tree;
    const std::string longKey = "0123456789abcdef";  // its own buffer
    insert(tree, longKey, 1);
    insert(tree, "0123456789", 2);  // splits: the rest "abcdef" moves back inline
    insert(tree, "01", 3);          // splits again: "23456789" (8 bytes) inline
    EXPECT_EQ(1, find(tree, longKey + "!"));
    EXPECT_EQ(2, find(tree, "0123456789abc"));
    EXPECT_EQ(3, find(tree, "012"));

    LogCapture log;
    const std::string tooLong(PrefixTree::kMaxKeyLength + 1, 'x');
    EXPECT_EQ(nullptr, insert(tree, tooLong, 4));
    EXPECT_EQ(-1, find(tree, tooLong));
    EXPECT_TRUE(log.has("Prefix tree key of 65536 bytes refused")) << log.text();
    const std::string longest(PrefixTree::kMaxKeyLength, 'y');
    EXPECT_EQ(nullptr, insert(tree, longest, 5));
    EXPECT_EQ(5, find(tree, longest + "z"));
    EXPECT_EQ(-1, find(tree, longest.substr(1)));
}

// Random keys over a small alphabet with zero bytes, up to 20 bytes, against
// a brute-force longest prefix.
TEST(PrefixTreeTest, MatchesBruteForceOnRandomKeys) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '\0', '.', 'c'};
    auto randomKey = [&](size_t maxLength) {
        std::string s(rng() % (maxLength + 1), 'a');
        for (char& c : s) c = alphabet[rng() % sizeof alphabet];
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        PrefixTree tree;
        std::map<std::string, uint16_t> reference;
        for (int i = 0; i < 300; ++i) {
            const std::string key = randomKey(round % 2 ? 20 : 6);
            const uint16_t value = static_cast<uint16_t>(rng() % 60000);
            uint16_t* stored = tree.insert(key.data(), key.size(), value);
            auto it = reference.find(key);
            if (it == reference.end()) {
                EXPECT_EQ(nullptr, stored);
                reference[key] = value;
            } else {
                ASSERT_NE(nullptr, stored);
                EXPECT_EQ(it->second, *stored);
            }
        }
        for (int q = 0; q < 2000; ++q) {
            const std::string query = randomKey(24);
            int32_t want = -1;
            for (size_t n = 0; n <= query.size(); ++n) {
                auto it = reference.find(query.substr(0, n));
                if (it != reference.end()) want = it->second;
            }
            ASSERT_EQ(want, tree.findLongestPrefix(query.data(), query.size())) << "round " << round;
        }
    }
}

}  // namespace
