// The OLE and RTF document filter: spooling, metadata before text, handing
// out long text, failures, its choice by the factory and a whole chain.

#include "dlp/cap/filters/OleDocDataFilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CfbTestBuilder.h"
#include "FilterTestSupport.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterFactory.h"

namespace {

using cf::OleDocDataFilter;

std::string sample(const char* name) {
    const std::string data = kvx::test::readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/" + name);
    EXPECT_FALSE(data.empty()) << name;
    return data;
}

// One filter call that wrote something or failed.
struct Piece {
    bool metadata;
    std::string bytes;
};

struct FilterRun {
    std::vector<Piece> pieces;
    bool failed = false;
    int finalCalls = 0;
    std::string text() const {
        std::string s;
        for (const auto& p : pieces)
            if (!p.metadata) s += p.bytes;
        return s;
    }
    std::string metadata() const {
        std::string s;
        for (const auto& p : pieces)
            if (p.metadata) s += p.bytes;
        return s;
    }
};

// Drives the filter as the chain does, `chunk` input bytes per update call.
FilterRun run(uint32_t kind, const std::string& input, uint32_t options, size_t chunk = 256 * 1024,
              size_t outSize = FilterChain::kOutputSize) {
    OleDocDataFilter filter(&options, kind);
    FilterRun r;
    std::vector<uint8_t> out(outSize);
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    for (size_t off = 0; off < input.size(); off += chunk) {
        const uint8_t* pos = data + off;
        const uint8_t* end = data + std::min(input.size(), off + chunk);
        while (pos < end) {
            ItemInfo info;
            const int n = filter.update(&pos, end, out.data(), out.size(), info);
            EXPECT_EQ(n, 0);
            if (n < 0) {
                r.failed = true;
                return r;
            }
        }
    }
    for (;;) {
        ItemInfo info;
        const int n = filter.finalUpdate(out.data(), out.size(), info);
        ++r.finalCalls;
        if (n < 0) {
            r.failed = true;
            break;
        }
        if (n == 0) break;
        EXPECT_LE(static_cast<size_t>(n), outSize);
        r.pieces.push_back({(info.flags & ItemInfo::metadataText) != 0,
                            std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n))});
        if (r.finalCalls > 10000) {
            ADD_FAILURE() << "finalUpdate never ends";
            break;
        }
    }
    // Later calls give nothing.
    ItemInfo info;
    EXPECT_EQ(filter.finalUpdate(out.data(), out.size(), info), 0);
    return r;
}

constexpr uint32_t kWithMetadata = cf::DataFilter::scanMetadata | cf::DataFilter::fileScanBit;
constexpr uint32_t kNoMetadata = cf::DataFilter::fileScanBit;

TEST(OleDocDataFilter, WordMetadataComesFirstWhenAsked) {
    const std::string doc = sample("tika-testWORD_custom_props.doc");
    const FilterRun with = run(OleDocDataFilter::kWord, doc, kWithMetadata, 1000);
    ASSERT_FALSE(with.failed);
    ASSERT_GE(with.pieces.size(), 2u);
    EXPECT_TRUE(with.pieces.front().metadata);
    EXPECT_FALSE(with.pieces.back().metadata);
    EXPECT_EQ(with.metadata().find("Title = My Title\nSubject = My subject\nAuthor = EJ04325S\n"), 0u);
    EXPECT_NE(with.metadata().find("MyCustomString = MyStringValue\n"), std::string::npos);
    EXPECT_EQ(with.text(), "Document content\n\n\n\n");

    const FilterRun without = run(OleDocDataFilter::kWord, doc, kNoMetadata);
    ASSERT_FALSE(without.failed);
    EXPECT_EQ(without.metadata(), "");
    EXPECT_EQ(without.text(), "Document content\n\n\n\n");
}

