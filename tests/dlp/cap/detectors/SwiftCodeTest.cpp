/*
 * Checks isSwiftCode, which decides whether a prefix hit of the word search begins an
 * eleven-character SWIFT code. Single hits are built by hand in swiftAt, then a WordList filled
 * with the table prefixes passes its hits to recordSwift, and last a Python process supplies
 * random candidates with the verdict of stdnum. A hit's position is the offset just past the
 * six-character prefix, counted in the lowered text. The original text is needed as well, because
 * lower-case codes are refused.
 */
#include "dlp/cap/detectors/SwiftCode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "WordListTestSupport.h"
#include "dlp/cap/detectors/WordTables.h"

namespace {

// isSwiftCode for a prefix ending at `end` of `text`, with the lowered text
// made by the word list's own conversion.
bool swiftAt(const std::string& text, uint64_t end) {
    std::string low = WordList::lowerCase(text.data(), text.size());
    // The context only points into both strings, so the lowered copy has to outlive the call.
    SearchContext context{low.data(), low.size(), text.data(), text.size(), 0, nullptr, nullptr, nullptr, nullptr};
    AcMatch match;
    match.position = end;
    match.count = 1;
    return isSwiftCode(&context, &match);
}

// Every hit of a SWIFT prefix in a text, checked by isSwiftCode.
struct SwiftRecorder {
    std::vector<std::string> codes;
};

bool recordSwift(const AcMatch* match, uint32_t, uint64_t, SearchContext* context) {
    if (isSwiftCode(context, match)) {
        // The recorder travels through the search as an opaque scan context pointer, so the type
        // here must be the one cast in the search call.
        auto* r = reinterpret_cast<SwiftRecorder*>(context->userData);
        // Taking an offset of the lowered text into the original works here because the test text
        // is ASCII, whose length lower-casing does not change.
        r->codes.emplace_back(context->original + match->position - 6, 11);
    }
    // Returning false lets the search go on to later hits.
    return false;
}

}  // namespace

TEST(SwiftCodeTest, RecognisesOnlyTheElevenCharacterForm) {
    struct Case {
        std::string text;
        uint64_t end;
        bool want;
        const char* why;
    };
    // The end is the offset after the prefix: "pay " and six letters give 10. In the last two
    // cases the two-byte first letter grows to three bytes when lowered, which moves the end from
    // 9 to 10.
    const std::vector<Case> cases = {
        {"DEUTDEFF500 ", 6, true, "followed by a blank"},
        {"DEUTDEFF500", 6, true, "ends the text"},
        {"pay DEUTDEFF500, thanks", 10, true, "after a blank, before a comma"},
        {"\"DEUTDEFF500\"", 7, true, "in quotes"},
        {"DEUTDEFF ", 6, false, "eight characters"},
        {"DEUTDEFF500X", 6, false, "no clean end"},
        {"DEUTDEFF500-", 6, false, "a hyphen is no clean end"},
        {"deutdeff500 ", 6, false, "lower case in the text as extracted"},
        {"xDEUTDEFF500", 7, false, "glued to a letter"},
        {"DEUTDE-F500 ", 6, false, "hyphen in the location code"},
        {"DEUTDEFF50", 6, false, "too short"},
        {"DEUT", 4, false, "match shorter than a prefix"},
        // Lower-casing changed the length: the prefix is checked in the lowered text.
        {"\xC4\xB0 DEUTDEFF500", 9, false, "offsets of the original text do not apply"},
        {"\xC4\xB0 DEUTDEFF500", 10, true, "offsets of the lowered text"},
    };
    for (const Case& c : cases) EXPECT_EQ(swiftAt(c.text, c.end), c.want) << c.text << ": " << c.why;
}

TEST(SwiftCodeTest, TablePrefixesFoundThroughTheWordList) {
    WordList list(WordList::HandlerMap{{kSwiftPrefixId, &recordSwift}});
    BaseCAPDetect::addStrings(list, kSwiftPrefixId, kvx::test::testPolicy());
    list.finalize();
    // "DEUTDEFF" has only eight characters, and "BNPAFRPPXXXY" has twelve, so its first eleven
    // lack a clean end.
    const std::string text =
        "Banks: DEUTDEFF500, BARCGB22XXX; UNCRITMM000 and HSBCGB2LXXX; not: DEUTDEFF, ACTIVEX, "
        "the ACTIVE list, QQQQQQ12345, BNPAFRPPXXXY.";
    SwiftRecorder r;
    list.search(text.data(), text.size(), reinterpret_cast<cf::ScanContext*>(&r));
    EXPECT_EQ(r.codes, (std::vector<std::string>{"DEUTDEFF500", "BARCGB22XXX", "UNCRITMM000", "HSBCGB2LXXX"}));
}

// Candidates built on table prefixes, judged by python3-stdnum's BIC format
// check: we accept exactly the valid eleven-character ones.
TEST(SwiftCodeTest, AgreesWithStdnumOnElevenCharacterCodes) {
    // The fixed seed repeats the same candidates. The script must hold no single quote, since the
    // shell command wraps it in them.
    const std::string script =
        "import random\n"
        "from stdnum import bic\n"
        "random.seed(77)\n"
        "A = \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\"\n"
        "for p in [\"DEUTDE\", \"BARCGB\", \"UNCRIT\", \"AAAARS\", \"ZZBKCN\", \"CHASUS\", \"BNPAFR\"]:\n"
        "    for i in range(40):\n"
        "        tail = \"\".join(random.choice(A + \"-_.\" if i % 5 == 0 else A) for _ in range(5))\n"
        "        code = p + tail\n"
        "        print(code, int(bic.is_valid(code)))\n";
    FILE* pipe = popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << "python3-stdnum is needed for this test";
    std::istringstream lines(out);
    std::string code;
    int valid, checked = 0;
    while (lines >> code >> valid) {
        // The leading blank puts the end of the prefix at 1 + 6 = 7.
        EXPECT_EQ(swiftAt(" " + code + " ", 7), valid == 1) << code;
        ++checked;
    }
    // Without this count, empty or cut-off output would pass unnoticed.
    EXPECT_EQ(checked, 7 * 40);
}
