/*
 * Finds many words at once in a text, ignoring case, and hands each hit to the handlers registered
 * for the word. addWord lower-cases a word, interns its policy and dictionary lists and puts it in
 * both the automaton and m_words; finalize closes the automaton; until the list is finalized,
 * search returns 0. search lower-cases the text through the same routine, so both sides compare
 * equal, and the automaton calls dispatchWordMatch, which gets back to the word's entry through
 * the pattern's value pointer. Entries refer to shared lists by index, so the entries, the lists
 * and the automaton have to change hands together.
 */
#include "dlp/cap/detectors/WordList.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include <boost/locale.hpp>

#include "dlp/cap/detectors/IbanDetect.h"
#include "dlp/cap/detectors/WordTables.h"
#include "dlp/cap/validators/DictionaryNameLists.h"
#include "dlp/cap/validators/ValidatorCommon.h"
#include "util/Logger.h"

namespace {

// The "en_US.UTF-8" locale of Boost.Locale, on the ICU backend when it is built
// in (it needs no system locale), created once per process.
const std::locale& wordLocale() {
    static const std::locale locale = [] {
        boost::locale::localization_backend_manager manager = boost::locale::localization_backend_manager::global();
        for (const std::string& name : manager.get_all_backends()) {
            if (name == "icu") {
                manager.select("icu");
                break;
            }
        }
        boost::locale::generator generator(manager);
        return generator("en_US.UTF-8");
    }();
    return locale;
}

// Takes unsigned char so that UTF-8 bytes from 0x80 up test false; a cut made after such a space
// therefore cannot fall inside a multi-byte character.
inline bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

// Lower-cases the run of ASCII bytes that starts at `i` into `dst` (the byte
// for s[i] first), eight bytes at a time; returns the end of the run.
inline size_t lowerAsciiRun(const unsigned char* s, size_t i, size_t n, char* dst) {
    // `dst` needs room for n - i bytes, since the length of the run is known only at the end.
    const size_t first = i;
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        // A non-ASCII byte somewhere in the eight ends the fast loop; the byte loop below still
        // takes the ASCII bytes in front of it.
        if (w & kHighBits) break;
        // High bit of each byte: >= 'A' and not >= '[' (no carry: every byte < 0x80).
        const uint64_t upper = (w + kOnes * (0x80 - 'A')) & ~(w + kOnes * (0x80 - '[')) & kHighBits;
        // The flag 0x80 shifted by two is 0x20, the ASCII case bit. 'M' (0x4D) gives 0x8C and 0x72
        // in the two sums, so it is flagged and becomes 0x6D, 'm'; '[' (0x5B) gives 0x9A and 0x80,
        // so it stays.
        w |= upper >> 2;
        std::memcpy(dst + (i - first), &w, 8);
        i += 8;
    }
    for (; i < n && s[i] < 0x80; ++i) {
        unsigned char c = s[i];
        // Bytes below 'A' wrap to large unsigned values, so one comparison checks both ends of the
        // range.
        dst[i - first] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
    }
    return i;
}

// End of the run of ASCII bytes that starts at `i`, eight bytes at a time.
inline size_t asciiRunEnd(const unsigned char* s, size_t i, size_t n) {
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & kHighBits) break;
        i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// The lower-cased text: bytes left uninitialised until written. A large buffer
// is aligned for transparent huge pages and asks for them, which saves most of
// the page faults of filling it.
class LowerBuffer {
public:
    explicit LowerBuffer(size_t capacity) { grow(capacity); }
    ~LowerBuffer() { std::free(m_data); }
    LowerBuffer(const LowerBuffer&) = delete;
    LowerBuffer& operator=(const LowerBuffer&) = delete;

