/*
 * Checks how AppsList maps application names to shared policy groups, and how the channel mask
 * changes what a lookup returns. Entries are added with channel bits and a policy, then found by
 * name and channel query. The tests compare policy names in order, and group pointers where
 * sharing matters.
 */
#include "dlp/cap/policy/AppsList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PolicyPtr = std::shared_ptr<cf::ScannerPolicy>;

// Turns a missing group into "(none)", so that it can't be mistaken for an empty one.
std::vector<std::string> names(const PolicyList* group) {
    std::vector<std::string> out;
    if (group == nullptr) return {"(none)"};
    for (const auto& p : *group) out.push_back(p->getName());
    return out;
}

class AppsListTest : public ::testing::Test {
protected:
    PolicyPtr p1 = std::make_shared<cf::ScannerPolicy>("P1");
    PolicyPtr p2 = std::make_shared<cf::ScannerPolicy>("P2");
    AppsList list;
};

// Queries of each channel under the masks 1 (network DLP off) and 7 (on).
TEST_F(AppsListTest, ChannelQueriesUnderBothMasks) {
    // Names match without regard to case, so the first two calls make one entry with channels 1 |
    // 2 = 3 and policies P1, P2. Six calls thus leave five entries.
    list.add("Firefox", 1, p1);
    list.add("firefox", 2, p2);
    list.add("curl", 2, p1);
    list.add("scp", 4, p1);
    list.add("gedit", 1, p2);
    list.add("odd", 8, p1);
    EXPECT_EQ(5u, list.size());
    using Names = std::vector<std::string>;
    const Names none{"(none)"};
    const struct {
        const char* app;
        uint32_t query;
        Names mask1;
        Names mask7;
        uint32_t channels;
    } cases[] = {
        {"FIREFOX", 1, {"P1", "P2"}, none, 3},
        {"firefox", 2, {"P1", "P2"}, none, 3},
        {"Firefox", 4, none, none, 3},
        {"firefox", AppsList::kAllChannels, {"P1", "P2"}, {"P1", "P2"}, 3},
        {"curl", 2, {"P1"}, none, 2},
        {"curl", 1, none, none, 2},
        {"scp", 4, {"P1"}, none, 4},
        {"scp", AppsList::kAllChannels, {"P1"}, {"P1"}, 4},
        {"gedit", 1, {"P2"}, {"P2"}, 1},
        {"gedit", 2, none, none, 1},
        {"odd", 1, none, none, 8},
        {"odd", 2, none, none, 8},
        {"odd", 4, none, none, 8},
        {"odd", AppsList::kAllChannels, none, none, 8},
        {"unknown", 1, none, none, 0},
    };
    for (uint32_t mask : {1u, 7u}) {
        list.setChannelMask(mask);
        for (const auto& c : cases) {
            // Starts at a value no case expects, which proves that find writes the channels even
            // when it returns no group: "unknown" must yield 0, and "Firefox" with query 4 must
            // still yield 3.
            uint32_t channels = 99;
            EXPECT_EQ(mask == 1 ? c.mask1 : c.mask7, names(list.find(c.app, c.query, &channels)))
                << c.app << " query " << c.query << " mask " << mask;
            EXPECT_EQ(c.channels, channels) << c.app;
        }
    }
    // An entry is listed if it shares a bit with the argument, in order regardless of case and in
    // its first spelling. For 6 that takes curl (2), Firefox (3) and scp (4), but not gedit (1) or
    // odd (8).
    EXPECT_EQ((Names{"curl", "Firefox", "gedit", "odd", "scp"}), list.namesForChannels(0xFFFFFFFF));
    EXPECT_EQ((Names{"curl", "Firefox", "scp"}), list.namesForChannels(6));
    EXPECT_EQ((Names{"Firefox", "gedit"}), list.namesForChannels(1));
    EXPECT_EQ((Names{"odd"}), list.namesForChannels(8));
}

TEST_F(AppsListTest, GroupsAreInternedInPolicyOrder) {
    list.add("a", 1, p1);
    list.add("a", 1, p2);
    list.add("b", 1, p1);
    list.add("b", 1, p2);
    list.add("c", 1, p2);
    list.add("c", 1, p1);
    const PolicyList* a = list.find("a", 1, nullptr);
    EXPECT_EQ(a, list.find("B", 1, nullptr)) << "same policies in the same order share one group";
    EXPECT_EQ((std::vector<std::string>{"P1", "P2"}), names(a));
    EXPECT_EQ((std::vector<std::string>{"P2", "P1"}), names(list.find("c", 1, nullptr)));

    // A repeated policy must neither grow the group nor move the entry to another one.
    list.add("a", 1, p1);  // the same policy again
    EXPECT_EQ(a, list.find("a", 1, nullptr));
    EXPECT_EQ(2u, a->size());
    EXPECT_EQ(list.findOrAddGroup(p1, AppsList::kNoGroup), list.findOrAddGroup(p1, AppsList::kNoGroup));
}

TEST_F(AppsListTest, ClearKeepsTheChannelMask) {
    list.setChannelMask(7);
    list.add("Firefox", 1, p1);
    list.clear();
    EXPECT_EQ(0u, list.size());
    EXPECT_EQ(7u, list.getChannelMask());
    uint32_t channels = 5;
    EXPECT_EQ(nullptr, list.find("Firefox", 1, &channels));
    EXPECT_EQ(0u, channels);
    list.add("Firefox", 1, p2);
    // The entry added after clear carries only P2, so nothing of the earlier P1 group may show
    // through.
    list.setChannelMask(1);
    EXPECT_EQ((std::vector<std::string>{"P2"}), names(list.find("firefox", 1, nullptr)));
}

}  // namespace
