#pragma once
// Data-at-rest scan jobs ("scan_jobs.db"). Stand-in until data-at-rest
// discovery is written: it runs no job.

#include <string>

#include "dlp/cap/scanner/ScanContext.h"

namespace kvx {

class KvxDlpAppServices;

class ScanJobManager {
public:
    ScanJobManager(const std::string& settingsFolder, const std::string& policyHash, cf::ScanThreatCallback callback,
                   void* callbackContext, bool startUp, KvxDlpAppServices* appServices);
    ~ScanJobManager();
    ScanJobManager(const ScanJobManager&) = delete;
    ScanJobManager& operator=(const ScanJobManager&) = delete;

    // Asks the job thread to stop; the destructor waits for it.
    void requestStop();
    void queueFileActions(bool actionsOnly);
    void loadPolicy(const std::string& policyHash, bool startUp);
    // Percent done of the running job; 100.0 when none runs.
    double getProgress() const { return 100.0; }

private:
    std::string m_settingsFolder;
    std::string m_policyHash;
};

}  // namespace kvx
