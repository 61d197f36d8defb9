#include "dlp/cap/filters/MonitoredTypeIndex.h"

#include <cstring>
#include <set>

#include "util/Logger.h"

bool isProgrammingMimeType(const char* mimeType) {
    static const std::set<std::string> subtypes = {
        "css",       "javascript",    "x-R",           "x-asm",    "x-c",    "x-c++",        "x-c-header", "x-cs",
        "x-fortran", "x-go",          "x-haskell",     "x-java",   "x-lisp", "x-lua",        "x-makefile", "x-matlab",
        "x-ml",      "x-msdos-batch", "x-objective-c", "x-pascal", "x-perl", "x-php",        "x-python",   "x-ruby",
        "x-scala",   "x-shellscript", "x-swift",       "x-tex",    "x-vbs",  "x-powershell",
    };
    if (!mimeType || std::strncmp(mimeType, "text/", 5) != 0) return false;
    return subtypes.count(mimeType + 5) != 0;
}

MimeTypeSearcher::MimeTypeSearcher() = default;

void MimeTypeSearcher::clear() {
    std::vector<TypeRecord>().swap(m_records);
    m_root = kNone;
    std::vector<Node>().swap(m_nodes);
    std::vector<PolicyList>().swap(m_lists);
    m_programmingCount = 0;
}

void MimeTypeSearcher::add(const std::string& mimeType, const std::shared_ptr<cf::ScannerPolicy>& policy) {
    for (TypeRecord& record : m_records) {
        if (record.mimeType == mimeType) {
            record.policies.push_back(policy);
            return;
        }
    }
    TypeRecord record;
    record.mimeType = mimeType;
    record.policies.push_back(policy);
    m_records.push_back(std::move(record));
}

void MimeTypeSearcher::buildIndex() {
    m_root = kNone;
    m_nodes.clear();
    insertRange(0, m_records.size());
    m_programmingCount = 0;
    for (const TypeRecord& record : m_records)
        if (isProgrammingMimeType(record.mimeType.c_str())) ++m_programmingCount;
    KVX_LOG_DEBUG("%u file types are monitored, programming: %u, tree nodes count is: %u",
                  static_cast<unsigned>(m_records.size()), m_programmingCount, static_cast<unsigned>(m_nodes.size()));
    std::vector<TypeRecord>().swap(m_records);
}

void MimeTypeSearcher::insertRange(size_t first, size_t last) {
    // Middle record first, so the tree stays balanced over sorted input.
    while (first < last) {
        size_t middle = first + (last - first) / 2;
        uint16_t list = internPolicyList(m_records[middle].policies);
        if (list != kNone) m_root = insertKey(m_root, m_records[middle].mimeType, 0, list);
        insertRange(first, middle);
        first = middle + 1;
    }
}

uint16_t MimeTypeSearcher::internPolicyList(const PolicyList& list) {
    if (m_lists.size() > kMaxLists - 1) return kNone;
    for (size_t i = 0; i < m_lists.size(); ++i)
        if (m_lists[i].sameEntries(list)) return static_cast<uint16_t>(i);
    m_lists.push_back(list);
    return static_cast<uint16_t>(m_lists.size() - 1);
}

uint16_t MimeTypeSearcher::insertKey(uint16_t node, const std::string& key, size_t pos, uint16_t listIndex) {
    // Walks down from `node`, creating nodes where links are missing. The
    // link to fill is named by its owner's index and field (the table may
    // move while it grows).
    enum Link { kLower, kEqual, kHigher };
    uint16_t top = node;
    int owner = -1;
    Link link = kEqual;
    for (;;) {
        if (node == kNone) {
            if (m_nodes.size() >= kMaxNodes) return top;
            int8_t split = pos < key.size() ? static_cast<int8_t>(key[pos]) : 0;
            m_nodes.push_back(Node{split, kNone, kNone, kNone});
            node = static_cast<uint16_t>(m_nodes.size() - 1);
            if (owner < 0) {
                top = node;
            } else {
                Node& o = m_nodes[owner];
                (link == kLower ? o.lower : link == kHigher ? o.higher : o.equal) = node;
            }
        }
        int8_t c = pos < key.size() ? static_cast<int8_t>(key[pos]) : 0;
        Node& n = m_nodes[node];
        owner = node;
        if (c < n.split) {
            link = kLower;
            node = n.lower;
        } else if (c > n.split) {
            link = kHigher;
            node = n.higher;
        } else if (c != 0) {
            link = kEqual;
            node = n.equal;
            ++pos;
        } else {
            n.equal = listIndex;
            return top;
        }
    }
}

const PolicyList* MimeTypeSearcher::find(const std::string& mimeType) const {
    static const std::string kPlainText = "text/plain";
    const std::string& key =
        (m_programmingCount == 0 && isProgrammingMimeType(mimeType.c_str())) ? kPlainText : mimeType;
    uint16_t node = m_root;
    auto valid = [this](uint16_t i) { return i != kNone && i < m_nodes.size(); };
    if (!valid(node)) return nullptr;
    for (char ch : key) {
        int8_t c = static_cast<int8_t>(ch);
        while (m_nodes[node].split != c) {
            node = c < m_nodes[node].split ? m_nodes[node].lower : m_nodes[node].higher;
            if (!valid(node)) return nullptr;
        }
        if (c == 0) return nullptr;  // an embedded zero byte never names a stored type
        node = m_nodes[node].equal;
        if (!valid(node)) return nullptr;
    }
    while (m_nodes[node].split != 0) {
        node = 0 < m_nodes[node].split ? m_nodes[node].lower : m_nodes[node].higher;
        if (!valid(node)) return nullptr;
    }
    uint16_t list = m_nodes[node].equal;
    if (list == kNone || list >= m_lists.size()) return nullptr;
    return &m_lists[list];
}