TEST(OleDocDataFilter, EveryKindReadsItsDocument) {
    struct Case {
        uint32_t kind;
        const char* file;
        std::string text;
        std::string metadata;
    };
    const std::vector<Case> cases = {
        {OleDocDataFilter::kWord, "tika-testWORD6.doc", "The quick brown fox jumps over the lazy dog\n",
         "Author = Nevin Nollop\n"},
        {OleDocDataFilter::kRtf, "tika-testRTFWindowsCodepage1250.rtf", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", ""},
        {OleDocDataFilter::kExcel, "tika-testEXCEL_5.xls", ",15,225\n", "Title = Simple Excel document\n"},
        {OleDocDataFilter::kExcel, "xlrd-biff4_no_format_no_window2.xls", "\"ID\",\"TOTAL\",\"MAIN\",\"SUB\"\n", ""},
        {OleDocDataFilter::kPowerPoint, "tika-testPPT.ppt", "Sample Powerpoint Slide\n", "PresentationTarget = \n"},
        {OleDocDataFilter::kVisio, "tika-testVISIO.vsd", "Some random text, on a page", "Company = Torchbox\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const FilterRun r = run(c.kind, sample(c.file), kWithMetadata);
        ASSERT_FALSE(r.failed);
        EXPECT_NE(r.text().find(c.text), std::string::npos) << r.text();
        if (c.metadata.empty())
            EXPECT_EQ(r.metadata(), "");
        else
            EXPECT_NE(r.metadata().find(c.metadata), std::string::npos) << r.metadata();
    }
}

TEST(OleDocDataFilter, LongTextIsHandedOutInPiecesOnCharacterBoundaries) {
    std::string body;
    for (int i = 0; i < 30000; ++i) body += "\xC3\xA9t\xC3\xA9 ";  // 7 bytes, 5 characters each
    const std::string rtf = "{\\rtf1 " + body + "}";
    const size_t outSize = 4099;
    const FilterRun r = run(OleDocDataFilter::kRtf, rtf, kWithMetadata, 256 * 1024, outSize);
    ASSERT_FALSE(r.failed);
    EXPECT_GT(r.pieces.size(), 10u);
    for (const auto& p : r.pieces) {
        ASSERT_FALSE(p.bytes.empty());
        EXPECT_NE(static_cast<uint8_t>(p.bytes[0]) & 0xC0, 0x80) << "piece starts inside a character";
    }
    // Lines are wrapped at blanks; the RTF bytes were read as code page 1252,
    // so each UTF-8 pair became two characters.
    std::vector<std::string> words;
    std::string word;
    for (char c : r.text() + " ") {
        if (c == ' ' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    ASSERT_EQ(words.size(), 30000u);
    for (const auto& w : words) ASSERT_EQ(w, "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9");
}

TEST(OleDocDataFilter, Failures) {
    struct Case {
        const char* what;
        uint32_t kind;
        std::string input;
    };
    const std::string doc = sample("tika-testWORD6.doc");
    std::string zipped = doc;
    zipped.replace(0, 4, std::string("PK\x03\x04", 4));
    const std::vector<Case> cases = {
        {"a zip signature is no compound file", OleDocDataFilter::kWord, zipped},
        {"plain text is no compound file", OleDocDataFilter::kExcel, std::string(2000, 'a')},
        {"RTF without its header", OleDocDataFilter::kRtf, "not rtf at all"},
        {"unknown kind", 7, doc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FilterRun r = run(c.kind, c.input, kWithMetadata);
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(r.pieces.empty());
    }
    // No input at all: nothing to read, no failure.
    const FilterRun empty = run(OleDocDataFilter::kWord, "", kWithMetadata);
    EXPECT_FALSE(empty.failed);
    EXPECT_TRUE(empty.pieces.empty());
}

TEST(OleDocDataFilter, ChosenByTheFactory) {
    struct Case {
        const char* file;
        const char* mimeType;
        uint32_t kind;
    };
    const std::vector<Case> cases = {
        {"tika-testWORD6.doc", "application/msword", OleDocDataFilter::kWord},
        {"tika-testEXCEL_5.xls", "application/vnd.ms-excel", OleDocDataFilter::kExcel},
        {"tika-testRTFWindowsCodepage1250.rtf", "text/rtf", OleDocDataFilter::kRtf},
        {"tika-testVISIO.vsd", "application/vnd.ms-office", OleDocDataFilter::kVisio},
    };
    const uint32_t options = kWithMetadata;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = sample(c.file);
        std::unique_ptr<cf::DataFilter> f(createItemFilter(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                                           c.mimeType, "", nullptr, &options, nullptr));
        auto* ole = dynamic_cast<OleDocDataFilter*>(f.get());
        ASSERT_NE(ole, nullptr);
        EXPECT_EQ(ole->kind(), c.kind);
        EXPECT_EQ(ole->options(), options);
    }
}

TEST(OleDocDataFilter, WholeChainDeliversMetadataThenText) {
    const std::string doc = sample("tika-testWORD_various.doc");
    FilterChain chain;
    kvx::test::RecordingProvider provider;
    EXPECT_EQ(chain.scanBlock(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), "application/msword", 0,
                              provider, true),
              0);
    const auto meta = provider.lines("meta ");
    ASSERT_FALSE(meta.empty());
    EXPECT_NE(meta.front().find("Subject = Subject is here\n"), std::string::npos);
    EXPECT_NE(provider.text_.find("Row 1 Col 1\tRow 1 Col 2\tRow 1 Col 3"), std::string::npos) << provider.text_;
    EXPECT_TRUE(provider.padsOk);
    // Metadata is delivered before the first text.
    size_t firstMeta = provider.log.size(), firstText = provider.log.size();
    for (size_t i = 0; i < provider.log.size(); ++i) {
        if (provider.log[i].compare(0, 5, "meta ") == 0) firstMeta = std::min(firstMeta, i);
        if (provider.log[i].compare(0, 5, "text ") == 0 && provider.log[i].size() > 5 + 5)
            firstText = std::min(firstText, i);
    }
    EXPECT_LT(firstMeta, firstText);
}

}  // namespace
