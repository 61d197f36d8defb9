// The named-detector registry: names to handlers, the three invocation kinds,
// the private policy that enables exactly one type, and many threads at once.

#include "dlp/cap/detectors/DetectorFunctionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MatcherTestSupport.h"

namespace {

struct Found {
    bool matched;
    int64_t start;
    int64_t length;
};

// Runs a name over an exactly sized copy of the text.
Found run(const std::string& name, const std::string& text) {
    kvx::test::ExactBuffer buffer(text);
    const cap::MatchContext r = DetectorFunctionRegistry::runDetector(name, buffer.data(), text.size());
    EXPECT_EQ(r.extra[1], -1);
    EXPECT_EQ(r.extra[2], -1);
    EXPECT_EQ(r.extra[3], -1);
    if (r.matchStart == nullptr) {
        EXPECT_EQ(r.textBegin, nullptr);
        EXPECT_EQ(r.textEnd, nullptr);
        EXPECT_EQ(r.extra[0], 0);
        return {false, 0, 0};
    }
    EXPECT_EQ(r.textBegin, buffer.data());
    EXPECT_EQ(r.textEnd, buffer.data() + text.size());
    return {true, r.matchStart - r.textBegin, r.extra[0]};
}

TEST(DetectorFunctionRegistryTest, HoldsTheRegisteredNames) {
    const auto& names = DetectorFunctionRegistry::instance().names();
    EXPECT_EQ(names.size(), 161u);
    for (const char* name : {"SSN/USA", "ID/Greece", "Passport/Korea", "Address/Brazil", "Credit_Card/MIR", "Date",
                             "ISBN", "IBAN", "SWIFT", "E-mail", "ID/Spain"})
        EXPECT_NE(DetectorFunctionRegistry::instance().find(name), nullptr) << name;
    for (const char* name : {"SSN/Greece", "Phone_Number/International", "ssn/us", "SSN/USA ", ""})
        EXPECT_EQ(DetectorFunctionRegistry::instance().find(name), nullptr) << name;
}

// Each name on a text that holds its type and on one that does not.
TEST(DetectorFunctionRegistryTest, NamesFindTheirTypeOnly) {
    struct Case {
        const char* name;
        std::string text;
        Found expected;
    };
    const Case cases[] = {
        // kind 0: the start, then every digit
        {"SSN/USA", "ab 123-45-6789.", {true, 3, 11}},
        {"SSN/USA", "ab 123456789 x", {true, 3, 9}},
        {"SSN/USA", "ab 123-45-678.", {false, 0, 0}},
        {"SSN/USA", "a1", {false, 0, 0}},
        {"SSN/USA", "1", {false, 0, 0}},
        {"SSN/UK", "AB 76 54 32 C", {true, 3, 10}},
        {"SSN/UK", "AB765432C", {true, 2, 7}},
        {"ISBN", "ISBN 0-306-40615-2 (paper)", {true, 5, 13}},
        {"ISBN", "ISBN 0-306-40615-3 (paper)", {false, 0, 0}},
        {"Bank_Account/UK", "acct 08-99-99 66374958", {true, 5, 17}},
        {"Bank_Account/UK", "acct 08-99-99 66374959", {false, 0, 0}},
        {"Credit_Card/Visa", "4111 1111 1111 1111 and more text", {true, 0, 24}},
        {"Credit_Card/Visa", "4111 1111 1111 1111", {true, 0, 19}},
        {"Credit_Card/Visa", "5555 5555 5555 4444 and more text", {false, 0, 0}},
        {"Credit_Card/Mastercard", "5555 5555 5555 4444 and more text", {true, 0, 24}},
        // kind 1: token starts, counted from the first byte of the text
        {"Tax_ID/International", "cusip 8285F6000", {true, 6, 9}},
        {"Tax_ID/International", "  \"8285F6000", {true, 3, 9}},
        {"Tax_ID/International", "cusip 8285F6001", {false, 0, 0}},
        // kind 2: the word list finds the place
        {"IBAN", "Pay GB82 WEST 1234 5698 7654 32 now", {true, 4, 27}},
        {"IBAN", "Pay GB83 WEST 1234 5698 7654 32 now", {false, 0, 0}},
        {"SWIFT", "BIC DEUTDEFF500 x", {true, 4, 11}},
        {"SWIFT", "BIC DEUTDEFF x", {false, 0, 0}},
        {"E-mail", "mail jo.smith@example.com now", {true, 5, 20}},
        {"E-mail", "mail jo.smith@example now", {false, 0, 0}},
        {"Address/USA", "To: New York, NY 10001 ok", {true, 4, 18}},
        {"Address/USA", "To: New York, NY 10001 and Los Angeles, CA 90012", {true, 4, 18}},
        {"Address/USA", "To: New York, NY ok", {false, 0, 0}},
        {"Passport/Korea", "No: M12345678", {true, 3, 10}},
        {"Phone_Number/Colombia", "tel 051 2345 6789", {true, 4, 13}},
        {"Phone_Number/Hong_Kong", "tel 051 2345 6789", {false, 0, 0}},
        {"Phone_Number/Hong_Kong", "tel (853) 2812 3456", {true, 4, 15}},
        // only the enabled type is reported: an IBAN is no US address
        {"Address/USA", "Pay GB82 WEST 1234 5698 7654 32 now", {false, 0, 0}},
        // registered without a variant, or not registered
        {"ID/Spain", "12345678Z", {false, 0, 0}},
        {"ssn/usa", "ab 123-45-6789.", {false, 0, 0}},
        {"SSN/USA ", "ab 123-45-6789.", {false, 0, 0}},
    };
    for (const Case& c : cases) {
        const Found f = run(c.name, c.text);
        EXPECT_EQ(f.matched, c.expected.matched) << c.name << " on " << c.text;
        EXPECT_EQ(f.start, c.expected.start) << c.name << " on " << c.text;
        EXPECT_EQ(f.length, c.expected.length) << c.name << " on " << c.text;
    }
}

// A word-list handler reports where it matched in the lower-cased copy of the
// text; 30 x "İ" (U+0130, two bytes) lower-case to 90 bytes, so before the
// address of an 83-byte text the copy's offsets run past the text.
TEST(DetectorFunctionRegistryTest, MatchesStayInsideTheText) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "\xC4\xB0";
    text += "To: New York, NY 10001.";
    ASSERT_EQ(text.size(), 83u);
    kvx::test::ExactBuffer buffer(text);
    const cap::MatchContext r = DetectorFunctionRegistry::runDetector("Address/USA", buffer.data(), text.size());
    ASSERT_NE(r.matchStart, nullptr);  // the address is found ...
    EXPECT_EQ(r.textBegin, buffer.data());
    EXPECT_EQ(r.textEnd, buffer.data() + text.size());
    // ... and reported inside the text, whatever the copy's offsets were.
    EXPECT_GE(r.matchStart, r.textBegin);
    EXPECT_LE(r.matchStart, r.textEnd);
    EXPECT_GE(r.extra[0], 0);
    EXPECT_LE(r.extra[0], r.textEnd - r.matchStart);
}

