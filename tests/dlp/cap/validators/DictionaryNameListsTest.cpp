/*
 * Checks how lists of names are interned, so that words with equal lists can share one index into
 * a NameLists table. internNameList takes a word's current index and a name, and returns the index
 * of the list that includes that name. Calls are chained: the first starts from kNoNameList and
 * later ones pass in the previous result. Since several words may hold the same index, growing a
 * list must not alter the stored one.
 */
#include "dlp/cap/validators/DictionaryNameLists.h"

#include <gtest/gtest.h>

namespace {

using cap::internNameList;
using cap::kNoNameList;
using cap::NameList;
using cap::NameLists;

TEST(DictionaryNameLists, AddingANameTwiceKeepsTheList) {
    NameLists lists;
    const int a = internNameList(lists, "drugs", kNoNameList);
    EXPECT_EQ(0, a);
    EXPECT_EQ(a, internNameList(lists, "drugs", a));
    const int b = internNameList(lists, "meds", a);
    // The name is looked for in the whole list, not just at its end: drugs is the first of two
    // names here and b still comes back.
    EXPECT_EQ(b, internNameList(lists, "drugs", b));
    EXPECT_EQ(b, internNameList(lists, "meds", b));
    EXPECT_EQ((NameLists{{"drugs"}, {"drugs", "meds"}}), lists);
}

TEST(DictionaryNameLists, WordsWithTheSameNamesInTheSameOrderShareOneList) {
    NameLists lists;
    int first = internNameList(lists, "drugs", kNoNameList);
    first = internNameList(lists, "meds", first);
    int second = internNameList(lists, "drugs", kNoNameList);
    EXPECT_EQ(0, second);  // the one-name list is shared too
    second = internNameList(lists, "meds", second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(2u, lists.size());
}

TEST(DictionaryNameLists, OrderMatters) {
    NameLists lists;
    // The inner call runs first, so this stores {drugs} and then {drugs, meds}. The next line adds
    // {meds} and {meds, drugs} as two further lists.
    const int dm = internNameList(lists, "meds", internNameList(lists, "drugs", kNoNameList));
    const int md = internNameList(lists, "drugs", internNameList(lists, "meds", kNoNameList));
    EXPECT_NE(dm, md);
    EXPECT_EQ((NameList{"drugs", "meds"}), lists[dm]);
    EXPECT_EQ((NameList{"meds", "drugs"}), lists[md]);
}

TEST(DictionaryNameLists, ExtendingASharedListLeavesItForTheOtherWords) {
    NameLists lists;
    const int shared = internNameList(lists, "drugs", kNoNameList);
    const int grown = internNameList(lists, "meds", shared);
    EXPECT_NE(shared, grown);
    EXPECT_EQ((NameList{"drugs"}), lists[shared]);
    EXPECT_EQ((NameList{"drugs", "meds"}), lists[grown]);
}

TEST(DictionaryNameLists, EmptyNameIsAName) {
    NameLists lists;
    const int e = internNameList(lists, "", kNoNameList);
    EXPECT_EQ((NameList{""}), lists[e]);
    EXPECT_EQ(e, internNameList(lists, "", e));
}

TEST(DictionaryNameLists, AnIndexThatNamesNoListIsTakenAsNone) {
    NameLists lists;
    internNameList(lists, "drugs", kNoNameList);
    // Index 7 is past the one stored list, so the call starts from none and finds {drugs} at 0.
    // The negative index below does the same, which is why meds gets a list of its own instead of
    // joining drugs.
    EXPECT_EQ(0, internNameList(lists, "drugs", 7));
    EXPECT_EQ(1, internNameList(lists, "meds", -5));
    EXPECT_EQ((NameLists{{"drugs"}, {"meds"}}), lists);
}

}  // namespace
