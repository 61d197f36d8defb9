#include "dlp/cap/detectors/AddressMatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MatcherTestSupport.h"
#include "dlp/cap/detectors/WordTables.h"

using kvx::test::ExactBuffer;
using kvx::test::matchAfterWord;

namespace {

uint32_t areaIndex(const char* area) {
    for (uint32_t i = 0; kUkPostTowns[i].area != nullptr; ++i)
        if (std::strcmp(kUkPostTowns[i].area, area) == 0) return i;
    ADD_FAILURE() << "no area " << area;
    return 0;
}

// measureUsCityBeforeState with the state word right after `before`.
size_t cityBefore(const std::string& before) {
    ExactBuffer buffer(before + "NY");
    return measureUsCityBeforeState(buffer.data() + before.size(), before.size());
}

struct BrazilResult {
    bool found;
    size_t first;
    size_t last;
};

BrazilResult brazil(const std::string& window, const std::string& city, uint32_t state) {
    size_t cs = window.find(city);
    EXPECT_NE(cs, std::string::npos) << city;
    BrazilAddressSpan span;
    ExactBuffer buffer(window + std::string(1, '\0'));
    bool found = matchBrazilAddress(buffer.data(), cs, cs + city.size() - 1, state, span);
    return {found, span.first, span.last};
}

}  // namespace

