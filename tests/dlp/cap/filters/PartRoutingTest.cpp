// Package-part routing and the part-name classifications.

#include "dlp/cap/filters/PartRouting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ZipTestSupport.h"
#include "dlp/cap/filters/OfficeXmlFilters.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/ZipFilter.h"

using namespace kvx::test;

namespace {

// Base addresses of relationship types in the transitional and the strict form of the format. Both
// end with a slash so that a short name such as styles can be appended.
const std::string kT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string kStrictT = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
// This is a complete type and not a base, so the routing table pairs it with an empty suffix.
const std::string kCoreType = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const std::string kOdt = "application/vnd.oasis.opendocument.text";
const std::string kPptLegacy = "application/vnd.ms-powerpoint";
const std::string kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The defaults describe an XML part inside a word processing document, so a call with just a name
// tests the name alone. The type of the part comes before the type of the whole document, and both
// are plain strings that are easy to swap.
bool ooxml(const std::string& name, const std::string& mime = "application/xml", const std::string& doc = kDocx) {
    return cf::isOfficeOpenXmlPackagePart(name.data(), name.size(), mime, doc);
}

// Names the filter class chosen for a part, so that tables can state it as a value. kNone stands
// both for no filter and for a class that classify does not know.
enum Routed { kNone, kNull, kId, kRels, kCore, kExtended, kCustom, kShared, kDelimited, kOdfMeta };

// Tests the classes one after the other, and the first match wins. A class derived from another
// one in this list would have to be tested ahead of its base. A new filter class needs a line
// here, or it is reported as kNone.
Routed classify(cf::DataFilter* f) {
    if (!f) return kNone;
    if (dynamic_cast<cf::NullFilter*>(f)) return kNull;
    if (dynamic_cast<cf::IdFilter*>(f)) return kId;
    if (dynamic_cast<cf::OpenPackageRelationshipsFilter*>(f)) return kRels;
    if (dynamic_cast<cf::OpenXmlPackageCorePropertiesFilter*>(f)) return kCore;
    if (dynamic_cast<cf::OpenXmlOfficeExtendedPropertiesFilter*>(f)) return kExtended;
    if (dynamic_cast<cf::OpenXmlOfficeCustomProperties*>(f)) return kCustom;
    if (dynamic_cast<cf::OpenXmlOfficeSharedStringsFilter*>(f)) return kShared;
    if (dynamic_cast<cf::XmlDelimitedTextFilter*>(f)) return kDelimited;
    if (dynamic_cast<cf::OpenDocumentFormatMetadata*>(f)) return kOdfMeta;
    return kNone;
}

}  // namespace

// What stands between prefix and suffix must be a number without a leading zero. One, two and four
// digits pass, while "0", "01", "1a" and nothing at all are refused. The suffix must also end the
// name, which rules out ".xmlx".
TEST(PartRouting, NumberedPartNames) {
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"xl/worksheets/sheet1.xml", true},    {"xl/worksheets/sheet12.xml", true},
        {"xl/worksheets/sheet9999.xml", true}, {"xl/worksheets/sheet0.xml", false},
        {"xl/worksheets/sheet01.xml", false},  {"xl/worksheets/sheet1a.xml", false},
        {"xl/worksheets/sheet1.xmlx", false},  {"xl/worksheets/sheet.xml", false},
    };
    // The prefix is 19 characters long. In "xl/worksheets/sheet1.xml" with its 24 characters,
    // taking off 19 and the 4 of ".xml" leaves one digit.
    const size_t prefix = std::strlen("xl/worksheets/sheet");
    for (const Case& c : cases)
        EXPECT_EQ(cf::isNumberedPartName(c.name, std::strlen(c.name), ".xml", 4, prefix), c.expected) << c.name;
    // The name is shorter than the suffix: 2 minus 4 would wrap around in unsigned arithmetic, so
    // the lengths have to be compared before anything is subtracted.
    EXPECT_FALSE(cf::isNumberedPartName("ab", 2, ".xml", 4, 0));
}

