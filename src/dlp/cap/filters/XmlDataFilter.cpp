#include "dlp/cap/filters/XmlDataFilter.h"

#include <algorithm>
#include <cstring>

namespace cf {

namespace {

struct Entity {
    const char* name;  // after the ampersand, with the semicolon
    size_t length;
    char value;
};

const Entity kEntities[] = {
    {"quot;", 5, '"'}, {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"nbsp;", 5, ' '},
};

// An ampersand starts an entity only with this many bytes left in the window.
constexpr size_t kEntityWindow = 5;

bool startsWith(const uint8_t* data, size_t size, const char* text) {
    size_t n = std::strlen(text);
    return size >= n && std::memcmp(data, text, n) == 0;
}

const uint8_t* findText(const uint8_t* begin, const uint8_t* end, const char* text) {
    size_t n = std::strlen(text);
    if (static_cast<size_t>(end - begin) < n) return nullptr;
    const uint8_t* hit = std::search(begin, end, text, text + n);
    return hit == end ? nullptr : hit;
}

const char kExchangeTypesNamespace[] = "http://schemas.microsoft.com/exchange/services/2006/types";

}  // namespace

bool XmlOutput::endsWithSpace() const {
    const int c = last();
    return c >= 0 && isXmlSpace(static_cast<uint8_t>(c));
}

void XmlOutput::write(const char* text, size_t length) {
    size_t n = std::min(length, static_cast<size_t>(end - cursor));
    if (n == 0) return;
    std::memcpy(cursor, text, n);
    cursor += n;
}

XmlDataFilter::XmlDataFilter(const uint32_t* options) : DataFilter(options) {}

bool XmlDataFilter::getAttribute(const char* name, std::string& value) const {
    const size_t n = std::strlen(name);
    for (const std::string& a : m_attributes) {
        if (a.size() > n && a[n] == '=' && a.compare(0, n, name) == 0) {
            value.assign(a, n + 1, std::string::npos);
            return true;
        }
    }
    value.clear();
    return false;
}

std::string XmlDataFilter::attribute(const char* name) const {
    std::string value;
    getAttribute(name, value);
    return value;
}

std::string XmlDataFilter::localName(const std::string& tagName) {
    size_t start = (!tagName.empty() && tagName[0] == '/') ? 1 : 0;
    size_t colon = tagName.find(':', start);
    return tagName.substr(colon == std::string::npos ? start : colon + 1);
}

int XmlDataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    const uint8_t* p = *pos;
    const uint8_t* window = p + std::min(static_cast<size_t>(end - p), outSize);
    XmlOutput o{out, out + outSize, out, m_lastByte};

