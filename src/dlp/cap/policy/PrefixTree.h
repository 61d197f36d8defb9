#pragma once
// A compressed tree of byte strings, each stored key carrying a 16-bit value:
// insert never overwrites a stored value, findLongestPrefix gives the value of
// the longest stored key that is a prefix of a query. Keys of up to 8 bytes
// live inside their node; child arrays have exactly the room they use.
//
// Not thread-safe: the owner fills it under its own exclusive lock and
// looks up under the shared side (or not at all while it changes). Keys are
// raw bytes (zero bytes allowed), at most kMaxKeyLength long.

#include <cstddef>
#include <cstdint>

class PrefixTree {
public:
    static constexpr size_t kMaxKeyLength = 65535;
    static constexpr uint16_t kNoValue = 65535;

    PrefixTree() = default;
    ~PrefixTree() { destroy(); }
    PrefixTree(const PrefixTree&) = delete;
    PrefixTree& operator=(const PrefixTree&) = delete;

    // Stores key -> value unless the key is stored already; then returns the
    // place of the stored value (unchanged; the caller may write through it).
    // Null when the value was stored, and also when the key is longer than
    // kMaxKeyLength: such a key is refused with an ERROR line.
    uint16_t* insert(const void* key, size_t length, uint16_t value);
    // The value of the longest stored key that is a prefix of the bytes (the
    // whole of them included), or -1.
    int32_t findLongestPrefix(const void* bytes, size_t length) const;
    void clear();
    // Frees every node; the tree is empty afterwards.
    void destroy();
    bool empty() const { return m_root == nullptr; }

private:
    struct Node;
    struct Child {
        uint8_t byte;
        Node* node;
    };
    struct Node {
        uint16_t keyLength = 0;
        uint16_t childCount = 0;
        bool hasValue = false;
        uint16_t value = kNoValue;
        union {
            uint8_t inlineKey[8];
            uint8_t* heapKey;
        };
        Child* children = nullptr;

        const uint8_t* key() const { return keyLength > 8 ? heapKey : inlineKey; }
    };

    static Node* newNode(const uint8_t* key, size_t length, bool hasValue, uint16_t value);
    static void setKey(Node* node, const uint8_t* key, size_t length);
    static void freeNode(Node* node);
    static Child* findChild(Node* node, uint8_t byte);
    static Child* appendChild(Node* node, uint8_t byte, Node* child);
    static Node* insertInto(Node* tree, const uint8_t* key, size_t length, uint16_t value, uint16_t** existing);

    Node* m_root = nullptr;
};