// How many digits a number may have depends on the kind of part: sheets take up to four, themes up
// to three. Folders alone do not decide either, since an image under word/media is not on the
// list.
TEST(PartRouting, OfficeOpenXmlPackagePartsTable) {
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"[Content_Types].xml", true},
        {"_rels/.rels", true},
        {"docProps/core.xml", true},
        {"customXml/itemProps1.xml", true},
        {"xl/workbook.xml", true},
        {"xl/worksheets/sheet3.xml", true},
        {"xl/worksheets/sheet12345.xml", false},  // five digits
        {"xl/worksheets/_rels/sheet3.xml.rels", true},
        {"xl/printerSettings/printerSettings1.bin", true},
        {"xl/queryTables/queryTable1.xml", true},
        {"ppt/slides/slide7.xml", true},
        {"ppt/slideLayouts/slideLayout11.xml", true},
        {"ppt/embeddings/oleObject2.bin", true},
        {"word/document.xml", true},
        {"word/header2.xml", true},
        {"word/theme/theme1.xml", true},
        {"word/theme/theme1000.xml", false},  // three digits at most here
        {"word/media/image1.png", false},
        {"word/Document.xml", false},  // case-sensitive
        {"docs/report.xml", false},
        {"a.xml", false},  // too short
    };
    for (const Case& c : cases) EXPECT_EQ(ooxml(c.name), c.expected) << c.name;
    // A listed name is not enough. The same part is refused when its own type is text/xml, and
    // also when the document type is plain XML and not an Office Open XML type.
    EXPECT_FALSE(ooxml("word/document.xml", "text/xml"));
    EXPECT_FALSE(ooxml("word/document.xml", "application/xml", "application/xml"));
}

// The two answers are separate questions, but in this table every unscanned part is also a package
// part. A part such as content.xml belongs to the package and is still scanned. meta.xml is in
// neither group, with or without an object folder before it.
TEST(PartRouting, OpenDocumentPartsTable) {
    struct Case {
        const char* name;
        bool package;
        bool unscanned;
    } cases[] = {
        {"mimetype", true, true},
        {"styles.xml", true, true},
        {"content.xml", true, false},
        {"meta.xml", false, false},
        {"Basic/Standard/Module1.xml", true, false},
        {"META-INF/manifest.xml", true, true},
        {"META-INF/a.x", false, false},  // 12 characters
        {"Object 1/content.xml", true, false},
        {"Object 12/styles.xml", true, true},
        {"Object 123/styles.xml", false, false},
        {"forms/Obj3/manifest.rdf", true, true},
        {"forms/Obj3/Basic/Standard/Module1.xml", true, false},
        {"reports/Obj1/styles.xml", true, true},
        {"reports/Obj12/settings.xml", true, true},
        {"reports/Obj12/content.xml", true, false},
        {"reports/Obj12/meta.xml", false, false},
        {"Pictures/image.png", false, false},
    };
    for (const Case& c : cases) {
        const size_t n = std::strlen(c.name);
        EXPECT_EQ(cf::isOpenDocumentPackagePart(c.name, n, "application/xml", kOdt), c.package) << c.name;
        // Asked with text/plain, while the call above uses application/xml, so the expected rows
        // also show that both types are accepted by the respective function.
        EXPECT_EQ(cf::isOpenDocumentUnscannedPart(c.name, n, "text/plain", kOdt), c.unscanned) << c.name;
    }
    EXPECT_FALSE(cf::isOpenDocumentPackagePart("content.xml", 11, "image/png", kOdt));
    // The name and part type are those of an accepted row. Only the document type differs, and
    // that alone turns the answer to false.
    EXPECT_FALSE(cf::isOpenDocumentPackagePart("content.xml", 11, "application/xml", kDocx));
}

// Name, part type and document type must all fit. Starting from the accepted call, each of the
// others changes one of them. The last uses number 0, which is refused as in the other numbered
// names.
TEST(PartRouting, PowerPointEmbeddedObjects) {
    const std::string name = "ppt/embeddings/oleObject1.bin";
    EXPECT_TRUE(cf::isPowerPointEmbeddedObject(name.data(), name.size(), "application/octet-stream", kPptLegacy));
    EXPECT_FALSE(cf::isPowerPointEmbeddedObject(name.data(), name.size(), "application/xml", kPptLegacy));
    EXPECT_FALSE(cf::isPowerPointEmbeddedObject(name.data(), name.size(), "application/octet-stream", kDocx));
    const std::string other = "ppt/embeddings/oleObject0.bin";
    EXPECT_FALSE(cf::isPowerPointEmbeddedObject(other.data(), other.size(), "application/octet-stream", kPptLegacy));
}

