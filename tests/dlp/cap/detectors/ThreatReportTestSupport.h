#pragma once
// Support for the card and regular-expression detector tests: a real policy
// record with a brand mask and a regular-expression action, a scan context
// that records every threatDetected call and answers as told, and a log
// capture.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "LogCapture.h"
#include "TestUtil.h"
#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/ThreatReport.h"
#include "dlp/cap/policy/ScannerPolicy.h"

namespace kvx::test::reports {

using DetectorPolicyPtr = std::shared_ptr<cf::ScannerPolicy>;

// A policy with this brand mask and regular-expression action. The action has
// no setter: it arrives as the "regex" key of a content item, as from the server.
inline DetectorPolicyPtr detectorPolicy(const std::string& name, uint64_t cardFlags = 0, uint32_t regex = 0) {
    auto policy = std::make_shared<cf::ScannerPolicy>(name);
    policy->setCreditCardFlags(cardFlags);
    if (regex != 0) {
        TiXmlDocument doc;
        const std::string xml =
            "<value><item><key>regex</key><value>" + std::to_string(regex) + "</value></item></value>";
        doc.Parse(xml.c_str());
        policy->loadContentSettings(doc.RootElement());
    }
    return policy;
}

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
    SharedPtrList<cf::ScannerPolicy> policies;
    bool stopScan = false;
    std::vector<RecordedThreat> reports;
    std::function<int(RecordingScanContext&, const RecordedThreat&)> answer;

    explicit RecordingScanContext(std::vector<DetectorPolicyPtr> list = {}) {
        for (auto& p : list) policies.push_back(std::move(p));
    }

    int threatDetected(const char* contentType, const char* match, uint32_t length,
                       const cap::SelectedPolicyList<cf::ScannerPolicy>& selected, uint32_t typeId,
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

using LogCapture = kvx::test::LogCapture;

}  // namespace kvx::test::reports