    if (m_state == kStart) {
        if (window - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
        m_state = kText;
    }
    while (p < window) {
        const uint8_t c = *p;
        if (m_state == kTag) {
            ++p;
            tagByte(c, o, info);
        } else if (m_state == kText) {
            if (c == '<') {
                ++p;
                m_state = kTag;
                m_tagState = kName;
                m_tagName.clear();
                m_attributes.clear();
                m_selfClosing = false;
                m_slashSeen = false;
            } else if (!textByte(p, window, o)) {
                break;
            }
        } else {  // CDATA section: character data up to "]]>"
            if (c == ']' && m_brackets < 2) {
                ++m_brackets;
                ++p;
                continue;
            }
            if (c == '>' && m_brackets == 2) {
                m_brackets = 0;
                m_state = kText;
                ++p;
                continue;
            }
            // Held brackets are data after all: a third ']' releases one.
            bool full = false;
            while (m_brackets > (c == ']' ? 1 : 0)) {
                if (!m_skipText) {
                    if (o.full()) {
                        full = true;
                        break;
                    }
                    o.put(']');
                }
                --m_brackets;
            }
            if (full) break;
            if (c == ']') {
                ++m_brackets;
                ++p;
            } else if (!textByte(p, p + 1, o)) {
                break;
            }
        }
    }
    *pos = p;
    m_lastByte = o.last();
    return static_cast<int>(o.size());
}

// One byte (or entity) of character data from `p`; `window` bounds the look
// at an entity. False, with nothing consumed, when the output is full.
bool XmlDataFilter::textByte(const uint8_t*& p, const uint8_t* window, XmlOutput& o) {
    uint8_t c = *p;
    if (m_skipText) {
        ++p;
        return true;
    }
    size_t advance = 1;
    if (c == '&' && m_state == kText) {
        const size_t left = static_cast<size_t>(window - p);
        if (left >= kEntityWindow) {
            const Entity* hit = nullptr;
            for (const Entity& e : kEntities) {
                if (left > e.length && std::memcmp(p + 1, e.name, e.length) == 0) {
                    hit = &e;
                    break;
                }
            }
            if (!hit) {
                // Not one of ours (numeric references included): the
                // ampersand is dropped and the rest reads as text.
                ++p;
                return true;
            }
            c = static_cast<uint8_t>(hit->value);
            advance = 1 + hit->length;
            if (hit->value == ' ') {  // nbsp is white space
                if (!o.empty() && !o.endsWithSpace()) {
                    if (o.full()) return false;
                    o.put(' ');
                }
                p += advance;
                return true;
            }
        }
    } else if (isXmlSpace(c)) {
        if (!o.empty() && !o.endsWithSpace()) {
            if (o.full()) return false;
            o.put(static_cast<char>(c));
        }
        ++p;
        return true;
    }
    if (o.full()) return false;
    o.put(static_cast<char>(c));
    p += advance;
    return true;
}

void XmlDataFilter::beginAttribute(uint8_t c) {
    m_attributes.emplace_back();
    m_slashSeen = false;
    if (c == '=') {
        m_attributes.back() += '=';
        m_tagState = kAttrBeforeValue;
    } else {
        m_attributes.back() += static_cast<char>(c);
        m_tagState = kAttrName;
    }
}

void XmlDataFilter::tagByte(uint8_t c, XmlOutput& o, ItemInfo& info) {
    const bool space = isXmlSpace(c);
    switch (m_tagState) {
        case kName:
            if (c == '>') return endTag(o, info);
            if (space) {
                m_tagState = m_tagName == "!DOCTYPE" ? kDoctype : kNameEnd;
                return;
            }
            m_tagName += static_cast<char>(c);
            if (m_tagName[0] == '!') {
                if (m_tagName == "!--") {
                    m_tagState = kComment;
                    m_dashes = 0;
                } else if (m_tagName == "![CDATA[") {
                    m_state = kCdata;
                    m_brackets = 0;
                }
            }
            return;
        case kNameEnd:
            if (space) return;
            if (c == '/') {
                m_tagName += '/';  // "br /" reads as a self-closing "br"
                return;
            }
            if (c == '>') return endTag(o, info);
            return beginAttribute(c);
        case kAttrBetween:
            if (c == '/') {
                m_slashSeen = true;
                return;
            }
            if (space || c == '?') {
                m_slashSeen = false;
                return;
            }
            if (c == '>') {
                if (m_slashSeen) m_selfClosing = true;
                return endTag(o, info);
            }
            return beginAttribute(c);
        case kAttrName:
            if (c == '=') {
                m_attributes.back() += '=';
                m_tagState = kAttrBeforeValue;
            } else if (space) {
                m_tagState = kAttrAfterName;
            } else if (c == '>') {
                endTag(o, info);  // a bare attribute ends at '>'
            } else if (c == '/') {
                m_tagState = kAttrBetween;
                m_slashSeen = true;
            } else {
                m_attributes.back() += static_cast<char>(c);
            }
            return;
        case kAttrAfterName:
            if (space) return;
            if (c == '=') {
                m_attributes.back() += '=';
                m_tagState = kAttrBeforeValue;
            } else if (c == '>') {
                endTag(o, info);
            } else if (c == '/') {
                m_tagState = kAttrBetween;
                m_slashSeen = true;
            } else {
                beginAttribute(c);  // the previous attribute had no value
            }
            return;
        case kAttrBeforeValue:
            if (space) return;
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_tagState = kAttrQuoted;
            } else if (c == '>') {
                endTag(o, info);
            } else {
                m_attributes.back() += static_cast<char>(c);
                m_tagState = kAttrUnquoted;
            }
            return;
        case kAttrQuoted:
            if (c == m_quote) {
                m_tagState = kAttrBetween;
                m_slashSeen = false;
            } else {
                m_attributes.back() += static_cast<char>(c);
            }
            return;
        case kAttrUnquoted:
            if (space) {
                m_tagState = kAttrBetween;
                m_slashSeen = false;
            } else if (c == '>') {
                endTag(o, info);
            } else {
                m_attributes.back() += static_cast<char>(c);
            }
            return;
        case kComment:
            if (c == '-') {
                ++m_dashes;
            } else if (c == '>' && m_dashes >= 2) {
                m_state = kText;
            } else {
                m_dashes = 0;
            }
            return;
        case kDoctype:
            if (c == '[') m_tagState = kDoctypeSubset;
            if (c == '>') endTag(o, info);
            return;
        case kDoctypeSubset:
            if (c == ']') m_tagState = kDoctype;
            return;
    }
}