    char* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Room for `count` more bytes, returned for writing; they count as written.
    char* extend(size_t count) {
        // Comparing with the free room avoids overflow in the sum, as m_size stays within
        // m_capacity. Growing by at least half keeps repeated copies rare. Growth moves the data,
        // so pointers from earlier extend or data calls are then stale.
        if (count > m_capacity - m_size) grow(std::max(m_size + count, m_capacity + m_capacity / 2));
        char* at = m_data + m_size;
        m_size += count;
        return at;
    }
    // Only shrinks: lowerCaseInto reserves for the longest possible run and gives back what it did
    // not fill.
    void truncate(size_t size) { m_size = std::min(m_size, size); }

private:
    static constexpr size_t kHugePage = 2u << 20;

    void grow(size_t capacity) {
        char* fresh = nullptr;
        if (capacity >= kHugePage) {
            // aligned_alloc wants a size that is a multiple of the alignment. 5,000,000 bytes
            // become three huge pages, 6,291,456, and the surplus counts as capacity.
            capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
            fresh = static_cast<char*>(std::aligned_alloc(kHugePage, capacity));
#if defined(MADV_HUGEPAGE)
            // Only a hint: the buffer works the same if the kernel declines, so the result is
            // ignored.
            if (fresh != nullptr) madvise(fresh, capacity, MADV_HUGEPAGE);
#endif
        } else {
            fresh = static_cast<char*>(std::malloc(std::max<size_t>(capacity, 1)));
        }
        // Thrown before m_data is touched, so the old contents survive a failed growth.
        if (fresh == nullptr) throw std::bad_alloc();
        if (m_size != 0) std::memcpy(fresh, m_data, m_size);
        std::free(m_data);
        m_data = fresh;
        m_capacity = capacity;
    }

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// How far past a run of non-ASCII text another non-ASCII byte still joins it,
// so that mixed text goes to the converter in few pieces.
constexpr size_t kJoinDistance = 256;

// ASCII lower-cases byte by byte. Everything else goes through Boost.Locale in
// pieces cut just after an ASCII whitespace byte: no case mapping looks across
// such a byte (it is neither cased nor case-ignorable), so the result equals
// that of converting the whole text at once.
void lowerCaseInto(LowerBuffer& out, const char* text, size_t length) {
    // In "Foo BÄR baz" the ASCII run stops after "Foo B"; the output is cut back to "foo ", the
    // converter gets "BÄR " and the fast path resumes at "baz".
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const size_t before = out.size();
        size_t j = lowerAsciiRun(s, i, length, out.extend(length - i));
        out.truncate(before + (j - i));
        if (j == length) break;
        // The ASCII bytes since the last whitespace go to the converter with
        // the rest of their word.
        size_t start = j;
        while (start > i && !isAsciiSpace(s[start - 1])) --start;
        // Drops the lowered start of the mixed word, which the converter will produce again;
        // without this it would appear twice.
        out.truncate(before + (start - i));

        // Stays at the end of the text when no whitespace follows the last non-ASCII byte.
        size_t end = length;
        size_t k = j;
        for (;;) {
            size_t w = k;
            while (w < length && !isAsciiSpace(s[w])) ++w;
            if (w == length) break;
            size_t limit = std::min(length, w + kJoinDistance);
            size_t next = asciiRunEnd(s, w + 1, limit);
            // Only ASCII up to the limit: the piece ends just after this whitespace. Otherwise the
            // next non-ASCII byte is near enough, and the search for a cut goes on from the end of
            // its word.
            if (next == limit) {
                end = w + 1;
                break;
            }
            k = next;
        }
        const std::string piece = boost::locale::to_lower(text + start, text + end, wordLocale());
        // The size comes from the result because case mapping can change the UTF-8 length: the
        // Kelvin sign takes three bytes, its lower case 'k' one. Offsets in the lowered text may
        // then differ from those in the input.
        if (!piece.empty()) std::memcpy(out.extend(piece.size()), piece.data(), piece.size());
        i = end;
    }
}

// The index of the dictionary-name list `current` (kNoList for none) with
// `text` added; equal lists share one index.
uint32_t internTextList(TextListPool& lists, const std::string& text, uint32_t current) {
    const int index = current == kNoList ? cap::kNoNameList : static_cast<int>(current);
    return static_cast<uint32_t>(cap::internNameList(lists, text, index));
}

