#pragma once
// The application services that scans ask of the agent. Stand-in until
// content scanning is written: no schedule, no finding recorded.

#include "base/ScanResultCallback.h"

class KvxContext;

namespace kvx {

class KvxDlpAppServices {
public:
    explicit KvxDlpAppServices(KvxContext* context) : m_context(context) {}
    KvxDlpAppServices(const KvxDlpAppServices&) = delete;
    KvxDlpAppServices& operator=(const KvxDlpAppServices&) = delete;

    // Builds the outside-hours schedule from "use_outside_hours_policies".
    void buildTimePolSchedule() {}

private:
    KvxContext* m_context;
};

}  // namespace kvx

// The scanner's standard result callback: 1.
int onCapScanResult(cf::ScanContext* context, uint32_t threatType, const char* threatName, const char* match,
                    size_t matchLength, const char* detail, bool blocked, const char* policyName, void* collector,
                    bool hideNotification, uint64_t objectId);
