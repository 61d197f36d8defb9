#pragma once
// Shared lists of dictionary names for the word list: every word refers by
// index to the list of the dictionaries it belongs to (in the order they were
// added), and words with equal lists share one. The owner of the lists (the
// word list) serialises calls; indexes stay valid while lists are added.
//
//     cap::NameLists lists;
//     int a = cap::internNameList(lists, "drugs", cap::kNoNameList);  // 0: {drugs}
//     a = cap::internNameList(lists, "meds", a);                       // 1: {drugs, meds}
//     int b = cap::internNameList(lists, "drugs", cap::kNoNameList);  // 0 again

#include <string>
#include <vector>

namespace cap {

using NameList = std::vector<std::string>;
using NameLists = std::vector<NameList>;

// The index of "no list".
constexpr int kNoNameList = -1;

// Returns the index of the list that equals the list at `current` (empty for
// kNoNameList) with `name` appended, adding that list to `lists` when no equal
// list exists; `current` itself when its list already holds the name. An index
// that names no list is taken as kNoNameList.
int internNameList(NameLists& lists, const std::string& name, int current);

}  // namespace cap