// One switch for all word lists of the process. Relaxed order is enough because no other data is
// published through it.
std::atomic<bool> g_boundaryPrecheck{true};

}  // namespace

void WordList::setBoundaryPrecheck(bool on) {
    g_boundaryPrecheck.store(on, std::memory_order_relaxed);
}

bool WordList::boundaryPrecheck() {
    return g_boundaryPrecheck.load(std::memory_order_relaxed);
}

// Keeps one handler per string id, so a word loaded again under the same id is not handled twice
// for one hit. Handlers run in the order they were added.
bool WordEntry::addHandler(const WordHandler& handler, uint64_t stringId) {
    for (const auto& h : handlers)
        if (h.second == stringId) return false;
    handlers.emplace_back(handler, stringId);
    return true;
}

std::string WordList::lowerCase(const char* text, size_t length) {
    LowerBuffer out(length + length / 16 + 16);
    lowerCaseInto(out, text, length);
    return std::string(out.data(), out.size());
}

WordList::WordList(HandlerMap handlers) : m_handlers(std::move(handlers)) {
    // Creates the shared locale now, so that the first non-ASCII text does not have to wait for
    // it.
    wordLocale();
    ac_automata_create(&m_automaton, &WordList::dispatchWordMatch);
}

WordList::~WordList() {
    // Runs before the members are destroyed, so the automaton goes while the entries its patterns
    // point to still exist.
    ac_automata_free(&m_automaton);
}

WordHandler WordList::handlerFor(uint64_t stringId) {
    return m_handlers[stringId];
}

// Returns the index of a list holding the entries of `current` plus `policy`. Stored lists are not
// edited, because other words may share them: adding B to a word on list {A} moves that word to
// {A, B} and leaves the rest on {A}.
uint32_t WordList::internPolicyList(const PolicyPtr& policy, uint32_t current) {
    PolicyList candidate;
    if (current != kNoList) {
        const PolicyList& list = m_policyLists[current];
        for (const PolicyPtr& p : list)
            if (p.get() == policy.get()) return current;
        candidate = list;
    }
    candidate.push_back(policy);
    for (size_t i = 0; i < m_policyLists.size(); ++i)
        if (m_policyLists[i].sameEntries(candidate)) return static_cast<uint32_t>(i);
    m_policyLists.push_back(std::move(candidate));
    return static_cast<uint32_t>(m_policyLists.size() - 1);
}

// Returns true both for a new word and for one merged into an existing entry, false when the
// automaton refuses it.
bool WordList::addWord(const std::string& word, uint64_t stringId, const PolicyPtr& policy,
                       const std::string& dictionaryName) {
    auto entry = std::make_unique<WordEntry>();
    entry->lowered = lowerCase(word.data(), word.size());
    entry->original = word;

    auto found = m_words.find(std::string_view(entry->lowered));
    if (found != m_words.end()) {
        WordEntry& existing = *found->second;
        // A second spelling or source of the same lowered word joins the first entry. Its
        // policies, dictionary name and handler are added, and the first spelling stays in
        // `original`.
        existing.policyListIndex = internPolicyList(policy, existing.policyListIndex);
        existing.textListIndex = internTextList(m_textLists, dictionaryName, existing.textListIndex);
        existing.addHandler(handlerFor(stringId), stringId);
        return true;
    }

    entry->policyListIndex = internPolicyList(policy, kNoList);
    entry->textListIndex = internTextList(m_textLists, dictionaryName, kNoList);
    entry->addHandler(handlerFor(stringId), stringId);
    // The pattern borrows the entry's string. The entry lives on the heap, so its address holds
    // when the unique_ptr moves into m_words; `lowered` must not change afterwards.
    entry->pattern.text = entry->lowered.data();
    // Capped at one past the limit, which still reads as too long, whereas a size beyond 32 bits
    // would wrap in the cast and could look short.
    entry->pattern.length = static_cast<uint32_t>(entry->lowered.size() > kAcMaxStringLength ? kAcMaxStringLength + 1
                                                                                             : entry->lowered.size());
    entry->pattern.value = entry.get();

    int code = ac_automata_add_string(&m_automaton, &entry->pattern);
    if (code != kAcAdded) {
        // The word itself may be sensitive: log where it came from, not what it is.
        KVX_LOG_ERROR("ac_automata_add_string code: %d for string id %llu, dictionary '%s', %zu bytes", code,
                      static_cast<unsigned long long>(stringId), dictionaryName.c_str(), word.size());
        return false;
    }
    // The key views the entry's own string, so it is taken before the pointer is moved and lasts
    // as long as the entry.
    std::string_view key(entry->lowered);
    m_words.emplace(key, std::move(entry));
    return true;
}

