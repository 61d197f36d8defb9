#pragma once
// Stateless operations on small line-oriented settings files.
//
// Lines are split at LF; a CR before the LF belongs to the line and is
// removed by trimming (isspace at both ends). A section header is a trimmed
// line "[...]"; its name has every leading and trailing bracket removed.
// A setting line is a trimmed line with '='; name and value are the texts
// before and after the first '=', not trimmed further. Lines before the
// first header belong to the section "".

#include <cctype>
#include <string>

class IniFile {
public:
    // The rest of the first trimmed line that begins with `prefix` and is
    // longer than it. False and an empty `out` otherwise (also when the file
    // cannot be read).
    static bool readSetting(const std::string& prefix, std::string& out, const std::string& filePath);

    // Finds the first line containing `key`, then takes the first later line
    // that does not contain it and copies the text between its first '>' and
    // the next '<'. False when no such line or it has no '>'; with '>' but no
    // '<' after it the result is true and `out` keeps its content.
    static bool findSettingInPlistFile(const std::string& key, const std::string& filePath, std::string& out);

    // `out` gets the value of `name` in `section`, or `defaultValue`.
    static void getSectionValue(const std::string& section, const std::string& name, const std::string& defaultValue,
                                std::string& out, const std::string& filePath);

    // Replaces every `name` line of `section`, else inserts one after the
    // section's last non-empty line, else appends an empty line, the header and
    // the setting. Other lines are kept byte for byte. The file is replaced
    // atomically (same mode and owner); on any failure it is left as it was.
    static bool setSectionValue(const std::string& section, const std::string& name, const std::string& value,
                                const std::string& filePath);
};

// Removes characters matching `pred` at the end, then at the start.
template <typename Pred>
void trimIf(std::string& text, Pred pred) {
    size_t end = text.size();
    while (end > 0 && pred(text[end - 1])) --end;
    text.erase(end);
    size_t start = 0;
    while (start < text.size() && pred(text[start])) ++start;
    text.erase(0, start);
}

// Removes characters of `set` at the end, then at the start.
void trimChars(std::string& text, const char* set);

// trimIf with the C isspace test.
inline void trimSpace(std::string& text) {
    trimIf(text, [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; });
}