TEST(AddressMatcherTest, UsZipAfterState) {
    struct Case {
        std::string rest;
        unsigned digit;
        size_t want;
    };
    const std::vector<Case> cases = {
        {" 10001", 1, 8},   {"  10001", 1, 9},                    // one more whitespace byte
        {" 20001", 1, 0},                                         // ZIP of another group
        {",10001 ", 1, 8},  {"\n10001", 1, 8}, {"-10001", 1, 0},  // not a separator byte
        {" 1000", 1, 0},                                          // text ends inside the ZIP
        {"   10001", 1, 0},                                       // two whitespace bytes after the separator
        {" 1000x", 1, 0},   {" 10001", 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            matchAfterWord([&](const char* p, size_t n, size_t k) { return matchUsZipAfterState(p, n, k, c.digit); },
                           "NY", c.rest),
            c.want)
            << "[" << c.rest << "]";
}

TEST(AddressMatcherTest, UsCityBeforeState) {
    struct Case {
        std::string before;
        size_t want;
    };
    const std::vector<Case> cases = {
        {"Springfield, ", 13},
        {"St. Louis, ", 7},  // the period ends the walk
        {"Ab, ", 0},         // too short
        {"New York, ", 10},
        {"Springfield ", 12},
        {"Springfield,", 12},
        {"Winston-Salem, ", 15},
        {"Coeur d'Alene, ", 15},
        {"a b c def, ", 9},  // the third separator ends the walk
        {"Abcdefghijklmnopqrstuvwxyzab, ", 25},
        {"12345 Main, ", 6},
        {"Boston. ", 0},  // no letter before the blank
        {" ", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cityBefore(c.before), c.want) << "[" << c.before << "]";
}

TEST(AddressMatcherTest, IndianPinCode) {
    struct Case {
        std::string window;
        size_t want;
    };
    const std::vector<Case> cases = {
        {"delhi 110001", 6},          {"delhi 1100011", kNoPinCode}, {"110001", 0},
        {"11000", kNoPinCode},        {"x110001 ", kNoPinCode},      {"pin:560001, karnataka", 4},
        {"12 560001\xE2\x80\x8B", 3},  // a non-ASCII byte ends the PIN
    };
    for (const Case& c : cases) {
        ExactBuffer buffer(c.window);
        EXPECT_EQ(findIndianPinCode(buffer.data(), buffer.size()), c.want) << c.window;
    }
}

TEST(AddressMatcherTest, TokenEnd) {
    EXPECT_TRUE(isTokenEndAt("abc", 3, 3));
    EXPECT_FALSE(isTokenEndAt("abc", 3, 4));
    EXPECT_TRUE(isTokenEndAt("ab c", 4, 2));
    EXPECT_FALSE(isTokenEndAt("abc", 3, 1));
}

TEST(AddressMatcherTest, UkPostcode) {
    struct Case {
        std::string window;
        const char* area;
        bool found;
        size_t end;
    };
    const std::vector<Case> cases = {
        {" ab10 1ab", "ab", true, 8},
        {" ab10 1ac", "ab", false, 0},  // c is never in an inward code
        {" sw1a 1aa", "sw", true, 8},
        {", e1 6an london", "e", true, 7},
        {" ab10 1ab2", "ab", false, 0},          // a digit follows
        {" ab10  1ab", "ab", false, 0},          // two blanks
        {" ab 1ab", "ab", false, 0},             // no district digits
        {" ab10 1ak ab11 2xy", "ab", true, 17},  // the first occurrence is given up
        {" ba10 1ab", "ab", false, 0},
    };
    for (const Case& c : cases) {
        size_t end = 0;
        ExactBuffer buffer(c.window + std::string(1, '\0'));
        EXPECT_EQ(findUkPostcode(buffer.data(), areaIndex(c.area), end), c.found) << c.window;
        if (c.found) {
            EXPECT_EQ(end, c.end) << c.window;
        }
    }
    size_t end = 0;
    EXPECT_FALSE(findUkPostcode(" ab10 1ab", kUkPostcodeAreaCount, end));
}

TEST(AddressMatcherTest, BrazilianAddresses) {
    struct Case {
        std::string window;
        std::string city;
        uint32_t state;
        BrazilResult want;
    };
    const std::string full = "av. paulista 1000 s\xC3\xA3o paulo, sp 01310-100 brasil";
    const std::vector<Case> cases = {
        {full, "s\xC3\xA3o paulo", 0, {true, 0, full.size() - 1}},
        {"porto alegre, rio grande do sul 90000-000", "porto alegre", 5, {true, 0, 40}},
        {"recife, pe 00100-000", "recife", 6, {false, 0, 0}},   // CEP starting 00
        {"recife, pe 50000-0000", "recife", 6, {false, 0, 0}},  // a digit follows
        {"recife, pe 50000-000", "recife", 6, {true, 0, 19}},
        {"recife, pe 50000--000 x", "recife", 6, {true, 0, 20}},
        {"recife, pe 50000-000 brasilia", "recife", 6, {true, 0, 19}},  // not the country word
        {"recife, sp 50000-000", "recife", 6, {false, 0, 0}},           // another state
        {"recife, pe 500000-000", "recife", 6, {false, 0, 0}},          // six digits
        {"recife pe", "recife", 6, {false, 0, 0}},
        // Campo Grande stands in two states: the hit under Alagoas is confirmed by
        // the other one, named in the text.
        {"rua x 10, campo grande, ms 79000-000", "campo grande", 17, {true, 0, 35}},
        {"rua x 10, campo grande, rj 79000-000", "campo grande", 17, {false, 0, 0}},
        {"fica na rua bela, 5 boa vista, rr 69300-000", "boa vista", 14, {true, 8, 42}},
        {"estr. velha 5, natal, rn 59000-000", "natal", 15, {true, 0, 33}},
        {"casa amarela perto de natal, rn 59000-000", "natal", 15, {true, 5, 40}},  // two words back
    };
    for (const Case& c : cases) {
        BrazilResult got = brazil(c.window, c.city, c.state);
        EXPECT_EQ(got.found, c.want.found) << c.window;
        if (got.found && c.want.found) {
            EXPECT_EQ(got.first, c.want.first) << c.window;
            EXPECT_EQ(got.last, c.want.last) << c.window;
        }
    }
}

TEST(AddressMatcherTest, BrazilStateByNameWhenTheAbbreviationIsAbsent) {
    const std::string window = "porto alegre, rio grande do sul 90000-000";
    BrazilStateSearch search;
    search.cityEnd = 11;
    search.abbreviation = "rs";
    search.name = "rio grande do sul";
    ASSERT_TRUE(findBrazilState(window.c_str(), window.size(), search));
    EXPECT_EQ(search.first, 14u);
    EXPECT_EQ(search.last, 30u);

    // An abbreviation glued to a word stops the search; the name is not tried.
    const std::string glued = "natal, rnx rio grande do norte";
    BrazilStateSearch rn;
    rn.cityEnd = 4;
    rn.abbreviation = "rn";
    rn.name = "rio grande do norte";
    EXPECT_FALSE(findBrazilState(glued.c_str(), glued.size(), rn));
}
