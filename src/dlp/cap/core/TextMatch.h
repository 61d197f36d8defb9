#pragma once
// Plain byte-wise prefix, suffix and substring tests on names and MIME types.

#include <cstring>
#include <string>

inline bool startsWith(const std::string& s, const char* text) {
    size_t n = std::strlen(text);
    return s.size() >= n && s.compare(0, n, text) == 0;
}

inline bool endsWith(const std::string& s, const char* text) {
    size_t n = std::strlen(text);
    return s.size() >= n && s.compare(s.size() - n, n, text) == 0;
}

inline bool contains(const std::string& s, const char* text) {
    return s.find(text) != std::string::npos;
}

inline bool startsWithCString(const char* s, const char* text) {
    return std::strncmp(s, text, std::strlen(text)) == 0;
}
