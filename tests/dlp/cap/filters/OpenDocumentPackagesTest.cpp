// OpenDocument text, spreadsheet and presentation packages through the whole
// chain: packages made with zip from hand-written XML, and a sample document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"

using namespace kvx::test;

namespace {

// Shared attribute list for the root elements of the hand-written parts. It starts without a
// space, so each user puts one after the element name. As a namespace-scope string it is
// initialised in order of definition and must stay above kMeta and kStyles, which are built from
// it.
const std::string kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.3\"";

// Wraps a body in the fixed frame of a content part. The body has to bring its own element for the
// document kind, such as office:text, because only office:body is added here. Nothing may come
// before the XML declaration, which is legal only at the very start.
std::string content(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " + kNamespaces + "><office:body>" +
           body + "</office:body></office:document-content>";
}

// Each child of office:meta gives one line of kMetadataLines, so the two must be changed together.
// The user-defined entry is reported under its meta:name, Project, and not under its element name.
// The statistic element holds only an attribute, so its line ends after the equals sign.
const std::string kMeta =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta " + kNamespaces +
    "><office:meta><dc:title>Launch plan</dc:title><meta:initial-creator>Ann Example</meta:initial-creator>"
    "<meta:user-defined meta:name=\"Project\">Orion</meta:user-defined>"
    "<meta:document-statistic meta:page-count=\"1\"/></office:meta></office:document-meta>";

const std::string kStyles = "<?xml version=\"1.0\"?><office:document-styles " + kNamespaces +
                            "><office:styles><style:style style:name=\"Standard\"/></office:styles>"
                            "</office:document-styles>";

// A package as office suites write it: "mimetype" first and stored, the
// other parts deflated.
std::string makePackage(const TempDir& tmp, const std::string& mimetype, const std::string& contentXml) {
    // Gives each package a directory and archive of its own, odf1 and odf1.zip, then odf2 and so
    // on. With a repeated name zip would update the archive of an earlier case instead of starting
    // a new one.
    static int serial = 0;
    const std::string dir = tmp.file("odf" + std::to_string(++serial));
    const std::string archive = dir + ".zip";
    writeTree(dir, {{"mimetype", mimetype},
                    {"content.xml", contentXml},
                    {"styles.xml", kStyles},
                    {"meta.xml", kMeta},
                    {"META-INF/manifest.xml",
                     "<?xml version=\"1.0\"?><manifest:manifest "
                     "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>"}});
    std::string ignored;
    // The first run creates the archive with mimetype as its only entry, stored because of -0. The
    // second run finds the archive and appends the other parts, so swapping the two calls would
    // lose the entry order. A failing run yields an empty string, which callers must check for.
    if (!runPiped({kZip, "-q", "-X", "-0", archive, "mimetype"}, dir, "", ignored)) return std::string();
    if (!runPiped({kZip, "-q", "-X", archive, "content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"}, dir,
                  "", ignored))
        return std::string();
    return readFile(archive);
}

// Runs one complete scan in its constructor and keeps what the provider collected. The chain ends
// with the constructor, so tests look only at the results that outlive it.
struct Scan {
    MagicProvider provider;
    int32_t result = 0;
    Scan(const std::string& input, const std::string& mime, size_t block = 256 * 1024) {
        FilterChain chain;
        result = scanInBlocks(chain, input, mime, provider, block);
    }
    std::string textOf(const std::string& part) const {
        const ChainItem* item = provider.item(part);
        // A part that was never reported gives a marker text and not an empty string. A comparison
        // with "" therefore proves that the item exists and has no text.
        return item ? item->text : "<no item " + part + ">";
    }
};

// Expected metadata for kMeta, in document order, with one "name = value" line for each element.
const char kMetadataLines[] =
    "dc:title = Launch plan\nmeta:initial-creator = Ann Example\nProject = Orion\nmeta:document-statistic = \n";

}  // namespace

