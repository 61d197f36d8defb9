/*
 * Pushes input blocks through a stack of filters, where the output of each level is the input of
 * the next and text that reaches a level without a filter goes to the provider. `scanBlock` sets
 * up the root filter at offset 0 and hands the block to `pumpLevel`, which calls itself for deeper
 * levels. When a filter reports a new item, the levels below it are flushed under the old item's
 * name, then replaced by a filter chosen for the new one. The extraction cap, the failure and
 * undecided marks and the current item are shared by all levels and last until the next input
 * starts.
 */
#include "dlp/cap/filters/FilterChain.h"

#include <cstring>

#include "dlp/cap/core/ContentScannerInterface.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/ScanProviderInterface.h"
#include "util/Logger.h"

namespace {

constexpr size_t kBlockSize = FilterChain::kPadSize + FilterChain::kOutputSize + FilterChain::kPadSize;

// Writes eight bytes past the output. After a full buffer they land in the rear pad, so kPadSize
// must not drop below 8.
void storeTrailingPad(uint8_t* out, int n) {
    std::memset(out + n, ' ', 4);
    std::memset(out + n + 4, 0, 4);
}

}  // namespace

FilterChain::FilterChain() : FilterChain(Factory(&createItemFilter)) {}

FilterChain::FilterChain(Factory factory) : m_factory(std::move(factory)) {
    if (!m_factory) m_factory = &createItemFilter;
}

FilterChain::~FilterChain() {
    // Done explicitly because the vector's own destructor does not promise to destroy the deepest
    // filter first.
    cutBack(0);
}

void FilterChain::cutBack(size_t n) {
    // Deepest first, so a filter never outlives a child that may point at it.
    while (m_levels.size() > n) m_levels.pop_back();
}

// One block per level, allocated on first use and reused by later filters of that level. Growing
// the list moves only the owning pointers, so an `out` held by an outer `pumpLevel` stays valid
// during the recursion.
uint8_t* FilterChain::outputArea(uint32_t level) {
    if (m_buffers.size() <= level) m_buffers.resize(level + 1);
    if (!m_buffers[level]) {
        m_buffers[level].reset(new uint8_t[kBlockSize]());
        std::memset(m_buffers[level].get() + 4, ' ', 4);
    }
    return m_buffers[level].get() + kPadSize;
}

int32_t FilterChain::scanBlock(const uint8_t* data, size_t size, const std::string& mimeType, uint64_t offset,
                               cf::ScanProviderInterface& provider, bool last) {
    // Offset 0 marks a new input and drops everything left from the previous one. Later blocks
    // continue with the same filters.
    if (offset == 0 || m_levels.empty()) {
        cutBack(0);
        m_inputBytes = 0;
        m_extracted = 0;
        m_capReached = false;
        m_undecided = false;
        m_failed = false;
        m_current = ItemInfo();
        // The low half is the depth and the high half the flags: 0x0000000500000003 means depth 3,
        // flags 5.
        uint64_t depthAndFlags = provider.getDepthAndFlags();
        m_maxDepth = static_cast<uint32_t>(depthAndFlags & 0xffffffffu);
        if (m_maxDepth > kMaxDepthCap) m_maxDepth = kMaxDepthCap;
        m_flags = static_cast<uint32_t>(depthAndFlags >> 32);
        m_levels.reserve(m_maxDepth);
        cf::DataFilter* root = m_factory(data, size, mimeType, std::string(), nullptr, &m_flags, nullptr);
        // The root always gets a fallback filter. A nested item for which the factory returns null
        // gets none, and its bytes go to the provider as they are.
        if (!root) root = createStringsFilter(&m_flags);
        m_levels.emplace_back(root);
    } else if (m_capReached) {
        return 0;
    }
    // Counted before pumping, so a block raises the limit for its own output.
    m_inputBytes += size;
    return pumpLevel(data, size, provider, last, ItemInfo());
}

// Counts the output of every level, so text that passes through two filters counts twice. The
// limit is base + ratio * input, held at UINT64_MAX if that would overflow. With base 1000, ratio
// 10 and 50 input bytes it is 1500: 1500 extracted bytes pass, 1501 set the cap.
bool FilterChain::countOutput(size_t n) {
    m_extracted += n;
    uint64_t limit = m_extractionBase;
    if (m_extractionRatio && m_inputBytes > (UINT64_MAX - limit) / m_extractionRatio)
        limit = UINT64_MAX;
    else
        limit += m_extractionRatio * m_inputBytes;
    if (m_extracted > limit && !m_capReached) {
        m_capReached = true;
        KVX_LOG_WARN(
            "Extraction cap reached: %llu bytes extracted from %llu bytes of input (limit %llu), "
            "the rest of the input is not extracted",
            static_cast<unsigned long long>(m_extracted), static_cast<unsigned long long>(m_inputBytes),
            static_cast<unsigned long long>(limit));
    }
    return m_capReached;
}