// The source is found by taking out the relationships folder and the trailing ".rels", so
// "word/_rels/document.xml.rels" belongs to "word/document.xml". For "_rels/.rels" nothing
// remains, and the empty name stands for the package itself. The "_relsx" row shows that the
// folder name only has to begin with "_rels".
TEST(PartRouting, RelationshipSources) {
    struct Case {
        const char* part;
        const char* mime;
        bool isRels;
        const char* source;
    } cases[] = {
        {"_rels/.rels", "application/xml", true, ""},
        {"word/_rels/document.xml.rels", "text/xml", true, "word/document.xml"},
        {"xl/worksheets/_rels/sheet1.xml.rels", "application/xml", true, "xl/worksheets/sheet1.xml"},
        {"word/_relsx/a.xml.rels", "application/xml", true, "word/a.xml"},
        {"word/rels/document.xml.rels", "application/xml", false, ""},
        {"word/_rels/document.xml.rels", "text/plain", false, ""},
        {"x/_rels/.rel", "application/xml", false, ""},
    };
    for (const Case& c : cases) {
        std::string source;
        EXPECT_EQ(cf::relationshipSourceOf(c.part, c.mime, source), c.isRels) << c.part;
        // The source is compared just for accepted names, so nothing is promised here about its
        // value after a refusal.
        if (c.isRels) {
            EXPECT_EQ(source, c.source) << c.part;
        }
    }
    // Nested names are joined by a double slash, and what follows the last one is returned. A name
    // with single slashes only comes back unchanged.
    EXPECT_EQ(cf::innermostPartName("a.zip//b.docx//word/document.xml"), "word/document.xml");
    EXPECT_EQ(cf::innermostPartName("word/document.xml"), "word/document.xml");
}

// The relationship type normally decides the filter, but the part name can matter too:
// officeDocument gives no filter for word/document.xml and a NullFilter for xl/workbook.xml. Core
// and custom properties are dropped when metadata is not wanted, whereas shared strings keep their
// filter.
TEST(PartRouting, RouteByRelationshipTypeTable) {
    struct Case {
        const char* type;  // appended to its base
        std::string base;
        const char* part;
        bool metadata;
        Routed expected;
        bool noItemChecks;
    } cases[] = {
        {"styles", kT, "word/styles.xml", true, kNull, true},
        {"theme", kStrictT, "word/theme/theme1.xml", true, kNull, true},
        {"image", kT, "word/media/image1.png", true, kNull, true},
        {"officeDocument", kT, "word/document.xml", true, kNone, false},
        {"officeDocument", kT, "xl/workbook.xml", true, kNull, true},
        {"", kCoreType, "docProps/core.xml", true, kCore, true},
        {"", kCoreType, "docProps/core.xml", false, kNull, true},
        {"extended-properties", kT, "docProps/app.xml", true, kExtended, true},
        {"extendedProperties", kStrictT, "docProps/app.xml", true, kExtended, true},
        {"custom-properties", kT, "docProps/custom.xml", true, kCustom, true},
        {"custom-properties", kT, "docProps/custom.xml", false, kNull, true},
        {"sharedStrings", kT, "xl/sharedStrings.xml", false, kShared, true},
        {"chart", kT, "xl/charts/chart1.xml", true, kDelimited, true},
        {"connections", kT, "xl/connections.xml", true, kId, true},
        {"worksheet", kT, "xl/worksheets/sheet1.xml", true, kNone, false},
        {"http://schemas.microsoft.com/office/2007/relationships/stylesWithEffects", "", "word/stylesWithEffects.xml",
         true, kNull, true},
    };
    for (const Case& c : cases) {
        // Bit 0 asks for metadata and bit 1 is set in both cases, giving 3 or 2. The variable is
        // declared ahead of the zip filter that gets its address, so it also outlives it.
        const uint32_t options = c.metadata ? 3 : 2;
        cf::ZipDataFilter zip(&options);
        // The empty source is the package itself, as in relationshipSourceOf for "_rels/.rels".
        // The target is given as a full part name, the form in which it is looked up on the next
        // line.
        zip.addRelationship("", c.base + c.type, c.part);
        // No data is passed, so the choice here rests on the recorded relationship, the type and
        // the name. The caller owns the returned filter.
        std::unique_ptr<cf::DataFilter> f(cf::routePackagePart(zip, nullptr, 0, "application/xml", c.part));
        EXPECT_EQ(classify(f.get()), c.expected) << c.type << " " << c.part;
        // Rows that expect kNone get a null pointer, which has no options to look at.
        if (f) {
            EXPECT_EQ((f->options() & cf::DataFilter::noItemChecks) != 0, c.noItemChecks) << c.part;
        }
    }
}