TEST(OpenDocumentPackages, TextSpreadsheetAndPresentation) {
    TempDir tmp;
    struct Case {
        const char* mimetype;
        std::string body;
        // Expected text: a tab element becomes a tab character, a line break a newline, and each
        // heading or paragraph ends with a newline. Table cells get no separator of their own, so
        // "Name" and "42" stand on two lines because each is a paragraph.
        std::string text;
    } cases[] = {
        {"application/vnd.oasis.opendocument.text",
         "<office:text><text:h text:outline-level=\"1\">Launch plan</text:h><text:p>Budget<text:tab/>4200"
         "<text:line-break/>Owner: Ann</text:p><table:table><table:table-row><table:table-cell><text:p>IBAN</text:p>"
         "</table:table-cell><table:table-cell><text:p>GB82 WEST 1234 5698 7654 32</text:p></table:table-cell>"
         "</table:table-row></table:table></office:text>",
         "Launch plan\nBudget\t4200\nOwner: Ann\nIBAN\nGB82 WEST 1234 5698 7654 32\n"},
        {"application/vnd.oasis.opendocument.spreadsheet",
         "<office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row><table:table-cell "
         "office:value-type=\"string\"><text:p>Name</text:p></table:table-cell><table:table-cell "
         "office:value-type=\"float\" office:value=\"42\"><text:p>42</text:p></table:table-cell></table:table-row>"
         "</table:table></office:spreadsheet>",
         "Name\n42\n"},
        {"application/vnd.oasis.opendocument.presentation",
         "<office:presentation><draw:page draw:name=\"page1\"><draw:frame><draw:text-box><text:p>Slide title</text:p>"
         "<text:p>Point one</text:p></draw:text-box></draw:frame></draw:page></office:presentation>",
         "Slide title\nPoint one\n"},
    };
    for (const Case& c : cases) {
        const std::string package = makePackage(tmp, c.mimetype, content(c.body));
        ASSERT_FALSE(package.empty()) << c.mimetype;
        // The large size takes these small packages in a single block. Blocks of 97 bytes cut
        // through zip headers, compressed data and the mimetype entry, so state has to carry over
        // between calls. The results must be the same.
        for (size_t block : {size_t{256} * 1024, size_t{97}}) {
            const Scan scan(package, c.mimetype, block);
            EXPECT_EQ(scan.result, 0) << c.mimetype;
            EXPECT_EQ(scan.textOf("content.xml"), c.text) << c.mimetype << ", blocks of " << block;
            EXPECT_EQ(scan.provider.metadata, kMetadataLines) << c.mimetype;
            // The item for meta.xml is there but has no text, because its content went out as
            // metadata. Were it sent both ways, this would fail while the metadata check still
            // passed.
            EXPECT_EQ(scan.textOf("meta.xml"), "") << c.mimetype;
        }
    }
}

// The package has the same meta.xml as the others and differs in the mimetype entry. Without a
// known OpenDocument type the title has to turn up in the text of the part, and no metadata is
// reported.
TEST(OpenDocumentPackages, OtherMimetypeLeavesMetaXmlAsText) {
    TempDir tmp;
    const std::string package = makePackage(tmp, "application/x-not-an-office-document",
                                            content("<office:text><text:p>x</text:p></office:text>"));
    ASSERT_FALSE(package.empty());
    const Scan scan(package, "application/zip");
    EXPECT_EQ(scan.provider.metadata, "");
    EXPECT_NE(scan.textOf("meta.xml").find("Launch plan"), std::string::npos) << scan.textOf("meta.xml");
}

TEST(OpenDocumentPackages, SampleDocumentWithDataDescriptors) {
    const std::string odt = readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/odfpy-serious_poem.odt");
    ASSERT_FALSE(odt.empty());
    for (size_t block : {size_t{256} * 1024, size_t{1000}}) {
        const Scan scan(odt, "application/vnd.oasis.opendocument.text", block);
        EXPECT_EQ(scan.result, 0);
        const std::string text = scan.textOf("content.xml");
        // Position 0 means that nothing, such as style names or blank lines, comes before the
        // first line of the poem.
        EXPECT_EQ(text.find("The boy stood on the burning deck,\n"), 0u) << text;
        EXPECT_NE(text.find("Shone o'er him, round the dead."), std::string::npos) << text;
        EXPECT_NE(scan.provider.metadata.find(" = "), std::string::npos);
    }
}
