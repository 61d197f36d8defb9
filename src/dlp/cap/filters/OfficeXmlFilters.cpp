#include "dlp/cap/filters/OfficeXmlFilters.h"

#include <algorithm>
#include <cstring>

namespace cf {

namespace ooxml {
const char* const kWordprocessingMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const kWordprocessingMainStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
const char* const kSpreadsheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kSpreadsheetMainStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
const char* const kDrawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";
const char* const kDrawingMainStrict = "http://purl.oclc.org/ooxml/drawingml/main";
const char* const kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const kOpenDocumentOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
}  // namespace ooxml

namespace {

bool isOneOf(const std::string& s, const char* a, const char* b) {
    return s == a || s == b;
}

// Elements whose content is layout numbers.
bool isWordLayoutElement(const std::string& local) {
    return local == "positionH" || local == "positionV" || local == "sizeRelH" || local == "sizeRelV";
}

bool isDrawingLayoutElement(const std::string& local) {
    return local == "col" || local == "colOff" || local == "row" || local == "rowOff";
}

bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// A paragraph-like element of a document body: Word and OpenDocument
// paragraphs, and OpenDocument headings.
bool isParagraph(const std::string& local) {
    return local == "p" || local == "h";
}

}  // namespace

// ---------------------------------------------------------------------------
// AutodetectOfficeXmlDataFilter

AutodetectOfficeXmlDataFilter::AutodetectOfficeXmlDataFilter(const uint32_t* options, DataFilter* parent)
    : XmlDataFilter(options), m_parent(parent) {}

void AutodetectOfficeXmlDataFilter::onElementStart(XmlOutput& out, ItemInfo&, bool selfClosing) {
    const std::string& name = tagName();
    const std::string local = localName(name);

    if (!m_documentMode) {
        if ((name == "w:document" || name == "w:hdr") &&
            isOneOf(attribute("xmlns:w"), ooxml::kWordprocessingMain, ooxml::kWordprocessingMainStrict))
            m_documentMode = true;
        else if (name == "office:document-content" && attribute("xmlns:office") == ooxml::kOpenDocumentOffice)
            m_documentMode = true;
    }
    if (m_documentMode && isParagraph(local)) {
        if (selfClosing) out.separator('\n');
        return;
    }
    if (m_documentMode && local == "textpath") {
        std::string text = attribute("string");
        if (!text.empty()) {
            out.separator('\n');
            out.write(text);
            out.put('\n');
        }
        return;
    }
    if (!m_spreadsheetMode && (name == "worksheet" || name == "comments") &&
        isOneOf(attribute("xmlns"), ooxml::kSpreadsheetMain, ooxml::kSpreadsheetMainStrict))
        m_spreadsheetMode = true;
    if (m_spreadsheetMode) {
        if (local == "c" && attribute("t") == "s")
            m_sharedStringCell = true;
        else if (local == "anchor")
            m_skipText = true;
    }
    if (!m_documentMode && !m_spreadsheetMode && !m_drawingMode && name == "xdr:wsDr" &&
        isOneOf(attribute("xmlns:a"), ooxml::kDrawingMain, ooxml::kDrawingMainStrict))
        m_drawingMode = true;

    if (m_documentMode && isWordLayoutElement(local)) m_skipText = true;
    if (m_drawingMode && isDrawingLayoutElement(local)) m_skipText = true;

    if (m_documentMode) {
        if (attribute("xml:space") == "preserve") m_preserveSpace = true;
        if (local == "cr" || local == "br" || local == "line-break")
            out.separator('\n');
        else if (local == "tr" || local == "tab")
            out.separator('\t');
    } else if (m_spreadsheetMode) {
        if (local == "row")
            out.separator('\n');
        else if (local == "c")
            out.separator('\t');
    } else if (out.last() != ' ') {
        out.separator(' ');
    }
}

int AutodetectOfficeXmlDataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize,
                                          ItemInfo& info) {
    const int before = lastWritten();
    int n = XmlDataFilter::update(pos, end, out, outSize, info);
    if (m_sharedStringCell && m_parent && n > 0) {
        // The cell goes on in the next call: keep its digits so far.
        int digits = 0;
        while (digits < n && digits < 8 && isDigit(out[n - 1 - digits])) ++digits;
        if (digits == n || m_heldDigits.empty()) {
            if (digits < n) m_heldDigits.clear();
            m_heldDigits.append(reinterpret_cast<const char*>(out + n - digits), static_cast<size_t>(digits));
            n -= digits;
            setLastWritten(n > 0 ? out[n - 1] : before);
        }
    }
    return n;
}

int AutodetectOfficeXmlDataFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    XmlDataFilter::finalUpdate(out, outSize, info);
    const size_t n = std::min(m_heldDigits.size(), outSize);
    std::memcpy(out, m_heldDigits.data(), n);
    m_heldDigits.clear();
    return static_cast<int>(n);
}

void AutodetectOfficeXmlDataFilter::onElementEnd(XmlOutput& out, ItemInfo&) {
    const std::string local = localName(tagName());
    if (local == "t" && m_preserveSpace) {
        out.separator(' ');
        m_preserveSpace = false;
    }
    if (m_documentMode && isParagraph(local)) out.separator('\n');
    if (m_spreadsheetMode && m_sharedStringCell && local == "c") {
        m_sharedStringCell = false;
        size_t digits = 0;
        while (digits < out.size() && isDigit(out.cursor[-1 - static_cast<ptrdiff_t>(digits)])) ++digits;
        // Digits held back from earlier calls lead the index when this
        // call's digits start at its output's beginning.
        std::string index = digits == out.size() ? m_heldDigits : std::string();
        index.append(reinterpret_cast<const char*>(out.cursor - digits), digits);
        m_heldDigits.clear();
        out.cursor -= digits;
        if (!index.empty() && index.size() <= 7 && m_parent)
            out.write(m_parent->partName(std::stoul(index), std::string()));
        else
            out.write(index);
    }
    if (m_spreadsheetMode && local == "anchor") m_skipText = false;
    if (m_documentMode && isWordLayoutElement(local)) m_skipText = false;
    if (m_drawingMode && isDrawingLayoutElement(local)) m_skipText = false;
}

// ---------------------------------------------------------------------------
// OpenPackageRelationshipsFilter

OpenPackageRelationshipsFilter::OpenPackageRelationshipsFilter(const uint32_t* options, const std::string& source,
                                                               DataFilter* owner)
    : XmlDataFilter(options), m_source(source), m_owner(owner) {}

void OpenPackageRelationshipsFilter::onElementStart(XmlOutput&, ItemInfo&, bool) {
    if (!m_owner) return;
    if (!m_namespaceSeen) {
        if (tagName() == "Relationships" && attribute("xmlns") == ooxml::kPackageRelationships) m_namespaceSeen = true;
        return;
    }
    if (tagName() == "Relationship") m_owner->addRelationship(m_source, attribute("Type"), attribute("Target"));
}

// ---------------------------------------------------------------------------
// Property filters

XmlPropertiesFilter::XmlPropertiesFilter(const uint32_t* options, const char* element)
    : XmlDataFilter(options), m_element(element) {}

int XmlPropertiesFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    m_touched = m_inside;
    int n = XmlDataFilter::update(pos, end, out, outSize, info);
    if (n > 0 && (m_touched || m_inside)) info.flags |= ItemInfo::metadataText;
    return n;
}

bool XmlPropertiesFilter::enter() {
    if (m_inside || localName(tagName()) != m_element) return false;
    m_inside = m_touched = true;
    return true;
}

bool XmlPropertiesFilter::leave() {
    if (!m_inside || localName(tagName()) != m_element) return false;
    m_inside = false;
    return true;
}

