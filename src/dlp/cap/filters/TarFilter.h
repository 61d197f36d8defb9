#pragma once
// cf::TarFilter splits a tar archive into its members, block by block, and
// announces each member with data under its path: GNU long names ('L'),
// pax "path=" records ('x', 'g', 'X') and POSIX ustar prefixes included.
// Members of size 0 (folders, links, empty files) are not announced. The
// filter never fails: a corrupt header is read as what it says.

#include <cstdint>
#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class TarFilter : public DataFilter {
public:
    static constexpr size_t kBlockSize = 512;
    // Long-name and pax records beyond this size are skipped, not kept.
    static constexpr size_t kMaxPendingName = 64 * 1024;

    enum State : uint32_t { kHeader, kData, kPadding, kLongName, kPax };

    explicit TarFilter(const uint32_t* options) : DataFilter(options) {}
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override { return 0; }

    // The number in a header field: octal text (leading blanks, ended by a
    // blank or zero byte) or GNU base-256; 0 when unreadable.
    static uint64_t parseNumber(const uint8_t* field, size_t size);

private:
    void onHeader();
    void resolveName();

    State m_state = kHeader;
    uint32_t m_headerMissing = kBlockSize;
    uint64_t m_remaining = 0;
    uint32_t m_padding = 0;
    bool m_pax = false;
    bool m_announce = false;
    std::string m_pendingName;
    uint8_t m_header[kBlockSize] = {};
};

// Filter maker for filter selection (new filter owned by the caller).
DataFilter* makeTarFilter(const uint32_t* options);

}  // namespace cf
