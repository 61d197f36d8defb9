#include "dlp/cap/filters/FilterChain.h"

#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "dlp/cap/core/ContentScannerInterface.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/FilterHooks.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/StringsFilter.h"
#include "dlp/cap/filters/TransferDecodingFilters.h"

using kvx::test::bytes;
using kvx::test::RecordingProvider;
using kvx::test::ScriptedChain;
using kvx::test::ScriptedFilter;
using kvx::test::Step;

namespace {

const uint32_t kNew = ItemInfo::newItem;

TEST(FilterChainTest, EmptyInputGetsStringsRootAndOneEmptyTextCall) {
    FilterChain chain;
    RecordingProvider p;
    EXPECT_EQ(0, chain.scanBlock(nullptr, 0, "", 0, p, true));
    ASSERT_EQ(1u, chain.levelCount());
    EXPECT_NE(nullptr, dynamic_cast<cf::StringsFilter*>(chain.filterAt(0)));
    EXPECT_EQ(std::vector<std::string>({"text  F L1 "}), p.log);
}

TEST(FilterChainTest, TextReachesProviderInPaddedBlocksOfAtMost80KiB) {
    ScriptedChain sc;
    sc.makers["<root>"] = [](const uint32_t* o) { return new cf::IdFilter(o); };
    std::string input(200 * 1024, 'x');
    for (size_t i = 0; i < input.size(); i += 97) input[i] = static_cast<char>('a' + i % 26);
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan(input, p));
    EXPECT_EQ(input, p.text_);
    EXPECT_TRUE(p.padsOk);
    auto texts = p.lines("text ");
    ASSERT_EQ(4u, texts.size());  // 80 + 80 + 40 KiB and the final empty call
    EXPECT_EQ("text  F L1 ", texts.back());
}

TEST(FilterChainTest, ItemPathsJoinLevelsAndKeepEncodedItemPathForUnnamedItems) {
    ScriptedChain sc;
    sc.add("<root>", {{"zipbytes", kNew, "docs/b.zip"}});
    sc.add("docs/b.zip", {{"text of c", kNew, "c.txt"}});
    sc.add("docs/b.zip//c.txt", {{"decoded", kNew, ""}});
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan("tar bytes", p));
    EXPECT_EQ(
        std::vector<std::string>({"name docs/b.zip @0", "name docs/b.zip//c.txt @1", "name docs/b.zip//c.txt @2"}),
        p.lines("name "));
    EXPECT_EQ("text decoded L3 docs/b.zip//c.txt", p.lines("text ").at(0));
    EXPECT_EQ(cf::kChecksForNestedItem, p.lastChecks);
}

TEST(FilterChainTest, DirectoryEntryGetsNoFilterAndNoItemChecks) {
    ScriptedChain sc;
    sc.add("<root>", {{"", kNew, "docs/"}, {"body", kNew, "docs/a.txt"}});
    sc.add("docs/", {});
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan("xx", p, 0, true));
    EXPECT_EQ(0, sc.made["docs/"]);
    EXPECT_EQ(std::vector<std::string>({"after docs/a.txt opts=3"}), p.lines("after "));
}

TEST(FilterChainTest, ItemAnnouncedAtLastLevelGetsNoFilterAndReachesProviderAsText) {
    ScriptedChain sc;
    sc.add("<root>", {{"1", kNew, "a"}});
    sc.add("a", {{"2", kNew, "b"}});
    sc.add("a//b", {{"3", kNew, "c"}});
    sc.add("a//b//c", {{"4", kNew, "d"}});
    sc.add("a//b//c//d", {{"5", kNew, "e"}});
    sc.add("a//b//c//d//e", {});
    RecordingProvider p;
    p.flags = 9;
    EXPECT_EQ(0, sc.scan("0", p));
    EXPECT_EQ(0, sc.made["a//b//c//d//e"]);
    EXPECT_EQ("after a//b//c//d//e opts=9", p.lines("after ").back());
    EXPECT_EQ("text 5 L5 a//b//c//d//e", p.lines("text ").at(0));
}

TEST(FilterChainTest, DepthFromProviderIsCappedAtEight) {
    FilterChain chain;
    RecordingProvider p;
    p.depth = 20;
    chain.scanBlock(bytes("abc"), 3, "", 0, p, true);
    EXPECT_EQ(FilterChain::kMaxDepthCap, chain.maxDepth());
    EXPECT_EQ(3u, chain.flags());
}

