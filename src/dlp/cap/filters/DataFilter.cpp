#include "dlp/cap/filters/DataFilter.h"

namespace cf {

static const char kHyperlinkType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

DataFilter::DataFilter(const uint32_t* options) : m_options(options ? *options : 0) {}

DataFilter::~DataFilter() = default;

DataFilter* DataFilter::filterForItem(const uint8_t*, size_t, const std::string&, const std::string&, const uint32_t*,
                                      ItemInfo*) {
    return nullptr;
}

void DataFilter::addRelationship(const std::string& source, const std::string& type, const std::string& target) {
    if (type == kHyperlinkType) {
        m_relationships.push_back({source, type, target});
        return;
    }
    if (!target.empty() && target[0] == '/') {
        m_relationships.push_back({source, type, target.substr(1)});
        return;
    }
    size_t slash = source.rfind('/');
    std::string base = slash == std::string::npos ? std::string() : source.substr(0, slash);
    size_t pos = 0;
    while (target.compare(pos, 2, "./") == 0) pos += 2;
    while (target.compare(pos, 3, "../") == 0) {
        pos += 3;
        size_t cut = base.rfind('/');
        base.erase(cut == std::string::npos ? 0 : cut);
    }
    std::string resolved = base;
    if (!resolved.empty()) resolved += '/';
    resolved.append(target, pos, std::string::npos);
    m_relationships.push_back({source, type, resolved});
}

void DataFilter::setItemName(const char* text, size_t length) {
    if (!text || length == 0)
        m_itemName.clear();
    else
        m_itemName.assign(text, length);
}

std::string DataFilter::partName(size_t index, const std::string& fallback) const {
    return index < m_partList.size() ? m_partList[index] : fallback;
}

}  // namespace cf
