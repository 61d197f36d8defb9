#include "dlp/cap/policy/UrlCategories.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "util/Logger.h"

namespace {

// Four decimal numbers below 256 separated by '.', read as strtoul reads them,
// with the end of the text or a '/' right after the fourth.
bool isIpv4Literal(const char* text) {
    const char* p = text;
    for (int part = 0; part < 4; ++p, ++part) {
        if (part > 0) {
            if (*p != '.') return false;
            ++p;
        }
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p || n > 255) return false;
        p = end - 1;
    }
    return *p == '\0' || *p == '/';
}

}  // namespace

std::string normalizeUrlPattern(const char* text) {
    if (text == nullptr) return std::string();
    const char* p = text;
    if (std::strncmp(p, "http", 4) == 0) {
        if (std::strncmp(p + 4, "://", 3) == 0)
            p += 7;
        else if (std::strncmp(p + 4, "s://", 4) == 0)
            p += 8;
    }
    while (*p == '*') ++p;
    const char* slash = std::strchr(p, '/');
    const size_t hostLength = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (isIpv4Literal(p)) return std::string(p, hostLength);

    std::string out;
    out.reserve(hostLength);
    size_t labelEnd = hostLength;
    for (size_t i = hostLength; i-- > 0;) {
        if (p[i] != '.') continue;
        out.append(p + i + 1, labelEnd - i - 1);
        out += '.';
        labelEnd = i;
    }
    out.append(p, labelEnd);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool matchFileExtension(const std::string& extensions, const char* fileName) {
    if (extensions == "*" || fileName == nullptr) return false;
    const char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr) return false;
    std::string extension(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    extension += ';';
    return extensions.find(extension) != std::string::npos;
}

void UrlCategory::addPattern(const char* pattern) {
    const std::string key = normalizeUrlPattern(pattern);
    if (key.size() > PrefixTree::kMaxKeyLength) {
        KVX_LOG_ERROR("URL pattern of %zu bytes for category '%s' refused: patterns are at most %zu bytes", key.size(),
                      m_name.c_str(), PrefixTree::kMaxKeyLength);
        return;
    }
    const uint16_t index = static_cast<uint16_t>(m_index);
    uint16_t* stored = m_owner->m_patterns.insert(key.data(), key.size(), index);
    if (stored != nullptr && *stored != index) *stored = m_owner->mergeCategorySets(index, *stored);
    ++m_itemCount;
}

UrlCategory* UrlCategoryList::addCategory(const std::string& name) {
    for (const auto& category : m_categories)
        if (category->getName() == name) return category.get();
    if (m_categories.size() >= kMaxCategories) {
        KVX_LOG_ERROR("URL category '%s' refused: at most %u categories", name.c_str(), kMaxCategories);
        return nullptr;
    }
    m_categories.push_back(std::make_unique<UrlCategory>(name, static_cast<uint32_t>(m_categories.size()), this));
    return m_categories.back().get();
}

bool UrlCategoryList::setContains(uint16_t set, uint16_t category) const {
    uint32_t r = set;
    while (r >= kFirstSet && r - kFirstSet < m_sets.size()) {
        const CategorySet& pair = m_sets[r - kFirstSet];
        if (pair.first == category) return true;
        if (pair.rest < kFirstSet) return pair.rest == category;
        r = pair.rest;
    }
    return false;
}

uint16_t UrlCategoryList::mergeCategorySets(uint16_t a, uint16_t b) {
    const uint16_t lo = a < b ? a : b;
    const uint16_t hi = a < b ? b : a;
    if (hi >= kFirstSet && setContains(hi, lo)) return hi;
    const uint32_t pairKey = static_cast<uint32_t>(lo) << 16 | hi;
    auto known = m_setIndex.find(pairKey);
    if (known != m_setIndex.end()) return known->second;
    if (m_sets.size() > static_cast<size_t>(kLastSet - kFirstSet)) {
        KVX_LOG_ERROR("URL category set of %u and %u refused: at most %u sets; the pattern keeps its categories", lo,
                      hi, kLastSet - kFirstSet + 1);
        return b;
    }
    m_sets.push_back({lo, hi});
    const uint16_t reference = static_cast<uint16_t>(kFirstSet + m_sets.size() - 1);
    m_setIndex.emplace(pairKey, reference);
    return reference;
}

std::vector<uint16_t> UrlCategoryList::lookup(const std::string& normalizedHost) const {
    std::vector<uint16_t> out;
    const int32_t v = m_patterns.findLongestPrefix(normalizedHost.data(), normalizedHost.size());
    if (v < 0 || v == PrefixTree::kNoValue) return out;
    if (v < kFirstSet) {
        if (static_cast<size_t>(v) < m_categories.size()) out.push_back(static_cast<uint16_t>(v));
        return out;
    }
    uint32_t r = static_cast<uint32_t>(v);
    while (r - kFirstSet < m_sets.size()) {
        const CategorySet& pair = m_sets[r - kFirstSet];
        out.push_back(pair.first);
        if (pair.rest < kFirstSet) {
            out.push_back(pair.rest);
            break;
        }
        r = pair.rest;
    }
    return out;
}

std::vector<std::string> UrlCategoryList::matchAll(const char* url) const {
    std::vector<std::string> names;
    for (uint16_t index : lookup(normalizeUrlPattern(url)))
        if (index < m_categories.size()) names.push_back(m_categories[index]->getName());
    return names;
}

void UrlCategoryList::clear() {
    m_categories.clear();
    m_patterns.clear();
    m_sets.clear();
    m_setIndex.clear();
}

bool UrlCategoryList::findMatch(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                std::string* match) {
    for (const std::string& name : a) {
        for (const std::string& other : b) {
            if (name == other) {
                if (match != nullptr) *match = name;
                return true;
            }
        }
    }
    return false;
}
