#pragma once
// Routing of Office Open XML and OpenDocument package parts to their filters,
// and the part-name classifications the scan provider applies to package
// members.
//
// A zip package filter collects the package relationships while its members
// pass ("_rels" parts) and chooses a filter per part from the relationship
// type of the part (see routePackagePart). Relationship types are compared as
// whole strings with the transitional and the strict URIs.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

// What a relationship type says about its target part.
enum class PartKind {
    kOther,               // no special handling (main parts, slides, comments, ...)
    kNoText,              // styles, themes, settings and the like: dropped
    kOfficeDocument,      // the main part
    kImage,               // pictures: dropped
    kCoreProperties,      // docProps/core.xml
    kCustomProperties,    // docProps/custom.xml
    kExtendedProperties,  // docProps/app.xml
    kSharedStrings,
    kDelimitedXml,      // charts, drawings, chart sheets: one element text per line
    kConnections,       // passes unchanged
    kOpenDocumentMeta,  // meta.xml of an OpenDocument package
    kWorksheet,
};

// The relationship type that pairs an OpenDocument package's "meta.xml" with
// its metadata filter; never leaves the program.
extern const char* const kOpenDocumentMetaRelationship;
extern const char* const kSlideMasterRelationship;

PartKind relationshipKind(const std::string& type);

// The part name inside its innermost package: the text after the last "//".
std::string innermostPartName(const std::string& itemPath);

// For a relationship part ("dir/_rels/name.rels" of at least 11 characters,
// typed as XML): true, with the part its relationships belong to in `source`
// ("dir/name"; "" for the package relationships "_rels/.rels").
bool relationshipSourceOf(const std::string& partName, const std::string& mimeType, std::string& source);

// The routing of one package part. `owner` is the zip package filter (it
// holds the relationships and receives those of relationship parts); `data`
// are the part's first bytes. Returns a new filter or null (no preference).
DataFilter* routePackagePart(DataFilter& owner, const uint8_t* data, size_t size, const std::string& mimeType,
                             const std::string& partName);

// Numbered part names: true when `name` ends with `suffix`, the character at
// `position` is a digit 1 to 9 and each of the next three characters is a
// digit, stopping early at a '.'.
bool isNumberedPartName(const char* name, size_t nameLength, const char* suffix, size_t suffixLength, size_t position);

// Known internal parts of Office Open XML packages (file-type check exempt).
bool isOfficeOpenXmlPackagePart(const char* name, size_t nameLength, const std::string& mimeType,
                                const std::string& documentMimeType);
// Known internal parts of OpenDocument packages (file-type check exempt).
bool isOpenDocumentPackagePart(const char* name, size_t nameLength, const std::string& mimeType,
                               const std::string& documentMimeType);
// ppt/embeddings/oleObject{N}.bin of a PowerPoint document: text not scanned.
bool isPowerPointEmbeddedObject(const char* name, size_t nameLength, const std::string& mimeType,
                                const std::string& documentMimeType);
// OpenDocument parts whose text is not scanned (styles, settings, manifest, ...).
bool isOpenDocumentUnscannedPart(const char* name, size_t nameLength, const std::string& mimeType,
                                 const std::string& documentMimeType);

}  // namespace cf
