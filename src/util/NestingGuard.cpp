#include "util/NestingGuard.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>

#include "util/Logger.h"

namespace nesting {

namespace {

using Byte = unsigned char;

// Bytes a UTF-8 character takes from its first byte on, as TinyXML counts
// them: 2 from C2, 3 from E0, 4 from F0 to F4, 1 for everything else.
int utf8Length(Byte b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

// TinyXML's character classes: the C library's (the same locale), with every
// byte from 127 up taken as a letter.
bool isBlank(Byte c) {
    return std::isspace(c) || c == '\n' || c == '\r';
}
bool isNameStart(Byte c) {
    return c >= 127 || std::isalpha(c) || c == '_';
}
bool isNameByte(Byte c) {
    return c >= 127 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The one encoding outside texts are parsed in, whatever they declare; the
// scan below reads only this way.
constexpr TiXmlEncoding kEncoding = TIXML_ENCODING_UTF8;

// One pass over an XML text that walks it the way TinyXML's parser does in
// UTF-8, element nesting kept as a counter instead of recursion. A null
// position means TinyXML stops there (an error, or nothing more to read).
class XmlScan {
public:
    XmlScan(const char* text, size_t size, unsigned limit) : m_limit(limit) {
        const auto* begin = reinterpret_cast<const Byte*>(text);
        const void* nul = size ? std::memchr(text, 0, size) : nullptr;
        m_begin = begin;
        m_end = nul ? static_cast<const Byte*>(nul) : begin + size;
    }

    unsigned run() {
        // The top level: nodes until the first that is not markup.
        const Byte* p = skipBlanks(m_begin);
        while (p && p < m_end && *p == '<' && !m_tooDeep) {
            p = node(p);
            if (p) p = skipBlanks(p);
        }
        return m_tooDeep ? m_limit + 1 : m_max;
    }

    bool unfollowable() const { return m_unfollowable; }

private:
    bool at(const Byte* p, size_t i, Byte c) const { return p + i < m_end && p[i] == c; }

    // StringEqual: `tag` is a prefix of the text at p (ASCII case folded by
    // the C library when asked).
    bool startsWith(const Byte* p, const char* tag, bool ignoreCase) const {
        for (; *tag; ++p, ++tag) {
            if (p >= m_end) return false;
            const Byte a = ignoreCase ? foldCase(*p) : *p;
            const Byte b = ignoreCase ? foldCase(static_cast<Byte>(*tag)) : static_cast<Byte>(*tag);
            if (a != b) return false;
        }
        return true;
    }
    static Byte foldCase(Byte c) { return c >= 128 ? c : static_cast<Byte>(std::tolower(c)); }

    // SkipWhiteSpace: byte-order marks count as blanks too.
    const Byte* skipBlanks(const Byte* p) {
        while (p < m_end) {
            if (p[0] == 0xEF && p + 2 < m_end &&
                ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)))) {
                p += 3;
            } else if (isBlank(*p)) {
                if (utf8Length(*p) > 1) m_unfollowable = true;
                ++p;
            } else {
                break;
            }
        }
        return p;
    }

    // ReadName: null when no name begins at p.
    const Byte* name(const Byte* p) const {
        if (p >= m_end || !isNameStart(*p)) return nullptr;
        while (p < m_end && isNameByte(*p)) ++p;
        return p;
    }

    // GetChar: the position after one character; null where TinyXML fails or
    // would leave the text.
    const Byte* character(const Byte* p) {
        const int length = utf8Length(*p);
        if (length > 1) {
            // Past the end TinyXML reads whatever follows the text; a lead
            // byte the locale calls blank is one character or one blank
            // depending on TinyXML's white-space setting.
            if (p + length > m_end || isBlank(*p)) {
                m_unfollowable = true;
                return nullptr;
            }
            return p + length;
        }
        return *p == '&' ? reference(p) : p + 1;
    }

