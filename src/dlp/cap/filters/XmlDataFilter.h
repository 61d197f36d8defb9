#pragma once
// cf::XmlDataFilter: a streaming XML / HTML tokenizer that writes the
// character data of its input as text. It decodes the entities quot, amp, lt,
// gt, apos and nbsp, writes only the first byte of a run of white space, drops
// comments and DOCTYPE internal subsets, and reads CDATA sections as
// character data. Subclasses react to element boundaries through the two
// hooks (separators, document properties, shared strings, relationships).
//
// One pass, no DOM: only the current tag name and its attributes are kept.
// Tags, comments and CDATA sections may span input blocks. A call never reads
// more input than the output area could hold. Malformed input never fails:
// it yields whatever text the tokenizer sees.
//
// Also here: the sniffers looksLikeXml and isExchangeMimeContent, and the two
// generic subclasses cf::XmlDelimitedTextFilter and cf::EmailContentStringsFilter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

// The output area of one call as the hooks see it: bytes [begin, cursor) are
// written; nothing is ever written at or past `end`. `previous` is the last
// byte the filter wrote in earlier calls (-1 for none), so that white space
// and separators are judged the same on both sides of a call boundary.
struct XmlOutput {
    uint8_t* begin;
    uint8_t* end;
    uint8_t* cursor;
    int previous = -1;

    // Nothing written yet, in this call or before.
    bool empty() const { return cursor == begin && previous < 0; }
    bool full() const { return cursor >= end; }
    // Bytes written in this call.
    size_t size() const { return static_cast<size_t>(cursor - begin); }
    // The last byte written, or -1.
    int last() const { return cursor > begin ? cursor[-1] : previous; }
    bool endsWithSpace() const;
    void put(char c) {
        if (cursor < end) *cursor++ = static_cast<uint8_t>(c);
    }
    // Writes as much of the text as fits.
    void write(const char* text, size_t length);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Writes `c` unless nothing was written yet or the output already ends with `c`.
    void separator(char c) {
        if (!empty() && last() != static_cast<uint8_t>(c)) put(c);
    }
    // Writes `c` unless nothing was written yet or the output ends with white space.
    void spaceSeparator(char c) {
        if (!empty() && !endsWithSpace()) put(c);
    }
};

inline bool isXmlSpace(uint8_t c) {
    return (c >= 9 && c <= 13) || c == ' ';
}

class XmlDataFilter : public DataFilter {
public:
    explicit XmlDataFilter(const uint32_t* options);

    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    // Back to character data; nothing is held back.
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

    // The value of the first attribute entry of the current tag that begins
    // with `name` followed by '='; false and an empty value when there is none.
    bool getAttribute(const char* name, std::string& value) const;
    std::string attribute(const char* name) const;

    // The name of the current tag as written (an end tag keeps its '/').
    const std::string& tagName() const { return m_tagName; }
    const std::vector<std::string>& attributes() const { return m_attributes; }

    // Text after the first ':' (after the '/' of an end tag), or the whole name.
    static std::string localName(const std::string& tagName);

protected:
    // Called at the '>' of every start tag and self-closing tag (also for
    // processing instructions, "?xml", and "!DOCTYPE").
    virtual void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) {}
    // Called at the '>' of every end tag.
    virtual void onElementEnd(XmlOutput& out, ItemInfo& info) {}

    // While set, character data is dropped (tags are still parsed).
    bool m_skipText = false;
    // Tells the tokenizer which byte ends the output given so far, after a
    // subclass took bytes back from the end of a call's output.
    void setLastWritten(int c) { m_lastByte = c; }
    int lastWritten() const { return m_lastByte; }

private:
    enum State : uint8_t { kStart, kTag, kText, kCdata };
    enum TagState : uint8_t {
        kName,           // reading the tag name
        kNameEnd,        // white space after the name
        kAttrBetween,    // between attributes
        kAttrName,       // reading an attribute name
        kAttrAfterName,  // white space after an attribute name
        kAttrBeforeValue,
        kAttrQuoted,
        kAttrUnquoted,
        kComment,
        kDoctype,
        kDoctypeSubset,
    };

    // Handles one byte of character data; false when the output is full.
    bool textByte(const uint8_t*& p, const uint8_t* end, XmlOutput& out);
    void tagByte(uint8_t c, XmlOutput& out, ItemInfo& info);
    void endTag(XmlOutput& out, ItemInfo& info);
    void beginAttribute(uint8_t c);

    State m_state = kStart;
    TagState m_tagState = kName;
    std::string m_tagName;
    std::vector<std::string> m_attributes;
    bool m_selfClosing = false;
    bool m_slashSeen = false;  // a '/' between attributes, self-closing if '>' follows
    uint8_t m_quote = 0;
    int m_dashes = 0;     // consecutive '-' in a comment
    int m_brackets = 0;   // consecutive ']' held back in a CDATA section
    int m_lastByte = -1;  // last byte written by an earlier call
};

// Writes its delimiter at every end tag; a white-space delimiter only when the
// output is not empty in this call and does not end with white space.
class XmlDelimitedTextFilter : public XmlDataFilter {
public:
    XmlDelimitedTextFilter(const uint32_t* options, char delimiter);

protected:
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;

private:
    char m_delimiter;
};

// Keeps only the text of an Exchange item's MimeContent element and announces
// it as a new base64 item (empty name), so the chain decodes and scans the
// embedded MIME message.
class EmailContentStringsFilter : public XmlDataFilter {
public:
    explicit EmailContentStringsFilter(const uint32_t* options);

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;

private:
    bool m_inside = false;
};

// True when the first bytes look like XML or HTML (see the .cpp for the rules);
// `mimeType` is the declared type of the data, possibly empty.
bool looksLikeXml(const uint8_t* data, size_t size, const std::string& mimeType);
// True for an Exchange Web Services item that carries MIME content.
bool isExchangeMimeContent(const uint8_t* data, size_t size);

}  // namespace cf
