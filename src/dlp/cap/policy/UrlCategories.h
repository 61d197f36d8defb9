#pragma once
// URL categories of the scanner configuration: every category's domain
// patterns in one prefix tree, a URL normalised like the patterns and looked
// up once, giving the categories of the longest matching pattern.
//
// Patterns and URLs are normalised alike: a lower-case "http://" or
// "https://" and leading '*' dropped, the host part (up to the first '/')
// kept as is when it is an IPv4 literal, else its dot-separated labels in
// reverse order, lower-cased ("One.Two.THREE" -> "three.two.one").
//
// A tree value below 10000 is a category index; from 10000 on it refers to an
// interned set of categories {first, rest}, rest being a category or another
// set. At most 10000 categories and 55535 sets: what would pass these limits
// is refused with an ERROR line.
//
// No lock of its own: cleared and filled only while the configuration's
// policy-list lock is held exclusively; lookups must not run during a load.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dlp/cap/policy/PrefixTree.h"

class UrlCategoryList;

class UrlCategory {
public:
    UrlCategory(std::string name, uint32_t index, UrlCategoryList* owner)
        : m_name(std::move(name)), m_index(index), m_owner(owner) {}

    // Adds one pattern; a pattern another category holds already gets the
    // set of both. Every call counts, duplicates and empty patterns included.
    void addPattern(const char* pattern);
    uint32_t getItemCount() const { return m_itemCount; }
    const std::string& getName() const { return m_name; }
    uint32_t getIndex() const { return m_index; }

private:
    std::string m_name;
    uint32_t m_index;
    uint32_t m_itemCount = 0;
    UrlCategoryList* m_owner;
};

class UrlCategoryList {
public:
    static constexpr uint32_t kMaxCategories = 10000;
    static constexpr uint16_t kFirstSet = 10000;
    static constexpr uint16_t kLastSet = 65534;

    // The category of that name (exact comparison), created at the end when
    // new; null (and an ERROR line) when kMaxCategories exist already.
    UrlCategory* addCategory(const std::string& name);
    // Category indices of the longest pattern that prefixes the normalised host.
    std::vector<uint16_t> lookup(const std::string& normalizedHost) const;
    // The category names for a URL, in lookup order.
    std::vector<std::string> matchAll(const char* url) const;
    void clear();
    size_t categoryCount() const { return m_categories.size(); }
    size_t setCount() const { return m_sets.size(); }

    // Whether a name of `a` is in `b`; the first such name of `a` goes to `match`.
    static bool findMatch(const std::vector<std::string>& a, const std::vector<std::string>& b, std::string* match);
    // The value for a pattern held by `a` and `b` (categories or sets).
    uint16_t mergeCategorySets(uint16_t a, uint16_t b);

private:
    friend class UrlCategory;
    struct CategorySet {
        uint16_t first;
        uint16_t rest;
    };
    bool setContains(uint16_t set, uint16_t category) const;

    std::vector<std::unique_ptr<UrlCategory>> m_categories;
    PrefixTree m_patterns;
    std::vector<CategorySet> m_sets;
    std::unordered_map<uint32_t, uint16_t> m_setIndex;  // {first, rest} -> its reference
};

std::string normalizeUrlPattern(const char* text);

// Whether the file's extension (from its last '.', lower-cased, followed by
// ';') occurs in the list (".tmp;.log;"); a list of exactly "*" excludes nothing.
bool matchFileExtension(const std::string& extensions, const char* fileName);
