/*
 * Feeds subordinate-uid tables to the parser and checks which user each uid is traced back to; a
 * uid outside the accepted ranges comes back unchanged.
 */
#include "linux/SubordinateIds.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(SubordinateIdsTest, AUidInAUsersRangeIsHis) {
    const SubordinateIds ids = SubordinateIds::parse(
        "# comment\n"
        "alice:100000:65536\n"
        "1501:165536:65536\n"
        "nobody-known:231072:65536\n"
        "bob:300000:0\n"
        "bad line\n"
        "carol:x:10\n"
        "dave:4294967290:100\n"
        "erin:400000:10:extra\n",
        [](const std::string& name) -> int64_t { return name == "alice" ? 1500
                                                        : name == "bob" ? 1502
                                                                        : -1; });
    // Only alice and 1501 remain: a numeric name serves as the uid itself although the lookup
    // gives -1 for it, while an unknown name, a zero count, malformed fields and a range running
    // past 32 bits (4294967290 + 100) are dropped.
    EXPECT_EQ(ids.size(), 2u);
    // A range ends at start + count - 1, so 100000 + 65536 - 1 = 165535 is still alice's; 300000
    // and 400005 come from dropped lines and must map to themselves.
    struct Case {
        int64_t uid;
        int64_t owner;
    } cases[] = {
        {100000, 1500}, {165535, 1500},   {165536, 1501}, {231071, 1501},  // the ranges' ends
        {99999, 99999}, {231072, 231072},                                  // outside them
        {1500, 1500},   {0, 0},           {-1, -1},       {300000, 300000}, {400005, 400005},
    };
    for (const Case& c : cases) EXPECT_EQ(ids.owner(c.uid), c.owner) << c.uid;
}

TEST(SubordinateIdsTest, AMissingFileMapsNothing) {
    const SubordinateIds ids = SubordinateIds::load("/nonexistent/subuid");
    EXPECT_EQ(ids.size(), 0u);
    EXPECT_EQ(ids.owner(100000), 100000);
}

}  // namespace
}  // namespace kvx
