#pragma once
// The built-in word tables and the operations that put them into a word list.
//
// Each table is added under a numeric string id; a hit on one of its words runs
// the match handler registered for that id. The grouped tables (UK post towns,
// Brazilian cities) use one id per row: 244 + postcode-area index and 371 +
// state index. The tables are constant data shared by every word list.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/detectors/WordTablesData.h"

constexpr size_t kUkPostcodeAreaCount = 125;
constexpr size_t kBrazilStateCount = 27;
constexpr uint32_t kFirstUkPostTownId = 244;
constexpr uint32_t kFirstBrazilCityId = 371;
constexpr uint32_t kSwiftPrefixId = 236;

// The table behind a string id of BaseCAPDetect::addStrings.
struct WordTable {
    const char* const* words = nullptr;  // null-terminated; null for an unknown id
    bool packed = false;                 // strings of six-character codes
};
WordTable builtInWordTable(uint32_t stringId);

class BaseCAPDetect {
public:
    // Adds every word of the table of `stringId` (98, 201-204, 206-219, 224, 225,
    // 229-232, 236-243, 369, 370) with that id, the policy and an empty dictionary
    // name, in table order. Any other id is logged at ERROR and adds nothing.
    static void addStrings(WordList& list, uint32_t stringId, const PolicyPtr& policy);

    // Adds the cities of state row i with id `stringId` + i; leaves `stringId`
    // advanced by 27.
    static void addBrazilStates(WordList& list, uint32_t& stringId, const PolicyPtr& policy);
};

// Adds the post towns of postcode-area row i with id `stringId` + i; leaves
// `stringId` advanced by 125.
void addUkPostTowns(WordList& list, uint32_t& stringId, const PolicyPtr& policy);

// The Brazilian state table (lower-case name, abbreviation, cities), 27 rows in
// index order followed by a null row.
inline const BrazilStateRow* brazilStates() {
    return kBrazilStates;
}

// Lower-cased city names that stand in two or more states, with those states'
// indices in ascending order. Built on first use; read-only afterwards.
using BrazilCityStates = std::map<std::string, std::vector<uint32_t>>;
const BrazilCityStates& brazilCityStates();
