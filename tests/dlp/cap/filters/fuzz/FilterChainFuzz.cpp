// libFuzzer target: arbitrary bytes through the filter chain with every
// filter the factory knows. The first byte picks the root MIME type and how
// the input is announced; the second the block size.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dlp/cap/filters/FilterScratchFolder.h"
#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/ScanProviderInterface.h"

namespace {

// Scans one fuzz input as a root item, block by block, and aborts when text reaches the provider
// without its expected padding. The low four bits of the first byte index this table of 16 types,
// and the top two bits can put an encoded-item filter at the root. CheckingProvider answers the
// chain's callbacks, asks for item paths and reads the bytes it is handed. Archive copies go under
// a scratch root that is set once, before the first input.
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
    "application/vnd.ms-powerpoint",  // no PDF: each input would start two programs
    "text/x-kvxclipboard",
    "application/x-kvx-hashcontent",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
};

// Announces its whole input as one item carrying the given encoding flag.
class EncodedItemFilter : public cf::DataFilter {
public:
    EncodedItemFilter(const uint32_t* options, uint32_t flag) : DataFilter(options), m_flag(flag) {}
    // Copies as much as fits and moves the input position by the same amount, so a block larger
    // than outSize takes several calls. Only the first call announces an item; later bytes
    // continue it.
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override {
        size_t n = std::min(static_cast<size_t>(end - *pos), outSize);
        std::memcpy(out, *pos, n);
        *pos += n;
        if (!m_started) {
            setItemName("part.bin", 8);
            info.flags |= ItemInfo::newItem | m_flag;
            m_started = true;
        }
        return static_cast<int>(n);
    }
    int finalUpdate(uint8_t*, size_t, ItemInfo&) override { return 0; }

private:
    uint32_t m_flag;
    bool m_started = false;
};

class CheckingProvider : public cf::ScanProviderInterface {
public:
    int32_t onNewItemName(FilterChain& chain) override {
        (void)chain.itemPath("//");
        return 0;
    }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain&, std::string& mime, uint32_t) override {
        touch(data, size);
        // Lets the input steer nested items: a leading '<' makes one HTML, anything else,
        // including no data, plain text.
        mime = size > 0 && data[0] == '<' ? "text/html" : "text/plain";
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain& chain, uint32_t) override {
        (void)chain.itemPath("*");
        return 0;
    }
    int32_t onText(const char* text, size_t size, FilterChain&, bool, uint32_t) override {
        checkPads(text, size);
        return 0;
    }
    int32_t onMetadataText(const char* text, size_t size, FilterChain&) override {
        checkPads(text, size);
        return 0;
    }
    // Packs two numbers into one value: 8 in the low 32 bits and 3 in the high 32 bits.
    uint64_t getDepthAndFlags() override { return 8 + (uint64_t{3} << 32); }

private:
    // Reads every byte, so the sanitizer sees any read out of bounds.
    static void touch(const uint8_t* data, size_t size) {
        uint8_t sum = 0;
        for (size_t i = 0; i < size; ++i) sum ^= data[i];
        sink = sum;
    }
    static inline volatile uint8_t sink = 0;
    // Text must come with 4 readable bytes before it and 8 after it, the latter being four spaces
    // and four zero bytes. For 5 bytes of text, touch reads 17 bytes starting at text - 4. Empty
    // text is accepted without looking at the pads.
    static void checkPads(const char* text, size_t size) {
        if (size > FilterChain::kOutputSize) std::abort();
        if (size == 0) return;
        touch(reinterpret_cast<const uint8_t*>(text) - 4, size + 12);
        if (std::memcmp(text + size, "    \0\0\0\0", 8) != 0) std::abort();
    }
};

}  // namespace

// Archive and PDF copies go to a private folder, never the shared temp folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvx-fuzz.XXXXXX";
    // mkdtemp replaces the X characters in place, so folder already holds the created path when it
    // becomes the root.
    if (mkdtemp(&folder[0])) cf::ScratchFolder::instance().setRoot(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    // Ranges from 1 byte (data[1] is 0) to 261121 (255); a value of 1 gives 1025. The added 1
    // keeps the loop below moving.
    const size_t blockSize = 1 + (static_cast<size_t>(data[1]) << 10);
    data += 2;
    size -= 2;
    const std::string mime = kMimeTypes[mode % (sizeof(kMimeTypes) / sizeof(kMimeTypes[0]))];

    FilterChain::Factory factory = &createItemFilter;
    // A mode of 0x45 gives 1 here and index 5 above, so a base64 item under application/zip. Top
    // bits 0 and 3 leave the root unencoded.
    const uint32_t encoding = (mode >> 6) == 1   ? ItemInfo::base64Item
                              : (mode >> 6) == 2 ? ItemInfo::quotedPrintableItem
                                                 : 0;
    if (encoding) {
        factory = [encoding](const uint8_t* d, size_t n, const std::string& m, const std::string& p,
                             cf::DataFilter* parent, const uint32_t* o, ItemInfo* info) -> cf::DataFilter* {
            // Only the root has no parent. Items below it get the ordinary filters, so the wrapper
            // is not applied again to its own item.
            if (!parent) return new EncodedItemFilter(o, encoding);
            return createItemFilter(d, n, m, p, parent, o, info);
        };
    }
    FilterChain chain(factory);
    chain.setExtractionLimits(64u << 20, 16);
    CheckingProvider provider;
    size_t offset = 0;
    do {
        size_t n = std::min(blockSize, size - offset);
        // The last block is flagged even when it is empty: with no bytes after the two mode bytes,
        // scanBlock still runs once with n = 0.
        bool last = offset + n == size;
        if (chain.scanBlock(data + offset, n, mime, offset, provider, last) != 0) break;
        offset += n;
        if (last) break;
    } while (true);
    return 0;
}
