#pragma once
// An ordered list with room for N entries inside the object; from entry N + 1
// on all entries live in one heap vector, so lists of up to N entries never
// allocate.
//
// Entries keep insertion order; the list never sorts or de-duplicates. A copy
// holds its entries inline when there are at most N, otherwise in a vector of
// exactly `size()` entries. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

template <typename T, size_t N = 4>
class InlineList {
public:
    static constexpr size_t kInline = N;

    InlineList() { constructInline(); }
    ~InlineList() { destroyStorage(); }

    InlineList(const InlineList& other) { copyFrom(other); }
    InlineList(InlineList&& other) noexcept { moveFrom(std::move(other)); }
    InlineList& operator=(const InlineList& other) {
        if (this != &other) {
            destroyStorage();
            copyFrom(other);
        }
        return *this;
    }
    InlineList& operator=(InlineList&& other) noexcept {
        if (this != &other) {
            destroyStorage();
            moveFrom(std::move(other));
        }
        return *this;
    }

    using value_type = T;

    uint64_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // True while the entries are held inside the object.
    bool isInline() const { return m_count <= kInline; }
    // Slots of the heap vector (0 while inline).
    size_t heapCapacity() const { return isInline() ? 0 : m_heap.capacity(); }

    const T& operator[](size_t i) const { return isInline() ? m_inline[i] : m_heap[i]; }
    T& operator[](size_t i) { return isInline() ? m_inline[i] : m_heap[i]; }

    const T* begin() const { return isInline() ? m_inline : m_heap.data(); }
    const T* end() const { return begin() + m_count; }

    void push_back(T p) {
        if (m_count < kInline) {
            m_inline[m_count++] = std::move(p);
            return;
        }
        if (m_count == kInline) {
            std::vector<T> v;
            v.reserve(kInline + 1);
            for (size_t i = 0; i < kInline; ++i) v.push_back(std::move(m_inline[i]));
            v.push_back(std::move(p));
            destroyInline();
            new (&m_heap) std::vector<T>(std::move(v));
            m_count = kInline + 1;
            return;
        }
        if (m_heap.size() == m_heap.capacity()) m_heap.reserve(m_heap.capacity() * 2);
        m_heap.push_back(std::move(p));
        ++m_count;
    }

    // Releases every entry and frees the heap vector.
    void clear() {
        destroyStorage();
        constructInline();
    }

private:
    void constructInline() {
        m_count = 0;
        for (size_t i = 0; i < kInline; ++i) new (&m_inline[i]) T();
    }
    void destroyInline() {
        for (size_t i = 0; i < kInline; ++i) m_inline[i].~T();
    }
    void destroyStorage() {
        if (isInline())
            destroyInline();
        else
            m_heap.~vector();
        m_count = 0;
    }
    void copyFrom(const InlineList& other) {
        if (other.isInline()) {
            constructInline();
            for (size_t i = 0; i < other.m_count; ++i) m_inline[i] = other.m_inline[i];
        } else {
            new (&m_heap) std::vector<T>();
            m_heap.reserve(other.m_count);
            m_heap.assign(other.m_heap.begin(), other.m_heap.end());
        }
        m_count = other.m_count;
    }
    void moveFrom(InlineList&& other) {
        if (other.isInline()) {
            constructInline();
            for (size_t i = 0; i < other.m_count; ++i) m_inline[i] = std::move(other.m_inline[i]);
            m_count = other.m_count;
            other.clear();
        } else {
            new (&m_heap) std::vector<T>(std::move(other.m_heap));
            m_count = other.m_count;
            other.m_heap.~vector();
            other.constructInline();
        }
    }

    uint64_t m_count = 0;
    union {
        T m_inline[kInline];
        std::vector<T> m_heap;
    };
};
