/*
 * Finds or adds a list of dictionary names by comparing whole lists; a stored list is never
 * edited, because other words may refer to it.
 */
#include "dlp/cap/validators/DictionaryNameLists.h"

#include <algorithm>

namespace cap {

int internNameList(NameLists& lists, const std::string& name, int current) {
    const bool known = current >= 0 && static_cast<size_t>(current) < lists.size();
    NameList candidate;
    if (known) {
        const NameList& list = lists[static_cast<size_t>(current)];
        if (std::find(list.begin(), list.end(), name) != list.end()) return current;
        candidate = list;
    }
    // The order of names counts: {drugs, meds} and {meds, drugs} are two lists.
    candidate.push_back(name);
    const auto same = std::find(lists.begin(), lists.end(), candidate);
    if (same != lists.end()) return static_cast<int>(same - lists.begin());
    lists.push_back(std::move(candidate));
    return static_cast<int>(lists.size() - 1);
}

}  // namespace cap
