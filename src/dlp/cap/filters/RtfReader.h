#pragma once
// Text of an RTF document, read through the context's I/O operations and
// written paragraph by paragraph through its line buffer.
//
// Handles groups, destinations that hold no text (font, colour and style
// tables, pictures, document information, "\*" groups), the code page of
// "\ansicpg" (1250, 1251, else 1252), hex escapes, "\u" with its fallback
// characters ("\uc") and the control words that stand for characters.

#include <cstddef>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

// Groups whose fallback counts are kept apart; deeper groups share the last.
constexpr size_t kMaxRtfGroupStates = 65536;

// Returns 0 at the end of the file, 1 when the group stack cannot be allocated.
int read_rtf(void* file, ReaderContext* ctx);

}  // namespace catdoc