// Where each kind tries the handler: every try is recorded with its offset
// and the bytes it was given; the handler matches 2 bytes at `matchAt`
// (kind 2: reports `matchAt` as its start).
TEST(DetectorFunctionRegistryTest, KindsTryWhereTheySay) {
    constexpr uint64_t kNever = ~0ull;
    struct Case {
        std::string text;
        uint32_t kind;
        uint64_t matchAt;
        std::vector<uint64_t> tried;
        bool matched;
        uint64_t position;
    };
    const Case cases[] = {
        {"ab12c", 0, 2, {0, 2}, true, 2},
        {"abcd7", 0, kNever, {0}, false, 0},
        {"a1b2c3", 0, kNever, {0, 1, 3}, false, 0},
        {"  (abc", 1, kNever, {2, 3, 4}, false, 0},
        {"  (abc", 1, 3, {2, 3}, true, 3},
        {"a b", 1, kNever, {0}, false, 0},
        {"a (b", 1, kNever, {0}, false, 0},
        {"  ,;", 1, kNever, {}, false, 0},
        {"x", 0, kNever, {}, false, 0},
        {"x", 1, kNever, {}, false, 0},
        {"x", 2, kNever, {0}, false, 0},
        {"hello", 2, 3, {0}, true, 3},
        {"hello", 5, 0, {}, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> tried;
        auto tryAt = [&](const char* at, uint64_t available, uint64_t* start) -> uint64_t {
            const uint64_t offset = static_cast<uint64_t>(at - c.text.data());
            tried.push_back(offset);
            EXPECT_EQ(available, c.text.size() - offset) << c.text;
            if (c.kind == 2 && c.matchAt != kNever) {
                *start = c.matchAt;
                return 2;
            }
            return offset == c.matchAt ? 2 : 0;
        };
        uint64_t position = 99, length = 99;
        const bool matched =
            DetectorFunctionRegistry::tryByKind(c.text.data(), c.text.size(), c.kind, tryAt, position, length);
        EXPECT_EQ(tried, c.tried) << c.text << " kind " << c.kind;
        EXPECT_EQ(matched, c.matched) << c.text;
        EXPECT_EQ(position, c.matched ? c.position : 0u) << c.text;
        EXPECT_EQ(length, c.matched ? 2u : 0u) << c.text;
    }
}

TEST(DetectorFunctionRegistryTest, CaptureKeepsTheLatestThreatOfItsCode) {
    NamedDetectorCapture capture;
    capture.wantedCode = 67;
    const char text[] = "abcdef";
    const cap::MatchContext first(text, text + 6, text + 1), second(text, text + 6, text + 3);
    onNamedDetectorMatch(nullptr, 12, "x", text, 2, "", true, "p", &capture, false, nullptr, &first, nullptr);
    EXPECT_FALSE(capture.found);
    onNamedDetectorMatch(nullptr, 67, "id/gr", text + 1, 2, "", true, "p", &capture, false, nullptr, &first, nullptr);
    EXPECT_TRUE(capture.found);
    EXPECT_EQ(capture.matchedText, "bc");
    onNamedDetectorMatch(nullptr, 67, "id/gr", text + 3, 3, "", true, "p", &capture, false, nullptr, &second, nullptr);
    EXPECT_EQ(capture.matchedText, "def");
    EXPECT_EQ(capture.matchedLength, 3u);
    EXPECT_EQ(capture.matchRecord.matchStart, text + 3);
}

// Eight threads running word-list, card and validator names at once all get
// the answers one thread gets.
TEST(DetectorFunctionRegistryTest, ThreadsGetCorrectResults) {
    struct Job {
        const char* name;
        std::string text;
        int64_t start;
        int64_t length;
    };
    const std::vector<Job> jobs = {
        {"IBAN", "Pay GB82 WEST 1234 5698 7654 32 now", 4, 27},
        {"Address/USA", "To: New York, NY 10001 ok", 4, 18},
        {"Credit_Card/Visa", "4111 1111 1111 1111 and more text", 0, 24},
        {"SSN/USA", "ab 123-45-6789.", 3, 11},
        {"Phone_Number/Colombia", "tel 051 2345 6789", 4, 13},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const Job& job = jobs[(t + i) % jobs.size()];
                const cap::MatchContext r =
                    DetectorFunctionRegistry::runDetector(job.name, job.text.data(), job.text.size());
                if (r.matchStart == nullptr || r.matchStart - r.textBegin != job.start || r.extra[0] != job.length)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
