// libFuzzer target: arbitrary bytes through the filter chain with the real
// scan provider, every extracted text handed to the real scanTextBuffer
// under one policy with every content type and card brand enabled. The first
// byte picks the root MIME type, the second the block size, the third
// whether every finding is reported or the first block ends the scan.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterChainScanProvider.h"
#include "dlp/cap/filters/FilterScratchFolder.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/scanner/Scanner.h"

namespace {

// The first input byte picks an entry modulo 14: byte 15 gives entry 1, "text/plain". Adding or
// reordering entries changes what stored inputs mean.
const char* const kMimeTypes[] = {
    "",
    "text/plain",
    "text/html",
    "text/rtf",
    "application/octet-stream",
    "application/zip",
    "application/vnd.ms-excel",
    "application/msword",
    "application/x-7z-compressed",
    "application/x-gzip",
    "application/x-tar",
    "message/rfc822",
    "text/x-kvxclipboard",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
};

class Services : public cf::DlpAppServicesInterface {
public:
    int getOptionInt(const char* key, int defaultValue) override {
        return std::string(key) == "report_all_sensitive_info" ? reportAll : defaultValue;
    }
    std::string getOptionString(const char*, const char* defaultValue) override { return defaultValue; }
    int reportAll = 0;
};

// Volatile, so the store in touchThreat cannot be optimised away, and with it the reads of the
// reported bytes.
volatile uint8_t g_sink = 0;

// Reads every byte of each reported match.
int touchThreat(cf::ScanContext*, uint32_t, const char* type, const char* match, uint32_t length, const char* detail,
                bool, const char* policy, void*, bool, void*, const cf::MatchLocation*,
                const std::vector<cf::ContextMatchItem>*) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum ^= static_cast<uint8_t>(match[i]);
    // Reads the first byte of type, detail and policy, so a null pointer in one of them would
    // crash the run.
    sum ^= static_cast<uint8_t>(type[0]) ^ static_cast<uint8_t>(detail[0]) ^ static_cast<uint8_t>(policy[0]);
    g_sink = sum;
    return 1;
}

// Lives for the whole process and is not freed, because the config and the scanner are handed raw
// pointers to objects it holds.
struct Setup {
    Services services;
    std::unique_ptr<ScannerConfig> config;
    std::unique_ptr<FileMagic> magic;
};

Setup* g_setup = nullptr;

void enableEverything(cf::ScannerPolicy& p) {
    p.reset(1);
    p.setCreditCardFlags(cf::ScannerPolicy::kAllCardBrands);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvx-scan-fuzz.XXXXXX";
    // mkdtemp writes the unique suffix over the X's in place, so it needs the string's own
    // writable buffer.
    if (!mkdtemp(&folder[0])) std::abort();
    cf::ScratchFolder::instance().setRoot(folder);
    g_setup = new Setup;
    g_setup->config = std::make_unique<ScannerConfig>(&g_setup->services);
    // The hooks do nothing and are set before loadConfig, so loading the policy sends no
    // notification and starts no cache or proxy through them.
    ScannerConfig::Hooks hooks;
    hooks.notify = [](const std::string&) {};
    hooks.startScanCache = [] {};
    hooks.makeSevenZipProxy = [] {};
    g_setup->config->setHooks(hooks);
    const std::string reply = folder + "/reply.XML";
    // The stream is a temporary that closes at the end of this statement, so the whole reply is
    // written out before loadConfig reads it.
    std::ofstream(reply) << reply::document(reply::contentReply(reply::map(
        {{"All", reply::policy({{"policy-action", reply::text("1")},
                                {"regex-list", reply::list(std::vector<std::string>{"[0-9]{6} |&&| six digits"})},
                                {"content", reply::map({{"regex", reply::text("1")}})}})}})));
    if (!g_setup->config->loadConfig(reply, false, nullptr)) std::abort();
    for (const auto& policy : g_setup->config->getPolicies()) enableEverything(*policy);
    g_setup->magic = std::make_unique<FileMagic>("/usr/lib/file/magic.mgc", folder + "/no-fingerprints");
    cf::setScannerFileMagic(g_setup->magic.get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    // Sizes run from 1 (byte 0) through 1025 (byte 1) to 261121 (byte 255); the small ones split
    // words and file headers across blocks.
    const size_t blockSize = 1 + (static_cast<size_t>(data[1]) << 10);
    g_setup->services.reportAll = data[2] & 1;
    data += 3;
    size -= 3;
    ScannerConfig& config = *g_setup->config;
    const std::string mime = kMimeTypes[mode % (sizeof(kMimeTypes) / sizeof(kMimeTypes[0]))];
    // Context, scanner and chain are new for each input, so nothing they hold carries over to the
    // next one; the config, the services and the file magic are shared.
    cf::ScanContext context("fuzz-input", config.getPolicies(), &config, cf::kOpOnAccess, &touchThreat, nullptr,
                            &g_setup->services, "fuzz", nullptr, nullptr);
    context.setMimeType(mime);
    cf::ContentScanner scanner(config);
    FilterChain chain;
    chain.setExtractionLimits(64u << 20, 16);
    cf::FilterChainScanProvider provider(context, scanner);
    size_t offset = 0;
    // The body runs at least once, so an input of just three bytes still sends one empty block
    // marked last. A payload of 2050 bytes with block size 1025 gives offsets 0 and 1025, the
    // second marked last; a non-zero result or stopScan ends the loop earlier.
    do {
        const size_t n = std::min(blockSize, size - offset);
        const bool last = offset + n == size;
        if (chain.scanBlock(data + offset, n, mime, offset, provider, last) != 0) break;
        offset += n;
        if (last || context.stopScan) break;
    } while (true);
    return 0;
}
