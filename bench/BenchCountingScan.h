#pragma once
// A stand-in scan context for detector benchmarks: holds the policies,
// counts reports and lets the scan go on.

#include <cstdint>

#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/ThreatReport.h"

template <class Policy>
struct BenchCountingScan {
    SharedPtrList<Policy> policies;
    bool stopScan = false;
    uint64_t reports = 0;
    int threatDetected(const char*, const char*, uint32_t, const cap::SelectedPolicyList<Policy>&, uint32_t,
                       const cap::MatchContext*, const char*) {
        ++reports;
        return 0;
    }
};