    // GetEntity at '&': "&#x" hex digits ';', "&#" digits ';' (the digits are
    // those between the last 'x' or '#' before the first ';' and that ';'),
    // the five named entities, or a lone '&'.
    const Byte* reference(const Byte* p) const {
        if (at(p, 1, '#') && p + 2 < m_end) {
            const bool hex = p[2] == 'x';
            const Byte* from = p + (hex ? 3 : 2);
            if (from >= m_end) return nullptr;
            const auto* semicolon = static_cast<const Byte*>(std::memchr(from, ';', m_end - from));
            if (!semicolon) return nullptr;
            for (const Byte* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
                const bool digit =
                    (*q >= '0' && *q <= '9') || (hex && ((*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F')));
                if (!digit) return nullptr;
            }
            return semicolon + 1;
        }
        for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
            const size_t n = std::strlen(entity);
            if (static_cast<size_t>(m_end - p) >= n && std::memcmp(p, entity, n) == 0) return p + n;
        }
        return p + 1;
    }

    // ReadText up to and past `endTag`; null when the end tag is missing or
    // the text ends right after it.
    const Byte* text(const Byte* p, const char* endTag) {
        while (p < m_end && !startsWith(p, endTag, false)) {
            p = character(p);
            if (!p) return nullptr;
        }
        if (p >= m_end) return nullptr;
        p += std::strlen(endTag);
        return p < m_end ? p : nullptr;
    }

    // TiXmlAttribute::Parse: name, '=', quoted or bare value.
    const Byte* attribute(const Byte* p) {
        p = skipBlanks(p);
        if (p >= m_end) return nullptr;
        p = name(p);
        if (!p || p >= m_end) return nullptr;
        p = skipBlanks(p);
        if (p >= m_end || *p != '=') return nullptr;
        p = skipBlanks(p + 1);
        if (p >= m_end) return nullptr;
        if (*p == '\'' || *p == '"') return text(p + 1, *p == '"' ? "\"" : "'");
        for (; p < m_end && !isBlank(*p) && *p != '/' && *p != '>'; ++p)
            if (*p == '\'' || *p == '"') return nullptr;
        return p;
    }

    // TiXmlDeclaration::Parse at "<?xml": version, encoding and standalone
    // are read as attributes, anything else up to a blank or '>' skipped.
    const Byte* declaration(const Byte* p) {
        p += 5;
        while (p < m_end) {
            if (*p == '>') return p + 1;
            p = skipBlanks(p);
            if (p >= m_end) return nullptr;
            if (startsWith(p, "version", true) || startsWith(p, "standalone", true) ||
                startsWith(p, "encoding", true)) {
                p = attribute(p);
            } else {
                while (p < m_end && *p != '>' && !isBlank(*p)) ++p;
            }
            if (!p) return nullptr;
        }
        return nullptr;
    }

    // A node other than an element's end tag, at '<' (Identify and Parse).
    // Elements are followed to their end here, nested ones by the counter.
    const Byte* node(const Byte* p) {
        if (startsWith(p, "<?xml", true)) return declaration(p);
        if (startsWith(p, "<!--", false)) {
            const Byte* q = p + 4;
            while (q < m_end && !startsWith(q, "-->", false)) ++q;
            return q < m_end ? q + 3 : m_end;
        }
        if (startsWith(p, "<![CDATA[", false)) {
            const Byte* q = p + 9;
            while (q < m_end && !startsWith(q, "]]>", false)) ++q;
            if (q >= m_end || q + 3 >= m_end) return nullptr;
            return q + 3;
        }
        if (!startsWith(p, "<!", false) && p + 1 < m_end && isNameStart(p[1])) return element(p);
        // Unknown markup: up to the next '>'.
        const auto* close = static_cast<const Byte*>(std::memchr(p + 1, '>', m_end - (p + 1)));
        return close ? close + 1 : m_end;
    }

    // An element at '<' and everything inside it.
    const Byte* element(const Byte* p) {
        const unsigned outer = m_depth;
        p = startTag(p);
        while (p && m_depth > outer && !m_tooDeep) p = content(p);
        return p;
    }

    // The start tag at '<'. After "/>" the element is done; after '>' its
    // content follows (m_depth counts it).
    const Byte* startTag(const Byte* p) {
        if (++m_depth > m_max) m_max = m_depth;
        if (m_depth > m_limit) {
            m_tooDeep = true;
            return nullptr;
        }
        p = name(skipBlanks(p + 1));
        if (!p || p >= m_end) return nullptr;
        for (;;) {
            p = skipBlanks(p);
            if (p >= m_end) return nullptr;
            if (*p == '/') {
                if (!at(p, 1, '>')) return nullptr;
                --m_depth;
                return p + 2;
            }
            if (*p == '>') return p + 1;
            p = attribute(p);
            if (!p || p >= m_end) return nullptr;
        }
    }

    // One step of an open element's content (ReadValue): text, a child node,
    // or the end tag "</" name blanks '>', which closes the element.
    const Byte* content(const Byte* p) {
        p = skipBlanks(p);
        if (p >= m_end) return nullptr;
        if (*p != '<') {
            // Text runs to the next '<' that begins a character.
            p = text(p, "<");
            return p ? p - 1 : nullptr;
        }
        if (startsWith(p, "</", false)) {
            const Byte* q = p + 2;
            while (q < m_end && isNameByte(*q)) ++q;
            q = skipBlanks(q);
            if (q >= m_end || *q != '>') return nullptr;
            --m_depth;
            return q + 1;
        }
        if (startsWith(p, "<![CDATA[", false) || startsWith(p, "<?xml", true) || startsWith(p, "<!", false) ||
            !(p + 1 < m_end && isNameStart(p[1])))
            return node(p);
        // A child element: its start tag, then the loop of element() goes on
        // inside it.
        return startTag(p);
    }

    const unsigned m_limit;
    const Byte* m_begin = nullptr;
    const Byte* m_end = nullptr;
    unsigned m_depth = 0;
    unsigned m_max = 0;
    bool m_tooDeep = false;
    bool m_unfollowable = false;
};

}  // namespace

unsigned xmlDepth(const char* text, size_t size, unsigned limit, bool* unfollowable) {
    XmlScan scan(text, size, limit);
    const unsigned depth = scan.run();
    if (unfollowable) *unfollowable = scan.unfollowable();
    return depth;
}

unsigned jsonDepth(const char* text, size_t size, unsigned limit) {
    const char* p = text;
    const char* end = text + size;
    unsigned depth = 0, deepest = 0;
    while (p < end) {
        const char c = *p++;
        switch (c) {
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                if (depth > limit) return limit + 1;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            case '"':
                while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
                if (p < end) ++p;
                break;
            case '/':
                if (p < end && *p == '*') {
                    const char* close = nullptr;
                    for (const char* q = p + 1; q + 1 < end && !close; ++q)
                        if (q[0] == '*' && q[1] == '/') close = q;
                    p = close ? close + 2 : end;
                } else if (p < end && *p == '/') {
                    while (p < end && *p != '\n' && *p != '\r') ++p;
                }
                break;
            default:
                break;
        }
    }
    return deepest;
}

bool parseXml(TiXmlDocument& doc, const std::string& text, const char* what) {
    bool unfollowable = false;
    const unsigned depth = xmlDepth(text.data(), text.size(), kMaxDepth, &unfollowable);
    if (depth > kMaxDepth) {
        KVX_LOG_WARN("%s not parsed: elements nested deeper than %u levels", what, kMaxDepth);
        return false;
    }
    if (unfollowable) {
        KVX_LOG_WARN("%s not parsed: a character cut by the end of the text or read as a blank", what);
        return false;
    }
    doc.Parse(text.c_str(), nullptr, kEncoding);
    return !doc.Error();
}

bool jsonNestingAllowed(const char* text, size_t size, const char* what) {
    if (jsonDepth(text, size, kMaxDepth) <= kMaxDepth) return true;
    KVX_LOG_WARN("%s not parsed: values nested deeper than %u levels", what, kMaxDepth);
    return false;
}

}  // namespace nesting
