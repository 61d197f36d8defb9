#pragma once
// Plain text in any character set becomes UTF-8 for the detectors.
//
// createTextFilter picks, from the item's first block, a pass-through filter
// (UTF-8, ASCII, clipboard text), a UTF-16 decoder, or a converter from the
// character set uchardet detected. The choice holds for the whole item.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

// The character set uchardet reports for the bytes ("" when it cannot tell).
std::string detectCharset(const uint8_t* data, size_t size);

// A new filter for a "text/plain" or "text/x-kvxclipboard" item, or null
// (other types, or no character set detected). Clipboard text and UTF-8 or
// ASCII text pass through with the option word 3 (scanMetadata and bit 1).
DataFilter* createTextFilter(const uint8_t* data, size_t size, const std::string& mimeType, const uint32_t* options);

// Converts from a character set to UTF-8 with boost::locale, up to 80 KiB of
// input per call, skipping sequences that cannot be converted. An unknown
// character set fails every call (-1). A multibyte sequence cut by the end
// of a call's chunk is converted or skipped as far as it goes.
class TextEncodingConversionFilter : public DataFilter {
public:
    TextEncodingConversionFilter(const uint32_t* options, const std::string& charset);
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override { return 0; }
    const std::string& charset() const { return m_charset; }

private:
    std::string m_charset;
};

// UTF-16 to UTF-8. Surrogate pairs become one 4-byte sequence; a surrogate
// without its partner becomes U+FFFD. A unit or pair cut between calls is
// completed by the next call; an odd last byte of the item is dropped.
class Utf16DataFilter : public DataFilter {
public:
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    // Flushes a dangling high surrogate as U+FFFD.
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

protected:
    Utf16DataFilter(const uint32_t* options, bool bigEndian);

private:
    size_t encode(uint32_t unit, uint8_t* out);

    bool m_bigEndian;
    bool m_firstUnit = true;
    bool m_haveOddByte = false;
    uint8_t m_oddByte = 0;
    uint32_t m_highSurrogate = 0;  // pending high half, 0 when none
};

// Big-endian: a leading FE FF is converted like any unit (to EF BB BF).
class Utf16BigEndianDataFilter : public Utf16DataFilter {
public:
    explicit Utf16BigEndianDataFilter(const uint32_t* options) : Utf16DataFilter(options, true) {}
};

// Little-endian: a leading FF FE byte-order mark is skipped, also when it
// arrives in two calls.
class Utf16LittleEndianDataFilter : public Utf16DataFilter {
public:
    explicit Utf16LittleEndianDataFilter(const uint32_t* options) : Utf16DataFilter(options, false) {}
};

}  // namespace cf
