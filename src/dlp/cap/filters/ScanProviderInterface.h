#pragma once
// The sink at the end of a FilterChain. The chain asks it for the nesting
// depth and filter options of the scan, tells it about every item it begins
// and hands it every block of extracted text and metadata text.
//
// Per new item the chain calls, in order: onNewItemName, getNewItemMimeType
// (with the item's first bytes), then, unless the item is a directory entry,
// afterBeginNewItem (not for base64 / quoted-printable items); then onText or
// onMetadataText for each block of the item's text. getDepthAndFlags is called
// once per scan, on the first block.
//
// Every int32_t result: 0 to go on, non-zero to stop the scan; the chain
// returns a non-zero answer unchanged to the caller of scanBlock.

#include <cstddef>
#include <cstdint>
#include <string>

class FilterChain;

namespace cf {

class ScanProviderInterface {
public:
    virtual ~ScanProviderInterface() = default;

    // A new item has begun; its path is chain.itemPath("//").
    virtual int32_t onNewItemName(FilterChain& chain) = 0;
    // Types the item from its first bytes into `mimeType` and runs the
    // per-item file checks selected by `checks` (cf::FileCheck bits).
    virtual int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain& chain, std::string& mimeType,
                                       uint32_t checks) = 0;
    // The item's filter exists (or was declined); `options` is its option word.
    virtual int32_t afterBeginNewItem(FilterChain& chain, uint32_t options) = 0;
    // A block of at most 80 KiB of text of the deepest level. `text` is
    // preceded by four blanks and followed by four blanks and four zero bytes.
    virtual int32_t onText(const char* text, size_t size, FilterChain& chain, bool final, uint32_t level) = 0;
    virtual int32_t onMetadataText(const char* text, size_t size, FilterChain& chain) = 0;
    // Low 32 bits: maximum nesting depth; high 32 bits: option word of filters.
    virtual uint64_t getDepthAndFlags() = 0;
    // A filter left content of the scan out undecided
    // (DataFilter::leftContentUndecided): what the scan finds is no verdict
    // on the whole input. At most once per scan.
    virtual void onUndecidedContent(FilterChain& chain) { (void)chain; }
};

}  // namespace cf
