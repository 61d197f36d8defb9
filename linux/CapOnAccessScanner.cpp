#include "linux/CapOnAccessScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "base/KvxContext.h"
#include "base/RecoveryQuota.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/scanner/Recovery.h"
#include "linux/CupsConfig.h"
#include "linux/CupsController.h"
#include "linux/KvxDlpAppServices.h"
#include "util/Logger.h"

namespace kvx {

namespace {
constexpr size_t kRecoveredFilesPruneAbove = 50;
constexpr int64_t kRecoveredFileKeepSeconds = 300;
constexpr time_t kTempPrintFileSeconds = 5;
constexpr size_t kTempPrintFilesMax = 30;
constexpr size_t kTitleInCopyName = 64;
}  // namespace

CapOnAccessScanner::CapOnAccessScanner(KvxContext* context) : m_context(context) {}

CapOnAccessScanner::~CapOnAccessScanner() {
    // The decisions use this object: stop them before it goes.
    if (IsRunning()) {
        RequestStop();
        Wait();
    }
    m_emptyingRetries.stop();
}

int CapOnAccessScanner::DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) {
    return cf::onAccessDecision(*this, fd, path, process, mask);
}

uint32_t CapOnAccessScanner::UndecidedAnswer(const std::string& path, const std::string& process, int64_t uid) {
    return cf::undecidedAnswer(*this, path, process, uid) == 1 ? FAN_DENY : FAN_ALLOW;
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

bool CapOnAccessScanner::mayBeOnKnownDevice(const std::string& path) {
    if (!m_context) return false;
    std::unique_lock<std::recursive_mutex> lock(m_context->devicesList.getMutex(), std::try_to_lock);
    return !lock.owns_lock() || m_context->devicesList.findDeviceByPath(path) != nullptr;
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

void CapOnAccessScanner::rememberCleanVerdict() {
    RememberAnswer();
}

std::string CapOnAccessScanner::scanCopyName(const std::string& title) {
    const size_t slash = title.rfind('/');
    std::string name = slash == std::string::npos ? title : title.substr(slash + 1);
    if (name.size() > kTitleInCopyName) name.resize(kTitleInCopyName);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    if (name.empty() || name == "." || name == "..") name = "job";
    return name;
}

std::string CapOnAccessScanner::controlFilePath(const std::string& spoolDir, int jobId) {
    char name[32];
    snprintf(name, sizeof(name), "/c%05d", jobId);
    return spoolDir + name;
}

bool CapOnAccessScanner::beginPrintJob(int fd, const std::string& spoolPath, const std::string&,
                                       cf::PrintJobScan& job) {
    if (!m_context) return false;
    CupsController cups;
    int jobId = -1;
    std::string printer;
    std::string title;
    if (!cups.getJobAttributes(*m_context, jobId, printer, title, spoolPath) || jobId < 0 || printer.empty())
        return false;
    const std::string copyPath = spoolPath + "_kvxScan_" + scanCopyName(title) + ".pdf";
    {
        MutexLocker lock(m_context->printJobsLock);
        for (const PrintJobScan& scan : m_context->printJobs) {
            if (scan.jobId == static_cast<uint32_t>(jobId) && scan.printerName == printer) {
                KVX_LOG_DEBUG("Job id %d is already being scanned, skip", jobId);
                return false;
            }
        }
        cups.setPrinterEnabled(false, printer);
        m_context->printJobs.push_back(PrintJobScan{static_cast<uint32_t>(jobId), printer, copyPath});
    }
    // Without a copy (a full spool) the job stays held and is scanned from
    // its spool file: releasing it here would print it unscanned, or restart
    // it on a queue the hold stopped.
    job.copied = cf::copyFromDescriptor(fd, copyPath);
    if (!job.copied) {
        const int error = errno;
        KVX_LOG_ERROR("Failed to copy \"%s\" to \"%s\", errno: %d, %s; the job is scanned from its spool file",
                      spoolPath.c_str(), copyPath.c_str(), error, strerror(error));
    }
    job.jobId = jobId;
    job.spoolPath = spoolPath;
    job.copyPath = copyPath;
    job.printerName = printer;
    return true;
}

bool CapOnAccessScanner::dropPrintJob(int jobId, const std::string& printer) {
    MutexLocker lock(m_context->printJobsLock);
    m_context->printJobs.remove_if([&](const PrintJobScan& scan) {
        return scan.jobId == static_cast<uint32_t>(jobId) && scan.printerName == printer;
    });
    for (const PrintJobScan& scan : m_context->printJobs) {
        if (scan.printerName == printer) return true;
    }
    return false;
}

void CapOnAccessScanner::endPrintJob(const cf::PrintJobScan& job, bool blocked) {
    if (!m_context) return;
    const bool printerStillScanned = dropPrintJob(job.jobId, job.printerName);
    {
        MutexLocker lock(m_context->tempPrintFilesLock);
        auto& files = m_context->tempPrintFiles;
        const time_t now = time(nullptr);
        for (auto it = files.begin(); it != files.end();) {
            struct stat st;
            if (lstat(it->c_str(), &st) == 0 && now - st.st_mtime > kTempPrintFileSeconds && unlink(it->c_str()) == 0) {
                KVX_LOG_DEBUG("Remove temporary printing file \"%s\"", it->c_str());
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        if (files.size() > kTempPrintFilesMax) {
            KVX_LOG_DEBUG("Clear temporary print files list");
            files.clear();
        }
        if (job.copied) files.push_back(job.copyPath);
    }
    CupsController cups;
    if (blocked) {
        cups.cancelJob(job.jobId, job.printerName);
        KVX_LOG_DEBUG("Print job with ID %d was canceled", job.jobId);
        const size_t slash = job.spoolPath.rfind('/');
        const std::string spoolDir = slash == std::string::npos ? std::string() : job.spoolPath.substr(0, slash);
        {
            MutexLocker lock(m_context->tempPrintFilesLock);
            m_context->tempPrintFiles.push_back(controlFilePath(spoolDir, job.jobId));
            struct stat st;
            if (lstat(job.spoolPath.c_str(), &st) == 0) m_context->tempPrintFiles.push_back(job.spoolPath);
        }
        cups.setPrinterEnabled(true, job.printerName);
    } else if (!printerStillScanned) {
        cups.setPrinterEnabled(true, job.printerName);
    }
}

std::string CapOnAccessScanner::recoveryFolder() {
    const std::string folder = std::string(cf::kRecoveryRoot) + cf::kRemovableDevicesFolder;
    return RecoveryQuota::makeRootOnlyFolder(folder) ? folder : std::string();
}

cf::EmptyingRetries* CapOnAccessScanner::emptyingRetries() {
    return &m_emptyingRetries;
}

void CapOnAccessScanner::addRecoveredFile(const std::string& source, const FileUtil::FileIdentity& scanned,
                                          const std::string& recovered, const FileUtil::FileIdentity& copy) {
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
    list.emplace(source, RecoveryEntry{recovered, now, copy, scanned});
}

void CapOnAccessScanner::reportThreat(const cf::ScanContext& context, const cf::CapThreatReport& report) {
    queueCapThreat(m_context, context, report);
}

void CapOnAccessScanner::traceAccess(int fd, const std::string& path, const std::string&, uint64_t mask, uint32_t) {
    if (m_context) m_context->fsEventCallbacks.traceAccess(fd, path, mask);
}

}  // namespace kvx
