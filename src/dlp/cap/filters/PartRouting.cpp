#include "dlp/cap/filters/PartRouting.h"

#include <cstring>
#include <unordered_map>

#include "dlp/cap/filters/OfficeXmlFilters.h"
#include "dlp/cap/filters/PassThroughFilters.h"

namespace cf {

const char* const kOpenDocumentMetaRelationship = "urn:x-kvx:package-relationship:opendocument-meta";
const char* const kSlideMasterRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";

namespace {

const char kTransitional[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char kStrict[] = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
const char kPackageMetadata[] = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/";

using KindTable = std::unordered_map<std::string, PartKind>;

KindTable makeKindTable() {
    KindTable t;
    auto both = [&t](const char* name, PartKind kind) {
        t[std::string(kTransitional) + name] = kind;
        t[std::string(kStrict) + name] = kind;
    };
    for (const char* name : {"calcChain", "fontTable", "presProps", "printerSettings", "settings", "styles",
                             "tableStyles", "theme", "viewProps", "webSettings", "slideMaster", "slideLayout"})
        both(name, PartKind::kNoText);
    t[std::string(kPackageMetadata) + "thumbnail"] = PartKind::kNoText;
    t["http://schemas.microsoft.com/office/2007/relationships/stylesWithEffects"] = PartKind::kNoText;
    t["http://schemas.microsoft.com/office/2011/relationships/chartColorStyle"] = PartKind::kNoText;
    t["http://schemas.microsoft.com/office/2011/relationships/chartStyle"] = PartKind::kNoText;
    both("officeDocument", PartKind::kOfficeDocument);
    both("image", PartKind::kImage);
    t[std::string(kPackageMetadata) + "core-properties"] = PartKind::kCoreProperties;
    t[std::string(kTransitional) + "custom-properties"] = PartKind::kCustomProperties;
    t[std::string(kStrict) + "customProperties"] = PartKind::kCustomProperties;
    t[std::string(kTransitional) + "extended-properties"] = PartKind::kExtendedProperties;
    t[std::string(kStrict) + "extendedProperties"] = PartKind::kExtendedProperties;
    both("sharedStrings", PartKind::kSharedStrings);
    both("chart", PartKind::kDelimitedXml);
    both("drawing", PartKind::kDelimitedXml);
    both("chartsheet", PartKind::kDelimitedXml);
    both("connections", PartKind::kConnections);
    both("worksheet", PartKind::kWorksheet);
    t[kOpenDocumentMetaRelationship] = PartKind::kOpenDocumentMeta;
    return t;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// prefix{N}suffix with N of 1 to maxDigits digits and no leading zero.
bool numbered(const std::string& name, const char* prefix, const char* suffix, size_t maxDigits = 4) {
    const size_t p = std::strlen(prefix), s = std::strlen(suffix);
    if (name.size() < p + s + 1 || name.size() > p + s + maxDigits) return false;
    if (name.compare(0, p, prefix) != 0) return false;
    return isNumberedPartName(name.data(), name.size(), suffix, s, p);
}

// --- Office Open XML ---------------------------------------------------------

const char* const kOoxmlFixedNames[] = {
    "[Content_Types].xml",
    "_rels/.rels",
    "docProps/app.xml",
    "docProps/core.xml",
    "docProps/custom.xml",
    "xl/styles.xml",
    "xl/workbook.xml",
    "xl/sharedStrings.xml",
    "xl/_rels/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "ppt/presentation.xml",
    "ppt/revisionInfo.xml",
    "ppt/commentAuthors.xml",
    "ppt/_rels/viewProps.xml.rels",
    "ppt/_rels/presentation.xml.rels",
    "word/styles.xml",
    "word/document.xml",
    "word/settings.xml",
    "word/endnotes.xml",
    "word/footnotes.xml",
    "word/comments.xml",
    "word/numbering.xml",
    "word/fontTable.xml",
    "word/customizations.xml",
    "word/commentsExtended.xml",
    "word/glossary/document.xml",
    "word/glossary/settings.xml",
    "word/glossary/_rels/document.xml.rels",
    "word/webextensions/taskpanes.xml",
    "word/webextensions/_rels/taskpanes.xml.rels",
    "word/_rels/document.xml.rels",
    "word/_rels/settings.xml.rels",
    "word/_rels/numbering.xml.rels",
    "word/_rels/fontTable.xml.rels",
    "word/_rels/footnotes.xml.rels",
    "word/_rels/customizations.xml.rels",
};

struct NumberedName {
    const char* prefix;
    const char* suffix;
    size_t maxDigits;
};

const NumberedName kOoxmlNumberedNames[] = {
    {"customXml/item", ".xml", 4},
    {"customXml/itemProps", ".xml", 4},
    {"customXml/_rels/item", ".xml.rels", 4},
    {"xl/comments", ".xml", 4},
    {"xl/theme/theme", ".xml", 4},
    {"xl/externalLinks/externalLink", ".xml", 4},
    {"xl/externalLinks/_rels/externalLink", ".xml.rels", 4},
    {"xl/worksheets/sheet", ".xml", 4},
    {"xl/worksheets/_rels/sheet", ".xml.rels", 4},
    {"xl/ink/ink", ".xml", 4},
    {"xl/pivotTables/pivotTable", ".xml", 4},
    {"xl/pivotTables/_rels/pivotTable", ".xml.rels", 4},
    {"xl/pivotCache/pivotCacheRecords", ".xml", 4},
    {"xl/pivotCache/pivotCacheDefinition", ".xml", 4},
    {"xl/pivotCache/_rels/pivotCacheDefinition", ".xml.rels", 4},
    {"xl/charts/chart", ".xml", 4},
    {"xl/charts/_rels/chart", ".xml.rels", 4},
    {"xl/charts/chartEx", ".xml", 4},
    {"xl/charts/_rels/chartEx", ".xml.rels", 4},
    {"xl/drawings/drawing", ".xml", 4},
    {"xl/drawings/_rels/drawing", ".xml.rels", 4},
    {"xl/drawings/_rels/vmlDrawing", ".vml.rels", 4},
    {"xl/ctrlProps/ctrlProp", ".xml", 4},
    {"xl/activeX/activeX", ".xml", 4},
    {"xl/activeX/_rels/activeX", ".xml.rels", 4},
    {"xl/tables/table", ".xml", 4},
    {"ppt/ink/ink", ".xml", 4},
    {"ppt/tags/tag", ".xml", 4},
    {"ppt/comments/comment", ".xml", 4},
    {"ppt/embeddings/oleObject", ".bin", 4},
    {"ppt/slides/slide", ".xml", 4},
    {"ppt/slides/_rels/slide", ".xml.rels", 4},
    {"ppt/changesInfos/changesInfo", ".xml", 4},
    {"ppt/slideLayouts/_rels/slideLayout", ".xml.rels", 4},
    {"ppt/slideMasters/_rels/slideMaster", ".xml.rels", 4},
    {"ppt/handoutMasters/handoutMaster", ".xml", 4},
    {"ppt/handoutMasters/_rels/handoutMaster", ".xml.rels", 4},
    {"ppt/drawings/_rels/vmlDrawing", ".vml.rels", 4},
    {"ppt/activeX/activeX", ".xml", 4},
    {"ppt/activeX/_rels/activeX", ".xml.rels", 4},
    {"ppt/charts/colors", ".xml", 4},
    {"ppt/charts/_rels/chart", ".xml.rels", 4},
    {"ppt/diagrams/data", ".xml", 4},
    {"ppt/diagrams/layout", ".xml", 4},
    {"ppt/diagrams/colors", ".xml", 4},
    {"ppt/diagrams/drawing", ".xml", 4},
    {"ppt/diagrams/quickStyle", ".xml", 4},
    {"ppt/diagrams/_rels/data", ".xml.rels", 4},
    {"ppt/diagrams/_rels/drawing", ".xml.rels", 4},
    {"ppt/theme/theme", ".xml", 4},
    {"ppt/theme/themeOverride", ".xml", 4},
    {"ppt/theme/_rels/theme", ".xml.rels", 4},
    {"ppt/notesMasters/notesMaster", ".xml", 4},
    {"ppt/notesMasters/_rels/notesMaster", ".xml.rels", 4},
    {"ppt/notesSlides/notesSlide", ".xml", 4},
    {"ppt/notesSlides/_rels/notesSlide", ".xml.rels", 4},
    {"word/header", ".xml", 4},
    {"word/footer", ".xml", 4},
    {"word/_rels/header", ".xml.rels", 4},
    {"word/_rels/footer", ".xml.rels", 4},
    {"word/webextensions/webextension", ".xml", 4},
    {"word/charts/colors", ".xml", 4},
    {"word/charts/_rels/chart", ".xml.rels", 4},
    {"word/theme/theme", ".xml", 3},
    {"word/diagrams/data", ".xml", 4},
    {"word/diagrams/layout", ".xml", 4},
    {"word/diagrams/colors", ".xml", 4},
    {"word/diagrams/drawing", ".xml", 4},
    {"word/diagrams/quickStyle", ".xml", 4},
};

// --- OpenDocument ------------------------------------------------------------

enum class OdfPart { kNone, kScanned, kUnscanned };

const char* const kOdfDocumentTypes[] = {
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation",
    "application/vnd.oasis.opendocument.graphics",
    "application/vnd.oasis.opendocument.formula",
    "application/vnd.oasis.opendocument.image",
    "application/vnd.oasis.opendocument.text-master",
    "application/vnd.oasis.opendocument.chart",
    "application/vnd.sun.xml.base",
    "application/vnd.oasis.opendocument.base",
    "application/vnd.oasis.opendocument.database",
};

template <size_t N>
bool isAmong(const std::string& s, const char* const (&list)[N]) {
    for (const char* item : list)
        if (s == item) return true;
    return false;
}

OdfPart classify(const std::string& rest, const char* const* unscanned, size_t unscannedCount,
                 const char* const* scanned, size_t scannedCount) {
    for (size_t i = 0; i < unscannedCount; ++i)
        if (rest == unscanned[i]) return OdfPart::kUnscanned;
    for (size_t i = 0; i < scannedCount; ++i)
        if (rest == scanned[i]) return OdfPart::kScanned;
    return OdfPart::kNone;
}

// Strips "<prefix>{K}/" (K one or two digits); true with the rest in `rest`.
bool objectFolder(const std::string& name, const char* prefix, std::string& rest) {
    const size_t p = std::strlen(prefix);
    if (!startsWith(name, prefix)) return false;
    size_t i = p;
    while (i < name.size() && i < p + 2 && isDigit(name[i])) ++i;
    if (i == p || i >= name.size() || name[i] != '/') return false;
    rest = name.substr(i + 1);
    return true;
}

OdfPart openDocumentPart(const char* data, size_t length, const std::string& mimeType,
                         const std::string& documentMimeType) {
    static const char* const kOdfMemberTypes[] = {"text/plain", "text/css", "application/xml", "text/x-c-header"};
    if (!data || length < 8 || length > 52) return OdfPart::kNone;
    if (!isAmong(mimeType, kOdfMemberTypes) || !isAmong(documentMimeType, kOdfDocumentTypes)) return OdfPart::kNone;
    const std::string name(data, length);

    static const char* const kTopUnscanned[] = {"mimetype", "styles.xml", "settings.xml", "manifest.rdf",
                                                "database/log"};
    static const char* const kTopScanned[] = {"content.xml",
                                              "Basic/script-lc.xml",
                                              "database/properties",
                                              "Basic/Standard/Module1.xml",
                                              "Basic/Standard/script-lb.xml",
                                              "Configurations2/accelerator/current.xml"};
    OdfPart part = classify(name, kTopUnscanned, 5, kTopScanned, 6);
    if (part != OdfPart::kNone) return part;
    if (name.size() > 12 && startsWith(name, "META-INF/")) return OdfPart::kUnscanned;

    std::string rest;
    if (objectFolder(name, "Object ", rest)) {
        static const char* const kUn[] = {"meta.xml", "styles.xml", "settings.xml"};
        static const char* const kSc[] = {"content.xml", "Configurations2/accelerator/current.xml"};
        return classify(rest, kUn, 3, kSc, 2);
    }
    if (objectFolder(name, "forms/Obj", rest)) {
        static const char* const kUn[] = {"meta.xml",     "styles.xml",          "settings.xml",
                                          "manifest.rdf", "Basic/script-lc.xml", "Basic/Standard/script-lb.xml"};
        static const char* const kSc[] = {"content.xml", "Basic/Standard/Module1.xml",
                                          "Configurations2/accelerator/current.xml"};
        return classify(rest, kUn, 6, kSc, 3);
    }
    if (objectFolder(name, "reports/Obj", rest)) {
        static const char* const kUn[] = {"styles.xml", "settings.xml"};
        static const char* const kSc[] = {"content.xml"};
        return classify(rest, kUn, 2, kSc, 1);
    }
    return OdfPart::kNone;
}

}  // namespace

PartKind relationshipKind(const std::string& type) {
    static const KindTable table = makeKindTable();
    auto it = table.find(type);
    return it == table.end() ? PartKind::kOther : it->second;
}

std::string innermostPartName(const std::string& itemPath) {
    size_t sep = itemPath.rfind("//");
    return sep == std::string::npos ? itemPath : itemPath.substr(sep + 2);
}

bool relationshipSourceOf(const std::string& partName, const std::string& mimeType, std::string& source) {
    if (mimeType != "text/xml" && mimeType != "application/xml") return false;
    if (partName.size() <= 10 || !endsWith(partName, ".rels")) return false;
    const size_t dirEnd = partName.rfind('/');
    if (dirEnd == std::string::npos) return false;
    const size_t prev = dirEnd == 0 ? std::string::npos : partName.rfind('/', dirEnd - 1);
    const size_t dirStart = prev == std::string::npos ? 0 : prev + 1;
    if (partName.compare(dirStart, 5, "_rels") != 0) return false;
    source = partName.substr(0, dirStart) + partName.substr(dirEnd + 1, partName.size() - 5 - (dirEnd + 1));
    return true;
}

DataFilter* routePackagePart(DataFilter& owner, const uint8_t* data, size_t size, const std::string& mimeType,
                             const std::string& partName) {
    const uint32_t* options = owner.optionsPtr();
    std::string source;
    if (relationshipSourceOf(partName, mimeType, source))
        return new OpenPackageRelationshipsFilter(options, source, &owner);

    if (partName == "mimetype" && mimeType == "text/plain" && data) {
        static const char kBase[] = "application/vnd.sun.xml.base";
        static const char kOasis[] = "application/vnd.oasis.opendocument.";
        if ((size == sizeof(kBase) - 1 && std::memcmp(data, kBase, size) == 0) ||
            (size >= 36 && std::memcmp(data, kOasis, sizeof(kOasis) - 1) == 0))
            owner.addRelationship(std::string(), kOpenDocumentMetaRelationship, "meta.xml");
    }

    const auto& relationships = owner.relationships();
    if (relationships.empty()) return nullptr;
    std::string type;
    for (const Relationship& r : relationships) {
        if (r.target == partName) {
            type = r.type;
            break;
        }
    }
    if (type.empty()) {
        if (endsWith(partName, ".xml") && (startsWith(partName, "ppt/slideMasters/slideMaster") ||
                                           startsWith(partName, "ppt/slideLayouts/slideLayout")))
            type = kSlideMasterRelationship;
        else
            return nullptr;
    }

    const PartKind kind = relationshipKind(type);
    switch (kind) {
        case PartKind::kNoText:
        case PartKind::kImage:
            return new NullFilter(options);
        case PartKind::kOfficeDocument:
            return endsWith(partName, "/workbook.xml") ? new NullFilter(options) : nullptr;
        default:
            break;
    }

    const uint32_t routed = owner.options() | DataFilter::noItemChecks;
    const bool metadata = (owner.options() & DataFilter::scanMetadata) != 0;
    switch (kind) {
        case PartKind::kCoreProperties:
            if (metadata) return new OpenXmlPackageCorePropertiesFilter(&routed);
            return new NullFilter(&routed);
        case PartKind::kCustomProperties:
            if (metadata) return new OpenXmlOfficeCustomProperties(&routed);
            return new NullFilter(&routed);
        case PartKind::kExtendedProperties:
            if (metadata) return new OpenXmlOfficeExtendedPropertiesFilter(&routed);
            return new NullFilter(&routed);
        case PartKind::kSharedStrings:
            return new OpenXmlOfficeSharedStringsFilter(&routed);
        case PartKind::kDelimitedXml:
            return new XmlDelimitedTextFilter(&routed, '\n');
        case PartKind::kConnections:
            return new IdFilter(&routed);
        case PartKind::kOpenDocumentMeta:
            return new OpenDocumentFormatMetadata(&routed);
        default:
            return nullptr;
    }
}

bool isNumberedPartName(const char* name, size_t nameLength, const char* suffix, size_t suffixLength, size_t position) {
    if (!name || !suffix || nameLength < suffixLength || position >= nameLength) return false;
    if (std::memcmp(name + nameLength - suffixLength, suffix, suffixLength) != 0) return false;
    if (name[position] < '1' || name[position] > '9') return false;
    for (size_t i = position + 1; i <= position + 3 && i < nameLength; ++i) {
        if (name[i] == '.') break;
        if (!isDigit(name[i])) return false;
    }
    return true;
}

bool isOfficeOpenXmlPackagePart(const char* data, size_t length, const std::string& mimeType,
                                const std::string& documentMimeType) {
    if (!data || length < 11 || length > 51) return false;
    if (mimeType != "application/xml" || documentMimeType == "application/xml") return false;
    const std::string name(data, length);
    for (const char* fixed : kOoxmlFixedNames)
        if (name == fixed) return true;
    for (const NumberedName& n : kOoxmlNumberedNames)
        if (numbered(name, n.prefix, n.suffix, n.maxDigits)) return true;
    if (name.size() >= 29 && startsWith(name, "xl/queryTables/queryTable")) return true;
    if (name.size() >= 38 && startsWith(name, "xl/printerSettings/printerSettings")) return true;
    if (name.size() >= 32 &&
        (startsWith(name, "ppt/slideLayouts/slideLayout") || startsWith(name, "ppt/slideMasters/slideMaster")))
        return true;
    return false;
}

bool isPowerPointEmbeddedObject(const char* data, size_t length, const std::string& mimeType,
                                const std::string& documentMimeType) {
    if (!data || documentMimeType != "application/vnd.ms-powerpoint" || mimeType != "application/octet-stream")
        return false;
    return numbered(std::string(data, length), "ppt/embeddings/oleObject", ".bin");
}

bool isOpenDocumentPackagePart(const char* data, size_t length, const std::string& mimeType,
                               const std::string& documentMimeType) {
    return openDocumentPart(data, length, mimeType, documentMimeType) != OdfPart::kNone;
}

bool isOpenDocumentUnscannedPart(const char* data, size_t length, const std::string& mimeType,
                                 const std::string& documentMimeType) {
    return openDocumentPart(data, length, mimeType, documentMimeType) == OdfPart::kUnscanned;
}

}  // namespace cf
