#pragma once
// Support shared by the word-list tests: a policy with the content types the
// loader reads switched on, and a recording match handler.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/policy/ScannerPolicy.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace kvx::test {

// A real policy record with content-type actions set by setter name
// ("Email", "PhoneJp", ...); every other type is ignored.

inline std::shared_ptr<cf::ScannerPolicy> testPolicy(const std::map<std::string, uint32_t>& actions = {},
                                                     const std::string& name = "test") {
    using Setter = void (cf::ScannerPolicy::*)(uint32_t);
#define KVX_TEST_SETTER(Name) {#Name, &cf::ScannerPolicy::set##Name},
    static const std::map<std::string, Setter> setters = {
        KVX_TEST_SETTER(Email) KVX_TEST_SETTER(BankAccount) KVX_TEST_SETTER(PhoneIntl) KVX_TEST_SETTER(PassportKo)
            KVX_TEST_SETTER(DrivingLicenseKo) KVX_TEST_SETTER(PhoneKo) KVX_TEST_SETTER(PhoneLocal)
                KVX_TEST_SETTER(PhoneJp) KVX_TEST_SETTER(Date) KVX_TEST_SETTER(AddressUs) KVX_TEST_SETTER(IdCnForeign)
                    KVX_TEST_SETTER(IdCnSpecial) KVX_TEST_SETTER(PhoneCn) KVX_TEST_SETTER(PhoneMo)
                        KVX_TEST_SETTER(PhoneHk) KVX_TEST_SETTER(PhoneTr) KVX_TEST_SETTER(AddressDe)
                            KVX_TEST_SETTER(Swift) KVX_TEST_SETTER(AddressIn) KVX_TEST_SETTER(AddressCo)
                                KVX_TEST_SETTER(AddressPl) KVX_TEST_SETTER(AddressJp) KVX_TEST_SETTER(AddressUk)
                                    KVX_TEST_SETTER(AddressIe) KVX_TEST_SETTER(AddressCa) KVX_TEST_SETTER(AddressBr)
                                        KVX_TEST_SETTER(PhoneCo) KVX_TEST_SETTER(IdGr)};
#undef KVX_TEST_SETTER
    auto policy = std::make_shared<cf::ScannerPolicy>(name);
    for (const auto& action : actions) ((*policy).*setters.at(action.first))(action.second);
    return policy;
}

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
    uint64_t calls = 0;  // calls of beforeTestingHit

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

// A handler that applies the before test first, as the detector handlers do
// (the lower-cased byte before the word must be a token boundary, the start
// of the text passes), then records the hit. Counts its calls.
inline bool beforeTestingHit(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    ++reinterpret_cast<HitRecorder*>(context->userData)->calls;
    const uint64_t start = match->position - match->strings[index].length;
    if (start > 0 && !cap::isSeparatorByte(context->lowered[start - 1])) return false;
    return recordHit(match, index, stringId, context);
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
