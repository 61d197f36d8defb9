#pragma once
// Real policy records with the content types of the predefined detector
// passes set by identifier, for the recording scan context of
// ThreatReportTestSupport.h.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dlp/cap/detectors/PredefinedDetectors.h"
#include "dlp/cap/detectors/ThreatReportTestSupport.h"
#include "dlp/cap/policy/ScannerPolicy.h"

namespace kvx::test::predefined {

using PolicyPtr = std::shared_ptr<cf::ScannerPolicy>;
using ScanContext = reports::RecordingScanContext;
using reports::RecordedThreat;

inline void enable(cf::ScannerPolicy& policy, const std::string& contentType, uint32_t action = 1) {
    if (!cap::setPredefinedTypeAction(policy, contentType, action))
        throw std::invalid_argument("no content type " + contentType);
}

// A policy named `name` with these types (and card identifiers) enabled.
inline PolicyPtr typePolicy(const std::string& name, const std::vector<std::string>& types, uint32_t action = 1) {
    auto p = std::make_shared<cf::ScannerPolicy>(name);
    for (const auto& t : types) enable(*p, t, action);
    return p;
}

// A policy with every content type and card brand enabled.
inline PolicyPtr allTypesPolicy(const std::string& name, uint32_t action = 1) {
    auto p = std::make_shared<cf::ScannerPolicy>(name);
    p->reset(action);
    p->setCreditCardFlags(cf::ScannerPolicy::kAllCardBrands);
    return p;
}

}  // namespace kvx::test::predefined