// The string id given with each table decides which handler its words get. A word found in several
// tables becomes one entry with several handlers, tried in loading order.
void WordList::addBuiltInWords(const PolicyPtr& policy, const BuiltInTableSelection& s) {
    if (s.email) addWord("@", 99, policy, std::string());
    if (s.bankAccount) {
        uint32_t id = kFirstIbanCountryId;
        addIbanCountries(*this, id, policy);
    }
    if (s.phoneIntl) BaseCAPDetect::addStrings(*this, 98, policy);
    if (s.passportKo) {
        BaseCAPDetect::addStrings(*this, 201, policy);
        BaseCAPDetect::addStrings(*this, 202, policy);
    }
    if (s.drivingLicenseKo) BaseCAPDetect::addStrings(*this, 203, policy);
    if (s.phoneKo) BaseCAPDetect::addStrings(*this, 204, policy);
    if (s.phoneLocal) BaseCAPDetect::addStrings(*this, 208, policy);
    if (s.phoneJp) {
        BaseCAPDetect::addStrings(*this, 207, policy);
        BaseCAPDetect::addStrings(*this, 206, policy);
    }
    if (s.date) BaseCAPDetect::addStrings(*this, 209, policy);
    if (s.addressUs)
        for (uint32_t id = 210; id <= 219; ++id) BaseCAPDetect::addStrings(*this, id, policy);
    if (s.idCnForeign) BaseCAPDetect::addStrings(*this, 224, policy);
    if (s.idCnSpecial) BaseCAPDetect::addStrings(*this, 225, policy);
    if (s.phoneCn) BaseCAPDetect::addStrings(*this, 229, policy);
    if (s.phoneHkMo) BaseCAPDetect::addStrings(*this, 230, policy);
    if (s.phoneTr) BaseCAPDetect::addStrings(*this, 231, policy);
    if (s.addressDe) BaseCAPDetect::addStrings(*this, 232, policy);
    if (s.swift) BaseCAPDetect::addStrings(*this, 236, policy);
    if (s.addressIn) BaseCAPDetect::addStrings(*this, 237, policy);
    if (s.addressCo) BaseCAPDetect::addStrings(*this, 238, policy);
    if (s.addressPl) BaseCAPDetect::addStrings(*this, 241, policy);
    if (s.addressJp) {
        BaseCAPDetect::addStrings(*this, 242, policy);
        BaseCAPDetect::addStrings(*this, 243, policy);
    }
    if (s.addressUk) {
        uint32_t id = kFirstUkPostTownId;
        addUkPostTowns(*this, id, policy);
    }
    if (s.addressIe) BaseCAPDetect::addStrings(*this, 369, policy);
    if (s.addressCa) BaseCAPDetect::addStrings(*this, 370, policy);
    if (s.addressBr) {
        uint32_t id = kFirstBrazilCityId;
        BaseCAPDetect::addBrazilStates(*this, id, policy);
    }
    if (s.phoneCo) BaseCAPDetect::addStrings(*this, 239, policy);
    if (s.idGr) BaseCAPDetect::addStrings(*this, 240, policy);
}

