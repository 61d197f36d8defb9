#include "dlp/cap/filters/TarFilter.h"

#include <algorithm>
#include <cstring>

namespace cf {

namespace {

constexpr size_t kNameOffset = 0;
constexpr size_t kNameSize = 100;
constexpr size_t kSizeOffset = 124;
constexpr size_t kSizeSize = 12;
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257;
constexpr size_t kPrefixOffset = 345;
constexpr size_t kPrefixSize = 155;

std::string fieldText(const uint8_t* field, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(field, 0, size));
    return std::string(reinterpret_cast<const char*>(field), zero ? zero - field : size);
}

}  // namespace

uint64_t TarFilter::parseNumber(const uint8_t* field, size_t size) {
    if (size > 0 && (field[0] & 0x80)) {
        // GNU base-256: big-endian binary after the marker bit; negative or
        // over-wide values are unreadable.
        if (field[0] & 0x40) return 0;
        uint64_t value = field[0] & 0x3f;
        for (size_t i = 1; i < size; ++i) {
            if (value >> 56) return 0;
            value = (value << 8) | field[i];
        }
        return value;
    }
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    uint64_t value = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value >> 61) return 0;
        value = value * 8 + (field[i] - '0');
    }
    if (i < size && field[i] != ' ' && field[i] != 0) return 0;
    return value;
}

void TarFilter::resolveName() {
    if (!m_pendingName.empty() && m_pax) {
        std::string path;
        bool found = false;
        size_t start = 0;
        while (start < m_pendingName.size() && !found) {
            size_t lf = m_pendingName.find('\n', start);
            if (lf == std::string::npos) lf = m_pendingName.size();
            const std::string line = m_pendingName.substr(start, lf - start);
            const size_t blank = line.find(' ');
            if (blank != std::string::npos && line.compare(blank + 1, 5, "path=") == 0) {
                path = line.substr(blank + 6);
                found = true;
            }
            start = lf + 1;
        }
        m_pendingName = found ? path : std::string();
    } else if (!m_pendingName.empty()) {
        if (m_pendingName.back() == '\0') m_pendingName.pop_back();
    }
    if (m_pendingName.empty()) {
        m_pendingName = fieldText(m_header + kNameOffset, kNameSize);
        // POSIX ustar keeps the leading folders of a long path in the prefix.
        if (memcmp(m_header + kMagicOffset, "ustar\0", 6) == 0) {
            const std::string prefix = fieldText(m_header + kPrefixOffset, kPrefixSize);
            if (!prefix.empty()) m_pendingName = prefix + "/" + m_pendingName;
        }
    }
    m_announce = true;
}

void TarFilter::onHeader() {
    const uint64_t size = parseNumber(m_header + kSizeOffset, kSizeSize);
    m_remaining = size;
    m_padding = static_cast<uint32_t>((kBlockSize - size % kBlockSize) % kBlockSize);
    const uint8_t type = m_header[kTypeOffset];
    if (type == 'X' || type == 'g' || type == 'x') {
        m_state = kPax;
    } else if (type == 'L' || type == 'K') {
        m_state = kLongName;
    } else if (size == 0) {
        // A long name or pax path before a folder or link belongs to it.
        m_pendingName.clear();
        m_pax = false;
        m_state = kHeader;
        m_headerMissing = kBlockSize;
    } else {
        resolveName();
        m_state = kData;
    }
}

int TarFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    while (*pos < end) {
        const size_t avail = std::min(static_cast<size_t>(end - *pos), outSize);
        switch (m_state) {
            case kHeader: {
                const size_t n = std::min<size_t>(m_headerMissing, avail);
                memcpy(m_header + (kBlockSize - m_headerMissing), *pos, n);
                *pos += n;
                m_headerMissing -= static_cast<uint32_t>(n);
                if (m_headerMissing == 0) onHeader();
                break;
            }
            case kData: {
                if (m_announce) {
                    m_announce = false;
                    setItemName(m_pendingName);
                    info.flags |= ItemInfo::newItem;
                    m_pendingName.clear();
                    m_pax = false;
                }
                const size_t n = static_cast<size_t>(std::min<uint64_t>(m_remaining, avail));
                memcpy(out, *pos, n);
                *pos += n;
                m_remaining -= n;
                if (m_remaining == 0) m_state = kPadding;
                return static_cast<int>(n);
            }
            case kPadding: {
                const size_t n = std::min<size_t>(m_padding, avail);
                *pos += n;
                m_padding -= static_cast<uint32_t>(n);
                if (m_padding == 0) {
                    m_state = kHeader;
                    m_headerMissing = kBlockSize;
                }
                break;
            }
            case kLongName:
            case kPax: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(m_remaining, avail));
                const size_t keep = std::min(n, kMaxPendingName - std::min(kMaxPendingName, m_pendingName.size()));
                m_pendingName.append(reinterpret_cast<const char*>(*pos), keep);
                *pos += n;
                m_remaining -= n;
                if (m_remaining == 0) {
                    if (m_state == kPax) m_pax = true;
                    m_state = kPadding;
                }
                break;
            }
        }
    }
    return 0;
}

DataFilter* makeTarFilter(const uint32_t* options) {
    return new TarFilter(options);
}

}  // namespace cf
