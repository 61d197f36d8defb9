#include "linux/CapOnAccessScanner.h"

#include <ctime>
#include <fstream>

#include "base/KvxContext.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/scanner/Recovery.h"
#include "linux/CupsConfig.h"
#include "linux/KvxDlpAppServices.h"
#include "util/Logger.h"

namespace kvx {

namespace {
constexpr size_t kRecoveredFilesPruneAbove = 50;
constexpr int64_t kRecoveredFileKeepSeconds = 300;
}  // namespace

CapOnAccessScanner::CapOnAccessScanner(KvxContext* context) : m_context(context) {}

CapOnAccessScanner::~CapOnAccessScanner() {
    // The decisions use this object: stop them before it goes.
    if (IsRunning()) {
        RequestStop();
        Wait();
    }
}

int CapOnAccessScanner::DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) {
    return cf::onAccessDecision(*this, fd, path, process, mask);
}

ScannerConfig* CapOnAccessScanner::scannerConfig() {
    return m_context ? &m_context->scannerConfig : nullptr;
}

cf::DlpAppServicesInterface* CapOnAccessScanner::services() {
    return m_context ? &m_context->appServices : nullptr;
}

ScanCache* CapOnAccessScanner::scanCache() {
    return m_context ? m_context->scanCache.get() : nullptr;
}

bool CapOnAccessScanner::isOnKnownDevice(const std::string& path) {
    return m_context && m_context->devicesList.findDeviceByPath(path) != nullptr;
}

uint32_t CapOnAccessScanner::customDevicePolicy(const std::string& path) {
    return m_context ? m_context->appServices.findCustomCapDevicePolicy(path) : 0;
}

std::string CapOnAccessScanner::cupsSpoolDir() {
    return CupsConfig::spoolLocation;
}

int CapOnAccessScanner::processRealUid(int pid) {
    if (pid <= 0) return -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") != 0) continue;
        try {
            return std::stoi(line.substr(4));
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

int CapOnAccessScanner::accessingUid() {
    return processRealUid(CurrentEventPid());
}

void CapOnAccessScanner::queuePersistentScan(const std::string& path) {
    scan_persist::PersistentScanCache* cache = scan_persist::PersistentScanCache::instance();
    if (cache && cache->isStarted())
        cache->pushScanJob(path, nullptr, nullptr, scan_persist::PersistentScanCache::kNoId);
}

void CapOnAccessScanner::setFallbackDeny() {
    SetFallbackAnswer(FAN_DENY);
}

bool CapOnAccessScanner::beginPrintJob(int, const std::string&, const std::string&, cf::PrintJobScan&) {
    // Print jobs are not held yet: the spool file is read unscanned.
    return false;
}

void CapOnAccessScanner::endPrintJob(const cf::PrintJobScan&, bool) {}

std::string CapOnAccessScanner::recoveryFolder() {
    return std::string(cf::kRecoveryRoot) + cf::kRemovableDevicesFolder;
}

void CapOnAccessScanner::addRecoveredFile(const std::string& source, const std::string& recovered) {
    if (!m_context) return;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    boost::unique_lock<boost::shared_mutex> lock(m_context->recoveryListLock);
    auto& list = m_context->recoveryList;
    if (list.size() > kRecoveredFilesPruneAbove) {
        for (auto it = list.begin(); it != list.end();) {
            if (now - it->second.time > kRecoveredFileKeepSeconds) {
                KVX_LOG_DEBUG("Removing old file %s from the shadows list", it->second.movedPath.c_str());
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    list.emplace(source, RecoveryEntry{recovered, now});
}

void CapOnAccessScanner::reportThreat(const cf::ScanContext& context, const cf::CapThreatReport& report) {
    queueCapThreat(m_context, context, report);
}

void CapOnAccessScanner::traceAccess(int, const std::string&, const std::string&, uint64_t, uint32_t) {}

}  // namespace kvx
