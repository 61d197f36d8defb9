#pragma once
// Base64 over OpenSSL's base64 filter. With lineBreaks false the text is one
// line without any line break (encoding) or is expected on one line
// (decoding). The output is replaced; nothing is reported: undecodable input
// yields what was decoded before the fault, often nothing.

#include <cstddef>
#include <string>

void base64Encode(const void* data, size_t length, std::string& out, bool lineBreaks);
void base64Decode(const char* text, size_t length, std::string& out, bool lineBreaks);

inline void base64Encode(const std::string& data, std::string& out, bool lineBreaks) {
    base64Encode(data.data(), data.size(), out, lineBreaks);
}
inline void base64Decode(const std::string& text, std::string& out, bool lineBreaks) {
    base64Decode(text.data(), text.size(), out, lineBreaks);
}
