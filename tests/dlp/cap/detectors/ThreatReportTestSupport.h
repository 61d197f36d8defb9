#pragma once
// Stand-ins for the card and regular-expression detector tests: a policy with
// a brand mask and a regular-expression action, a scan context that records
// every threatDetected call and answers as told, and a log capture.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "TestUtil.h"
#include "dlp/cap/core/ScannerPolicy.h"
#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/ThreatReport.h"
#include "util/Logger.h"

namespace kvx::test::reports {

class DetectorPolicy : public cf::ScannerPolicy {
public:
    explicit DetectorPolicy(std::string name, uint64_t cardFlags = 0, uint32_t regex = 0)
        : cf::ScannerPolicy(std::move(name)), m_cardFlags(cardFlags), m_regex(regex) {}
    uint64_t getCreditCardFlags() const { return m_cardFlags; }
    uint32_t getRegex() const { return m_regex; }

private:
    uint64_t m_cardFlags;
    uint32_t m_regex;
};

using DetectorPolicyPtr = std::shared_ptr<DetectorPolicy>;

struct RecordedThreat {
    std::string contentType;
    const char* match = nullptr;
    uint32_t length = 0;
    std::vector<std::pair<std::string, uint32_t>> policies;  // policy name, value
    uint32_t typeId = 0;
    const cap::MatchContext* where = nullptr;
    cap::MatchContext whereCopy;
    std::string detail;

    std::string text() const { return std::string(match, length); }
};

// Records every report; `answer` decides the result (0 when unset) and may set
// stopScan.
class RecordingScanContext {
public:
    SharedPtrList<DetectorPolicy> policies;
    bool stopScan = false;
    std::vector<RecordedThreat> reports;
    std::function<int(RecordingScanContext&, const RecordedThreat&)> answer;

    explicit RecordingScanContext(std::vector<DetectorPolicyPtr> list = {}) {
        for (auto& p : list) policies.push_back(std::move(p));
    }

    int threatDetected(const char* contentType, const char* match, uint32_t length,
                       const cap::SelectedPolicyList<DetectorPolicy>& selected, uint32_t typeId,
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

using kvx::test::LogCapture;

}  // namespace kvx::test::reports
