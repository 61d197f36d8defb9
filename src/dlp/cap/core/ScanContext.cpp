#include "dlp/cap/core/ScanContext.h"

#include "dlp/cap/core/DlpAppServicesInterface.h"

namespace cf {

ScanContext::ScanContext(std::string name, const PolicyList& policyList, uint32_t operation,
                         DlpAppServicesInterface* appServices)
    : fileName(std::move(name)), op(operation), policies(policyList), services(appServices) {
    if (!services) return;
    limitThreatsReported = services->getOptionInt("limit.threats.reported", 0) == 1;
    if (services->getOptionInt("report_all_sensitive_info", 0) == 1) {
        reportAllSensitiveInfo = true;
        int limit = services->getOptionInt("max_sensitive_info_count", 10);
        maxSensitiveInfoCount = limit > 0 ? static_cast<uint32_t>(limit) : 0;
    }
}

void ScanContext::setMimeType(const std::string& type) {
    mimeType = type;
    mimeTypesSeen.insert(type);
}

}  // namespace cf
