#pragma once
// Dictionary matcher: finds every occurrence of a large set of words in one pass
// and hands each occurrence to the match handler registered for the word's
// string id.
//
// Words and searched texts are lower-cased with Boost.Locale for "en_US.UTF-8"
// (ICU backend), so matching is case-insensitive at the automaton level; one
// entry is kept per distinct lower-cased word, remembering the policies that
// added it, its dictionary names and its (handler, string id) pairs.
//
// Calling order: construct; addWord / loadWords; finalize; any number of search
// calls, from any number of threads at once; then destroy, or clear and load
// again. WordList holds no lock: its owner serialises loading against searching.
// A reload should build a new list aside and swap it in under the owner's
// exclusive lock, so that no search ever sees a half-loaded list.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/detectors/AhoCorasick.h"
#include "dlp/cap/policy/ScannerPolicy.h"

struct SearchContext;

using PolicyPtr = std::shared_ptr<cf::ScannerPolicy>;

// A match handler: gets the automaton's report, the index of one string in it,
// the string id stored with the handler and the search context. True ends the
// search.
using WordMatchHandler = bool (*)(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// A handler as registered for a string id. `beforeTest` says that the handler
// first applies the before test (the lower-cased byte before the word must be
// a token boundary; the start of the text passes) and rejects the hit when it
// fails: dispatch then does not call it for such a hit while the boundary
// pre-check is on, which saves most calls for words that occur inside longer
// words. The hits reported are the same either way.
struct WordHandler {
    // Implicit: a bare handler is registered without the flag.
    WordHandler(WordMatchHandler h = nullptr, bool before = false) : handler(h), beforeTest(before) {}
    WordMatchHandler handler;
    bool beforeTest;
};

constexpr uint32_t kNoList = 0xFFFFFFFFu;

// String ids of custom words and of the health-compliance lists.
constexpr uint64_t kCustomWordId = 1000000;
constexpr uint64_t kDrugsListId = 221;
constexpr uint64_t kDiseasesListId = 222;
constexpr uint64_t kCompaniesListId = 223;

// One distinct word. Heap-allocated and owned by its WordList; it never moves,
// because the automaton points into `lowered` and at the entry itself.
struct WordEntry {
    std::string lowered;
    AcString pattern;  // bytes of `lowered`, value = this entry
    std::string original;
    uint32_t policyListIndex = kNoList;
    uint32_t textListIndex = kNoList;
    std::vector<std::pair<WordHandler, uint64_t>> handlers;  // in the order added, one per id

    // Appends {handler, id} unless the id is listed already; true when appended.
    bool addHandler(const WordHandler& handler, uint64_t stringId);
};

using WordSet = std::map<std::string_view, std::unique_ptr<WordEntry>>;
using PolicyListPool = std::vector<PolicyList>;
using TextListPool = std::vector<std::vector<std::string>>;

// Built on the stack by WordList::search and passed to every handler. Offsets in
// the lowered text are offsets in the original text only when both lengths are
// equal.
struct SearchContext {
    const char* lowered;
    uint64_t loweredLength;
    const char* original;
    uint64_t originalLength;
    int32_t result;  // a handler sets 1 when a report was answered with 1
    const WordSet* words;
    cf::ScanContext* userData;
    const PolicyListPool* policyLists;
    const TextListPool* textLists;
};

// Which built-in tables a policy asks for (its content-type getters non-zero).
struct BuiltInTableSelection {
    bool email = false;
    bool bankAccount = false;
    bool phoneIntl = false;
    bool passportKo = false;
    bool drivingLicenseKo = false;
    bool phoneKo = false;
    bool phoneLocal = false;
    bool phoneJp = false;
    bool date = false;
    bool addressUs = false;
    bool idCnForeign = false;
    bool idCnSpecial = false;
    bool phoneCn = false;
    bool phoneHkMo = false;
    bool phoneTr = false;
    bool addressDe = false;
    bool swift = false;
    bool addressIn = false;
    bool addressCo = false;
    bool addressPl = false;
    bool addressJp = false;
    bool addressUk = false;
    bool addressIe = false;
    bool addressCa = false;
    bool addressBr = false;
    bool phoneCo = false;
    bool idGr = false;

    // Reads the content-type getters of a policy.
    template <class Policy>
    static BuiltInTableSelection of(const Policy& p);
};

class WordList {
public:
    using HandlerMap = std::map<uint64_t, WordHandler>;

    // An empty, open list whose handler map is `handlers`.
    explicit WordList(HandlerMap handlers = HandlerMap());
    ~WordList();
    WordList(const WordList&) = delete;
    WordList& operator=(const WordList&) = delete;

    // Adds a word (any case, UTF-8) or merges it into the entry of its lower-cased
    // form. True when the word is in the list afterwards; false when the
    // automaton refused it (empty, longer than 256 bytes lower-cased, or a new
    // word after finalize), which is logged without the word itself.
    bool addWord(const std::string& word, uint64_t stringId, const PolicyPtr& policy,
                 const std::string& dictionaryName);

    // Kind 0 first adds the built-in tables that the policy enables. Then every
    // non-blank line of the stream, trimmed, is added under the kind's string id
    // (2 -> 221, 3 -> 222, 4 -> 223, else 1000000). Returns the lines accepted.
    template <class Policy>
    int loadWords(std::istream& in, const std::shared_ptr<Policy>& policy, uint32_t kind,
                  const std::string& dictionaryName);

    // Adds the built-in tables of the selected content types, in loading order.
    void addBuiltInWords(const PolicyPtr& policy, const BuiltInTableSelection& selection);

    // The line-reading part of loadWords.
    int loadLines(std::istream& in, const PolicyPtr& policy, uint32_t kind, const std::string& dictionaryName);

    // Closes the automaton: searches work, new words are refused.
    void finalize();

    // Searches a text; the handlers get `userData` in the search context. Returns
    // 1 when a handler's report was answered with 1, else 0 (also before
    // finalize and for an empty text). Safe to call from many threads at once.
    int search(const char* text, uint64_t length, cf::ScanContext* userData) const;

    // Removes every word and list and opens a fresh automaton; the handlers stay.
    void clear();

    // Exchanges the whole content of two lists (words, automaton, handlers).
    void swap(WordList& other) noexcept;

    // The entry of a word (lower-cased first), or null.
    const WordEntry* findWord(const std::string& word) const;
    size_t wordCount() const { return m_words.size(); }
    bool isFinalized() const { return m_automaton.open == 0; }
    const PolicyListPool& policyLists() const { return m_policyLists; }
    const TextListPool& textLists() const { return m_textLists; }

    // The lower-case conversion applied to words and texts.
    static std::string lowerCase(const char* text, size_t length);

    // The automaton's match callback: runs the handlers of each reported word.
    static int dispatchWordMatch(const AcMatch* match, void* param);

    // The dispatch's boundary pre-check for handlers registered with
    // `beforeTest`, process-wide, on by default. Turned off only to measure
    // or test it: results do not change, only the number of handler calls.
    static void setBoundaryPrecheck(bool on);
    static bool boundaryPrecheck();

private:
    WordHandler handlerFor(uint64_t stringId);
    uint32_t internPolicyList(const PolicyPtr& policy, uint32_t current);

    AcAutomaton m_automaton;
    WordSet m_words;
    HandlerMap m_handlers;
    PolicyListPool m_policyLists;
    TextListPool m_textLists;
};

template <class Policy>
BuiltInTableSelection BuiltInTableSelection::of(const Policy& p) {
    BuiltInTableSelection s;
    s.email = p.getEmail() != 0;
    s.bankAccount = p.getBankAccount() != 0;
    s.phoneIntl = p.getPhoneIntl() != 0;
    s.passportKo = p.getPassportKo() != 0;
    s.drivingLicenseKo = p.getDrivingLicenseKo() != 0;
    s.phoneKo = p.getPhoneKo() != 0;
    s.phoneLocal = p.getPhoneLocal() != 0;
    s.phoneJp = p.getPhoneJp() != 0;
    s.date = p.getDate() != 0;
    s.addressUs = p.getAddressUs() != 0;
    s.idCnForeign = p.getIdCnForeign() != 0;
    s.idCnSpecial = p.getIdCnSpecial() != 0;
    s.phoneCn = p.getPhoneCn() != 0;
    s.phoneHkMo = p.getPhoneMo() != 0 || p.getPhoneHk() != 0;
    s.phoneTr = p.getPhoneTr() != 0;
    s.addressDe = p.getAddressDe() != 0;
    s.swift = p.getSwift() != 0;
    s.addressIn = p.getAddressIn() != 0;
    s.addressCo = p.getAddressCo() != 0;
    s.addressPl = p.getAddressPl() != 0;
    s.addressJp = p.getAddressJp() != 0;
    s.addressUk = p.getAddressUk() != 0;
    s.addressIe = p.getAddressIe() != 0;
    s.addressCa = p.getAddressCa() != 0;
    s.addressBr = p.getAddressBr() != 0;
    s.phoneCo = p.getPhoneCo() != 0;
    s.idGr = p.getIdGr() != 0;
    return s;
}

template <class Policy>
int WordList::loadWords(std::istream& in, const std::shared_ptr<Policy>& policy, uint32_t kind,
                        const std::string& dictionaryName) {
    PolicyPtr base = policy;
    if (kind == 0 && policy) addBuiltInWords(base, BuiltInTableSelection::of(*policy));
    return loadLines(in, base, kind, dictionaryName);
}
