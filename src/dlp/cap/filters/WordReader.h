#pragma once
// Text of the "WordDocument" stream of a Word 97-2003 (or Word 6) document.
//
// The text between the offsets of the file information block is read
// character by character (8-bit through the code page, or in 256-byte blocks
// that are each 8- or 16-bit) and written paragraph by paragraph through the
// context's line buffer. Table cells end with a tab, rows with a line feed,
// field codes come out between blanks.

#include <cstddef>
#include <cstdint>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

constexpr int kWordTextRead = 0;
constexpr int kWordEncrypted = 69;
constexpr int kWordNoText = 70;

// Bytes of the file information block the caller reads first.
constexpr size_t kWordHeaderSize = 128;

// `header` holds the first `alreadyRead` (at most 128) bytes of the stream,
// which is positioned right after them. Returns kWordTextRead, kWordEncrypted
// or kWordNoText (the stream ends before the text starts or the header is short).
int read_word_document(const uint8_t* header, void* stream, size_t alreadyRead, ReaderContext* ctx);

// The paragraph loop over `textLength` bytes of text from the stream's
// position; `extendedChars` selects the mixed 8/16-bit character reader.
void read_word_text(void* stream, uint32_t textLength, bool extendedChars, ReaderContext* ctx);

}  // namespace catdoc
