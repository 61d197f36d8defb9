/*
 * Picks a filter from an item's MIME type and detected character set, and turns text in other
 * encodings into UTF-8 block by block. An update call consumes input by moving `*pos` and returns
 * the number of bytes written, or -1 on failure. The UTF-16 decoder carries an odd byte and a
 * pending high surrogate between calls, so one object must see the blocks of a single item in
 * order, followed by finalUpdate. The converter for other character sets carries nothing over.
 */
#include "dlp/cap/filters/CharsetFilters.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <boost/locale/encoding.hpp>
#include <cstring>

#include "dlp/cap/filters/PassThroughFilters.h"

namespace cf {

namespace {

constexpr size_t kChunkSize = 81920;
// The filters receive its address, so it has static storage and stays valid for as long as a
// filter may hold the pointer.
constexpr uint32_t kPassThroughOptions = 3;  // scanMetadata and bit 1

// uchardet 0.0.7 names BOM-marked UTF-16 "UTF-16" without its byte order:
// take it from the mark, else from where the zero bytes of ASCII text fall.
bool looksBigEndian(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) return true;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return false;
    // Letter A is 00 41 in big-endian and 41 00 in little-endian order, so ASCII text has its
    // zeros at even or odd offsets respectively. A tie, as with empty data, counts as
    // little-endian.
    size_t evenZeros = 0;
    size_t oddZeros = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        evenZeros += data[i] == 0;
        oddZeros += data[i + 1] == 0;
    }
    return evenZeros > oddZeros;
}

}  // namespace

std::string detectCharset(const uint8_t* data, size_t size) {
    uchardet_t detector = uchardet_new();
    if (!detector) return "";
    std::string name;
    if (uchardet_handle_data(detector, reinterpret_cast<const char*>(data), size) == 0) {
        uchardet_data_end(detector);
        const char* charset = uchardet_get_charset(detector);
        // Copied before uchardet_delete, because the returned pointer belongs to the detector.
        if (charset) name = charset;
    }
    uchardet_delete(detector);
    return name;
}

DataFilter* createTextFilter(const uint8_t* data, size_t size, const std::string& mimeType, const uint32_t* options) {
    if (mimeType.empty()) return nullptr;
    if (mimeType == "text/x-kvxclipboard") return new IdFilter(&kPassThroughOptions);
    if (mimeType != "text/plain") return nullptr;

    // uchardet's C API reports no confidence; a name is given only when
    // the detector settled on one.
    const std::string name = detectCharset(data, size);
    if (name.empty()) return nullptr;
    if (name == "utf-8" || name == "UTF-8" || name == "ASCII" || name == "x-euc-tw") {
        return new IdFilter(&kPassThroughOptions);
    }
    if (name == "UTF-16BE") return new Utf16BigEndianDataFilter(options);
    if (name == "UTF-16LE") return new Utf16LittleEndianDataFilter(options);
    if (name == "UTF-16") {
        if (looksBigEndian(data, size)) return new Utf16BigEndianDataFilter(options);
        return new Utf16LittleEndianDataFilter(options);
    }
    return new TextEncodingConversionFilter(options, name);
}

TextEncodingConversionFilter::TextEncodingConversionFilter(const uint32_t* options, const std::string& charset)
    : DataFilter(options), m_charset(charset) {}

// The UTF-8 size is unknown before converting, so a chunk whose result does not fit is halved and
// converted again. With outSize 4096, a 4096-byte chunk that grows to 6000 bytes is retried with
// 2048 bytes.
int TextEncodingConversionFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize,
                                         ItemInfo& info) {
    const char* begin = reinterpret_cast<const char*>(*pos);
    size_t chunk = std::min(static_cast<size_t>(end - *pos), std::min(outSize, kChunkSize));
    for (;;) {
        std::string text;
        try {
            text = boost::locale::conv::to_utf<char>(begin, begin + chunk, m_charset, boost::locale::conv::skip);
        } catch (const std::exception&) {
            *pos += chunk;
            // The chunk already counts as consumed here, so a further call goes on behind it.
            return -1;
        }
        if (text.size() > outSize) {
            // A single byte that still does not fit ends the call with `*pos` unmoved.
            if (chunk < 2) return -1;
            chunk /= 2;
            continue;
        }
        memcpy(out, text.data(), text.size());
        *pos += chunk;
        return static_cast<int>(text.size());
    }
}

Utf16DataFilter::Utf16DataFilter(const uint32_t* options, bool bigEndian)
    : DataFilter(options), m_bigEndian(bigEndian) {}

// Returns the bytes written, 1 to 4, and does not check for room, so callers must reserve it.
// U+20AC takes the three-byte case and gives E2 82 AC.
size_t Utf16DataFilter::encode(uint32_t cp, uint8_t* out) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

int Utf16DataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    // One unit writes at most 6 bytes (a dangling surrogate's U+FFFD and the unit).
    constexpr size_t kMaxPerUnit = 6;
    if (outSize < kMaxPerUnit) return -1;
    const uint8_t* p = *pos;
    const size_t c = std::min(static_cast<size_t>(end - p), std::min(outSize, kChunkSize));
    const uint8_t* limit = p + c;
    size_t written = 0;
    // Room for the worst case is checked before a byte is taken, so stopping on a full buffer
    // loses no input; the next call resumes at `*pos`.
    while (p < limit && written + kMaxPerUnit <= outSize) {
        uint8_t b0;
        uint8_t b1;
        // The byte kept from the previous call is the first of its pair in either byte order; the
        // order matters only when the unit is put together below.
        if (m_haveOddByte) {
            b0 = m_oddByte;
            b1 = *p++;
            m_haveOddByte = false;
        } else if (limit - p < 2) {
            m_oddByte = *p++;
            m_haveOddByte = true;
            break;
        } else {
            b0 = p[0];
            b1 = p[1];
            p += 2;
        }
        const uint32_t unit = m_bigEndian ? (uint32_t{b0} << 8 | b1) : (uint32_t{b1} << 8 | b0);
        if (m_firstUnit) {
            m_firstUnit = false;
            if (!m_bigEndian && unit == 0xFEFF) continue;  // byte-order mark FF FE
        }
        // Pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. This test must precede
        // the next one, which treats a pending half as unpaired.
        if (unit >= 0xDC00 && unit <= 0xDFFF && m_highSurrogate) {
            const uint32_t cp = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (unit - 0xDC00);
            m_highSurrogate = 0;
            written += encode(cp, out + written);
            continue;
        }
        // The pending half got no partner: it is replaced first, and then the current unit is
        // handled on its own, possibly as a new high surrogate.
        if (m_highSurrogate) {
            written += encode(0xFFFD, out + written);
            m_highSurrogate = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Nothing is written yet, as the partner may arrive only in the next call.
            m_highSurrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            written += encode(0xFFFD, out + written);
        } else {
            written += encode(unit, out + written);
        }
    }
    *pos = p;
    return static_cast<int>(written);
}

// Belongs after the last update. With less than 3 bytes of room it returns 0 and keeps the pending
// surrogate, so it can be called again with a larger buffer.
int Utf16DataFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    m_haveOddByte = false;
    if (!m_highSurrogate || outSize < 3) return 0;
    m_highSurrogate = 0;
    return static_cast<int>(encode(0xFFFD, out));
}

}  // namespace cf
