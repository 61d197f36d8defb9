#include "linux/KvxDlpAppServices.h"

int onCapScanResult(cf::ScanContext* context, uint32_t threatType, const char* threatName, const char* match,
                    size_t matchLength, const char* detail, bool blocked, const char* policyName, void* collector,
                    bool hideNotification, uint64_t objectId) {
    return 1;
}
