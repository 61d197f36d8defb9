#pragma once
// Runs a matcher over a buffer of exactly the text's size on the heap, so that
// AddressSanitizer reports any read past the bytes the matcher was given.

#include <cstring>
#include <memory>
#include <string>

namespace kvx::test {

class ExactBuffer {
public:
    explicit ExactBuffer(const std::string& text)
        : m_size(text.size()), m_bytes(new char[text.size() ? text.size() : 1]) {
        std::memcpy(m_bytes.get(), text.data(), text.size());
    }
    const char* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    std::unique_ptr<char[]> m_bytes;
};

// matcher(word + rest, whole length, word length).
template <typename Matcher>
size_t matchAfterWord(Matcher matcher, const std::string& word, const std::string& rest) {
    ExactBuffer buffer(word + rest);
    return matcher(buffer.data(), buffer.size(), word.size());
}

}  // namespace kvx::test
