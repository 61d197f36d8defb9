#pragma once
// Text of the "VisioDocument" stream of a Visio 2003 (file-format version
// 11) drawing, through libvisio and librevenge: one text per page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

// The stream is read until it ends or at least this many bytes are held.
constexpr size_t kMaxVisioStreamBytes = (64u << 20) + 1;
// Offset of the file-format version byte in the stream.
constexpr size_t kVisioVersionOffset = 0x1A;
constexpr uint8_t kVisioSupportedVersion = 11;

// The pages' texts of a VisioDocument stream held in memory; false when the
// version is not 11 or libvisio cannot parse it.
bool visio_page_texts(const uint8_t* data, size_t size, std::vector<std::string>& pages);

// Reads the stream through the context and appends each page's text and a
// line feed to `out`; false when nothing could be parsed.
bool read_visio_stream(void* stream, ReaderContext* ctx, std::string& out);

}  // namespace catdoc