void XmlDataFilter::endTag(XmlOutput& o, ItemInfo& info) {
    m_state = kText;
    bool selfClosing = m_selfClosing;
    m_selfClosing = false;
    if (!m_tagName.empty() && m_tagName.back() == '/') {
        m_tagName.pop_back();
        selfClosing = true;
    }
    if (m_tagName.empty()) return;
    if (m_tagName[0] == '/')
        onElementEnd(o, info);
    else
        onElementStart(o, info, selfClosing);
}

int XmlDataFilter::finalUpdate(uint8_t*, size_t, ItemInfo&) {
    m_state = kText;
    m_brackets = 0;
    m_tagName.clear();
    m_attributes.clear();
    return 0;
}

XmlDelimitedTextFilter::XmlDelimitedTextFilter(const uint32_t* options, char delimiter)
    : XmlDataFilter(options), m_delimiter(delimiter) {}

void XmlDelimitedTextFilter::onElementEnd(XmlOutput& out, ItemInfo&) {
    if (isXmlSpace(static_cast<uint8_t>(m_delimiter)))
        out.spaceSeparator(m_delimiter);
    else
        out.put(m_delimiter);
}

EmailContentStringsFilter::EmailContentStringsFilter(const uint32_t* options) : XmlDataFilter(options) {}

void EmailContentStringsFilter::onElementStart(XmlOutput&, ItemInfo& info, bool) {
    if (!m_inside) {
        if (localName(tagName()) != "MimeContent") {
            m_skipText = true;
            return;
        }
        m_inside = true;
        m_skipText = false;
    }
    info.flags |= ItemInfo::newItem | ItemInfo::base64Item;
}

void EmailContentStringsFilter::onElementEnd(XmlOutput&, ItemInfo&) {
    if (localName(tagName()) == "MimeContent") m_inside = false;
}

bool looksLikeXml(const uint8_t* data, size_t size, const std::string& mimeType) {
    if (!data) return false;
    const size_t n = std::min<size_t>(size, 2048);
    size_t i = 0;
    if (n >= 4 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
    while (i < n && isXmlSpace(data[i])) ++i;
    if (n - i < 15 || data[i] != '<') return false;
    const uint8_t* s = data + i;
    const size_t left = n - i;
    if (startsWith(s, left, "<!DOCTYPE html") || startsWith(s, left, "<html xmlns") ||
        startsWith(s, left, "<?xml version="))
        return true;
    if (startsWith(s, left, "<html>") && (isXmlSpace(s[6]) || s[6] == '<')) return true;
    if (mimeType.empty()) return false;
    const uint8_t* gt = static_cast<const uint8_t*>(std::memchr(s, '>', left));
    if (!gt) return false;
    if (mimeType == "text/html" || mimeType == "application/xml") return findText(s, gt + 1, "xml") != nullptr;
    if (mimeType == "text/plain") return findText(s, gt + 1, "xmlns") != nullptr;
    return false;
}

bool isExchangeMimeContent(const uint8_t* data, size_t size) {
    if (!data || size < 512) return false;
    size_t n = std::min<size_t>(size, 1023);
    if (const void* zero = std::memchr(data, 0, n)) n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    const uint8_t* end = data + n;
    const uint8_t* ns = findText(data, end, kExchangeTypesNamespace);
    if (!ns || end - ns < 32) return false;
    const uint8_t* mime = findText(ns + 32, end, "MimeContent");
    return mime && (mime[-1] == ':' || mime[-1] == '<');
}

}  // namespace cf
