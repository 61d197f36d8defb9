#pragma once
// Builds a spreadsheet's shared-string table from the XML of its
// sharedStrings.xml part, fed in pieces of any size. Each "si" element gives
// one entry (white space at both ends removed), so a string that holds a line
// feed stays one entry and the indexes of the later strings stay right.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/cap/filters/OfficeXmlFilters.h"

namespace cf {

class SharedStringTableBuilder {
public:
    // Text beyond `maxBytes` in total is not kept (the table ends there).
    static constexpr size_t kDefaultMaxBytes = 64u << 20;

    explicit SharedStringTableBuilder(size_t maxBytes = kDefaultMaxBytes);

    void feed(const uint8_t* data, size_t size);
    // The entries in table order; the builder is empty afterwards.
    std::vector<std::string> finish();
    // True once the size limit was reached.
    bool full() const { return m_full; }

private:
    void take(const uint8_t* text, size_t size);
    void endEntry();

    uint32_t m_options = 3;
    OpenXmlOfficeSharedStringsFilter m_filter;
    std::vector<std::string> m_strings;
    std::string m_current;
    std::vector<uint8_t> m_out;
    size_t m_maxBytes;
    size_t m_bytes = 0;
    bool m_full = false;
};

}  // namespace cf