// Feeds one level and passes its output down. Without `final`, the filter keeps its state for the
// next block; with it, the filter is drained after the data. A nonzero result from the provider
// travels up through all levels and stops the scan.
int32_t FilterChain::pumpLevel(const uint8_t* data, size_t size, cf::ScanProviderInterface& provider, bool final,
                               ItemInfo info) {
    const uint32_t level = info.level;
    if (level >= m_levels.size())
        return provider.onText(reinterpret_cast<const char*>(data), size, *this, final, level);
    if (m_capReached) return 0;

    m_current = info;
    cf::DataFilter* filter = m_levels[level].get();
    uint8_t* out = outputArea(level);
    std::string previousName;

    // Steps shared by the update and the final loop after a filter call.
    // Returns true with `result` set when the level's processing ends here.
    auto afterCall = [&](int n, int32_t& result) -> bool {
        if (n < 0 && !filter->doneWithInput()) m_failed = true;
        // The filter has already moved on to the new item, or failed, while deeper levels may
        // still hold text of the old one. The old name is put back during the flush so that paths
        // built by the provider fit that text.
        if (n < 0 || (info.flags & ItemInfo::newItem)) {
            std::string newName = filter->itemName();
            filter->setItemName(previousName);
            int32_t r = flushDeeperLevels(level, provider);
            filter->setItemName(newName);
            if (n >= 0 && r != 0) return result = r, true;
            if (r == -1) return result = -1, true;
            // Only a failing root ends the scan with -1. A failing nested filter returns 0, so its
            // container goes on with the next item.
            if (n < 0) return result = (level == 0 ? -1 : 0), true;
            if (m_capReached) return result = 0, true;
        }
        if (n > 0) {
            storeTrailingPad(out, n);
            // The chunk that crosses the limit is not passed on.
            if (countOutput(static_cast<size_t>(n))) {
                // What a filter left out undecided before the cap is still undecided.
                for (const auto& l : m_levels) noteUndecided(*l, provider);
                return result = 0, true;
            }
        }
        if (info.flags & ItemInfo::newItem) {
            int32_t r = onNewFilterItem(provider, info, filter, out, static_cast<size_t>(n));
            if (r != 0) return result = r, true;
        }
        return false;
    };

    if (size > 0) {
        const uint8_t* pos = data;
        const uint8_t* end = data + size;
        int idleCalls = 0;
        while (pos < end) {
            info.flags &= ~ItemInfo::callFlags;
            previousName = filter->itemName();
            const uint8_t* before = pos;
            int n = filter->update(&pos, end, out, kOutputSize, info);
            // Results outside the buffers are turned into a failure before anything uses them.
            // m_failed is set here because `afterCall` leaves it alone when the filter says it is
            // done with its input.
            if (n > static_cast<int>(kOutputSize) || pos < before || pos > end) {
                KVX_LOG_ERROR("Filter at level %u misbehaved (result %d), treating it as failed", level, n);
                n = -1;
                pos = end;
                m_failed = true;
            } else if (n == 0 && pos == before && !(info.flags & ItemInfo::newItem)) {
                // Counts consecutive calls that neither consume, produce nor start an item; any
                // progress resets it. Without the limit such a filter would keep this loop running
                // forever.
                if (++idleCalls >= kMaxIdleCalls) {
                    KVX_LOG_ERROR("Filter at level %u makes no progress, treating it as failed", level);
                    n = -1;
                    m_failed = true;
                }
            } else {
                idleCalls = 0;
            }
            int32_t result = 0;
            if (afterCall(n, result)) return result;
            int32_t r;
            // Metadata text goes straight to the provider and bypasses the deeper filters.
            if (info.flags & ItemInfo::metadataText)
                r = provider.onMetadataText(reinterpret_cast<const char*>(out), static_cast<size_t>(n), *this);
            else
                r = pumpLevel(out, static_cast<size_t>(n), provider, false, ItemInfo{level + 1, 0});
            if (r != 0) return r;
            if (m_capReached) return 0;
        }
        if (!final) return 0;
    } else if (!final) {
        return 0;
    }

    // Calls finalUpdate until it returns 0. Only that last, empty call passes `final` down, so
    // each level is drained after the one above has delivered everything: results of 100 and 0
    // give the next level 100 bytes, then an end mark.
    for (;;) {
        info.flags &= ~ItemInfo::callFlags;
        previousName = filter->itemName();
        int n = filter->finalUpdate(out, kOutputSize, info);
        if (n > static_cast<int>(kOutputSize)) {
            KVX_LOG_ERROR("Filter at level %u misbehaved (result %d), treating it as failed", level, n);
            n = -1;
            m_failed = true;
        }
        int32_t result = 0;
        if (afterCall(n, result)) return result;
        if (n == 0) noteUndecided(*filter, provider);
        if (info.flags & ItemInfo::metadataText) {
            int32_t r = provider.onMetadataText(reinterpret_cast<const char*>(out), static_cast<size_t>(n), *this);
            if (r != 0) return r;
            if (n == 0) return 0;
        } else {
            int32_t r = pumpLevel(out, static_cast<size_t>(n), provider, n == 0, ItemInfo{level + 1, 0});
            if (n == 0 || r != 0) return r;
        }
        if (m_capReached) return 0;
    }
}

