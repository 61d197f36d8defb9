#include "base/RightItem.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "db/SqliteCli.h"

namespace {

RightItem right(uint32_t type, uint32_t vendor, uint32_t product, const std::string& serial, bool isClass = false) {
    return RightItem(type, vendor, product, serial, 1, false, nullptr, isClass, nullptr, 0);
}

// One table for the score and the serial ranges: right, device, score.
TEST(RightItemTest, MatchScores) {
    struct Case {
        const char* what;
        RightItem item;
        uint32_t type, vendor, product;
        const char* serial;
        int score;
    } cases[] = {
        {"type only", right(1, 0, 0, ""), 1, 0x781, 0x5567, "X", 1},
        {"other type", right(1, 0, 0, ""), 29, 0x781, 0x5567, "X", 0},
        {"vendor, product and serial", right(1, 0x781, 0x5567, "SN1"), 1, 0x781, 0x5567, "SN1", 4},
        {"wrong product is no match", right(1, 0x781, 0x5568, "SN1"), 1, 0x781, 0x5567, "SN1", 0},
        {"wrong vendor", right(1, 0x782, 0, ""), 1, 0x781, 0x5567, "SN1", 0},
        {"product without vendor", right(1, 0, 0x5567, ""), 1, 0x781, 0x5567, "SN1", 2},
        {"serial trimmed, case ignored", right(1, 0, 0, "  ABC12 \t"), 1, 1, 1, "abc12", 2},
        {"device serial trimmed", right(1, 0, 0, "ABC12"), 1, 1, 1, " abc12 ", 2},
        {"inner blank counts", right(1, 0, 0, "AB C12"), 1, 1, 1, "ABC12", 0},
        {"one character is any serial", right(1, 0, 0, "-"), 1, 1, 1, "ABC12", 1},
        {"star is a serial", right(1, 0, 0, "*"), 1, 1, 1, "ABC12", 0},
        {"star matches star", right(1, 0, 0, "*"), 1, 1, 1, "*", 2},
        {"device without serial", right(1, 0, 0, "SN1"), 1, 1, 1, nullptr, 0},
        {"serial weighs 2 for type 32", right(32, 1, 1, "SN1"), 32, 1, 1, "sn1", 5},
        {"range: padded serial inside", right(1, 0, 0, "r:0100|0fff", true), 1, 1, 1, "1A5", 2},
        {"range: below low", right(1, 0, 0, "r:0100|0fff", true), 1, 1, 1, "a5", 0},
        {"range: above high", right(1, 0, 0, "r:0100|0fff", true), 1, 1, 1, "1000", 0},
        {"range: longer than the bounds", right(1, 0, 0, "r:0100|0fff", true), 1, 1, 1, "00100", 0},
        {"range: bounds of two widths", right(1, 0, 0, "r:01|123", true), 1, 1, 1, "05", 0},
        {"range: without bar", right(1, 0, 0, "r:0100", true), 1, 1, 1, "0100", 0},
        {"range text without class flag", right(1, 0, 0, "r:0100|0fff", false), 1, 1, 1, "01a5", 0},
        {"dummy right", RightItem("dummy", "781", "5567", "", "0", "", "", "", "", ""), 1, 0x781, 0x5567, "", 0},
        {"dummy right, device of type 0", RightItem("dummy", "781", "5567", "", "0", "", "", "", "", ""), 0, 5, 5, "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.item.matchScore(c.type, c.vendor, c.product, c.serial), c.score);
    }
    EXPECT_FALSE(RightItem::matchDeviceSerialRange("r:", "1"));
}

TEST(RightItemTest, ServerTexts) {
    const RightItem full("1", "0781", "5567", "SN1", "10", "2", "S-1", "1", "4", "77");
    EXPECT_EQ(full.deviceType, 1u);
    EXPECT_EQ(full.vendorId, 0x781u);
    EXPECT_EQ(full.productId, 0x5567u);
    EXPECT_EQ(full.right, 10u);
    EXPECT_TRUE(full.useWhitelist);
    EXPECT_TRUE(full.isClass);
    EXPECT_EQ(full.policyId, 77u);

    const RightItem missing(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "2", nullptr, nullptr);
    EXPECT_EQ(missing.deviceType, 0u);
    EXPECT_EQ(missing.right, 1u) << "a missing right allows";
    EXPECT_FALSE(missing.isClass) << "only 1 marks a class";
    const RightItem empty("", "", "", "", "", "", "", "", "", "");
    EXPECT_EQ(empty.right, 0u) << "an empty right text reads 0";
}

TEST(RightItemTest, OrderingIsTheKeyOfTheSet) {
    std::set<RightItem> set;
    auto with = [](uint32_t access, uint32_t policy, const char* kind, const char* sid, const char* serial) {
        return RightItem(1, 0x781, 0, serial, access, false, sid, false, kind, policy);
    };
    set.insert(with(1, 5, "", "S-1", "abc"));
    EXPECT_FALSE(set.insert(with(0, 5, "", "S-1", "abc")).second) << "access right is not part of the key";
    EXPECT_FALSE(set.insert(with(1, 5, "0", "s-1", "ABC")).second) << "empty kind is 0; sid and serial ignore case";
    EXPECT_TRUE(set.insert(with(1, 5, "4", "S-1", "abc")).second);
    EXPECT_TRUE(set.insert(with(1, 9, "", "S-1", "abc")).second);
    EXPECT_TRUE(with(1, 5, "", "S-1", "abc") < with(1, 9, "", "S-1", "abc")) << "the larger policy id sorts last";
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(RightItem(0xFFFFFFFF, 0, 0, "", 1, false, nullptr, false, nullptr, 0) < right(0, 0, 0, ""))
        << "types compare signed";
}

TEST(RightItemTest, SavedRowsReadBack) {
    kvx::test::TempDir dir;
    const std::string path = dir.file("main.db");
    std::vector<RightItem> read;
    {
        DbConnection database(path);
        ASSERT_TRUE(RightItem("1", "0781", "5567", "r:0100|0fff", "10", "1", "S-1", "1", "4", "77").save(database));
        ASSERT_TRUE(RightItem("1", "0781", "5567", "r:0100|0fff", "0", "0", "S-1", "1", "4", "77").save(database))
            << "the same key replaces the row";
        ASSERT_TRUE(right(29, 0, 0, "").save(database));
        EXPECT_EQ(kvx::test::sqliteCli(path, "select * from device_rights order by device_type;"),
                  "1|1921|21863|r:0100|0fff|0|0||0|S-1|1|4|77\n29|0|0||1|0||0||0||0\n");
        DbStatement select = database.createStatement(
            "SELECT device_type, vendor_id, product_id, serial_number, access_right, use_whitelist, file_types, "
            "ft_rule, user_sid, is_device_class, kind, policy_id FROM device_rights order by device_type");
        for (DbRow row : select) read.emplace_back(row);
    }
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].matchScore(1, 0x781, 0x5567, "1a5"), 4);
    EXPECT_EQ(read[0].sid, "S-1");
    EXPECT_EQ(read[0].kind, "4");
    EXPECT_EQ(read[0].policyId, 77u);
    EXPECT_EQ(read[1].right, 1u);

    kvx::test::sqliteCli(path, "drop table device_rights;");
    DbConnection broken(path, nullptr);
    kvx::test::sqliteCli(path, "drop table device_rights;");
    EXPECT_FALSE(right(1, 0, 0, "").save(broken));
}

}  // namespace