// `kind` 2, 3 or 4 picks a list id of its own; other values load custom words. The count includes
// repeated lines, because addWord accepts duplicates.
int WordList::loadLines(std::istream& in, const PolicyPtr& policy, uint32_t kind, const std::string& dictionaryName) {
    uint64_t stringId = kCustomWordId;
    if (kind == 2) stringId = kDrugsListId;
    if (kind == 3) stringId = kDiseasesListId;
    if (kind == 4) stringId = kCompaniesListId;

    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        // Trimming also removes the '\r' of CRLF files, which would otherwise become part of the
        // word; spaces inside a phrase stay.
        size_t end = line.size();
        while (end > 0 && isAsciiSpace(static_cast<unsigned char>(line[end - 1]))) --end;
        size_t begin = 0;
        while (begin < end && isAsciiSpace(static_cast<unsigned char>(line[begin]))) ++begin;
        if (begin == end) continue;
        if (addWord(line.substr(begin, end - begin), stringId, policy, dictionaryName)) ++count;
    }
    return count;
}

void WordList::finalize() {
    ac_automata_close(&m_automaton);
}

int WordList::search(const char* text, uint64_t length, cf::ScanContext* userData) const {
    if (!isFinalized() || text == nullptr || length == 0) return 0;
    // The spare sixteenth leaves room for text that grows in lower case before the buffer has to
    // be reallocated.
    LowerBuffer lowered(length + length / 16 + 16);
    lowerCaseInto(lowered, text, length);
    // The context only borrows `lowered` and the lists, so it must not outlive this call. The
    // initialisers are positional and have to follow the field order of SearchContext.
    SearchContext context{lowered.data(), lowered.size(), text,           length,      0,
                          &m_words,       userData,       &m_policyLists, &m_textLists};
    AcText scanned{lowered.data(), lowered.size()};
    ac_automata_scan(&m_automaton, &scanned, &context);
    return context.result;
}

// One match can carry several words that end at the same position. Returning 1 as soon as a
// handler returns true leaves the remaining handlers and words untried.
int WordList::dispatchWordMatch(const AcMatch* match, void* param) {
    SearchContext* context = static_cast<SearchContext*>(param);
    const bool precheck = boundaryPrecheck();
    for (uint32_t i = 0; i < match->count; ++i) {
        const WordEntry* entry = static_cast<const WordEntry*>(match->strings[i].value);
        // The before test on the lower-cased text, as the handlers apply it.
        bool boundaryBefore = true;
        if (precheck) {
            const uint64_t length = match->strings[i].length;
            // `position` is the offset just past the word: for four bytes at offsets 5 to 8 it is
            // 9, and the byte before is at 9 - 4 - 1 = 4. When length equals position the word
            // starts the text, which counts as a boundary.
            if (length < match->position)
                boundaryBefore = cap::isSeparatorByte(context->lowered[match->position - length - 1]);
        }
        for (const auto& h : entry->handlers) {
            // The boundary only holds back handlers flagged beforeTest; the others still run
            // inside longer words.
            if (h.first.handler == nullptr || (h.first.beforeTest && !boundaryBefore)) continue;
            if (h.first.handler(match, i, h.second, context)) return 1;
        }
    }
    return 0;
}

void WordList::clear() {
    // Freed before m_words, whose entries the patterns point into. A fresh automaton is created at
    // the end so that words can be added again; m_handlers is kept.
    ac_automata_free(&m_automaton);
    m_words.clear();
    m_policyLists.clear();
    m_textLists.clear();
    ac_automata_create(&m_automaton, &WordList::dispatchWordMatch);
}

// Patterns point to heap entries, which do not move here. The policy and text lists must be
// swapped along with the words, since entries hold indexes into them.
void WordList::swap(WordList& other) noexcept {
    std::swap(m_automaton, other.m_automaton);
    m_words.swap(other.m_words);
    m_handlers.swap(other.m_handlers);
    m_policyLists.swap(other.m_policyLists);
    m_textLists.swap(other.m_textLists);
}

// Finds a word in whatever case it is given. The entry remains owned by the list, so the pointer
// is invalid after clear.
const WordEntry* WordList::findWord(const std::string& word) const {
    std::string lowered = lowerCase(word.data(), word.size());
    auto found = m_words.find(std::string_view(lowered));
    return found == m_words.end() ? nullptr : found->second.get();
}
