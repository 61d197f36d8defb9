/*
 * Maps numeric string ids to constant word tables and feeds the words into a WordList, so that a
 * later hit runs the handler registered for the id. Tables with a single id go through
 * builtInWordTable and addStrings, while the two grouped tables are walked row by row with a
 * running id that the caller passes by reference. Adding must come before the list is finalized,
 * because new words are refused afterwards. The Brazilian table also feeds an index of city names
 * shared by several states.
 */
#include "dlp/cap/detectors/WordTables.h"

#include <cstring>

#include "util/Logger.h"

// Ids 210 to 219 index a local array, so 213 yields kUsStates3; the others go through the switch.
// An unknown id leaves `words` null, which a caller must test before walking the table.
WordTable builtInWordTable(uint32_t id) {
    WordTable t;
    if (id >= 210 && id <= 219) {
        static const char* const* const kUsStates[] = {kUsStates0, kUsStates1, kUsStates2, kUsStates3, kUsStates4,
                                                       kUsStates5, kUsStates6, kUsStates7, kUsStates8, kUsStates9};
        t.words = kUsStates[id - 210];
        return t;
    }
    switch (id) {
        case 98:
            t.words = kPhonePrefixes;
            break;
        case 201:
            t.words = kKrPassportOld;
            break;
        case 202:
            t.words = kKrPassportNew;
            break;
        case 203:
            t.words = kKrRegions;
            break;
        case 204:
            t.words = kKrPhoneCodes;
            break;
        case 206:
            t.words = kJpMobilePrefixes;
            break;
        case 207:
            t.words = kJpPhonePrefixes;
            break;
        case 208:
            t.words = kLocalZero;
            break;
        case 209:
            t.words = kMonthWords;
            break;
        case 224:
            t.words = kCountryCodes3;
            break;
        case 225:
            t.words = kCnSpecialLetters;
            break;
        case 229:
            t.words = kCnPhonePrefixes;
            break;
        case 230:
            t.words = kHkMoPhonePrefixes;
            break;
        case 231:
            t.words = kTrPhonePrefixes;
            break;
        case 232:
            t.words = kGermanPlaces;
            break;
        case 236:
            t.words = kSwiftPrefixes;
            // Makes addStrings cut the strings into codes instead of adding each one whole.
            t.packed = true;
            break;
        case 237:
            t.words = kIndianStates;
            break;
        case 238:
            t.words = kCoStreetWords;
            break;
        case 239:
            t.words = kCoPhonePrefixes;
            break;
        case 240:
            t.words = kGreekLetters;
            break;
        case 241:
            t.words = kPlStreetWords;
            break;
        case 242:
            t.words = kJpPrefecturesKanji;
            break;
        case 243:
            t.words = kJpPrefecturesLatin;
            break;
        case 369:
            t.words = kIeRoutingKeys;
            break;
        case 370:
            t.words = kCaProvinces;
            break;
        default:
            break;
    }
    return t;
}

void BaseCAPDetect::addStrings(WordList& list, uint32_t stringId, const PolicyPtr& policy) {
    WordTable table = builtInWordTable(stringId);
    if (table.words == nullptr) {
        KVX_LOG_ERROR("Error, string ID: %u is unknown", stringId);
        return;
    }
    const std::string noDictionary;
    if (table.packed) {
        for (const char* const* s = table.words; *s != nullptr; ++s) {
            size_t length = std::strlen(*s);
            // Steps by whole codes: a 15-character string gives the codes at 0 and 6, and its last
            // three characters are left out because 12 + 6 exceeds 15.
            for (size_t off = 0; off + 6 <= length; off += 6)
                list.addWord(std::string(*s + off, 6), stringId, policy, noDictionary);
        }
        return;
    }
    // The result of addWord is not looked at, so a refused word does not keep the later ones out.
    for (const char* const* w = table.words; *w != nullptr; ++w) list.addWord(*w, stringId, policy, noDictionary);
}

void addUkPostTowns(WordList& list, uint32_t& stringId, const PolicyPtr& policy) {
    const std::string noDictionary;
    // The id moves on with every row, even one without towns, so it stays tied to the row index:
    // started at 244, the third row gets 246.
    for (const UkPostTownRow* row = kUkPostTowns; row->area != nullptr; ++row, ++stringId)
        for (const char* const* town = row->towns; *town != nullptr; ++town)
            list.addWord(*town, stringId, policy, noDictionary);
}

void BaseCAPDetect::addBrazilStates(WordList& list, uint32_t& stringId, const PolicyPtr& policy) {
    const std::string noDictionary;
    // Same scheme as the post towns: started at 371, the last of the 27 rows gets 397.
    for (const BrazilStateRow* row = kBrazilStates; row->name != nullptr; ++row, ++stringId)
        for (const char* const* city = row->cities; *city != nullptr; ++city)
            list.addWord(*city, stringId, policy, noDictionary);
}

const BrazilCityStates& brazilCityStates() {
    static const BrazilCityStates index = [] {
        BrazilCityStates all;
        for (uint32_t state = 0; kBrazilStates[state].name != nullptr; ++state) {
            for (const char* const* city = kBrazilStates[state].cities; *city != nullptr; ++city) {
                std::vector<uint32_t>& states = all[WordList::lowerCase(*city, std::strlen(*city))];
                // Cities are visited state by state, so a repeat within one state can only match
                // the last index. Comparing with back() is therefore enough to keep the indices
                // distinct and ascending.
                if (states.empty() || states.back() != state) states.push_back(state);
            }
        }
        BrazilCityStates shared;
        // Names found in one state only are dropped, so a missing key means that the city is not
        // ambiguous.
        for (auto& entry : all)
            if (entry.second.size() > 1) shared.emplace(entry.first, std::move(entry.second));
        return shared;
    }();
    return index;
}
