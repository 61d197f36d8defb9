// The Office XML filters: document, worksheet and drawing text, document
// properties, relationships and shared strings.

#include "dlp/cap/filters/OfficeXmlFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/SharedStringsTable.h"

using namespace kvx::test;

namespace {

// Given to the filters by address, so it has to live as long as they do.
const uint32_t kOptions = 3;
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
const std::string kS = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
const std::string kOffice = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"";

// The default chunk of 1 MiB passes the short documents of the tables in one call. The parent
// matters for worksheets, where it supplies the shared strings; without one, indexes stay as they
// are.
std::string autodetect(const std::string& xml, cf::DataFilter* parent = nullptr, size_t chunk = 1u << 20) {
    cf::AutodetectOfficeXmlDataFilter f(&kOptions, parent);
    return runFilter(f, xml, chunk);
}

// The namespace declaration can be replaced, so the same body can be read under another one. It
// must bind the prefix w, which the body's elements use.
std::string word(const std::string& body, const std::string& ns = kW) {
    return "<?xml version=\"1.0\"?><w:document " + ns + "><w:body>" + body + "</w:body></w:document>";
}

std::string sheet(const std::string& rows, const std::string& ns = kS) {
    return "<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>";
}

struct Case {
    const char* name;
    std::string xml;
    std::string text;
};

}  // namespace

TEST(OfficeXmlFilters, DocumentTextTable) {
    // Shared by the first three rows, so their results differ only through the namespace.
    const std::string tabbed =
        "<w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:r><w:t>B1</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>B2</w:t></w:r>"
        "</w:p>";
    // Under a known word processing namespace a paragraph ends in a line break and runs are joined
    // directly, so "Sec" and "ret" give "Secret". Under an unknown one the pieces are merely set
    // apart by blanks, and even the tab becomes one. Some rows use the prefixes wp and v without
    // declaring them, so the filter has to accept undeclared prefixes.
    const Case cases[] = {
        {"paragraphs and a tab", word(tabbed), "A\nB1\tB2\n"},
        {"strict namespace", word(tabbed, "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\""),
         "A\nB1\tB2\n"},
        {"unknown namespace: blanks between elements", word(tabbed, "xmlns:w=\"urn:other\""), "A B1 B2"},
        {"words split over runs stay whole", word("<w:p><w:r><w:t>Sec</w:t></w:r><w:r><w:t>ret</w:t></w:r></w:p>"),
         "Secret\n"},
        {"line breaks and table rows",
         word("<w:p><w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:cr/><w:t>three</w:t></w:r></w:p>"), "one\ntwo\nthree\n"},
        {"layout numbers dropped",
         word("<w:p><w:r><wp:positionH relativeFrom=\"column\"><wp:posOffset>914400</wp:posOffset></wp:positionH>"
              "<w:t>Body</w:t></w:r></w:p>"),
         "Body\n"},
        {"preserved blanks end a run",
         word("<w:p><w:r><w:t xml:space=\"preserve\">Name:</w:t></w:r><w:r><w:t>Ann</w:t></w:r></w:p>"), "Name: Ann\n"},
        {"word art text on a line of its own",
         word("<w:p><w:r><w:t>Before</w:t><v:textpath style=\"x\" string=\"CONFIDENTIAL\"/></w:r></w:p>"),
         "Before\nCONFIDENTIAL\n"},
        {"empty self-closing paragraphs", word("<w:p><w:r><w:t>x</w:t></w:r></w:p><w:p/><w:p/>"), "x\n"},
        {"OpenDocument headings, paragraphs, tabs and line breaks",
         "<office:document-content " + kOffice +
             "><office:body><office:text><text:h text:outline-level=\"1\">Title</text:h><text:p>a<text:tab/>b"
             "<text:line-break/>c</text:p></office:text></office:body></office:document-content>",
         "Title\na\tb\nc\n"},
        {"presentation text separated by blanks",
         "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp>"
         "<p:txBody><a:p><a:r><a:t>Quarterly</a:t></a:r><a:r><a:t>results</a:t></a:r></a:p></p:txBody></p:sp>"
         "</p:spTree></p:cSld></p:sld>",
         "Quarterly results"},
        {"drawing anchors dropped",
         "<xdr:wsDr xmlns:xdr=\"urn:xdr\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<xdr:twoCellAnchor><xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>7</xdr:row>"
         "</xdr:from><xdr:sp><xdr:txBody><a:p><a:r><a:t>Shape text</a:t></a:r></a:p></xdr:txBody></xdr:sp>"
         "</xdr:twoCellAnchor></xdr:wsDr>",
         "Shape text"},
    };
    for (const Case& c : cases) EXPECT_EQ(autodetect(c.xml), c.text) << c.name;
}

