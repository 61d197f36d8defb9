#include "dlp/cap/filters/FilterChainScanProvider.h"

#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "dlp/cap/filters/FakeScanner.h"
#include "dlp/cap/core/ContentScannerInterface.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/scanner/ScanContext.h"

using kvx::test::bytes;
using kvx::test::FakeScanner;
using kvx::test::ScriptedChain;
using kvx::test::Step;

namespace {

const uint32_t kNew = ItemInfo::newItem;

class FakeServices : public cf::DlpAppServicesInterface {
public:
    int getOptionInt(const char* key, int def) override {
        auto it = ints.find(key);
        return it == ints.end() ? def : it->second;
    }
    std::string getOptionString(const char*, const char* def) override { return def; }
    std::map<std::string, int> ints;
};

struct Fixture {
    explicit Fixture(uint32_t op = 0, bool reportAll = false) : context("/home/u/file", PolicyList(), op) {
        context.reportAllSensitiveInfo = reportAll;
    }
    cf::ScanContext context;
    FakeScanner scanner;
    std::unique_ptr<cf::FilterChainScanProvider> provider;
    cf::FilterChainScanProvider& p() {
        if (!provider) provider.reset(new cf::FilterChainScanProvider(context, scanner));
        return *provider;
    }
};

TEST(FilterChainScanProviderTest, DepthAndFlagsFollowOperationAndSettings) {
    struct Case {
        uint32_t op;
        int recursion;
        bool metadata;
        uint32_t depth;
        uint32_t flags;
    };
    const std::vector<Case> cases = {
        {0, 0, true, 5, 3}, {0, -3, true, 5, 3},  {0, 5, true, 5, 3},  {0, 12, true, 8, 3},  {0, 6, false, 6, 2},
        {8, 3, true, 8, 3}, {8, 12, false, 8, 2}, {3, 0, true, 5, 11}, {3, 0, false, 5, 10}, {17, 0, true, 5, 3},
    };
    for (const Case& c : cases) {
        Fixture f(c.op);
        f.scanner.recursion = c.recursion;
        f.scanner.metadata = c.metadata;
        uint64_t v = f.p().getDepthAndFlags();
        EXPECT_EQ(c.depth, static_cast<uint32_t>(v)) << c.op << "/" << c.recursion;
        EXPECT_EQ(c.flags, static_cast<uint32_t>(v >> 32)) << c.op << "/" << c.recursion;
    }
}

TEST(FilterChainScanProviderTest, SourceCodeDetectionFollowsItsOption) {
    for (int value : {0, 1, 2}) {
        Fixture f;
        FakeServices services;
        services.ints["source_code_detection"] = value;
        f.scanner.servicesPtr = &services;
        EXPECT_EQ(value == 1, f.p().sourceCodeDetection());
    }
    Fixture noServices;
    EXPECT_FALSE(noServices.p().sourceCodeDetection());
}

TEST(FilterChainScanProviderTest, ItemsAreNamedTypedCheckedAndScanned) {
    Fixture f;
    ScriptedChain sc;
    sc.add("<root>", {{"docs", kNew, "a.zip"}});
    sc.add("a.zip", {{"hello text", kNew, "dir/b.txt"}});
    EXPECT_EQ(0, sc.scan("x", f.p()));
    EXPECT_EQ(std::vector<std::string>({"a.zip", "a.zip//dir/b.txt"}), f.scanner.names);
    EXPECT_EQ(std::vector<std::string>({"a.zip:16843008", "a.zip//dir/b.txt:16843008"}), f.scanner.propertyChecks);
    EXPECT_EQ(std::vector<std::string>({"a.zip", "a.zip//dir/b.txt"}), f.scanner.typeChecks);
    EXPECT_EQ(std::vector<std::string>({"hello text"}), f.scanner.texts);
    EXPECT_EQ("a.zip//dir/b.txt", f.context.zipItemName);
}

TEST(FilterChainScanProviderTest, ThreatsStopTheChainUnlessAllAreReported) {
    struct Case {
        const char* what;
        const char* itemName;
        const char* text;
        const char* policyType;
    };
    const std::vector<Case> cases = {
        {"text", "a.txt", "a secret here", ""},
        {"item name", "secret.txt", "plain", ""},
        {"file-type policy", "a.txt", "plain", "text/plain"},
    };
    for (const Case& c : cases) {
        for (bool reportAll : {false, true}) {
            Fixture f(0, reportAll);
            f.scanner.policyTypes.insert(c.policyType);
            ScriptedChain sc;
            sc.add("<root>", {{c.text, kNew, c.itemName}});
            EXPECT_EQ(reportAll ? 0 : 1, sc.scan("x", f.p())) << c.what << " reportAll=" << reportAll;
        }
    }
}

TEST(FilterChainScanProviderTest, IgnoredOrExcludedItemIsCheckedButItsTextNotScanned) {
    for (bool byType : {true, false}) {
        Fixture f;
        if (byType) {
            f.scanner.typeByName["a.log"] = "text/x-log";
            f.scanner.ignoredTypes.insert("text/x-log");
        } else {
            f.scanner.excludedNames.insert("a.log");
        }
        ScriptedChain sc;
        sc.add("<root>", {{"secret", kNew, "a.log"}, {"Author = secret", ItemInfo::metadataText}});
        EXPECT_EQ(0, sc.scan("xy", f.p()));
        EXPECT_EQ(std::vector<std::string>({"a.log:16843008"}), f.scanner.propertyChecks);
        EXPECT_TRUE(f.scanner.texts.empty());
        EXPECT_EQ(byType ? 1u : 0u, f.scanner.typeChecks.size());  // the exclusion skips policy checks too
    }
}

TEST(FilterChainScanProviderTest, MetadataIsScannedWithTheMetadataFlagSet) {
    Fixture f;
    ScriptedChain sc;
    sc.add("<root>", {{"Title = x", ItemInfo::metadataText}, {"body", kNew, "a"}});
    EXPECT_EQ(0, sc.scan("xy", f.p()));
    EXPECT_EQ(std::vector<std::string>({"Title = x", "body"}), f.scanner.texts);
    EXPECT_EQ(std::vector<bool>({true, false}), f.scanner.metadataFlags);
    EXPECT_FALSE(f.context.scanningMetadata);
}

TEST(FilterChainScanProviderTest, NoItemChecksOptionSkipsTheFileTypeCheck) {
    Fixture f;
    FilterChain chain;
    EXPECT_EQ(0, f.p().afterBeginNewItem(chain, 3 | cf::DataFilter::noItemChecks));
    EXPECT_TRUE(f.scanner.typeChecks.empty());
    EXPECT_EQ(0, f.p().afterBeginNewItem(chain, 3));
    EXPECT_EQ(1u, f.scanner.typeChecks.size());
}

TEST(FilterChainScanProviderTest, ListedItemKeyReplacesTheFileName) {
    Fixture f;
    f.context.zipItemName = "upload.bin";
    f.context.setDocumentMimeType("application/zip");
    f.context.itemFileNames.push_back({FilterChain::itemKey(4, 0, "other.bin"), "wrong.txt"});
    f.context.itemFileNames.push_back({FilterChain::itemKey(4, 0, "upload.bin"), ""});
    f.context.itemFileNames.push_back({FilterChain::itemKey(4, 0, "upload.bin"), "report.pdf"});
    FilterChain chain;
    std::string mime;
    EXPECT_EQ(0, f.p().getNewItemMimeType(bytes("abcd"), 4, chain, mime, cf::kChecksForNestedItem));
    EXPECT_EQ("report.pdf", f.context.fileName);
    EXPECT_EQ("", f.context.getDocumentMimeType());
    EXPECT_EQ("text/plain", mime);
}

// A network-DLP text part skips the file-type check only when it is a
// whole JSON body (or a multipart message) and not a member of an archive.
TEST(FilterChainScanProviderTest, DpiTextPartsSkipTypeCheckOnlyWhenTheyParseAsJson) {
    struct Case {
        std::string data;
        uint32_t op;
        const char* inputType;
        bool skips;
    };
    const std::vector<Case> cases = {
        {"[1, 2, 3]", 17, "", true},
        {"{\"a\": [1, {\"b\": null}]}", 17, "", true},
        {"[1, 2, 3", 17, "", false},
        {"{not json at all}", 17, "", false},
        {"[x] and more [y]", 17, "", false},
        {"{\"a\": 1} {\"b\": 2}", 17, "", false},
        {"{\"a\": 1}", 8, "", false},
        {"{\"a\": 1}", 17, "application/zip", false},
        {std::string(5000, '[') + std::string(5000, ']'), 17, "", false},
    };
    for (const Case& c : cases) {
        Fixture f(c.op);
        f.context.setMimeType(c.inputType);
        f.p().getDepthAndFlags();
        FilterChain chain;
        std::string mime;
        f.p().getNewItemMimeType(bytes(c.data), c.data.size(), chain, mime, cf::kChecksForNestedItem);
        EXPECT_EQ(c.skips, f.p().skipTypeCheck()) << c.data.substr(0, 40) << " op " << c.op;
    }
}

TEST(FilterChainScanProviderTest, ItemMetaPartSkipsTypeCheckOnlyOutsideArchives) {
    for (const char* inputType : {"multipart/form-data", "application/zip"}) {
        Fixture f(17);
        f.context.setMimeType(inputType);
        f.scanner.policyTypes.insert("text/plain");
        ScriptedChain sc;
        sc.add("<root>", {{"some form value", kNew, "item_meta_1"}});
        int32_t r = sc.scan("x", f.p());
        bool inArchive = std::string(inputType) == "application/zip";
        EXPECT_EQ(inArchive ? 1 : 0, r) << inputType;
        EXPECT_EQ(inArchive ? 1u : 0u, f.scanner.typeChecks.size()) << inputType;
    }
}

TEST(FilterChainScanProviderTest, MailContentWithoutNameOrWithCssSkipsTypeCheck) {
    struct Case {
        uint32_t op;
        const char* itemName;
        const char* type;
        bool withRequest;
        bool checked;
    };
    const std::vector<Case> cases = {
        {8, "", "text/plain", true, false},        {8, "", "text/plain", false, true},
        {8, "style.css", "text/css", true, false}, {17, "style.css", "text/css", true, true},
        {8, "style.css", "text/css", false, true},
    };
    const std::string request = "POST /mail";
    for (const Case& c : cases) {
        Fixture f(c.op);
        if (c.withRequest) f.context.netdlpRequestText = &request;
        f.scanner.typeByName[c.itemName] = c.type;
        ScriptedChain sc;
        sc.add("<root>", {{"body", kNew, c.itemName}});
        sc.scan("x", f.p());
        EXPECT_EQ(c.checked ? 1u : 0u, f.scanner.typeChecks.size()) << c.itemName << " op " << c.op;
    }
}

TEST(FilterChainScanProviderTest, DocumentTextIsRetypedOnceExceptSlides) {
    struct Case {
        const char* docType;
        const char* item;
        int blocks;
        int retypes;
    };
    const std::vector<Case> cases = {
        {"application/pdf", "", 2, 1},
        {"text/rtf", "", 1, 1},
        {"application/msword", "word/document.xml", 2, 1},
        {"application/vnd.oasis.opendocument.text", "content.xml", 1, 1},
        {"application/vnd.ms-excel", "xl/worksheets/sheet1.xml", 2, 1},
        {"application/vnd.ms-powerpoint", "ppt/slides/slide1.xml", 3, 3},
        {"application/msword", "word/styles.xml", 2, 0},
        {"application/zip", "", 2, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        FakeServices services;
        services.ints["source_code_detection"] = 1;
        f.scanner.servicesPtr = &services;
        f.context.setDocumentMimeType(c.docType);
        f.context.zipItemName = c.item;
        f.context.setMimeType("text/xml");
        FilterChain chain;
        for (int i = 0; i < c.blocks; ++i) f.p().onText("int x;", 6, chain, false, 1);
        int retypes = 0;
        for (const std::string& check : f.scanner.propertyChecks)
            if (check.size() >= 2 && check.compare(check.size() - 2, 2, ":1") == 0) ++retypes;
        EXPECT_EQ(c.retypes, retypes) << c.docType << " " << c.item;
        EXPECT_EQ(c.item, f.context.zipItemName);
        EXPECT_EQ("text/xml", f.context.getMimeType());
    }
}

TEST(FilterChainScanProviderTest, RetypingSeesTheItemNameWithoutXmlAndTheTypeOfTheText) {
    Fixture f;
    FakeServices services;
    services.ints["source_code_detection"] = 1;
    f.scanner.servicesPtr = &services;
    f.context.setDocumentMimeType("application/msword");
    f.context.zipItemName = "word/document.xml";
    FilterChain chain;
    const char text[] = "#include <stdio.h>";
    f.p().onText(text, sizeof(text) - 1, chain, false, 1);
    EXPECT_EQ(std::vector<std::string>({"word/document:1"}), f.scanner.propertyChecks);
    EXPECT_EQ(1u, f.context.mimeTypesSeen.count("text/x-c"));
    EXPECT_EQ("word/document.xml", f.context.zipItemName);
    EXPECT_FALSE(f.p().sourceCodeDetection());
}

TEST(FilterChainScanProviderTest, EncodedSecretInsideAMailPartIsFound) {
    Fixture f;
    ScriptedChain sc;
    sc.add("<root>", {{"dGhlIHNlY3JldCBwbGFu", kNew | ItemInfo::base64Item, "plan.txt"}});
    EXPECT_EQ(1, sc.scan("x", f.p()));
    EXPECT_EQ(std::vector<std::string>({"the secret plan"}), f.scanner.texts);
    EXPECT_EQ("plan.txt", f.context.zipItemName);
    EXPECT_EQ(std::vector<std::string>({"plan.txt"}), f.scanner.typeChecks);
}

}  // namespace