TEST(FilterChainTest, EncodedItemGetsDecoderAndOnlyTheDecodedItemIsChecked) {
    struct Case {
        uint32_t flag;
        const char* encoded;
    };
    for (const Case& c : {Case{ItemInfo::base64Item, "QUJD"}, Case{ItemInfo::quotedPrintableItem, "=41BC"}}) {
        ScriptedChain sc;
        sc.add("<root>", {{c.encoded, kNew | c.flag, "att.bin"}});
        RecordingProvider p;
        EXPECT_EQ(0, sc.scan("mail", p));
        EXPECT_EQ(std::vector<std::string>({"after att.bin opts=3"}), p.lines("after ")) << c.encoded;
        EXPECT_EQ(std::vector<std::string>({"name att.bin @0", "name att.bin @1"}), p.lines("name "));
        EXPECT_EQ("text ABC L2 att.bin", p.lines("text ").at(0));
    }
}

TEST(FilterChainTest, NestedFailureIsAbsorbedAndRootFailureEndsTheScan) {
    {
        ScriptedChain sc;
        sc.add("<root>", {{"first", kNew, "a"}, {"two"}});
        sc.add("a", {{"x", kNew, "b"}}, {}, nullptr, true);
        sc.add("a//b", {{"", 0, nullptr, -1}}, {}, nullptr, true);
        RecordingProvider p;
        EXPECT_EQ(0, sc.scan("1", p, 0, false));
        EXPECT_EQ(0, sc.scan("2", p, 1, true));
        // The failed level-2 filter is given its parent's next outputs.
        EXPECT_EQ("irsttwo", p.text_);
        EXPECT_TRUE(sc.chain.failed());
    }
    {
        ScriptedChain sc;
        sc.add("<root>", {{"", 0, nullptr, -2}});
        RecordingProvider p;
        EXPECT_EQ(-1, sc.scan("data", p));
        EXPECT_TRUE(sc.chain.failed());
    }
    {
        ScriptedChain sc;
        sc.add("<root>", {}, {{"", 0, nullptr, -5}});
        RecordingProvider p;
        EXPECT_EQ(-1, sc.scan("data", p));
        EXPECT_EQ("data", p.text_);
        EXPECT_TRUE(sc.chain.failed());
    }
    {
        ScriptedChain sc;
        sc.add("<root>", {{"inner", kNew, "a"}});
        sc.add("a", {}, {{"", 0, nullptr, -1}});
        RecordingProvider p;
        EXPECT_EQ(0, sc.scan("d", p));
        EXPECT_EQ("inner", p.text_);
        EXPECT_TRUE(sc.chain.failed());
        // A new scan (no filters scripted any more) starts without it.
        EXPECT_EQ(0, sc.scan("d", p));
        EXPECT_FALSE(sc.chain.failed());
    }
}

TEST(FilterChainTest, FinalUpdateIsRepeatedUntilEmptyBeforeTheNextLevelIsFinal) {
    ScriptedChain sc;
    sc.add("<root>", {{"body", kNew, "a"}}, {{"r1"}, {"r2"}});
    sc.add("a", {{"body", kNew, "b", 0, SIZE_MAX}}, {{"f1"}, {"f2"}, {"f3"}}, nullptr, true);
    sc.add("a//b", {}, {{"g"}});
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan("in", p));
    EXPECT_EQ(std::vector<std::string>({"text body L3 a//b", "text r1 L3 a//b", "text r2 L3 a//b", "text f1 L3 a//b",
                                        "text f2 L3 a//b", "text f3 L3 a//b", "text g L3 a//b", "text  F L3 a//b"}),
              p.lines("text "));
}

TEST(FilterChainTest, ProviderAnswersStopTheScanUnchanged) {
    for (const char* kind : {"name", "mime", "after", "text", "meta"}) {
        ScriptedChain sc;
        sc.add("<root>", {{"Title = x", ItemInfo::metadataText}, {"body", kNew, "a"}, {"more"}});
        RecordingProvider p;
        p.answers[kind] = 7;
        EXPECT_EQ(7, sc.scan("in", p)) << kind;
        EXPECT_TRUE(p.lines("text more").empty()) << kind;
    }
}

