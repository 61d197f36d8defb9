#pragma once
// An ordered list of shared pointers with room for four entries inside the
// object; from the fifth entry on all entries live in one heap vector.
//
// Entries keep insertion order; the list never sorts or de-duplicates. A copy
// holds its entries inline when there are at most four, otherwise in a vector
// of exactly `size()` entries. Not thread-safe; reference counts are atomic.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T>
class SharedPtrList {
public:
    using Ptr = std::shared_ptr<T>;
    static constexpr size_t kInline = 4;

    SharedPtrList() { constructInline(); }
    ~SharedPtrList() { destroyStorage(); }

    SharedPtrList(const SharedPtrList& other) { copyFrom(other); }
    SharedPtrList(SharedPtrList&& other) noexcept { moveFrom(std::move(other)); }
    SharedPtrList& operator=(const SharedPtrList& other) {
        if (this != &other) {
            destroyStorage();
            copyFrom(other);
        }
        return *this;
    }
    SharedPtrList& operator=(SharedPtrList&& other) noexcept {
        if (this != &other) {
            destroyStorage();
            moveFrom(std::move(other));
        }
        return *this;
    }

    uint64_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // True while the entries are held inside the object.
    bool isInline() const { return m_count <= kInline; }
    // Slots of the heap vector (0 while inline).
    size_t heapCapacity() const { return isInline() ? 0 : m_heap.capacity(); }

    const Ptr& operator[](size_t i) const { return isInline() ? m_inline[i] : m_heap[i]; }
    Ptr& operator[](size_t i) { return isInline() ? m_inline[i] : m_heap[i]; }

    const Ptr* begin() const { return isInline() ? m_inline : m_heap.data(); }
    const Ptr* end() const { return begin() + m_count; }

    void push_back(Ptr p) {
        if (m_count < kInline) {
            m_inline[m_count++] = std::move(p);
            return;
        }
        if (m_count == kInline) {
            std::vector<Ptr> v;
            v.reserve(kInline + 1);
            for (size_t i = 0; i < kInline; ++i) v.push_back(std::move(m_inline[i]));
            v.push_back(std::move(p));
            destroyInline();
            new (&m_heap) std::vector<Ptr>(std::move(v));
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

    // Same count and the same objects in the same order.
    bool sameEntries(const SharedPtrList& other) const {
        if (m_count != other.m_count) return false;
        for (size_t i = 0; i < m_count; ++i)
            if ((*this)[i].get() != other[i].get()) return false;
        return true;
    }

private:
    void constructInline() {
        m_count = 0;
        for (size_t i = 0; i < kInline; ++i) new (&m_inline[i]) Ptr();
    }
    void destroyInline() {
        for (size_t i = 0; i < kInline; ++i) m_inline[i].~Ptr();
    }
    void destroyStorage() {
        if (isInline())
            destroyInline();
        else
            m_heap.~vector();
        m_count = 0;
    }
    void copyFrom(const SharedPtrList& other) {
        if (other.isInline()) {
            constructInline();
            for (size_t i = 0; i < other.m_count; ++i) m_inline[i] = other.m_inline[i];
        } else {
            new (&m_heap) std::vector<Ptr>();
            m_heap.reserve(other.m_count);
            m_heap.assign(other.m_heap.begin(), other.m_heap.end());
        }
        m_count = other.m_count;
    }
    void moveFrom(SharedPtrList&& other) {
        if (other.isInline()) {
            constructInline();
            for (size_t i = 0; i < other.m_count; ++i) m_inline[i] = std::move(other.m_inline[i]);
            m_count = other.m_count;
            other.clear();
        } else {
            new (&m_heap) std::vector<Ptr>(std::move(other.m_heap));
            m_count = other.m_count;
            other.m_heap.~vector();
            other.constructInline();
        }
    }

    uint64_t m_count = 0;
    union {
        Ptr m_inline[kInline];
        std::vector<Ptr> m_heap;
    };
};
