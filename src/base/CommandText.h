#pragma once
// Field reading shared by the notifier command handlers.

#include <cstddef>
#include <string>
#include <vector>

namespace CommandText {

// The request text after its first `prefixLength` bytes, up to its first zero
// byte; empty when the request is not longer than the prefix.
inline std::string fieldText(const std::string& request, size_t prefixLength) {
    const size_t end = request.find('\0');
    const std::string text = end == std::string::npos ? request : request.substr(0, end);
    return text.size() > prefixLength ? text.substr(prefixLength) : std::string();
}

// `text` split at `separator` into at most `maxFields` fields; the last one
// keeps any further separators. An empty text gives one empty field.
inline std::vector<std::string> split(const std::string& text, char separator, size_t maxFields) {
    std::vector<std::string> fields;
    size_t begin = 0;
    while (fields.size() + 1 < maxFields) {
        const size_t at = text.find(separator, begin);
        if (at == std::string::npos) break;
        fields.push_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
    fields.push_back(text.substr(begin));
    return fields;
}

// Field `index`, or empty when there are fewer fields.
inline const std::string& field(const std::vector<std::string>& fields, size_t index) {
    static const std::string empty;
    return index < fields.size() ? fields[index] : empty;
}

// `text` cut to at most `maxBytes` bytes, never inside a UTF-8 sequence.
inline std::string cut(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace CommandText
