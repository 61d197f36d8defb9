#include "dlp/cap/policy/PrefixTree.h"

#include <cstring>
#include <vector>

#include "util/Logger.h"

namespace {

size_t commonPrefix(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
    const size_t n = aLength < bLength ? aLength : bLength;
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

PrefixTree::Node* PrefixTree::newNode(const uint8_t* key, size_t length, bool hasValue, uint16_t value) {
    Node* node = new Node;
    node->hasValue = hasValue;
    node->value = hasValue ? value : kNoValue;
    node->keyLength = 0;
    setKey(node, key, length);
    return node;
}

// Replaces the node's key by a copy of `key` (which may point into the old key).
void PrefixTree::setKey(Node* node, const uint8_t* key, size_t length) {
    uint8_t* oldHeap = node->keyLength > 8 ? node->heapKey : nullptr;
    if (length > 8) {
        uint8_t* buffer = new uint8_t[length + 1];
        std::memcpy(buffer, key, length);
        buffer[length] = 0;
        node->heapKey = buffer;
    } else {
        uint8_t copy[8];
        if (length != 0) std::memcpy(copy, key, length);
        if (length != 0) std::memcpy(node->inlineKey, copy, length);
    }
    node->keyLength = static_cast<uint16_t>(length);
    delete[] oldHeap;
}

void PrefixTree::freeNode(Node* node) {
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
        Node* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        for (uint16_t i = 0; i < n->childCount; ++i) pending.push_back(n->children[i].node);
        delete[] n->children;
        if (n->keyLength > 8) delete[] n->heapKey;
        delete n;
    }
}

PrefixTree::Child* PrefixTree::findChild(Node* node, uint8_t byte) {
    for (uint16_t i = 0; i < node->childCount; ++i)
        if (node->children[i].byte == byte) return &node->children[i];
    return nullptr;
}

PrefixTree::Child* PrefixTree::appendChild(Node* node, uint8_t byte, Node* child) {
    Child* grown = new Child[node->childCount + 1];
    if (node->childCount != 0) std::memcpy(grown, node->children, node->childCount * sizeof(Child));
    grown[node->childCount] = {byte, child};
    delete[] node->children;
    node->children = grown;
    return &node->children[node->childCount++];
}

PrefixTree::Node* PrefixTree::insertInto(Node* tree, const uint8_t* key, size_t length, uint16_t value,
                                         uint16_t** existing) {
    // Walks down iteratively: `link` is the slot that holds the current subtree.
    Node* root = tree;
    Node** link = &root;
    for (;;) {
        Node* t = *link;
        if (t == nullptr) {
            *link = newNode(key, length, true, value);
            return root;
        }
        const size_t c = commonPrefix(t->key(), t->keyLength, key, length);
        if (t->keyLength > c) {
            Node* parent = newNode(t->key(), c, length == c, value);
            setKey(t, t->key() + c, t->keyLength - c);
            if (length > c) appendChild(parent, key[c], newNode(key + c, length - c, true, value));
            appendChild(parent, t->key()[0], t);
            *link = parent;
            return root;
        }
        if (length > c) {
            Child* child = findChild(t, key[c]);
            if (child == nullptr) child = appendChild(t, key[c], nullptr);
            key += c;
            length -= c;
            link = &child->node;
            continue;
        }
        if (!t->hasValue) {
            t->hasValue = true;
            t->value = value;
        } else {
            *existing = &t->value;
        }
        return root;
    }
}

uint16_t* PrefixTree::insert(const void* key, size_t length, uint16_t value) {
    if (length > kMaxKeyLength) {
        KVX_LOG_ERROR("Prefix tree key of %zu bytes refused: keys are at most %zu bytes", length, kMaxKeyLength);
        return nullptr;
    }
    uint16_t* existing = nullptr;
    m_root = insertInto(m_root, static_cast<const uint8_t*>(key), length, value, &existing);
    return existing;
}

int32_t PrefixTree::findLongestPrefix(const void* bytes, size_t length) const {
    const uint8_t* q = static_cast<const uint8_t*>(bytes);
    int32_t result = -1;
    Node* node = m_root;
    while (node != nullptr) {
        const size_t c = commonPrefix(node->key(), node->keyLength, q, length);
        if (node->keyLength > c) break;
        if (node->hasValue) result = node->value;
        if (length == c) break;
        q += c;
        length -= c;
        Child* child = findChild(node, q[0]);
        if (child == nullptr) break;
        node = child->node;
    }
    return result;
}

void PrefixTree::clear() {
    destroy();
}

void PrefixTree::destroy() {
    if (m_root != nullptr) freeNode(m_root);
    m_root = nullptr;
}
