#pragma once
// The rules of a contextual rule pack: each is one piece of evidence a
// pattern asks for near a detected item (a keyword, the file type, the file
// size, a regular expression, a hit of a named detector). A satisfied rule
// other than the file-size rule records what it found as a ContextMatchItem.
//
// Rules are built while a pack is parsed and only read afterwards, from any
// number of scanning threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/detectors/RegexMatcher.h"
#include "dlp/cap/scanner/ScanContext.h"

namespace contextual {

using ItemList = std::vector<cf::ContextMatchItem>;

// What a rule sees of one hit: the lower-cased window around it, the file
// type text as the caller gave it and the file size.
struct MatchContext {
    std::string text;
    std::string fileType;
    int64_t fileSize = 0;
};

class Rule {
public:
    explicit Rule(std::string id) : m_id(std::move(id)) {}
    virtual ~Rule() = default;
    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

    virtual bool validateRule(const MatchContext& context, ItemList& result) const = 0;
    const std::string& id() const { return m_id; }

private:
    std::string m_id;
};

// Satisfied by the first term that occurs in the window (terms and window are
// both lower-cased; an empty term occurs everywhere).
class KeywordRule : public Rule {
public:
    using Rule::Rule;
    void addTerm(std::string term, std::string id) { m_terms.emplace_back(std::move(term), std::move(id)); }
    const std::vector<std::pair<std::string, std::string>>& terms() const { return m_terms; }
    bool validateRule(const MatchContext& context, ItemList& result) const override;

private:
    std::vector<std::pair<std::string, std::string>> m_terms;
};

// Satisfied by the first term equal to the whole file type.
class FileTypeRule : public KeywordRule {
public:
    using KeywordRule::KeywordRule;
    bool validateRule(const MatchContext& context, ItemList& result) const override;
};

// Satisfied when minSize <= file size <= maxSize; records nothing.
class FileSizeRule : public KeywordRule {
public:
    using KeywordRule::KeywordRule;
    // "minsize:N" or "maxsize:N" (longer than 8 bytes; N read as strtol does,
    // cut to 32 bits); other entries are ignored.
    void addLimit(const std::string& entry);
    bool validateRule(const MatchContext& context, ItemList& result) const override;
    int64_t minSize() const { return m_minSize; }
    int64_t maxSize() const { return m_maxSize; }

private:
    int64_t m_minSize = 0;
    int64_t m_maxSize = 2147483647;
};

// Satisfied by the first match of the pattern in the window that is clean
// UTF-8 text. The pattern is compiled once, here, under the regex limits.
class RegexRule : public Rule {
public:
    RegexRule(std::string id, std::string pattern);
    const std::string& pattern() const { return m_pattern; }
    bool validateRule(const MatchContext& context, ItemList& result) const override;

private:
    std::string m_pattern;
    std::unique_ptr<RegexMatcher::RegexHolder> m_regex;
};

// The bytes a named detector's match covers: none when its start lies
// outside its text or its length is not positive, cut at the text's end and
// at a NUL byte.
std::string matchedBytes(const cap::MatchContext& found);

// Satisfied when the named detector finds something in the window.
class FunctionRule : public Rule {
public:
    FunctionRule(std::string id, std::string name) : Rule(std::move(id)), m_name(std::move(name)) {}
    void addParameter(std::string text, std::string name) {
        m_parameters.emplace_back(std::move(text), std::move(name));
    }
    const std::string& getName() const { return m_name; }
    const std::vector<std::pair<std::string, std::string>>& parameters() const { return m_parameters; }
    bool validateRule(const MatchContext& context, ItemList& result) const override;

private:
    std::string m_name;
    std::vector<std::pair<std::string, std::string>> m_parameters;
};

}  // namespace contextual
