#pragma once
// Bounds the nesting of documents that come from outside (server replies,
// uploads, rule packs) before a recursive parser reads them. TinyXML parses
// each element inside its parent's parse and frees the tree the same way, and
// JsonCpp reads each value inside its container's, so a document nested
// deeply enough overflows the parsing thread's stack. The scans here find
// the depth first, without recursion, in time linear in the text.
//
// parseXml is the one way a text from outside reaches TinyXML: it names the
// encoding, UTF-8, so TinyXML never picks one from a byte-order mark or a
// declaration, and xmlDepth reads the text in that encoding only. xmlDepth
// follows TinyXML 2.6.2's reading given TIXML_ENCODING_UTF8: the same markup
// recognition (comments, CDATA, declarations and "<!" nodes, quoted attribute
// values, character and entity references), and a lead byte takes the bytes
// after it with it, markup or not. Where TinyXML would stop with an error the
// scan may stop too; it never counts an end tag that TinyXML does not take as
// one, so its depth is never below the depth TinyXML reaches. Two readings
// it cannot follow make a text unfollowable, and it is refused as well: a
// multi-byte character cut by the end of the text (TinyXML then reads past
// the terminating NUL), and a lead byte that the C locale calls a blank.
//
// jsonDepth counts arrays and objects outside strings and comments; JsonCpp
// refuses a closing bracket that does not close the innermost container.
//
// The scans are pure; parseXml and jsonNestingAllowed add only their log line
// and parseXml its document. Any thread may call them.

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace nesting {

// Deepest nesting of elements (XML) or containers (JSON) parsed; the largest
// real documents nest fewer than 20 levels.
constexpr unsigned kMaxDepth = 256;

// What TinyXML would reach parsing `text` (up to its first NUL within
// `size` bytes): the deepest element nesting, or `limit` + 1 as soon as the
// nesting passes `limit`. `unfollowable`, when given, is set when the scan
// could not follow TinyXML (above); the depth is then the depth seen so far.
unsigned xmlDepth(const char* text, size_t size, unsigned limit = kMaxDepth, bool* unfollowable = nullptr);

// The deepest nesting of arrays and objects in a JSON text, or `limit` + 1 as
// soon as it passes `limit`.
unsigned jsonDepth(const char* text, size_t size, unsigned limit = kMaxDepth);

// Parses `text` into `doc` when it is nested no deeper than kMaxDepth and
// followable; otherwise one WARN line names `what` and the reason, and `doc`
// is left as it was. False when refused or when TinyXML found an error
// (doc.Error() tells which).
bool parseXml(TiXmlDocument& doc, const std::string& text, const char* what);

// True when the JSON text nests no deeper than kMaxDepth; otherwise one WARN
// line names `what`.
bool jsonNestingAllowed(const char* text, size_t size, const char* what);
inline bool jsonNestingAllowed(const std::string& text, const char* what) {
    return jsonNestingAllowed(text.data(), text.size(), what);
}

}  // namespace nesting