// The same styles part is routed twice with one zip filter, before and after the relationships
// were read. Only the second time is it dropped, which is why the order of the steps in this test
// matters.
TEST(PartRouting, RoutingNeedsRelationshipsSeenBefore) {
    const uint32_t options = 3;
    cf::ZipDataFilter zip(&options);
    // Nothing recorded yet: no preference, even for a styles part.
    std::unique_ptr<cf::DataFilter> before(cf::routePackagePart(zip, nullptr, 0, "application/xml", "word/styles.xml"));
    EXPECT_EQ(before, nullptr);

    // The target is relative to the folder of the source part. The relationships of
    // word/document.xml name "styles.xml", which therefore has to match "word/styles.xml" further
    // down.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r1\" Type=\"" +
        kT + "styles\" Target=\"styles.xml\"/></Relationships>";
    std::unique_ptr<cf::DataFilter> relsFilter(
        cf::routePackagePart(zip, bytes(rels), rels.size(), "text/xml", "word/_rels/document.xml.rels"));
    ASSERT_EQ(classify(relsFilter.get()), kRels);
    // Choosing the filter is not enough; the part has to run through it so that the relationship
    // reaches the zip filter before the next lookup.
    runFilter(*relsFilter, rels, 1024);

    std::unique_ptr<cf::DataFilter> styles(cf::routePackagePart(zip, nullptr, 0, "application/xml", "word/styles.xml"));
    EXPECT_EQ(classify(styles.get()), kNull);
    std::unique_ptr<cf::DataFilter> document(
        cf::routePackagePart(zip, nullptr, 0, "application/xml", "word/document.xml"));
    // No relationship seen so far points at the main document, so it gets no preference although
    // other relationships are now known.
    EXPECT_EQ(document, nullptr);
    // Slide masters and layouts without a relationship are dropped too.
    std::unique_ptr<cf::DataFilter> master(
        cf::routePackagePart(zip, nullptr, 0, "application/xml", "ppt/slideMasters/slideMaster1.xml"));
    EXPECT_EQ(classify(master.get()), kNull);
}

// The mimetype part decides how a later meta.xml is routed. The whole value has to match: with one
// more letter, "application/vnd.sun.xml.baseX" no longer counts.
TEST(PartRouting, OpenDocumentMimetypeMarksMetaXml) {
    struct Case {
        std::string mimetype;
        Routed meta;
    } cases[] = {
        {"application/vnd.oasis.opendocument.text", kOdfMeta},
        {"application/vnd.oasis.opendocument.spreadsheet", kOdfMeta},
        {"application/vnd.sun.xml.base", kOdfMeta},
        {"application/vnd.sun.xml.baseX", kNone},
        {"application/x-something-else-entirely", kNone},
    };
    for (const Case& c : cases) {
        const uint32_t options = 3;
        cf::ZipDataFilter zip(&options);
        // Called for its effect on the zip filter, since it returns no filter of its own. It must
        // come before meta.xml is routed, which fits packages that have mimetype as their first
        // entry. Each case uses a new zip filter, so no mark carries over.
        std::unique_ptr<cf::DataFilter> marker(
            cf::routePackagePart(zip, bytes(c.mimetype), c.mimetype.size(), "text/plain", "mimetype"));
        EXPECT_EQ(marker, nullptr);
        std::unique_ptr<cf::DataFilter> meta(cf::routePackagePart(zip, nullptr, 0, "application/xml", "meta.xml"));
        EXPECT_EQ(classify(meta.get()), c.meta) << c.mimetype;
    }
}