// Cells with t="s" hold an index into the parent's string table, counted from zero: 1 gives
// "Total". An index beyond the two entries writes nothing, while other cells keep their value as
// written.
TEST(OfficeXmlFilters, WorksheetCellsTable) {
    cf::IdFilter parent(&kOptions);
    parent.setPartList({"Name", "Total"});
    // Puts output before the shared string, so that the replacement is tested in the middle of the
    // text and not just at its start.
    const std::string earlier = "<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>";
    // A new row gives a line break and a cell a tab, but nothing is written before the first
    // output. So "7" stands alone at the start, the second row begins with "\n\t", and a first
    // cell without text leaves "9" without a tab.
    const Case cases[] = {
        {"shared string after earlier output",
         sheet(earlier + "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>42</v></c></row>"),
         "7\n\tTotal\t42"},
        {"strict namespace",
         sheet("<row><c t=\"s\"><v>0</v></c></row>", "xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\""),
         "Name"},
        {"index beyond the table gives nothing", sheet("<row><c t=\"s\"><v>5</v></c><c><v>9</v></c></row>"), "9"},
        {"eight digits stay", sheet("<row><c t=\"s\"><v>12345678</v></c></row>"), "12345678"},
        {"inline strings and formulas as written",
         sheet("<row><c t=\"inlineStr\"><is><t>inline</t></is></c><c><f>SUM(A1)</f><v>3</v></c></row>"),
         "inline\tSUM(A1)3"},
        {"control anchors dropped",
         sheet("<row><c><v>1</v></c></row>") + "<controls><control><controlPr><anchor><from><col>5</col></from>"
                                               "</anchor></controlPr></control></controls>",
         "1"},
    };
    // All rows use the same parent, so a filter must leave the string table as it found it.
    for (const Case& c : cases) EXPECT_EQ(autodetect(c.xml, &parent), c.text) << c.name;
    // Without a table the index stays.
    EXPECT_EQ(autodetect(sheet("<row><c t=\"s\"><v>1</v></c></row>")), "1");
}

// Cuts the sheet at each possible place. An index cut as "12" and "34" must not be resolved as 12
// before the rest arrives, so the filter has to hold it back until the cell ends.
TEST(OfficeXmlFilters, SharedStringIndexCutByACallBoundary) {
    cf::IdFilter parent(&kOptions);
    std::vector<std::string> table;
    // Entry i is "s" followed by i, so the text shows which index was looked up; 1,300 entries are
    // enough for index 1234.
    for (int i = 0; i < 1300; ++i) table.push_back("s" + std::to_string(i));
    parent.setPartList(std::move(table));
    // The shorter index is also the start of the longer one, so resolving too early would hit a
    // valid entry. The last cell has no t="s" and must stay 77 although the table has an entry 77.
    const std::string xml = sheet("<row><c t=\"s\"><v>12</v></c><c t=\"s\"><v>1234</v></c><c><v>77</v></c></row>");
    // Starts at 1 and ends before the size, so both parts hold at least one byte.
    for (size_t split = 1; split < xml.size(); ++split) {
        cf::AutodetectOfficeXmlDataFilter f(&kOptions, &parent);
        std::string text;
        std::vector<uint8_t> out(4096);
        for (const std::string& part : {xml.substr(0, split), xml.substr(split)}) {
            const uint8_t* pos = bytes(part);
            const uint8_t* end = pos + part.size();
            // The filter moves pos past the input it has taken, and one call need not take all of
            // it, so the loop goes on until the part is used up.
            while (pos < end) {
                ItemInfo info;
                int n = f.update(&pos, end, out.data(), out.size(), info);
                text.append(reinterpret_cast<const char*>(out.data()), n);
            }
        }
        ItemInfo info;
        // Collects what the filter still held back when the input ended; without this call such
        // text would be missing from the comparison.
        int n = f.finalUpdate(out.data(), out.size(), info);
        text.append(reinterpret_cast<const char*>(out.data()), n);
        EXPECT_EQ(text, "s12\ts1234\t77") << "split at " << split;
    }
}

