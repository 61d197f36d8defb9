/*
 * Tests the index that maps a MIME type to the policies monitoring it. Types are collected with
 * add and can be found only after buildIndex; clear empties everything again. A lookup gives a
 * pointer to a list shared by all types with equal policies, or null. The Index helper turns the
 * list into policy names, so most checks compare plain strings.
 */
#include "dlp/cap/filters/MonitoredTypeIndex.h"

#include <gtest/gtest.h>

namespace {

using Policy = std::shared_ptr<cf::ScannerPolicy>;

// A null list gives an empty vector, so tests that must tell "not found" from an empty list
// compare the pointer itself.
std::vector<std::string> names(const PolicyList* list) {
    std::vector<std::string> out;
    if (list)
        for (const auto& p : *list) out.push_back(p->getName());
    return out;
}

struct Index {
    Policy a = std::make_shared<cf::ScannerPolicy>("A");
    Policy b = std::make_shared<cf::ScannerPolicy>("B");
    MimeTypeSearcher s;
    std::vector<std::string> find(const std::string& t) const { return names(s.find(t)); }
};

using Names = std::vector<std::string>;

TEST(MimeTypeSearcherTest, EmptyBeforeBuildAndAfterClear) {
    Index ix;
    EXPECT_EQ(nullptr, ix.s.find("text/plain"));
    ix.s.add("text/plain", ix.a);
    EXPECT_EQ(nullptr, ix.s.find("text/plain"));
    ix.s.buildIndex();
    EXPECT_EQ(Names({"A"}), ix.find("text/plain"));
    ix.s.clear();
    EXPECT_EQ(nullptr, ix.s.find("text/plain"));
    EXPECT_EQ(0u, ix.s.nodeCount());
    EXPECT_EQ(0u, ix.s.policyListCount());
}

TEST(MimeTypeSearcherTest, LookupsAreExact) {
    Index ix;
    ix.s.add("text/plain", ix.a);
    ix.s.add("text/x-c", ix.b);
    ix.s.add("text/x-c++", ix.a);
    ix.s.add("application/pdf", ix.b);
    ix.s.buildIndex();
    struct Case {
        const char* type;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"text/plain", {"A"}},
        {"text/x-c", {"B"}},
        {"text/x-c++", {"A"}},
        {"application/pdf", {"B"}},
        {"Text/Plain", {}},
        {"text/plai", {}},
        {"text/plain; charset=utf-8", {}},
        {"", {}},
        {"text/x-java", {}},  // a programming type is monitored: no fall-back to text/plain
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, ix.find(c.type)) << c.type;
    // The length is given because the literal holds a zero byte: 8 + 1 + 2 = 11 characters. A
    // lookup that stopped at the zero would find "text/x-c" and return its list.
    EXPECT_EQ(nullptr, ix.s.find(std::string("text/x-c\0++", 11)));
}

TEST(MimeTypeSearcherTest, ProgrammingTypesFallBackToPlainTextWhileNoneIsMonitored) {
    Index ix;
    ix.s.add("text/plain", ix.a);
    ix.s.buildIndex();
    EXPECT_EQ(0u, ix.s.programmingCount());
    for (const char* t : {"text/x-python", "text/x-powershell", "text/css", "text/x-R"})
        EXPECT_EQ(Names({"A"}), ix.find(t)) << t;
    // Differs from "text/x-R" above only in case, so the known programming types are matched
    // exactly as well.
    EXPECT_EQ(Names(), ix.find("text/x-r"));
    EXPECT_EQ(Names(), ix.find("text/html"));

    EXPECT_TRUE(isProgrammingMimeType("text/x-c++"));
    EXPECT_FALSE(isProgrammingMimeType("application/x-c"));
    EXPECT_FALSE(isProgrammingMimeType("text/"));
    EXPECT_FALSE(isProgrammingMimeType(nullptr));
}

// Order and repetition count: {A, B}, {B, A} and {A, A} are three lists, and only the first is
// shared by two types.
TEST(MimeTypeSearcherTest, EqualPolicyListsAreStoredOnce) {
    Index ix;
    ix.s.add("application/pdf", ix.a);
    ix.s.add("application/pdf", ix.b);
    ix.s.add("application/zip", ix.a);
    ix.s.add("application/zip", ix.b);
    ix.s.add("image/png", ix.b);
    ix.s.add("image/png", ix.a);
    ix.s.add("text/csv", ix.a);
    ix.s.add("text/csv", ix.a);
    ix.s.buildIndex();
    EXPECT_EQ(3u, ix.s.policyListCount());
    EXPECT_EQ(ix.s.find("application/pdf"), ix.s.find("application/zip"));
    EXPECT_NE(ix.s.find("application/pdf"), ix.s.find("image/png"));
    EXPECT_EQ(Names({"B", "A"}), ix.find("image/png"));
    EXPECT_EQ(Names({"A", "A"}), ix.find("text/csv"));
}

// The second build drops the PDF type, yet its list {A} serves the new type, so the count stays at
// 1.
TEST(MimeTypeSearcherTest, RebuildUsesOnlyTypesAddedSinceAndReusesLists) {
    Index ix;
    ix.s.add("application/pdf", ix.a);
    ix.s.buildIndex();
    ix.s.add("image/png", ix.a);
    ix.s.buildIndex();
    EXPECT_EQ(nullptr, ix.s.find("application/pdf"));
    EXPECT_EQ(Names({"A"}), ix.find("image/png"));
    EXPECT_EQ(1u, ix.s.policyListCount());
}

TEST(MimeTypeSearcherTest, FullNodeTableLeavesLaterTypesOut) {
    Index ix;
    // Each type of 300 distinct characters takes about 300 nodes; stop well past the limit.
    for (int i = 0; i < 260; ++i) {
        std::string type = "t" + std::to_string(i) + "/";
        // The start letter moves by 7 with each type. The loop that looks the types up must build
        // them by the same formula.
        for (int j = 0; j < 300; ++j) type += static_cast<char>('a' + (i * 7 + j) % 26);
        ix.s.add(type, ix.a);
    }
    ix.s.buildIndex();
    EXPECT_LE(ix.s.nodeCount(), MimeTypeSearcher::kMaxNodes);
    int found = 0;
    for (int i = 0; i < 260; ++i) {
        std::string type = "t" + std::to_string(i) + "/";
        for (int j = 0; j < 300; ++j) type += static_cast<char>('a' + (i * 7 + j) % 26);
        if (ix.s.find(type)) ++found;
    }
    // Types indexed before the table filled up must still be found, and some later ones must be
    // missing; the exact number is left open.
    EXPECT_GT(found, 100);
    EXPECT_LT(found, 260);
}

}  // namespace
