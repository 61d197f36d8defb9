#pragma once
// The scanner's entry points: a file by path (or the context's descriptor),
// a text buffer, a file or item name; and the file-property checks that run
// before content is read. All run on the caller's thread.
//
//     cf::ScanContext context("/media/u/report.pdf", policies, &config, cf::kOpOnAccess, callback, data,
//                             services, "cp", nullptr, nullptr);
//     int verdict = cf::scanFileByPath(context, config);  // 1 block, 0 pass, kScanUndecided

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dlp/cap/core/ContentScannerInterface.h"
#include "dlp/cap/scanner/ScanContext.h"

class FileMagic;
class ScannerConfig;

namespace cf {

// Read limits after the first block.
constexpr uint64_t kReadLimitDataAtRest = 0xC8000000000000ull;
constexpr uint64_t kReadLimitDefault = 41943040ull;      // 40 MiB
constexpr uint64_t kReadLimitArchive = 268435456ull;     // 256 MiB: zip, 7z
constexpr uint64_t kReadLimitLargeType = 2147483648ull;  // 2 GiB: pdf, rar
constexpr size_t kScanBlockSize = 262144;

// The read limit for a MIME type and file size (operation codes other than 3).
uint64_t readLimitForType(const std::string& mimeType, int64_t fileSize);

// 1 block, 0 pass (also excluded, unreadable or nothing applied),
// kScanUndecided when nothing blocked but content was left out undecided
// (ScanContext::undecided): no verdict, the caller answers with its fallback.
// A failed filter sets ScanContext::filterFailed and leaves the result as is.
constexpr int kScanUndecided = 2;
int scanFileByPath(ScanContext& context, ScannerConfig& config);
// 1 when a detector stopped the scan on a blocking action; 0 when nothing
// applied or the scan was told to stop; otherwise the context's blocked flag.
// The text needs no padding; nothing outside [text, text + size) is read.
uint32_t scanTextBuffer(const char* text, size_t size, ScannerConfig& config, ScanContext& context);
// The last path component, its last '.' read as a blank, as text.
uint32_t scanFileName(const std::string& name, ScanContext& context, ScannerConfig& config);
// The checks selected by `checks` (FileCheck bytes); types the content into
// the context's MIME fields. True when the scan is to end as blocked.
bool checkFileProperties(const uint8_t* data, size_t size, ScanContext& context, ScannerConfig& config,
                         uint32_t checks);
// The typing database of the scans (tests and tools); null: the installed
// one (FileMagic::instance). Set before scans start.
void setScannerFileMagic(FileMagic* magic);

// How long a scan with a blocking policy waits for the OCR of an image.
constexpr int64_t kOcrWaitMs = 5000;
constexpr int64_t kOcrWaitDiscoveryMs = 500000;

// OCR of an image (the six OCR types) when "ocr.enable" is set and the
// persistent scan cache runs: 0 no OCR (the scan goes on), 1 the text
// blocks, 2 the text passes or the OCR was queued to run in the background,
// 3 a waiting scan timed out. The text of an unchanged file comes from the
// cache (a record made of the very file the scan reads: its descriptor's,
// ScanContext::nameDescriptor, else the file its name gives); otherwise the OCR is queued on the cache's thread, and a
// scan with a blocking policy (or a discovery scan) polls for the text every second, sending "OCR_in_progress" at most
// once per call, ever more rarely.
int handleOCR(ScanContext& context, ScannerConfig& config);

// The clock of handleOCR's waits: what it reads and how it sleeps. Tests
// replace it (set before scans start); empty functions restore the real one.
struct OcrWaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void setOcrWaitClock(const OcrWaitClock& clock);

// The scanner as the filter chain's provider calls it.
class ContentScanner : public ContentScannerInterface {
public:
    explicit ContentScanner(ScannerConfig& config) : m_config(config) {}

    int scanTextBuffer(const char* text, size_t size, ScanContext& context) override;
    int scanFileName(const std::string& name, ScanContext& context) override;
    bool checkFileProperties(const uint8_t* data, size_t size, ScanContext& context, uint32_t checks) override;
    int checkFileTypePolicies(ScanContext& context) override;
    bool shouldScanMimeType(const std::string& mimeType) override;
    bool isMetadataScanEnabled() override;
    int getMaxRecursionLevel() override;
    DlpAppServicesInterface* services() override;

private:
    ScannerConfig& m_config;
};

}  // namespace cf
