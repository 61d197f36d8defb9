/*
 * Decides whether a file or a piece of text may pass under the policies of its ScanContext.
 * scanFileByPath applies the exclusions, opens the file and reads it in blocks; the first block
 * settles the type, location, size, name and OCR questions, and the blocks then go through a
 * FilterChain. The chain gets a provider built on ContentScanner, whose methods lead back to the
 * same text and property functions. The context carries the state between these steps: a hit may
 * set blocked, stopScan or skipScan there, and the callers test those flags after each step. The
 * OCR notice count, the wait clock and the replacement FileMagic are shared by the whole process.
 */
#include "dlp/cap/scanner/Scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/detectors/PredefinedDetectors.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterChainScanProvider.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/Lib7zArchive.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/ConfigChecks.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

// The detector passes run over the real scan context.
template int cap::runPredefinedDetectors1<cf::ScanContext>(const char*, uint64_t, cf::ScanContext&);
template int cap::runPredefinedDetectors2<cf::ScanContext>(const char*, uint64_t, cf::ScanContext&);

namespace cf {

namespace {

// Gate for config.searchWordLists: scanTextBuffer skips that search when this is false for each
// policy of the context. A policy setting that relies on the word lists must therefore be named
// here, or it has no effect unless another policy opens the gate.
bool needsWordLists(const ScannerPolicy& p) {
    return p.getWordListAction() || p.getBankAccount() || p.getEmail() || p.getPhoneIntl() || p.getPhoneKo() ||
           p.getPassportKo() || p.getDrivingLicenseKo() || p.getPhoneJp() || p.getPhoneLocal() || p.getDate() ||
           p.getAddressUs() || p.getIdCnForeign() || p.getIdCnSpecial() || p.getPhoneCn() || p.getPhoneMo() ||
           p.getPhoneHk() || p.getPhoneTr() || p.getAddressDe() || p.getSwift() || p.getAddressIn() ||
           p.getAddressCo() || p.getAddressBr() || p.getPhoneCo() || p.getAddressPl() || p.getAddressJp() ||
           p.getAddressUk() || p.getAddressIe() || p.getAddressCa() || p.getIdGr();
}

// The name counts as well as the operation code, so a context called "Clipboard" is typed as
// clipboard content under another code too. scanTextBuffer's own clipboard branch tests only the
// code.
bool isClipboardContext(const ScanContext& context) {
    return context.op == kOpClipboard || context.fileName == "Clipboard";
}

// Closes the descriptor it holds.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) close(fd);
    }
};

// Not owned; null selects the shared FileMagic instance. It is a plain pointer read without a
// lock, so it has to be set while no scan is running and must outlive its use.
FileMagic* g_magic = nullptr;

FileMagic& scannerMagic() {
    return g_magic ? *g_magic : FileMagic::instance();
}

}  // namespace

void setScannerFileMagic(FileMagic* magic) {
    g_magic = magic;
}

// Returns how many bytes of a file to read for its type. A PDF or RAR above kReadLimitLargeType
// gets 0, which does not mean unlimited: scanFileByPath tests the limit after a block, so the
// first block is scanned and reading ends there. A negative size turns into a huge unsigned value
// and gets 0 as well.
uint64_t readLimitForType(const std::string& mimeType, int64_t fileSize) {
    if (mimeType == "application/pdf" || mimeType == "application/x-rar")
        return static_cast<uint64_t>(fileSize) <= kReadLimitLargeType ? kReadLimitLargeType : 0;
    if (mimeType == "application/zip" || mimeType == "application/x-7z-compressed") return kReadLimitArchive;
    return kReadLimitDefault;
}

