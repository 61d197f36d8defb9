#pragma once
// The XML filters of Office Open XML and OpenDocument packages. Each shapes
// the text of one kind of package part on top of the cf::XmlDataFilter
// tokenizer:
//
//   AutodetectOfficeXmlDataFilter   Word bodies and headers and OpenDocument
//                                   content as one line per paragraph;
//                                   worksheets as one line per row with a tab
//                                   before each cell and shared strings in
//                                   place of their indexes; anything else as
//                                   element texts separated by blanks.
//   OpenPackageRelationshipsFilter  no text; reports each relationship of a
//                                   "_rels" part to its owner (the zip filter).
//   OpenXmlPackageCorePropertiesFilter, OpenXmlOfficeExtendedPropertiesFilter,
//   OpenXmlOfficeCustomProperties, OpenDocumentFormatMetadata
//                                   document properties as lines of name,
//                                   " = " and value, flagged as metadata text.
//   OpenXmlOfficeSharedStringsFilter
//                                   the shared strings, one per line.

#include <string>

#include "dlp/cap/filters/XmlDataFilter.h"

namespace cf {

// Namespace texts compared by the filters (transitional and strict forms).
namespace ooxml {
extern const char* const kWordprocessingMain;
extern const char* const kWordprocessingMainStrict;
extern const char* const kSpreadsheetMain;
extern const char* const kSpreadsheetMainStrict;
extern const char* const kDrawingMain;
extern const char* const kDrawingMainStrict;
extern const char* const kPackageRelationships;
extern const char* const kOpenDocumentOffice;
}  // namespace ooxml

class AutodetectOfficeXmlDataFilter : public XmlDataFilter {
public:
    // `parent` (not owned, may be null) supplies the shared-string table.
    AutodetectOfficeXmlDataFilter(const uint32_t* options, DataFilter* parent);

    // A shared-string index that a call boundary cuts in two is held back
    // and completed by the next call.
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;

private:
    DataFilter* m_parent;
    std::string m_heldDigits;  // digits of a shared-string cell from earlier calls
    bool m_documentMode = false;
    bool m_spreadsheetMode = false;
    bool m_drawingMode = false;
    bool m_sharedStringCell = false;
    bool m_preserveSpace = false;
};

class OpenPackageRelationshipsFilter : public XmlDataFilter {
public:
    // `source` is the part the relationships belong to ("" for the package);
    // `owner` (not owned) receives them through addRelationship.
    OpenPackageRelationshipsFilter(const uint32_t* options, const std::string& source, DataFilter* owner);

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;

private:
    std::string m_source;
    DataFilter* m_owner;
    bool m_namespaceSeen = false;
};

// Shared by the four property filters: the element of interest and the
// metadata flag. Every call that writes while inside the element, or enters
// or leaves it, reports its output as metadata text.
class XmlPropertiesFilter : public XmlDataFilter {
public:
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;

protected:
    XmlPropertiesFilter(const uint32_t* options, const char* element);
    // Enters at a start tag of the element; true when the tag was the element.
    bool enter();
    // Leaves at its end tag; true when the tag was the element.
    bool leave();
    // A line feed unless the output is empty in this call or ends with white space.
    static void newLine(XmlOutput& out);

    const char* m_element;
    bool m_inside = false;
    bool m_touched = false;  // inside at some point of the current call
};

class OpenXmlPackageCorePropertiesFilter : public XmlPropertiesFilter {
public:
    explicit OpenXmlPackageCorePropertiesFilter(const uint32_t* options);

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;
};

class OpenXmlOfficeExtendedPropertiesFilter : public XmlPropertiesFilter {
public:
    explicit OpenXmlOfficeExtendedPropertiesFilter(const uint32_t* options);

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;

private:
    std::string m_open;  // the open property element, with its prefix
};

class OpenXmlOfficeCustomProperties : public XmlPropertiesFilter {
public:
    explicit OpenXmlOfficeCustomProperties(const uint32_t* options);

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;
};

class OpenDocumentFormatMetadata : public XmlPropertiesFilter {
public:
    explicit OpenDocumentFormatMetadata(const uint32_t* options);

protected:
    void onElementStart(XmlOutput& out, ItemInfo& info, bool selfClosing) override;
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;
};

// Writes `terminator` at the end of every shared string ("si" element). The
// table readers use a zero byte, so that a string holding a line feed stays
// one entry; as a part filter it writes line feeds.
class OpenXmlOfficeSharedStringsFilter : public XmlDataFilter {
public:
    explicit OpenXmlOfficeSharedStringsFilter(const uint32_t* options, char terminator = '\n');

protected:
    void onElementEnd(XmlOutput& out, ItemInfo& info) override;

private:
    char m_terminator;
};

}  // namespace cf
