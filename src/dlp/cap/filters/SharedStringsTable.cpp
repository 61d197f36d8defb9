#include "dlp/cap/filters/SharedStringsTable.h"

#include <cstring>

namespace cf {

namespace {

constexpr size_t kOutputSize = 16384;

void trim(std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isXmlSpace(static_cast<uint8_t>(s[b]))) ++b;
    while (e > b && isXmlSpace(static_cast<uint8_t>(s[e - 1]))) --e;
    if (b > 0 || e < s.size()) s = s.substr(b, e - b);
}

}  // namespace

SharedStringTableBuilder::SharedStringTableBuilder(size_t maxBytes)
    : m_filter(&m_options, '\0'), m_out(kOutputSize), m_maxBytes(maxBytes) {}

void SharedStringTableBuilder::feed(const uint8_t* data, size_t size) {
    const uint8_t* pos = data;
    const uint8_t* end = data + size;
    while (pos < end && !m_full) {
        ItemInfo info;
        int n = m_filter.update(&pos, end, m_out.data(), m_out.size(), info);
        if (n > 0) take(m_out.data(), static_cast<size_t>(n));
    }
}

void SharedStringTableBuilder::take(const uint8_t* text, size_t size) {
    while (size > 0 && !m_full) {
        const void* zero = std::memchr(text, 0, size);
        const size_t part = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : size;
        if (m_bytes + part > m_maxBytes) {
            m_full = true;
            return;
        }
        m_current.append(reinterpret_cast<const char*>(text), part);
        m_bytes += part;
        if (!zero) return;
        endEntry();
        text += part + 1;
        size -= part + 1;
    }
}

void SharedStringTableBuilder::endEntry() {
    trim(m_current);
    m_strings.push_back(std::move(m_current));
    m_current.clear();
}

std::vector<std::string> SharedStringTableBuilder::finish() {
    ItemInfo info;
    m_filter.finalUpdate(m_out.data(), m_out.size(), info);
    if (!m_full) {
        trim(m_current);
        if (!m_current.empty()) endEntry();
    }
    m_current.clear();
    m_bytes = 0;
    std::vector<std::string> strings;
    strings.swap(m_strings);
    return strings;
}

}  // namespace cf
