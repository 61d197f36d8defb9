#include "dlp/cap/filters/TransferDecodingFilters.h"

#include "util/StringAlgo.h"

namespace cf {

namespace {

// Alphabet index of every byte, -1 outside the alphabet.
struct Base64Table {
    int8_t index[256];
    constexpr Base64Table() : index() {
        for (int c = 0; c < 256; ++c) index[c] = -1;
        for (int c = 'A'; c <= 'Z'; ++c) index[c] = static_cast<int8_t>(c - 'A');
        for (int c = 'a'; c <= 'z'; ++c) index[c] = static_cast<int8_t>(c - 'a' + 26);
        for (int c = '0'; c <= '9'; ++c) index[c] = static_cast<int8_t>(c - '0' + 52);
        index[static_cast<int>('+')] = 62;
        index[static_cast<int>('/')] = 63;
    }
    int operator[](uint8_t c) const { return index[c]; }
};
constexpr Base64Table kBase64Index;

// Decodes the first `count` (2..4) sextets of a group; returns the bytes written.
size_t decodeGroup(const uint8_t* g, uint32_t count, uint8_t* out) {
    uint8_t s[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) s[i] = g[i];
    uint8_t bytes[3] = {static_cast<uint8_t>((s[0] << 2) | (s[1] >> 4)),
                        static_cast<uint8_t>((s[1] << 4) | (s[2] >> 2)), static_cast<uint8_t>((s[2] << 6) | s[3])};
    size_t n = count - 1;
    for (size_t i = 0; i < n; ++i) out[i] = bytes[i];
    return n;
}

}  // namespace

int Base64Filter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (m_state == kFresh) {
        info.flags |= ItemInfo::newItem;
        m_state = kDecoding;
    }
    size_t n = static_cast<size_t>(end - *pos);
    if (n > outSize) n = outSize;
    const uint8_t* p = *pos;
    // Work on locals: `out` may alias anything, members would be reloaded.
    uint32_t bits = 0;
    uint32_t count = m_groupSize;
    for (uint32_t i = 0; i < count; ++i) bits = (bits << 6) | m_group[i];
    uint8_t* w = out;
    for (size_t i = 0; i < n; ++i) {
        int idx = kBase64Index[p[i]];
        if (idx >= 0) {
            bits = (bits << 6) | static_cast<uint32_t>(idx);
            if (++count == 4) {
                w[0] = static_cast<uint8_t>(bits >> 16);
                w[1] = static_cast<uint8_t>(bits >> 8);
                w[2] = static_cast<uint8_t>(bits);
                w += 3;
                bits = 0;
                count = 0;
            }
        } else if (p[i] == '=') {
            // Padding ends a group of two or three characters; a single
            // character carries no whole byte and is dropped.
            if (count == 2) {
                *w++ = static_cast<uint8_t>(bits >> 4);
            } else if (count == 3) {
                w[0] = static_cast<uint8_t>(bits >> 10);
                w[1] = static_cast<uint8_t>(bits >> 2);
                w += 2;
            }
            bits = 0;
            count = 0;
        }
    }
    m_groupSize = count;
    for (uint32_t i = count; i > 0; --i) {
        m_group[i - 1] = static_cast<uint8_t>(bits & 0x3F);
        bits >>= 6;
    }
    *pos = p + n;
    return static_cast<int>(w - out);
}

int Base64Filter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo&) {
    // An unpadded last group still carries its whole bytes.
    size_t written = 0;
    if (m_groupSize >= 2 && outSize >= 3) written = decodeGroup(m_group, m_groupSize, out);
    m_groupSize = 0;
    m_state = kFresh;
    return static_cast<int>(written);
}

int QuotedPrintableFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize,
                                  ItemInfo& info) {
    size_t room = outSize > m_pending.size() ? outSize - m_pending.size() : 0;
    size_t n = static_cast<size_t>(end - *pos);
    if (n > room) n = room;
    std::string s;
    s.reserve(m_pending.size() + n);
    s.append(m_pending);
    s.append(reinterpret_cast<const char*>(*pos), n);
    m_pending.clear();

    size_t written = 0;
    const size_t len = s.size();
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == '=') {
            if (i + 1 < len && s[i + 1] == '\n') {  // soft line break with a bare LF
                i += 1;
                continue;
            }
            if (i + 2 < len) {
                if (s[i + 1] == '\r' && s[i + 2] == '\n') {
                    i += 2;
                    continue;
                }
                int hi = StringAlgo::hexDigitValue(s[i + 1]);
                int lo = StringAlgo::hexDigitValue(s[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out[written++] = static_cast<uint8_t>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            } else if (i + 1 == len || s[i + 1] == '\r' || StringAlgo::hexDigitValue(s[i + 1]) >= 0) {
                // An escape cut by the end of this call: finish it next time.
                m_pending = s.substr(i);
                break;
            }
            out[written++] = c;
            continue;
        }
        if ((c >= 0x20 && c <= 0x7F) || c == '\t' || c == '\n' || c == '\r') out[written++] = c;
    }
    *pos += n;
    if (!m_started) {
        info.flags |= ItemInfo::newItem;
        m_started = true;
    }
    return static_cast<int>(written);
}

int QuotedPrintableFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo&) {
    // An escape left open at the end of the input is copied as it stands.
    size_t n = m_pending.size() <= outSize ? m_pending.size() : 0;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(m_pending[i]);
    m_pending.clear();
    return static_cast<int>(n);
}

}  // namespace cf
