#pragma once
// Stand-ins shared by the word-list tests: a policy with the content-type
// getters the loader reads, and a recording match handler.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/core/ScannerPolicy.h"
#include "dlp/cap/detectors/WordList.h"

namespace kvx::test {

// A policy whose content-type actions are set by name ("Email", "PhoneJp", ...).
class TestPolicy : public cf::ScannerPolicy {
public:
    explicit TestPolicy(std::map<std::string, uint32_t> actions = {}, std::string name = "test")
        : cf::ScannerPolicy(std::move(name)), m_actions(std::move(actions)) {}

#define KVX_TEST_GETTER(Name)    \
    uint32_t get##Name() const { \
        return action(#Name);    \
    }
    KVX_TEST_GETTER(Email)
    KVX_TEST_GETTER(BankAccount)
    KVX_TEST_GETTER(PhoneIntl)
    KVX_TEST_GETTER(PassportKo)
    KVX_TEST_GETTER(DrivingLicenseKo)
    KVX_TEST_GETTER(PhoneKo)
    KVX_TEST_GETTER(PhoneLocal)
    KVX_TEST_GETTER(PhoneJp)
    KVX_TEST_GETTER(Date)
    KVX_TEST_GETTER(AddressUs)
    KVX_TEST_GETTER(IdCnForeign)
    KVX_TEST_GETTER(IdCnSpecial)
    KVX_TEST_GETTER(PhoneCn)
    KVX_TEST_GETTER(PhoneMo)
    KVX_TEST_GETTER(PhoneHk)
    KVX_TEST_GETTER(PhoneTr)
    KVX_TEST_GETTER(AddressDe)
    KVX_TEST_GETTER(Swift)
    KVX_TEST_GETTER(AddressIn)
    KVX_TEST_GETTER(AddressCo)
    KVX_TEST_GETTER(AddressPl)
    KVX_TEST_GETTER(AddressJp)
    KVX_TEST_GETTER(AddressUk)
    KVX_TEST_GETTER(AddressIe)
    KVX_TEST_GETTER(AddressCa)
    KVX_TEST_GETTER(AddressBr)
    KVX_TEST_GETTER(PhoneCo)
    KVX_TEST_GETTER(IdGr)
#undef KVX_TEST_GETTER

private:
    uint32_t action(const char* name) const {
        auto it = m_actions.find(name);
        return it == m_actions.end() ? 0 : it->second;
    }
    std::map<std::string, uint32_t> m_actions;
};

// One handler call as a recording stand-in saw it.
struct WordHit {
    uint64_t stringId;
    std::string lowered;   // the matched bytes of the lowered text
    std::string original;  // the entry's original word
    uint64_t start;        // offset in the lowered text
    uint64_t end;
    bool operator==(const WordHit& o) const {
        return stringId == o.stringId && lowered == o.lowered && original == o.original && start == o.start &&
               end == o.end;
    }
};

// Where the recording handler writes; passed to WordList::search as its user
// data (the pointer makes a round trip through cf::ScanContext*).
struct HitRecorder {
    std::vector<WordHit> hits;
    uint64_t stopAtId = 0;     // a handler of this id answers true
    bool reportStops = false;  // ... and sets the result to 1
    uint64_t originalLength = 0;

    cf::ScanContext* asUserData() { return reinterpret_cast<cf::ScanContext*>(this); }
};

inline bool recordHit(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    HitRecorder* r = reinterpret_cast<HitRecorder*>(context->userData);
    const AcString& s = match->strings[index];
    const WordEntry* entry = static_cast<const WordEntry*>(s.value);
    uint64_t end = match->position;
    uint64_t start = end - s.length;
    r->hits.push_back({stringId, std::string(context->lowered + start, s.length), entry->original, start, end});
    r->originalLength = context->originalLength;
    if (r->stopAtId != 0 && stringId == r->stopAtId) {
        if (r->reportStops) context->result = 1;
        return true;
    }
    return false;
}

// A handler map with the recording handler for every given id.
inline WordList::HandlerMap recordingHandlers(const std::vector<uint64_t>& ids) {
    WordList::HandlerMap map;
    for (uint64_t id : ids) map[id] = &recordHit;
    return map;
}

// Every id a built-in table or loader can use.
inline std::vector<uint64_t> allBuiltInIds() {
    std::vector<uint64_t> ids;
    for (uint64_t id = 98; id <= 400; ++id) ids.push_back(id);
    ids.push_back(kCustomWordId);
    return ids;
}

}  // namespace kvx::test
