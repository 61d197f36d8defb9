#pragma once
// The scanner's result callback, called once per finding.

#include <cstddef>
#include <cstdint>

namespace cf {
class ScanContext;
}

// (scan context, threat type, threat name, match, match length, detail,
// blocked, policy name, collector or null, hide notification, object id) -> 1
typedef int (*ScanResultCallback)(cf::ScanContext* context, uint32_t threatType, const char* threatName,
                                  const char* match, size_t matchLength, const char* detail, bool blocked,
                                  const char* policyName, void* collector, bool hideNotification, uint64_t objectId);