namespace {

// Runs a filter in chunks; returns the text and whether every call that wrote
// something reported metadata text.
std::string properties(cf::DataFilter& f, const std::string& xml, size_t chunk, bool& allMetadata) {
    std::vector<uint8_t> out(FilterChain::kOutputSize);
    std::string text;
    // Stays true when nothing is written at all, so the callers need the check of the text as
    // well.
    allMetadata = true;
    for (size_t off = 0; off < xml.size(); off += chunk) {
        const uint8_t* pos = bytes(xml) + off;
        const uint8_t* end = pos + std::min(chunk, xml.size() - off);
        while (pos < end) {
            // Made anew for each call, so a flag set by an earlier call cannot hide one that is
            // missing now.
            ItemInfo info;
            int n = f.update(&pos, end, out.data(), out.size(), info);
            if (n > 0 && !(info.flags & ItemInfo::metadataText)) allMetadata = false;
            if (n > 0) text.append(reinterpret_cast<const char*>(out.data()), n);
        }
    }
    // No finalUpdate follows, so the compared text is what the update calls alone have written.
    return text;
}

}  // namespace

TEST(OfficeXmlFilters, DocumentPropertiesTable) {
    // Holds a function instead of a filter, because a row is run once per chunk size and each run
    // needs a filter without earlier state.
    struct PropCase {
        const char* name;
        std::function<cf::DataFilter*()> make;
        std::string xml;
        std::string text;
    } cases[] = {
        {"core", [] { return new cf::OpenXmlPackageCorePropertiesFilter(&kOptions); },
         "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\"><dc:title>Budget</dc:title>"
         "<dc:creator>Ann Example</dc:creator><dc:subject/></cp:coreProperties>",
         "dc:title = Budget\ndc:creator = Ann Example\ndc:subject = \n"},
        {"extended", [] { return new cf::OpenXmlOfficeExtendedPropertiesFilter(&kOptions); },
         "<Properties xmlns=\"urn:ep\" xmlns:vt=\"urn:vt\"><Company>Example Ltd</Company><Manager></Manager>"
         "<TitlesOfParts><vt:vector size=\"2\"><vt:lpstr>Sheet1</vt:lpstr><vt:lpstr>Sheet2</vt:lpstr></vt:vector>"
         "</TitlesOfParts><AppVersion>16.0300</AppVersion></Properties>",
         "Company = Example Ltd\nManager = \nTitlesOfParts = Sheet1\nSheet2\nAppVersion = 16.0300\n"},
        {"custom", [] { return new cf::OpenXmlOfficeCustomProperties(&kOptions); },
         "<Properties xmlns=\"urn:cp\" xmlns:vt=\"urn:vt\"><property fmtid=\"{D5}\" pid=\"2\" name=\"Project\">"
         "<vt:lpwstr>Orion</vt:lpwstr></property><property pid=\"3\"><vt:i4>1</vt:i4></property>"
         "<property pid=\"4\" name=\"Code\"><vt:i4>7</vt:i4></property></Properties>",
         "Project = Orion\n1\nCode = 7\n"},
        {"OpenDocument", [] { return new cf::OpenDocumentFormatMetadata(&kOptions); },
         "<office:document-meta " + kOffice +
             "><office:meta><dc:title>Plan</dc:title><meta:user-defined meta:name=\"Project\">Orion"
             "</meta:user-defined><meta:document-statistic "
             "meta:page-count=\"1\"/></office:meta></office:document-meta>",
         "dc:title = Plan\nProject = Orion\nmeta:document-statistic = \n"},
    };
    for (const auto& c : cases) {
        // The 17-byte chunks cut tags, attributes and values, which must not change the text.
        for (size_t chunk : {size_t{1} << 20, size_t{17}}) {
            // The row's function returns a new object, and this pointer takes ownership and
            // deletes it after the run.
            std::unique_ptr<cf::DataFilter> f(c.make());
            bool allMetadata = false;
            EXPECT_EQ(properties(*f, c.xml, chunk, allMetadata), c.text) << c.name << " chunk " << chunk;
            EXPECT_TRUE(allMetadata) << c.name << " chunk " << chunk;
        }
    }
}

