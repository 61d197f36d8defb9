#pragma once
// Decoders of the two mail transfer encodings. Each announces its decoded
// output as one new item with an empty name (so it keeps the path of the
// encoded item) on its first call. Neither fails: bytes that cannot occur in
// the encoding are ignored (base64) or copied / dropped (quoted-printable).

#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

// Base64 (RFC 2045): characters outside the alphabet, white space included,
// are ignored. '=' ends a group of two or three characters; a lone '=' or
// one after a complete group is ignored, and decoding goes on with the next
// characters. Groups cut between calls are completed by the next call.
class Base64Filter : public DataFilter {
public:
    enum State : uint32_t { kFresh = 0, kDecoding = 1 };

    explicit Base64Filter(const uint32_t* options) : DataFilter(options) {}
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    // Makes the filter fresh again (a later update announces a new item).
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

private:
    State m_state = kFresh;
    uint8_t m_group[4] = {0, 0, 0, 0};  // alphabet indices
    uint32_t m_groupSize = 0;
};

// Quoted-printable: "=XX" (either case) becomes the byte XX; '=' before a
// line break (CR LF or LF) is a soft line break and vanishes; any other '=' is
// copied. Raw bytes 0x20..0x7F, tab, LF and CR are copied, others dropped. An
// escape cut between calls is completed by the next call; one left open at
// the end of the input is copied as it stands.
class QuotedPrintableFilter : public DataFilter {
public:
    explicit QuotedPrintableFilter(const uint32_t* options) : DataFilter(options) {}
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

private:
    bool m_started = false;
    std::string m_pending;  // '=' and at most two bytes after it, from the previous call
};

}  // namespace cf
