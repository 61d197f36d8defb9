#pragma once
// cf::MultipartMessageFilter splits a MIME multipart body into its parts.
//
// Lines may end with CR LF or LF alone. A delimiter line is "--" and the
// boundary at the start of a line, followed by blanks and the line end, or by
// "--" for the last one (RFC 2046 5.1.1); the boundary anywhere else, or
// followed by other text, is part of the preamble or the part it is in. The
// message's header block and the preamble are never emitted. Each part
// is announced once, under its Content-Disposition filename (or name), with
// base64Item / quotedPrintableItem for those transfer encodings so that
// filter selection puts a decoder in front. A part that is itself multipart
// is announced with its header block as its first bytes, so the next level
// gets a multipart filter of its own. A body whose headers name no boundary
// is passed on whole as one unnamed item; the epilogue is one unnamed item.
//
// Limits: message header block 32,000 bytes, part header block and preamble
// 600,000 bytes, one part 64 MiB; beyond them the filter fails (-1) for the
// rest of the input.

#include <cstdint>
#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class MultipartMessageFilter : public DataFilter {
public:
    enum State : uint32_t {
        kMessageHeaders = 0,
        kPreamble = 1,
        kPartStart = 2,
        kPartHeaders = 3,
        kNestedMultipart = 4,
        kPartBody = 5,
        kAfterBoundary = 6,
        kEpilogue = 7,
        kNotMultipart = 8,
        kFailed = 9,
    };
    static constexpr size_t kMessageHeaderLimit = 32000;
    static constexpr size_t kPartHeaderLimit = 600000;
    static constexpr size_t kPreambleLimit = 600000;
    static constexpr size_t kPartLimit = 64u << 20;
    // Blanks allowed between a boundary and its line end (the longest line
    // RFC 5322 allows).
    static constexpr size_t kPaddingLimit = 998;

    explicit MultipartMessageFilter(const uint32_t* options) : DataFilter(options) {}
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    // Delivers the held-back tail of a part the input cut short, then makes
    // the filter fresh again.
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

    State state() const { return m_state; }

private:
    enum class Search { kFound, kNotFound, kOverLimit };
    // What the bytes after a boundary make of it.
    enum class Follow { kMore, kDelimiter, kClose, kNoDelimiter };
    // Appends input to the buffer until it ends with `pattern` (which may
    // begin in bytes already held); `*pos` moves past what was appended.
    Search readUntil(const uint8_t** pos, size_t avail, const std::string& pattern, size_t limit);
    // The same up to the empty line that ends a header block (LF or CR LF).
    Search readUntilBlockEnd(const uint8_t** pos, size_t avail, size_t limit);
    // Shared step: `matchEnd(from)` is the end of the first match that ends in
    // the buffer and is not wholly before `from`, or npos.
    template <typename MatchEnd>
    Search appendUntil(const uint8_t** pos, size_t avail, size_t overlap, MatchEnd matchEnd, size_t limit);
    // The buffer ends with a line end and a boundary that begins a line: the
    // part data before them, at most `outSize` bytes a call.
    int emitBeforeDelimiter(uint8_t* out, size_t outSize);
    int emitPartBody(const uint8_t** pos, size_t avail, uint8_t* out, size_t outSize, ItemInfo& info);
    // A boundary found at the buffer's offset `at` begins a line.
    bool beginsLine(size_t at) const { return at == 0 ? m_atLineStart : m_buffer[at - 1] == '\n'; }
    Follow followOfBoundary() const;

    State m_state = kMessageHeaders;
    uint32_t m_partCalls = 0;
    std::string m_buffer;
    std::string m_boundary;
    std::string m_partName;
    std::string m_partEncoding;
    // The buffer's first byte begins a line.
    bool m_atLineStart = true;
    // After a boundary (kAfterBoundary): the state it was found in, and in a
    // part the line end and boundary held back until the bytes after them
    // tell whether they were a delimiter.
    State m_boundaryFoundIn = kPreamble;
    std::string m_heldBoundary;
    // The part data before such a boundary is longer than one call's output.
    bool m_delimiterPending = false;
};

DataFilter* makeMultipartMessageFilter(const uint32_t* options);

}  // namespace cf
