#pragma once
// Document properties of legacy Office files: the string-valued properties
// of the "\x05SummaryInformation" and "\x05DocumentSummaryInformation"
// property-set streams as lines of name, " = ", value and a line feed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

// Property-set bytes looked at per stream.
constexpr size_t kMaxPropertyStreamBytes = 16384;

// Appends the property lines of the set in `data` to `out`. False when the
// header is unusable (fewer than 28 bytes, a wrong byte-order mark, more than
// 10 sections); offsets and counts outside the data end the section or skip
// the property.
bool read_property_set(const uint8_t* data, size_t length, std::string& out);

// Reads at most the first 16384 bytes of `stream` through the context's read
// operation and appends its property lines to `out`.
void read_property_stream(void* stream, ReaderContext* ctx, std::string& out);

// The line name of a summary-information, document-summary or user-defined
// property without a dictionary name.
std::string summary_property_name(uint32_t id);
std::string document_summary_property_name(uint32_t id);

}  // namespace catdoc
