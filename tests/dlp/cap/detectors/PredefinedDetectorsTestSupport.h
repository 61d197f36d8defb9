#pragma once
// A policy with the content-type getters of the predefined detector passes
// (set per getter or per content type) and a scan context over it that
// records every report and answers as told.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/detectors/PredefinedDetectors.h"
#include "dlp/cap/detectors/ThreatReportTestSupport.h"

namespace kvx::test::predefined {

class TypePolicy : public cf::ScannerPolicy {
public:
#define KVX_TEST_GETTER_INDEX(name) name##Index,
    enum GetterIndex : size_t { CAP_PREDEFINED_DETECTOR_GETTERS(KVX_TEST_GETTER_INDEX) kGetterCount };
#undef KVX_TEST_GETTER_INDEX

    explicit TypePolicy(std::string name, uint64_t cardFlags = 0)
        : cf::ScannerPolicy(std::move(name)), m_cardFlags(cardFlags) {}

#define KVX_TEST_GETTER(name)          \
    uint32_t name() const {            \
        return m_actions[name##Index]; \
    }
    CAP_PREDEFINED_DETECTOR_GETTERS(KVX_TEST_GETTER)
#undef KVX_TEST_GETTER

    uint64_t getCreditCardFlags() const {
        return m_cardFlags;
    }

    // Sets the action that the getter of this name returns.
    TypePolicy& setGetter(const std::string& getter, uint32_t action = 1) {
        static const char* const kNames[] = {
#define KVX_TEST_GETTER_NAME(name) #name,
            CAP_PREDEFINED_DETECTOR_GETTERS(KVX_TEST_GETTER_NAME)
#undef KVX_TEST_GETTER_NAME
        };
        for (size_t i = 0; i < kGetterCount; ++i)
            if (getter == kNames[i]) {
                m_actions[i] = action;
                return *this;
            }
        throw std::invalid_argument("no getter " + getter);
    }
    // Enables a content type of either pass by its identifier.
    TypePolicy& enable(const std::string& contentType, uint32_t action = 1) {
        using namespace cap::predefined;
        for (size_t i = 0; i < kFirstPassRows; ++i)
            if (contentType == firstPassRows<TypePolicy>()[i].contentType)
                return setGetter(firstPassRows<TypePolicy>()[i].getterName, action);
        for (size_t i = 0; i < kSecondPassRows; ++i)
            if (contentType == secondPassRows<TypePolicy>()[i].contentType)
                return setGetter(secondPassRows<TypePolicy>()[i].getterName, action);
        throw std::invalid_argument("no content type " + contentType);
    }
    TypePolicy& enableAll(uint32_t action = 1) {
        for (uint32_t& a : m_actions) a = action;
        m_cardFlags = 0x55555;
        return *this;
    }

private:
    uint64_t m_cardFlags;
    uint32_t m_actions[kGetterCount] = {};
};

using TypePolicyPtr = std::shared_ptr<TypePolicy>;
using reports::RecordedThreat;

// Records every report; `answer` decides the result (0 when unset) and may
// raise stopScan.
class TypeScanContext {
public:
    SharedPtrList<TypePolicy> policies;
    bool stopScan = false;
    std::vector<RecordedThreat> reports;
    std::function<int(TypeScanContext&, const RecordedThreat&)> answer;

    explicit TypeScanContext(std::vector<TypePolicyPtr> list = {}) {
        for (auto& p : list) policies.push_back(std::move(p));
    }

    int threatDetected(const char* contentType, const char* match, uint32_t length,
                       const cap::SelectedPolicyList<TypePolicy>& selected, uint32_t typeId,
                       const cap::MatchContext* where, const char* detail) {
        RecordedThreat t;
        t.contentType = contentType;
        t.match = match;
        t.length = length;
        for (const auto& s : selected) t.policies.emplace_back(s.policy->getName(), s.value);
        t.typeId = typeId;
        t.where = where;
        if (where) t.whereCopy = *where;
        t.detail = detail;
        reports.push_back(t);
        return answer ? answer(*this, reports.back()) : 0;
    }
};

}  // namespace kvx::test::predefined