void XmlPropertiesFilter::newLine(XmlOutput& out) {
    if (!out.empty() && !out.endsWithSpace()) out.put('\n');
}

OpenXmlPackageCorePropertiesFilter::OpenXmlPackageCorePropertiesFilter(const uint32_t* options)
    : XmlPropertiesFilter(options, "coreProperties") {}

void OpenXmlPackageCorePropertiesFilter::onElementStart(XmlOutput& out, ItemInfo&, bool selfClosing) {
    if (!m_inside) {
        enter();
        return;
    }
    newLine(out);
    out.write(tagName());
    out.write(" = ", 3);
    if (selfClosing) out.put('\n');
}

void OpenXmlPackageCorePropertiesFilter::onElementEnd(XmlOutput& out, ItemInfo&) {
    if (!m_inside) return;
    if (!leave() || out.last() != '\n') out.put('\n');
}

OpenXmlOfficeExtendedPropertiesFilter::OpenXmlOfficeExtendedPropertiesFilter(const uint32_t* options)
    : XmlPropertiesFilter(options, "Properties") {}

void OpenXmlOfficeExtendedPropertiesFilter::onElementStart(XmlOutput& out, ItemInfo&, bool selfClosing) {
    if (!m_inside) {
        enter();
        return;
    }
    newLine(out);
    if (!m_open.empty()) return;  // nested: only the line feed
    out.write(tagName());
    out.write(" = ", 3);
    if (selfClosing)
        out.put('\n');
    else
        m_open = tagName();
}

void OpenXmlOfficeExtendedPropertiesFilter::onElementEnd(XmlOutput& out, ItemInfo&) {
    if (!m_inside) return;
    if (!m_open.empty() && tagName().compare(1, std::string::npos, m_open) == 0) {
        m_open.clear();
        out.separator('\n');  // an empty value still ends its line
        return;
    }
    leave();
}

OpenXmlOfficeCustomProperties::OpenXmlOfficeCustomProperties(const uint32_t* options)
    : XmlPropertiesFilter(options, "Properties") {}

void OpenXmlOfficeCustomProperties::onElementStart(XmlOutput& out, ItemInfo&, bool) {
    if (!m_inside) {
        enter();
        return;
    }
    if (localName(tagName()) != "property") return;
    std::string name = attribute("name");
    if (name.empty()) return;
    newLine(out);
    out.write(name);
    out.write(" = ", 3);
}

void OpenXmlOfficeCustomProperties::onElementEnd(XmlOutput& out, ItemInfo&) {
    if (!m_inside) return;
    if (localName(tagName()) == "property") out.separator('\n');
    leave();
}

OpenDocumentFormatMetadata::OpenDocumentFormatMetadata(const uint32_t* options)
    : XmlPropertiesFilter(options, "meta") {}

void OpenDocumentFormatMetadata::onElementStart(XmlOutput& out, ItemInfo&, bool selfClosing) {
    if (!m_inside) {
        enter();
        return;
    }
    newLine(out);
    std::string userName;
    if (localName(tagName()) == "user-defined") userName = attribute("meta:name");
    out.write(userName.empty() ? tagName() : userName);
    out.write(" = ", 3);
    if (selfClosing) out.put('\n');
}

void OpenDocumentFormatMetadata::onElementEnd(XmlOutput& out, ItemInfo&) {
    if (!m_inside) return;
    if (!leave() || out.last() != '\n') out.put('\n');
}

// ---------------------------------------------------------------------------
// OpenXmlOfficeSharedStringsFilter

OpenXmlOfficeSharedStringsFilter::OpenXmlOfficeSharedStringsFilter(const uint32_t* options, char terminator)
    : XmlDataFilter(options), m_terminator(terminator) {}

void OpenXmlOfficeSharedStringsFilter::onElementEnd(XmlOutput& out, ItemInfo&) {
    if (localName(tagName()) == "si") out.put(m_terminator);
}

}  // namespace cf
