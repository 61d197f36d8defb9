#pragma once
// The on-access scanner over the fanotify monitor: its decision is the
// content scan of the accessed file (cf::onAccessDecision), fed from the
// agent's context. Reads the file only through the event's descriptor.

#include <string>

#include "dlp/cap/scanner/OnAccess.h"
#include "dlp/cap/scanner/Recovery.h"
#include "linux/FilesystemMonitor.h"

class KvxContext;

namespace kvx {

class CapOnAccessScanner : public FilesystemMonitor, public cf::OnAccessHost {
public:
    // `context` null: every access is allowed.
    explicit CapOnAccessScanner(KvxContext* context);
    ~CapOnAccessScanner() override;

    // OnAccessHost over the context.
    ScannerConfig* scannerConfig() override;
    cf::DlpAppServicesInterface* services() override;
    ScanCache* scanCache() override;
    bool isOnKnownDevice(const std::string& path) override;
    // Without waiting for the device list's lock, which other threads hold
    // across mount-table reads and database work: true while one does.
    bool mayBeOnKnownDevice(const std::string& path) override;
    uint32_t customDevicePolicy(const std::string& path) override;
    std::string cupsSpoolDir() override;
    int accessingUid() override;
    void queuePersistentScan(const std::string& path) override;
    void setFallbackDeny() override;
    void rememberCleanVerdict() override;
    bool beginPrintJob(int fd, const std::string& spoolPath, const std::string& process,
                       cf::PrintJobScan& job) override;
    void endPrintJob(const cf::PrintJobScan& job, bool blocked) override;
    std::string recoveryFolder() override;
    cf::EmptyingRetries* emptyingRetries() override;
    // Keeps the source -> recovered entry; first drops the entries older than
    // 300 s once the list holds more than 50.
    void addRecoveredFile(const std::string& source, const FileUtil::FileIdentity& scanned,
                          const std::string& recovered, const FileUtil::FileIdentity& copy) override;
    void reportThreat(const cf::ScanContext& context, const cf::CapThreatReport& report) override;
    void traceAccess(int fd, const std::string& path, const std::string& process, uint64_t mask,
                     uint32_t isWrite) override;

    // The job title's last component in a file name: bytes other than
    // letters, digits, '.', '-', '_' become '_'; at most 64 bytes.
    static std::string scanCopyName(const std::string& title);
    // "<spoolDir>/c<5-digit job id>".
    static std::string controlFilePath(const std::string& spoolDir, int jobId);

    // The real uid of a process from "/proc/<pid>/status", -1 when unknown.
    static int processRealUid(int pid);

protected:
    int DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask) override;
    uint32_t UndecidedAnswer(const std::string& path, const std::string& process, int64_t uid) override;

private:
    // Drops the job's record; true when another job of the printer remains.
    bool dropPrintJob(int jobId, const std::string& printer);

    KvxContext* m_context;
    // Stopped with the scanner, after its decisions.
    cf::EmptyingRetries m_emptyingRetries;
};

}  // namespace kvx
