#pragma once
// MimeTypeSearcher: which content policies monitor a MIME type.
//
// A ternary search tree over the monitored type strings, its nodes in one
// table linked by 16-bit indices, each distinct policy list stored once.
// Owner's calling order: clear(), add() for every (type, policy), buildIndex(),
// then find() any number of times until the next clear(). No locking: the
// owner holds its configuration lock exclusively around clear/add/buildIndex
// and shared around find (which writes nothing).
//
// Programming types ("text/x-c", "text/x-python", ...) are looked up as
// "text/plain" while no programming type is monitored.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/policy/ScannerPolicy.h"

bool isProgrammingMimeType(const char* mimeType);

class MimeTypeSearcher {
public:
    static constexpr uint16_t kNone = 65535;
    static constexpr size_t kMaxNodes = 65535;
    static constexpr size_t kMaxLists = 65534;

    MimeTypeSearcher();

    void clear();
    // Appends the policy to the type's list (no duplicate check).
    void add(const std::string& mimeType, const std::shared_ptr<cf::ScannerPolicy>& policy);
    // Builds the tree from the types added since the last build, then drops them.
    void buildIndex();
    // The policies monitoring the type, or null. Valid until the next clear or build.
    const PolicyList* find(const std::string& mimeType) const;

    size_t nodeCount() const { return m_nodes.size(); }
    size_t policyListCount() const { return m_lists.size(); }
    uint32_t programmingCount() const { return m_programmingCount; }

private:
    struct Node {
        int8_t split;
        uint16_t lower;
        uint16_t equal;
        uint16_t higher;
    };
    struct TypeRecord {
        std::string mimeType;
        PolicyList policies;
    };

    void insertRange(size_t first, size_t last);
    uint16_t internPolicyList(const PolicyList& list);
    uint16_t insertKey(uint16_t node, const std::string& key, size_t pos, uint16_t listIndex);

    std::vector<Node> m_nodes;
    uint16_t m_root = kNone;
    std::vector<PolicyList> m_lists;
    std::vector<TypeRecord> m_records;
    uint32_t m_programmingCount = 0;
};
