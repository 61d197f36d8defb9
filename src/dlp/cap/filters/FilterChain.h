#pragma once
// The text-extraction chain: one cf::DataFilter per nesting level, pumped
// block by block on the caller's thread.
//
// Usage (one chain and one provider per scan):
//   FilterChain chain;
//   for each block: r = chain.scanBlock(data, n, mimeType, offset, provider, last);
//                   stop when r != 0 or after the last block.
//
// At offset 0 the chain is reset, asks the provider for depth and options and
// creates the root filter (createItemFilter, else the strings filter). When a
// filter begins an item, the chain announces it to the provider and puts the
// item's filter on the next level, unless the depth limit is reached or no
// filter fits; such items reach the provider as text. Text of the deepest
// level goes to the provider in blocks of at most 80 KiB.
//
// Failures: a failing filter at level 0 makes scanBlock return -1; a failing
// nested filter is absorbed (the scan goes on with its parent's next output).
// Either way the scan has failed (failed()), unless the filter's negative
// result only said it needs no more input (DataFilter::doneWithInput).
//
// Caps against hostile input: the depth never exceeds kMaxDepthCap, and the
// bytes written by all filters of a scan are limited to
// extractionBase + extractionRatio x (input bytes given so far). A scan that
// reaches the cap logs it once and extracts nothing more; text delivered so
// far has been scanned, later blocks are ignored and the result is 0.
//
// A filter that has left content out undecided (DataFilter::leftContentUndecided)
// by the time its output ends (its finalUpdate returned 0), or the scan
// reaches its cap, makes the scan undecided: the chain tells the provider
// (onUndecidedContent) once, and goes on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {
class ScanProviderInterface;
}

class FilterChain {
public:
    // The factory the chain asks for filters (createItemFilter by default):
    // first bytes, size, MIME type, item path, parent filter (null for the
    // root), option word, ItemInfo of the announcing call (null for the root).
    using Factory = std::function<cf::DataFilter*(const uint8_t*, size_t, const std::string&, const std::string&,
                                                  cf::DataFilter*, const uint32_t*, ItemInfo*)>;

    static constexpr size_t kOutputSize = 81920;
    static constexpr size_t kPadSize = 8;
    static constexpr uint32_t kDefaultMaxDepth = 5;
    static constexpr uint32_t kDefaultFlags = 3;
    static constexpr uint32_t kMaxDepthCap = 8;
    static constexpr uint64_t kDefaultExtractionBase = 256ull << 20;  // 256 MiB
    static constexpr uint64_t kDefaultExtractionRatio = 100;
    // Calls in a row that neither consume input nor write output nor begin
    // an item before a filter is taken as stuck and failed.
    static constexpr int kMaxIdleCalls = 64;

    FilterChain();
    explicit FilterChain(Factory factory);
    ~FilterChain();
    FilterChain(const FilterChain&) = delete;
    FilterChain& operator=(const FilterChain&) = delete;

    // Gives the next block of input. `offset` is the number of input bytes of
    // earlier calls (0 starts a new scan); `last` marks the final block.
    // 0 = go on; a provider's non-zero answer unchanged; -1 = the root failed.
    int32_t scanBlock(const uint8_t* data, size_t size, const std::string& mimeType, uint64_t offset,
                      cf::ScanProviderInterface& provider, bool last);

    // Item names of levels 0 to the current level joined by `separator`; the
    // separator before an empty name at the current level is left out.
    std::string itemPath(const char* separator) const;
    // boost-style hash-combine of (level * 0x1ffff + seed) and the name's hash.
    static uint64_t itemKey(uint64_t seed, uint32_t level, const std::string& name);
    // Deletes the filters of levels n and above.
    void cutBack(size_t n);

    uint32_t currentLevel() const { return m_current.level; }
    const ItemInfo& currentItem() const { return m_current; }
    uint32_t maxDepth() const { return m_maxDepth; }
    uint32_t flags() const { return m_flags; }
    size_t levelCount() const { return m_levels.size(); }
    cf::DataFilter* filterAt(size_t level) const { return level < m_levels.size() ? m_levels[level].get() : nullptr; }

    // Extraction cap of this chain (tests lower it).
    void setExtractionLimits(uint64_t base, uint64_t ratio) {
        m_extractionBase = base;
        m_extractionRatio = ratio;
    }
    uint64_t extractedBytes() const { return m_extracted; }
    bool capReached() const { return m_capReached; }
    // A filter of this scan left content out undecided.
    bool undecided() const { return m_undecided; }
    // A filter of this scan failed (or misbehaved): what it had not decoded
    // by then was not scanned.
    bool failed() const { return m_failed; }

private:
    int32_t pumpLevel(const uint8_t* data, size_t size, cf::ScanProviderInterface& provider, bool final, ItemInfo info);
    int32_t flushDeeperLevels(uint32_t level, cf::ScanProviderInterface& provider);
    int32_t onNewFilterItem(cf::ScanProviderInterface& provider, const ItemInfo& info, cf::DataFilter* filter,
                            const uint8_t* data, size_t n);
    // After a filter wrote n bytes: true when the scan is over its cap.
    bool countOutput(size_t n);
    // Tells the provider when `filter` is the first of the scan to have left
    // content out undecided.
    void noteUndecided(const cf::DataFilter& filter, cf::ScanProviderInterface& provider);
    // The output area of a level's block: 8 bytes of leading pad (four zero
    // bytes, four blanks) before it and 8 bytes of room after it. One block
    // per level, reused by the level's calls.
    uint8_t* outputArea(uint32_t level);

    std::vector<std::unique_ptr<cf::DataFilter>> m_levels;
    std::vector<std::unique_ptr<uint8_t[]>> m_buffers;
    uint32_t m_maxDepth = kDefaultMaxDepth;
    uint32_t m_flags = kDefaultFlags;
    ItemInfo m_current;
    Factory m_factory;

    uint64_t m_inputBytes = 0;
    uint64_t m_extracted = 0;
    uint64_t m_extractionBase = kDefaultExtractionBase;
    uint64_t m_extractionRatio = kDefaultExtractionRatio;
    bool m_capReached = false;
    bool m_undecided = false;
    bool m_failed = false;
};
