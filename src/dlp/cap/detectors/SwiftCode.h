#pragma once
// SWIFT (BIC) check at a word-list hit on a bank-and-country prefix.

#include "dlp/cap/detectors/AhoCorasick.h"
#include "dlp/cap/detectors/WordList.h"

// True when an eleven-character BIC stands at a six-letter prefix that ends at
// `match->position` of the searched text: the prefix starts the text or follows
// a separator byte, is upper case in the text as extracted (lower case in the
// lowered text when lower-casing changed the length), is followed by five
// digits or lower-case letters of the lowered text, and the code ends the text
// or is followed by a separator byte.
bool isSwiftCode(const SearchContext* context, const AcMatch* match);
