#pragma once
// Puts test bytes at the very end of readable memory: the page after them is
// mapped without access, so a read at or past the end faults at once (with or
// without AddressSanitizer).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kvx::test {

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity = 4096) {
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_size = ((capacity + m_page - 1) / m_page + 1) * m_page;
        void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        m_base = static_cast<char*>(p);
        if (mprotect(m_base + m_size - m_page, m_page, PROT_NONE) != 0) {
            munmap(m_base, m_size);
            throw std::runtime_error("mprotect failed");
        }
    }
    ~GuardedBuffer() { munmap(m_base, m_size); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // Copies the bytes so that the last one is the last readable byte and
    // returns where they start.
    const char* place(const char* data, size_t n) {
        if (n > capacity()) throw std::length_error("GuardedBuffer too small");
        char* at = end() - n;
        if (n) std::memcpy(at, data, n);
        return at;
    }
    const char* place(const std::string& s) { return place(s.data(), s.size()); }

    size_t capacity() const { return m_size - m_page; }

private:
    char* end() const { return m_base + m_size - m_page; }

    char* m_base = nullptr;
    size_t m_size = 0;
    size_t m_page = 0;
};

}  // namespace kvx::test