TEST(FilterChainTest, MetadataTextGoesToProviderAndNotToTheNextLevel) {
    ScriptedChain sc;
    sc.add("<root>", {{"body", kNew, "a"}, {"Author = Ann", ItemInfo::metadataText}});
    sc.add("a", {});
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan("in", p));
    EXPECT_EQ(std::vector<std::string>({"meta Author = Ann"}), p.lines("meta "));
    EXPECT_EQ("body", p.text_);
}

TEST(FilterChainTest, PreviousItemIsFlushedUnderItsOwnPathBeforeTheNextBegins) {
    int destroyed = 0;
    ScriptedChain sc;
    sc.add("<root>", {{"one", kNew, "a.txt"}, {"two", kNew, "b.txt"}});
    sc.add("a.txt", {}, {{"tail-a"}}, &destroyed);
    sc.add("b.txt", {}, {}, &destroyed);
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan("in", p));
    std::vector<std::string> expected = {
        "name a.txt @0",        "mime one",          "after a.txt opts=3", "text one L2 a.txt",
        "text tail-a L2 a.txt", "text  F L2 a.txt",  "name b.txt @0",      "mime two",
        "after b.txt opts=3",   "text two L2 b.txt", "text  F L2 b.txt"};
    EXPECT_EQ(expected, p.log);
    EXPECT_EQ(1, destroyed);  // a.txt's filter was cut back; b.txt's is still in place
}

TEST(FilterChainTest, ExtractionCapStopsExpansionAndLaterBlocks) {
    ScriptedChain sc;
    std::vector<Step> bomb(50, Step{std::string(1000, 'z'), 0, nullptr, 0, 0});
    sc.add("<root>", {{"small", kNew, "bomb"}});
    sc.add("bomb", bomb);
    sc.chain.setExtractionLimits(10000, 2);
    RecordingProvider p;
    EXPECT_EQ(0, sc.scan("compressed", p, 0, false));
    EXPECT_TRUE(sc.chain.capReached());
    EXPECT_LT(p.text_.size(), 12000u);
    p.log.clear();
    EXPECT_EQ(0, sc.scan("more input", p, 10, true));
    EXPECT_TRUE(p.log.empty());
    // A new scan starts afresh.
    EXPECT_EQ(0, sc.scan("plain", p, 0, true));
    EXPECT_FALSE(sc.chain.capReached());
}

TEST(FilterChainTest, FilterThatMakesNoProgressIsTakenAsFailed) {
    ScriptedChain sc;
    sc.add("<root>", std::vector<Step>(200, Step{"", 0, nullptr, 0, 0}));
    RecordingProvider p;
    EXPECT_EQ(-1, sc.scan("stuck", p));
    EXPECT_EQ(FilterChain::kMaxIdleCalls, static_cast<ScriptedFilter*>(sc.chain.filterAt(0))->updateCalls);
    EXPECT_TRUE(sc.chain.failed());
}

TEST(FilterChainTest, ItemKeyIsHashCombineOfLevelSeedAndName) {
    uint64_t v = 2ull * 0x1ffff + 4096;
    uint64_t expected = v ^ (std::hash<std::string>()("a.txt") + 0x9e3779b9ull + (v << 6) + (v >> 2));
    EXPECT_EQ(expected, FilterChain::itemKey(4096, 2, "a.txt"));
    EXPECT_NE(FilterChain::itemKey(4096, 1, "a.txt"), FilterChain::itemKey(4096, 2, "a.txt"));
    EXPECT_NE(FilterChain::itemKey(4097, 2, "a.txt"), FilterChain::itemKey(4096, 2, "a.txt"));
}

TEST(FilterChainTest, CutBackDeletesDeeperLevels) {
    int destroyed = 0;
    ScriptedChain sc;
    sc.add("<root>", {{"x", kNew, "a"}}, {}, &destroyed);
    sc.add("a", {}, {}, &destroyed);
    RecordingProvider p;
    sc.scan("in", p);
    ASSERT_EQ(2u, sc.chain.levelCount());
    sc.chain.cutBack(5);
    EXPECT_EQ(2u, sc.chain.levelCount());
    sc.chain.cutBack(1);
    EXPECT_EQ(1u, sc.chain.levelCount());
    EXPECT_EQ(1, destroyed);
}

}  // namespace