namespace {

// Progress notices of waiting OCR scans, shared by every scanning thread.
std::atomic<uint32_t> g_ocrNotices{0};

// An empty member falls back to the steady clock or to a real sleep, each on its own.
OcrWaitClock g_ocrClock;

std::chrono::steady_clock::time_point ocrNow() {
    return g_ocrClock.now ? g_ocrClock.now() : std::chrono::steady_clock::now();
}

void ocrSleep(std::chrono::milliseconds duration) {
    if (g_ocrClock.sleep) {
        g_ocrClock.sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

// The start value is taken at the first call, not at program start, so a clock installed before
// that is the one used. Initialisation of a local static is thread-safe, and later calls return
// the same atomic.
std::atomic<int64_t>& lastOcrNoticeMs() {
    static std::atomic<int64_t> last{
        std::chrono::duration_cast<std::chrono::milliseconds>(ocrNow().time_since_epoch()).count()};
    return last;
}

bool ocrEnabled(ScannerConfig& config) {
    DlpAppServicesInterface* services = config.appServices();
    return services && services->getOptionInt("ocr.enable", 0) != 0;
}

// The recognised text of the cache's record of the context's file when the
// record was made of the file the scan reads, as it is now.
bool cachedOcrText(scan_persist::PersistentScanCache& cache, const ScanContext& context, std::string& text) {
    std::unique_ptr<scan_persist::IFileInfo> info = cache.getInfo(context.fileName);
    if (!info) return false;
    const int fd = context.nameDescriptor();
    // The identity comes from the descriptor when it reads the named file, since the path may by
    // now lead to another one. A record made of a different or since changed file is refused, and
    // the caller then has the text recognised anew.
    const FileUtil::FileIdentity now =
        fd >= 0 ? FileUtil::FileIdentity::ofDescriptor(fd) : FileUtil::FileIdentity::ofPath(context.fileName);
    if (!info->isCurrentFor(now)) return false;
    text = info->getProperty(scan_persist::kPropOcrText);
    return true;
}

// Never returns 0: handleOCR's callers take 0 as "not handled by OCR" and would go on to feed the
// image bytes to the filter chain.
int scanOcrText(const std::string& text, ScanContext& context, ScannerConfig& config) {
    return scanTextBuffer(text.data(), text.size(), config, context) == 1 ? 1 : 2;
}

}  // namespace

void setOcrWaitClock(const OcrWaitClock& clock) {
    g_ocrClock = clock;
}

// Returns 0 when OCR does not apply and the normal scan goes on, 1 when the recognised text is
// blocked, 2 when the content may pass (or its scan was handed to the cache) and 3 when the wait
// ran out. scanFileByPath treats 3 like 1, so a text that does not arrive in time blocks.
int handleOCR(ScanContext& context, ScannerConfig& config) {
    if (!scan_persist::isOcrImageMimeType(context.getMimeType())) return 0;
    // The switch first: the cache is made on first use.
    if (!ocrEnabled(config)) return 0;
    scan_persist::PersistentScanCache* cache = scan_persist::PersistentScanCache::instance();
    if (!cache || !cache->isStarted()) return 0;
    std::string text;
    if (cachedOcrText(*cache, context, text)) {
        KVX_LOG_DEBUG("OCR text[%u] was found in the cache for: %s", static_cast<unsigned>(text.size()),
                      context.fileName.c_str());
        return scanOcrText(text, context, config);
    }
    // Only operation code 3 counts as discovery; codes 4 and 5 take the other path. Discovery
    // waits for the text even without a blocking policy, under its own time limit, and sends no
    // progress notices.
    const bool discovery = context.op == kOpDataAtRest;
    if (!context.hasBlockingPolicy && !discovery) {
        // The text is scanned on the cache's thread, long after this access:
        // the copy keeps nothing that points into the caller's frame.
        ScanContext later(context);
        later.callback = nullptr;
        later.callbackData = nullptr;
        later.mailInfo = nullptr;
        later.netdlpRequestText = nullptr;
        // The identity has to be taken here, while the descriptor is open: the copy gives the
        // number up just below, because the caller may have closed it, or the system reused it, by
        // the time the text is scanned.
        if (context.nameDescriptor() >= 0)
            later.scannedFile = FileUtil::FileIdentity::ofDescriptor(context.nameDescriptor());
        later.fd = -1;
        cache->pushOcrJob(context, scan_persist::PersistentScanCache::kNoId, &later);
        return 2;
    }
    // No context is handed over this time: this thread waits for the text to appear in the cache
    // and scans it itself, so that the verdict can still stop the access.
    cache->pushOcrJob(context, scan_persist::PersistentScanCache::kNoId, nullptr);

    const auto start = ocrNow();
    lastOcrNoticeMs();  // the first wait starts the notice clock
    const int64_t limitMs = discovery ? kOcrWaitDiscoveryMs : kOcrWaitMs;
    bool noticeSent = false;
    for (;;) {
        const auto elapsed = ocrNow() - start;
        const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        // The cache is asked before the limit is tested, so a text that arrived during the last
        // sleep still counts.
        if (cachedOcrText(*cache, context, text)) return scanOcrText(text, context, config);
        if (elapsedMs >= limitMs) return 3;
        // True from 2501 ms on, that is, once the whole milliseconds exceed 2500. With sleeps of
        // one second this is normally first met on the pass at about 3 s. Each wait sends at most
        // one notice.
        if (!noticeSent && !discovery && elapsed > std::chrono::nanoseconds(2500999999LL)) {
            const int64_t nowMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(ocrNow().time_since_epoch()).count();
            const uint32_t sent = g_ocrNotices.load();
            // The required gap since the last notice of any thread doubles with each one sent:
            // 2500 ms at first, 5000 after one, 20000 after three. The count never goes down, so
            // notices get rarer for the life of the process. From 40 on the gap is INT64_MAX,
            // which no difference exceeds; this also keeps the shift from overflowing.
            const int64_t due = sent >= 40 ? INT64_MAX : static_cast<int64_t>(2500) << sent;
            if (nowMs - lastOcrNoticeMs().load() > due) {
                lastOcrNoticeMs().store(nowMs);
                ++g_ocrNotices;
                noticeSent = true;
                cache->notifyOcrInProgress(context);
            }
        }
        // The last pass looks again at the limit, not a second past it.
        ocrSleep(std::chrono::milliseconds(std::min<int64_t>(1000, limitMs - elapsedMs)));
    }
}

// Scans the last path component as text. The last dot becomes a space, so that the extension
// stands as a word of its own: "/tmp/plan.v2.pdf" is scanned as "plan.v2 pdf". A path ending in a
// slash leaves an empty text, for which scanTextBuffer returns 0.
uint32_t scanFileName(const std::string& name, ScanContext& context, ScannerConfig& config) {
    const size_t slash = name.rfind('/');
    std::string text = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos) text[dot] = ' ';
    return scanTextBuffer(text.data(), text.size(), config, context);
}

// Runs the detectors over one text, in the order word lists, predefined passes, regular
// expressions, and returns 1 for blocked, else 0. After each stage a block ends the scan, and so
// does stopScan, which a hit in that stage may have set.
uint32_t scanTextBuffer(const char* text, size_t size, ScannerConfig& config, ScanContext& context) {
    if (size == 0 || !text) return 0;
    if (context.op == kOpClipboard) {
        bool sourceCode = false;
        for (const auto& policy : context.policies) {
            sourceCode = sourceCode || (policy && policy->getClipboardSourceCodeAction() != 0);
        }
        // Clipboard text is typed by its content first. That result is final only when some policy
        // acts on source code and a policy is already satisfied; otherwise the text goes on to the
        // detectors.
        const bool r =
            checkFileProperties(reinterpret_cast<const uint8_t*>(text), size, context, config, kChecksForFile);
        if (sourceCode && context.policyStatus.isAnyPolicySatisfied()) return r ? 1 : 0;
    }
    bool words = false, regex = false;
    for (const auto& policy : context.policies) {
        if (!policy) continue;
        words = words || needsWordLists(*policy);
        regex = regex || policy->getRegex() != 0;
    }
    // A scan told to stop keeps what was decided before: with every finding
    // reported, the report limit can stop a scan that is already blocked.
    if (words) {
        if (config.searchWordLists(text, size, &context) == 1) return 1;
        if (context.stopScan) return context.blocked ? 1 : 0;
    }
    if (cap::runPredefinedDetectors1(text, size, context) == 1) return 1;
    if (context.stopScan) return context.blocked ? 1 : 0;
    if (cap::runPredefinedDetectors2(text, size, context) == 1) return 1;
    if (context.stopScan) return context.blocked ? 1 : 0;
    if (size >= 2 && regex) {
        if (config.scanRegularExpressions(text, size, context)) return 1;
        if (context.stopScan) return context.blocked ? 1 : 0;
    }
    // The flag belongs to the whole context: if earlier content of the same scan was blocked, a
    // text without hits gives 1 too.
    return context.blocked ? 1 : 0;
}

// Returns true when the content is to be stopped for what it is rather than for what it says.
// False has two meanings: go on scanning or, with context.skipScan set, let the content pass
// unscanned, so callers must test the flag as well. The steps are ordered: blocked files and
// locations come before the allowed locations, and the type must be known before the password and
// file-type steps. With null data the type already in the context is used.
bool checkFileProperties(const uint8_t* data, size_t size, ScanContext& context, ScannerConfig& config,
                         uint32_t checks) {
    if ((checks & kCheckBlockedFile) && checkBlockedFile(config, context)) return true;
    DlpAppServicesInterface* services = config.appServices();
    const bool blockedSubfolders = services && services->getOptionInt("blacklist.subfolders", 0) == 1;
    if (config.locationRules().checkLocation(context.fileName, true, blockedSubfolders)) {
        // Blocked locations belong to no configured policy, so one is made for the finding, with
        // action 1 (block), to let it pass through the same threat decision as other hits.
        auto location = std::make_shared<ScannerPolicy>("Blocked File Location");
        location->setHideNotifications(getHideNotifications(config));
        PolicyActionList list;
        list.push_back({location, 1});
        const std::string match = context.fileName;
        MatchLocation none(nullptr, nullptr, nullptr);
        if (context.threatDetected("file-location/threat", match.data(), static_cast<uint32_t>(match.size()), list,
                                   kFilePropertyTypeId, &none, "blocked-file") == 0)
            return false;
        // Any decision other than 0 ends the checks here, except in discovery, which goes on to
        // the size and type checks.
        if (context.op != kOpDataAtRest) return true;
    }
    const bool whitelistedSubfolders = services && services->getOptionInt("whitelist.subfolders", 0) != 0;
    if ((checks & kCheckLocationRules) &&
        config.locationRules().checkLocation(context.fileName, false, whitelistedSubfolders)) {
        context.skipScan = true;
        return false;
    }
    if ((checks & kCheckFileSize) && checkFileSizeThreshold(config, context)) return true;
    // Inside a container the item's own name helps the type detection; the location rules above
    // looked at the outer file's name.
    const std::string& name = context.zipItemName.empty() ? context.fileName : context.zipItemName;
    if (data) {
        std::string type;
        scannerMagic().buffer(data, size, type, name.c_str());
        context.setMimeType(type);
        // Plain text from a mail body or the clipboard leaves before the document type is set and
        // before the file-type policies are matched.
        if (type == "text/plain" && (context.fileName == "Mail Body" || isClipboardContext(context))) return false;
    }
    // Only the file itself is asked for a password: a member's name is not a
    // path on disk, nor is an upload's.
    if (context.getMimeType() == "application/x-7z-compressed" && context.fileSize > 0 && context.zipItemName.empty() &&
        !context.skipArchivePasswordCheck) {
        // Through the event's descriptor when there is one: opening the
        // file again would raise an access event of its own.
        if (context.fd >= 0 ? lib7z::archiveRequiresPassword(context.fd)
                            : lib7z::archiveRequiresPassword(context.fileName)) {
            // Replacing the type lets the steps below see an encrypted archive. The plain 7z type
            // stays in mimeTypesSeen, because setMimeType only adds to that set.
            context.setMimeType("application/encrypted-x-7z-compressed");
            KVX_LOG_DEBUG("mimetype changed to \"application/encrypted-x-7z-compressed\" for file \"%s\"",
                          name.c_str());
        }
    }
    // The first type that is not an archive type sticks. For a PDF inside a ZIP the document type
    // goes from ZIP to PDF, and text extracted from the PDF later leaves it at PDF.
    if (context.getDocumentMimeType().empty() || isArchiveMimeType(context.getDocumentMimeType()))
        context.setDocumentMimeType(context.getMimeType());
    if (!(checks & kCheckDocumentTyping)) return false;
    static const char* const kDocuments[] = {"application/pdf", "application/msword",
                                             "application/vnd.oasis.opendocument.text", "application/vnd.ms-powerpoint",
                                             "application/vnd.ms-excel"};
    // Text taken out of one of these documents is not matched against file-type policies as a text
    // file: with document type "application/pdf" and current type "text/plain" the check ends
    // here. A plain text file has "text/plain" as its document type too and is matched.
    if (context.getMimeType() == "text/plain") {
        for (const char* document : kDocuments) {
            if (context.getDocumentMimeType() == document) {
                KVX_LOG_DEBUG("Skipping mime type check for the 'text' content of the original file");
                return false;
            }
        }
    }
    // For the clipboard the source-code action takes the place of the file-type action, both in
    // the test for an interested policy and in the matching.
    const PolicyGetter getter =
        isClipboardContext(context) ? &ScannerPolicy::getClipboardSourceCodeAction : &ScannerPolicy::getFileTypeAction;
    bool any = false;
    for (const auto& policy : context.policies) any = any || (policy && ((*policy).*getter)() != 0);
    if (!any) return false;
    return matchFileTypePolicies(config, context, getter);
}

// Returns 1 to block, 0 to let pass, or kScanUndecided when content was left out and nothing
// blocked. An excluded file gives 0 without being opened. A file that cannot be opened also gives
// 0; context.openErrno then holds the reason.
int scanFileByPath(ScanContext& context, ScannerConfig& config) {
    KVX_LOG_DEBUG("Scan file: '%s', op: %d, accessed by: '%s'", context.fileName.c_str(), static_cast<int>(context.op),
                  context.accessedBy.c_str());
    DlpAppServicesInterface* services = config.appServices();
    if (services) {
        if (services->isIgnoredFileByExtension(context.fileName)) {
            KVX_LOG_DEBUG("Extension of the file %s is excluded from scanning", context.fileName.c_str());
            return 0;
        }
        if (services->isDeviceWhitelisted(context.fileName)) {
            KVX_LOG_DEBUG("The file %s is excluded from scanning because is on a whitelisted device",
                          context.fileName.c_str());
            return 0;
        }
    }
    if (isFileWhitelisted(config, context)) return 0;

    FileHandle file;
    // The caller's descriptor is duplicated, so FileHandle can close its own on every return path
    // and leave the caller's open.
    file.fd =
        context.fd >= 0 ? fcntl(context.fd, F_DUPFD_CLOEXEC, 0) : open(context.fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        context.openErrno = static_cast<uint32_t>(errno);
        KVX_LOG_WARN("Failed to open: %s, err: %d", context.fileName.c_str(), static_cast<int>(context.openErrno));
        if (services) {
            services->reportOpenFailure(static_cast<int>(context.openErrno),
                                        context.op == kOpDataAtRest ? "eDiscovery" : "Content Aware Protection",
                                        context.fileName);
        }
        return 0;
    }
    // A duplicated descriptor shares the offset: read by position.
    FilterChain chain;
    ContentScanner scanner(config);
    FilterChainScanProvider provider(context, scanner);

    // A discovery scan through a descriptor takes the size of the file it
    // reads and reads no further: a file that keeps growing ends.
    const bool sized = context.op == kOpDataAtRest && context.fd >= 0;
    int64_t size = -1;
    struct stat st;
    if (!sized) {
        size = FileUtil::getFileSize(context.fileName.c_str());
    } else if (fstat(file.fd, &st) == 0) {
        size = st.st_size;
    }
    if (size == -1) {
        KVX_LOG_ERROR("Getting file size for %s failed", context.fileName.c_str());
    } else {
        // Set before the first block is checked, because the size threshold, the 7z password test
        // and readLimitForType use it. When the size is unknown the context keeps the value it
        // had.
        context.fileSize = size;
    }
    uint64_t limit = context.op == kOpDataAtRest ? kReadLimitDataAtRest : kReadLimitDefault;
    // Without a fixed size the end is out of reach, and a short read marks the last block instead.
    const uint64_t end = sized && size >= 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
    std::vector<uint8_t> block(kScanBlockSize, 0);
    int result = 0;
    uint64_t offset = 0;
    for (;;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block.size(), end - offset));
        size_t length = 0;
        bool failed = false;
        // pread may deliver less than asked for; the loop fills the block so that a short block
        // reliably means the end of the data.
        while (length < wanted) {
            const ssize_t n =
                pread(file.fd, block.data() + length, wanted - length, static_cast<off_t>(offset + length));
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            if (n == 0) break;
            length += static_cast<size_t>(n);
        }
        // Compared with the block size, not with wanted. A file of exactly two blocks therefore
        // takes a third pass with length 0, which tells the chain that the data has ended.
        const bool last = length < block.size();
        // After a read error the partly filled block is not scanned, and the result stays as the
        // earlier blocks left it.
        if (last && failed) {
            KVX_LOG_ERROR("Failed to read %s, err: %d", context.fileName.c_str(), errno);
            break;
        }
        if (offset == 0) {
            if (checkFileProperties(block.data(), length, context, config, kChecksForFile)) {
                result = 1;
                break;
            }
            if (context.skipScan || context.stopScan) {
                result = 0;
                break;
            }
            // Comes after the property checks, so a type excluded from content scanning is still
            // subject to the file-type, size and location rules.
            if (!config.ignoredMimeTypes().shouldScanMimeType(context.getMimeType())) {
                result = 0;
                break;
            }
            if (context.op != kOpDataAtRest) limit = readLimitForType(context.getMimeType(), context.fileSize);
            result = static_cast<int>(scanFileName(context.fileName, context, config));
            // When all sensitive information is to be reported, a hit in the name does not end the
            // scan: result stays 1 while the content is searched for more.
            if (result == 1 && !context.reportAllSensitiveInfo) break;
            const int ocr = handleOCR(context, config);
            if (ocr == 1 || ocr == 3) {
                result = 1;
                break;
            }
            if (ocr == 2) {
                result = 0;
                break;
            }
        }
        const int32_t r = chain.scanBlock(block.data(), length, context.getMimeType(), offset, provider, last);
        if (chain.failed()) context.filterFailed = true;
        offset += length;
        // The verdict is read from the context, not from r: a non-zero r only ends the reading. A
        // filter failure is noted in filterFailed and does not change the result.
        if (context.blocked) result = 1;
        // The limit is tested after the block was scanned, so reading stops at a block boundary
        // and may pass the limit by less than one block.
        if (r != 0 || last || context.stopScan || offset >= limit) break;
    }
    return result != 1 && context.undecided ? kScanUndecided : result;
}