// Reports to the provider at most once per input, since m_undecided is cleared only when a new
// input starts.
void FilterChain::noteUndecided(const cf::DataFilter& filter, cf::ScanProviderInterface& provider) {
    if (m_undecided || !filter.leftContentUndecided()) return;
    m_undecided = true;
    provider.onUndecidedContent(*this);
}

// An empty final block makes the next level drain itself, and that level then ends the one below
// it.
int32_t FilterChain::flushDeeperLevels(uint32_t level, cf::ScanProviderInterface& provider) {
    if (level + 1 >= m_levels.size()) return 0;
    return pumpLevel(nullptr, 0, provider, true, ItemInfo{level + 1, 0});
}

int32_t FilterChain::onNewFilterItem(cf::ScanProviderInterface& provider, const ItemInfo& info, cf::DataFilter* filter,
                                     const uint8_t* data, size_t n) {
    // Set before the provider is called, because `itemPath` uses the current level and the
    // provider may ask for it.
    m_current = info;
    int32_t r = provider.onNewItemName(*this);
    if (r != 0) return r;
    std::string mimeType;
    r = provider.getNewItemMimeType(data, n, *this, mimeType, cf::kChecksForNestedItem);
    if (r != 0) return r;
    std::string path = itemPath("//");
    // An empty item whose path ends in '/' is a folder entry and gets no filter.
    if (n == 0 && !path.empty() && path.back() == '/') return 0;

    const uint32_t newLevel = info.level + 1;
    if (m_levels.size() > newLevel) cutBack(newLevel);
    // Filters occupy levels 0 to m_maxDepth - 1. With a depth of 3, an item found by level 2 would
    // need level 3, so it gets no filter and its data goes to the provider as text.
    if (newLevel >= m_maxDepth) return provider.afterBeginNewItem(*this, m_flags);

    ItemInfo itemInfo = info;
    cf::DataFilter* f = m_factory(data, n, mimeType, path, filter, &m_flags, &itemInfo);
    if (f) m_levels.emplace_back(f);
    // For items flagged as base64 or quoted-printable the filter is in place, but
    // afterBeginNewItem is not called.
    if (info.flags & (ItemInfo::base64Item | ItemInfo::quotedPrintableItem)) {
        KVX_LOG_DEBUG("Base64 encoded content, skipping file type check");
        return 0;
    }
    return provider.afterBeginNewItem(*this, f ? f->options() : m_flags);
}

// Joins the names from the root down to the current level: "a.zip" and "b/c.txt" with "//" give
// "a.zip//b/c.txt". An empty name is skipped only at the current level; in between it still adds
// its separator, so "a", "" and "c" give "a////c".
std::string FilterChain::itemPath(const char* separator) const {
    if (m_levels.empty()) return std::string();
    std::string path = m_levels[0]->itemName();
    for (size_t l = 1; l <= m_current.level && l < m_levels.size(); ++l) {
        const std::string& name = m_levels[l]->itemName();
        if (l == m_current.level && name.empty()) continue;
        path += separator;
        path += name;
    }
    return path;
}

// Mixes seed, level and name; seed 5 at level 2 gives v = 2 * 131071 + 5 = 262147 before the
// name's hash goes in. std::hash is only guaranteed to repeat within one run of the program, so
// keys must not be stored or compared across runs.
uint64_t FilterChain::itemKey(uint64_t seed, uint32_t level, const std::string& name) {
    uint64_t v = static_cast<uint64_t>(level) * 0x1ffffull + seed;
    uint64_t h = std::hash<std::string>()(name);
    return v ^ (h + 0x9e3779b9ull + (v << 6) + (v >> 2));
}
