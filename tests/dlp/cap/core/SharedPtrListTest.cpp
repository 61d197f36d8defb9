#include "dlp/cap/core/SharedPtrList.h"

#include <gtest/gtest.h>

namespace {

using List = SharedPtrList<int>;

std::vector<int> values(const List& l) {
    std::vector<int> v;
    for (const auto& p : l) v.push_back(*p);
    return v;
}

List make(int n, std::vector<std::shared_ptr<int>>* keep = nullptr) {
    List l;
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<int>(i);
        if (keep) keep->push_back(p);
        l.push_back(p);
    }
    return l;
}

TEST(SharedPtrListTest, FourEntriesStayInlineAndTheFifthMovesAllToTheHeapInOrder) {
    List l = make(4);
    EXPECT_TRUE(l.isInline());
    EXPECT_EQ(0u, l.heapCapacity());
    l.push_back(std::make_shared<int>(4));
    EXPECT_FALSE(l.isInline());
    EXPECT_EQ(5u, l.heapCapacity());
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), values(l));
    l.push_back(std::make_shared<int>(5));
    EXPECT_EQ(10u, l.heapCapacity());
    EXPECT_EQ(6u, l.size());
}

TEST(SharedPtrListTest, CopiesShareEntriesAndSizeHeapStorageExactly) {
    for (int n : {0, 3, 4, 5, 9}) {
        std::vector<std::shared_ptr<int>> keep;
        List l = make(n, &keep);
        List copy(l);
        EXPECT_EQ(values(l), values(copy)) << n;
        EXPECT_TRUE(copy.sameEntries(l));
        EXPECT_EQ(n > 4 ? static_cast<size_t>(n) : 0u, copy.heapCapacity()) << n;
        for (const auto& p : keep) EXPECT_EQ(3, p.use_count());
        List assigned = make(7);
        assigned = copy;
        EXPECT_EQ(values(l), values(assigned));
    }
}

TEST(SharedPtrListTest, MoveTakesEntriesAndClearReleasesThem) {
    for (int n : {2, 6}) {
        std::vector<std::shared_ptr<int>> keep;
        List l = make(n, &keep);
        List moved(std::move(l));
        EXPECT_EQ(0u, l.size());
        EXPECT_EQ(static_cast<uint64_t>(n), moved.size());
        for (const auto& p : keep) EXPECT_EQ(2, p.use_count());
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_TRUE(moved.isInline());
        for (const auto& p : keep) EXPECT_EQ(1, p.use_count());
        moved.push_back(keep[0]);
        EXPECT_EQ(std::vector<int>({0}), values(moved));
    }
}

TEST(SharedPtrListTest, SameEntriesComparesIdentityAndOrder) {
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(1);
    List ab, ba, ab2, aOther;
    ab.push_back(a), ab.push_back(b);
    ba.push_back(b), ba.push_back(a);
    ab2.push_back(a), ab2.push_back(b);
    aOther.push_back(a), aOther.push_back(std::make_shared<int>(1));
    EXPECT_TRUE(ab.sameEntries(ab2));
    EXPECT_FALSE(ab.sameEntries(ba));
    EXPECT_FALSE(ab.sameEntries(aOther));
}

}  // namespace
