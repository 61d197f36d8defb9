#pragma once
// Filter selection: which filter extracts the text of the whole input or of
// an announced item, chosen from its first bytes, MIME type, parent filter and
// the flags its parent reported. Filters of other units plug in through the
// hook table of FilterHooks.h; a step whose filter is not available falls
// through to the next step, and the last step is the strings filter.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "dlp/cap/filters/DataFilter.h"

struct FilterHooks;

// A new filter for the item (owned by the caller), or null: the item's bytes
// are then scanned as they are. `parent` and `info` are null for the root.
cf::DataFilter* createItemFilter(const uint8_t* data, size_t size, const std::string& mimeType,
                                 const std::string& itemPath, cf::DataFilter* parent, const uint32_t* options,
                                 ItemInfo* info);
// The same with an explicit hook table (tests).
cf::DataFilter* createItemFilterWith(const FilterHooks& hooks, const uint8_t* data, size_t size,
                                     const std::string& mimeType, const std::string& itemPath, cf::DataFilter* parent,
                                     const uint32_t* options, ItemInfo* info);

// The fallback root filter: a new cf::StringsFilter.
cf::DataFilter* createStringsFilter(const uint32_t* options);

// 1F 8B 08 and an extra-flags byte of 0, 2, 4 or 6; at least 10 bytes.
bool isGzipData(const uint8_t* data, size_t size);
// A ustar header (GNU or POSIX magic) of at least 512 bytes whose checksum holds.
bool isTarData(const uint8_t* data, size_t size);

// The 48 archive and compressed-file MIME types.
const std::set<std::string>& archiveMimeTypes();
// Looks the lower-cased type up in archiveMimeTypes().
bool isArchiveMimeType(const std::string& mimeType);