TEST(OfficeXmlFilters, RelationshipsReachTheOwnerResolved) {
    const std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"urn:t/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"http://example.com/a/../b\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rId3\" Type=\"urn:t/image\" Target=\"../media/./image1.png\"/>"
        "<Relationship Id=\"rId4\" Target=\"/xl/absolute.xml\"/></Relationships>";
    cf::IdFilter owner(&kOptions);
    cf::OpenPackageRelationshipsFilter f(&kOptions, "word/document.xml", &owner);
    EXPECT_EQ(runFilter(f, rels, 50), "");
    const auto& r = owner.relationships();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].source, "word/document.xml");
    EXPECT_EQ(r[0].type, "urn:t/styles");
    EXPECT_EQ(r[0].target, "word/styles.xml");
    // An external target is no path inside the package, so it is kept as written, including its
    // "..".
    EXPECT_EQ(r[1].target, "http://example.com/a/../b");
    // The ".." cancels the folder word, while the "." in the middle stays.
    EXPECT_EQ(r[2].target, "media/./image1.png");
    EXPECT_EQ(r[3].type, "");
    // A leading slash means the root of the package: the source folder is ignored and the slash
    // removed.
    EXPECT_EQ(r[3].target, "xl/absolute.xml");

    // Another namespace records nothing; so does a filter without owner.
    cf::IdFilter other(&kOptions);
    std::string foreign = rels;
    // Both texts have 12 characters, so nothing else moves. Only the namespace declaration
    // matches; the hyperlink type contains "officeDocument/2006" and is left alone.
    foreign.replace(foreign.find("package/2006"), 12, "package/2099");
    cf::OpenPackageRelationshipsFilter g(&kOptions, "", &other);
    runFilter(g, foreign, 1024);
    EXPECT_TRUE(other.relationships().empty());
    cf::OpenPackageRelationshipsFilter orphan(&kOptions, "", nullptr);
    EXPECT_EQ(runFilter(orphan, rels, 1024), "");
}

// The runs of one string are joined, "To" and "tal" to "Total", and an empty string keeps its
// line, so the strings after it keep their position.
TEST(OfficeXmlFilters, SharedStringsOnePerLine) {
    cf::OpenXmlOfficeSharedStringsFilter f(&kOptions);
    EXPECT_EQ(runFilter(f,
                        "<sst xmlns=\"urn:s\"><si><t>Name</t></si><si><r><t>To</t></r><r><t>tal</t></r></si>"
                        "<si><t/></si><si><t>Last</t></si></sst>",
                        1024),
              "Name\nTotal\n\nLast\n");
}

// A string with a line break would take two lines in the filter's text and shift the indexes after
// it. The builder returns a vector instead, where each si element is one entry.
TEST(OfficeXmlFilters, SharedStringTableKeepsMultiLineStringsWhole) {
    const std::string xml =
        "<sst><si><t>Line1\nLine2</t></si><si>\n  <t xml:space=\"preserve\"> padded </t>\n</si><si><t/></si>"
        "<si><t>after</t></si></sst>";
    // The padded entry loses its outer blanks despite xml:space, and the white space around its t
    // element is not taken in.
    const std::vector<std::string> expected = {"Line1\nLine2", "padded", "", "after"};
    // Pieces of one and seven bytes cut tags and text, and each size needs a new builder, as it
    // collects until finish is called.
    for (size_t piece : {size_t{1}, size_t{7}, xml.size()}) {
        cf::SharedStringTableBuilder builder;
        for (size_t off = 0; off < xml.size(); off += piece)
            builder.feed(bytes(xml) + off, std::min(piece, xml.size() - off));
        EXPECT_EQ(builder.finish(), expected) << "pieces of " << piece;
    }
    cf::SharedStringTableBuilder small(8);
    small.feed(bytes(xml), xml.size());
    EXPECT_TRUE(small.full());
    // Going over the limit gives no table at all rather than a partial one: the first string has
    // 11 bytes and the limit is 8.
    EXPECT_TRUE(small.finish().empty());  // "Line1\nLine2" alone is over 8 bytes
}