// The cf:: is needed here and in the methods below that share a name with a free function: without
// it the lookup would stop at the member. These methods add the stored configuration and convert
// the result to the type the interface wants.
int ContentScanner::scanTextBuffer(const char* text, size_t size, ScanContext& context) {
    return static_cast<int>(cf::scanTextBuffer(text, size, m_config, context));
}

int ContentScanner::scanFileName(const std::string& name, ScanContext& context) {
    return static_cast<int>(cf::scanFileName(name, context, m_config));
}

bool ContentScanner::checkFileProperties(const uint8_t* data, size_t size, ScanContext& context, uint32_t checks) {
    return cf::checkFileProperties(data, size, context, m_config, checks);
}

int ContentScanner::checkFileTypePolicies(ScanContext& context) {
    return cf::checkFileTypePolicies(m_config, context) ? 1 : 0;
}

bool ContentScanner::shouldScanMimeType(const std::string& mimeType) {
    return m_config.ignoredMimeTypes().shouldScanMimeType(mimeType);
}

bool ContentScanner::isMetadataScanEnabled() {
    return m_config.getScanMetadata();
}

int ContentScanner::getMaxRecursionLevel() {
    return static_cast<int>(m_config.getMaxRecursionLevel());
}

DlpAppServicesInterface* ContentScanner::services() {
    return m_config.appServices();
}

}  // namespace cf
