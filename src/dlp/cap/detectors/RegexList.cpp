#include "dlp/cap/detectors/RegexList.h"

#include <algorithm>
#include <cstring>

#include "util/Logger.h"

RegexRecord splitRegexListItem(const std::string& item) {
    const size_t at = item.find(kRegexNameSeparator);
    if (at == std::string::npos) return {item, std::string()};
    return {item.substr(0, at), item.substr(at + std::strlen(kRegexNameSeparator))};
}

std::vector<RegexRecord> readPolicyRegexList(const std::vector<std::string>& items) {
    std::vector<RegexRecord> records;
    records.reserve(items.size());
    for (const std::string& item : items) {
        RegexRecord record = splitRegexListItem(item);
        if (!RegexMatcher::isValidRegex(record.pattern)) {
            KVX_LOG_DEBUG("The regex: '%s' is invalid", record.pattern.c_str());
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

void addRegexList(RegularExpressions& expressions, std::vector<RegexRecord> list,
                  const std::shared_ptr<cf::ScannerPolicy>& policy) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    expressions.setRegExpContainer(list, policy);
    KVX_LOG_DEBUG("Loaded %d regular expressions", static_cast<int>(list.size()));
}
