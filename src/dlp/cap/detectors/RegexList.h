#pragma once
// Loading of the policies' regular expressions: the items of a policy's list
// become (pattern, name) records, and the records of one policy go to the
// configuration's RegularExpressions object.

#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/detectors/RegularExpressions.h"
#include "dlp/cap/policy/ScannerPolicy.h"

// Between the pattern and the name in a list item.
constexpr const char* kRegexNameSeparator = " |&&| ";

// Splits an item at the first kRegexNameSeparator; without one the whole item
// is the pattern and the name is empty.
RegexRecord splitRegexListItem(const std::string& item);

// The records of a policy's list, in order; an item whose pattern does not
// compile (RegexMatcher::isValidRegex) is logged at DEBUG and dropped.
std::vector<RegexRecord> readPolicyRegexList(const std::vector<std::string>& items);

// Sorts the records, removes duplicates and adds them for the policy with
// RegularExpressions::setRegExpContainer.
void addRegexList(RegularExpressions& expressions, std::vector<RegexRecord> list,
                  const std::shared_ptr<cf::ScannerPolicy>& policy);
