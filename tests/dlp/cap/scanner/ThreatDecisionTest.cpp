// The threat decision as reached through scanTextBuffer with real detectors
// and policies loaded from a reply.

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScannerTestSupport.h"

namespace {

using reply::map;
using reply::text;
using scantest::kSsn;
using scantest::kVisa;
using scantest::policy;
using scantest::ssnContent;

const std::string kSsn2 = "078-05-1120";
// The rule ids are spelled differently from the reported types: SSN/USA stands for ssn/us and
// Credit_Card/Visa for credit-card/visa.
const char* const kAndCondition = R"({"condition": "AND", "rules": [{"id": "SSN/USA"}, {"id": "Credit_Card/Visa"}]})";
const std::string kSsn3 = "219-09-9999";

// With global the key "additional" is added and matches of all types count together; without it
// each type has to reach the value by itself.
reply::Node thresholdSettings(const std::string& value, bool global) {
    std::vector<std::pair<std::string, reply::Node>> t = {{"value", text(value)}};
    if (global) t.push_back({"additional", text("is_global")});
    return map({{"threshold", map(t)}});
}

reply::Node ssnAndVisa(const std::string& action) {
    return map({{"ssn", map({{"us", text(action)}})}, {"credit-card", map({{"visa", text(action)}})}});
}

// One row: a reply, the options, a text and what the scan has to leave behind in the callbacks and
// in the context.
struct DecisionCase {
    const char* name;
    reply::Node items;
    std::map<std::string, int> options;
    std::string text;
    uint32_t result;
    // "policy:type:blocked" of every callback, in order.
    std::vector<std::string> reported;
    // Set when the scan ends early; a plain block does not set it, as the first row shows.
    bool stopScan;
    // Set when the limit silences further reports while a blocking policy may still decide.
    bool muted;
};

// A blocked SSN of policy B gives "B:ssn/us:1".
std::string describe(const scantest::Threat& t) {
    return t.policy + ":" + t.type + ":" + (t.blocked ? "1" : "0");
}

TEST(ThreatDecisionTest, DecisionTable) {
    // Three different numbers, because a repeated match of the same type is stored once and would
    // not add to a threshold.
    const std::string three = std::string(kSsn) + " " + kSsn2 + " " + kSsn3;
    // With a threshold of 3, two SSNs and a card count as 2 and 1 per type, so nothing is called
    // back, but as 3 with is_global. Findings held back are not lost: once the threshold or the
    // AND condition is met, they are all reported in the order found, which is why the SSNs
    // precede the card. With a limit of 1, A's first SSN is reported and the second is muted, yet
    // the card still reaches B, blocks and stops the scan.
    const std::vector<DecisionCase> cases = {
        {"one blocking policy",
         map({{"B", policy("1", ssnContent("1"))}}),
         {},
         std::string("x ") + kSsn + " y",
         1,
         {"B:ssn/us:1"},
         false,
         false},
        {"one reporting policy", map({{"R", policy("2", ssnContent("2"))}}), {}, kSsn, 0, {"R:ssn/us:0"}, false, false},
        // The reporting policy comes first: it takes the action, the blocking
        // one waits behind it.
        {"reporting before blocking",
         map({{"A", policy("2", ssnContent("2"))}, {"B", policy("1", ssnContent("1"))}}),
         {},
         kSsn,
         0,
         {"A:ssn/us:0"},
         false,
         false},
        {"threshold 3 per type not reached by two",
         map({{"T", policy("1", ssnContent("1"), {{"settings", thresholdSettings("3", false)}})}}),
         {},
         std::string(kSsn) + " " + kSsn2,
         0,
         {},
         false,
         false},
        {"threshold 3 per type reached by three",
         map({{"T", policy("1", ssnContent("1"), {{"settings", thresholdSettings("3", false)}})}}),
         {},
         three,
         1,
         {"T:ssn/us:1", "T:ssn/us:1", "T:ssn/us:1"},
         false,
         false},
        {"threshold 3 per type: two SSNs and a card do not reach it",
         map({{"T", policy("1", ssnAndVisa("1"), {{"settings", thresholdSettings("3", false)}})}}),
         {},
         std::string(kSsn) + " " + kSsn2 + " " + kVisa,
         0,
         {},
         false,
         false},
        {"is_global: two SSNs and a card reach it",
         map({{"T", policy("1", ssnAndVisa("1"), {{"settings", thresholdSettings("3", true)}})}}),
         {},
         std::string(kSsn) + " " + kSsn2 + " " + kVisa,
         1,
         {"T:ssn/us:1", "T:ssn/us:1", "T:credit-card/visa:1"},
         false,
         false},
        {"AND condition waits for the second type",
         map({{"C", policy("1", ssnAndVisa("1"), {{"conditions", text(kAndCondition)}})}}),
         {},
         std::string(kSsn) + " " + kSsn2 + " " + kVisa,
         1,
         {"C:ssn/us:1", "C:ssn/us:1", "C:credit-card/visa:1"},
         false,
         false},
        {"AND condition with one type only",
         map({{"C", policy("1", ssnAndVisa("1"), {{"conditions", text(kAndCondition)}})}}),
         {},
         std::string(kSsn) + " " + kSsn2,
         0,
         {},
         false,
         false},
        // The limit mutes a reporting scan that a blocking policy may still
        // settle (and stops it once blocked), and stops one that nothing can
        // block.
        {"limit with a blocking policy mutes",
         map({{"A", policy("2", ssnContent("2"))},
              {"B", policy("1", map({{"credit-card", map({{"visa", text("1")}})}}))}}),
         {{"limit.threats.reported", 1}},
         std::string(kSsn) + " " + kSsn2 + " " + kVisa,
         1,
         {"A:ssn/us:0", "B:credit-card/visa:1"},
         true,
         true},
        {"limit without a blocking policy stops",
         map({{"A", policy("2", ssnContent("2"))}}),
         {{"limit.threats.reported", 1}},
         std::string(kSsn) + " " + kSsn2,
         0,
         {"A:ssn/us:0"},
         true,
         false},
        // A scan stopped by the limit after a block stays blocked.
        {"report all, at most 3",
         map({{"B", policy("1", ssnContent("1"))}}),
         {{"report_all_sensitive_info", 1}, {"max_sensitive_info_count", 3}},
         three + " 123-45-6780 " + kSsn2 + "1",
         1,
         {"B:ssn/us:1", "B:ssn/us:1", "B:ssn/us:1"},
         true,
         false},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::Fixture f;
        // Set before the load, so the options are in place both for the load and for the scan.
        f.services.ints = c.options;
        ASSERT_TRUE(f.load(c.items));
        auto ctx = f.context("Paste");
        EXPECT_EQ(c.result, f.scanText(c.text, *ctx));
        std::vector<std::string> reported;
        for (const auto& t : f.threats) reported.push_back(describe(t));
        // Compares whole vectors, so a missing, extra or misplaced callback fails the row.
        EXPECT_EQ(c.reported, reported);
        EXPECT_EQ(c.stopScan, ctx->stopScan);
        EXPECT_EQ(c.muted, ctx->reportingMuted);
    }
}

// A file-property finding whose entry blocks for a policy whose own action
// is block-only: nothing is reported, the scan is blocked.
TEST(ThreatDecisionTest, FilePropertyFindingOfABlockOnlyPolicy) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("3", ssnContent("1"))}})));
    auto ctx = f.context("/tmp/a.bin");
    cf::PolicyActionList list;
    // The pair holds the policy and the action of the entry that matched. The entry says 1 while
    // the policy's own action is "3", and it is the policy's that keeps the finding quiet.
    list.push_back({ctx->policies[0], 1});
    const std::string type = "application/x-thing";
    EXPECT_EQ(1,
              ctx->threatDetected("file-type", type.data(), type.size(), list, cf::kFilePropertyTypeId, nullptr, ""));
    // Without a callback, the return value and the two flags below are the only traces of the
    // block, and hitCount stays at 0.
    EXPECT_TRUE(f.threats.empty());
    EXPECT_TRUE(ctx->blockOnlyIssued);
    EXPECT_TRUE(ctx->blocked);
    EXPECT_EQ(0u, ctx->foundThreats.hitCount);
}

// A block by a policy-incident policy followed by a reporting one records
// the incident the user may lift.
TEST(ThreatDecisionTest, BlockingIncidentPolicyBeforeAReportingOneRecordsTheIncident) {
    scantest::Fixture f;
    // The order matters: the incident policy comes first and takes the block, and the reporting
    // one behind it must not keep the incident from being recorded.
    ASSERT_TRUE(f.load(map({{"Incident", policy("4", ssnContent("4"))}, {"Report", policy("2", ssnContent("2"))}})));
    auto ctx = f.context("/tmp/report.txt");
    EXPECT_EQ(1u, f.scanText(kSsn, *ctx));
    // The lookup goes by file, application and threat, and the application is the "test-app" that
    // Fixture::context passes. The policy name is left unset, so the "Incident" checked below is
    // filled in by findIncident.
    PolicyIncidentItem probe;
    probe.fileName = "/tmp/report.txt";
    probe.appName = "test-app";
    probe.threatName = "ssn/us";
    EXPECT_TRUE(f.config.getPolicyIncident()->findIncident(probe));
    EXPECT_EQ("Incident", probe.policyName);
}

TEST(ThreatDecisionTest, LoggedMatchesShowOnlyTheirLastFourCharacters) {
    // Starts before the fixture is built, so the check that the full number is absent covers the
    // lines of the load as well.
    kvx::test::LogCapture log;
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"B", policy("1", ssnContent("1"))}})));
    auto ctx = f.context("Paste");
    f.scanText(kSsn, *ctx);
    // The SSN has 11 characters with its dashes: 7 are masked, dashes included, and 6379 stays.
    EXPECT_TRUE(log.has("threat: ssn/us 'XXXXXXX6379', pol: 'B', op: 0, action: 1, Paste")) << log.text();
    EXPECT_FALSE(log.has(kSsn));
}

TEST(ThreatDecisionTest, InvalidUtf8MatchIsDiscarded) {
    kvx::test::LogCapture log;
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"B", policy("1", ssnContent("1"))}})));
    auto ctx = f.context("Paste");
    cf::PolicyActionList list;
    list.push_back({ctx->policies[0], 1});
    // The literal is split because a hex escape takes all hex digits that follow: "\xfe3456" would
    // be read as a single escape. The result is 8 bytes long.
    const std::string bad =
        "12\xff\xfe"
        "3456";
    // A return of 0 means the finding does not block, although its entry asks for action 1.
    EXPECT_EQ(0, ctx->threatDetected("ssn/us", bad.data(), bad.size(), list, 1, nullptr, ""));
    // The log line masks by bytes: the first 4 of the 8, among them the two invalid ones, become
    // X, so the line itself remains valid text.
    EXPECT_TRUE(log.has("Discarding threat: XXXX3456, reason: invalid UTF-8 sequence, type is ssn/us"));
}

// Adding returns 1 for a new entry and 0 for one already held. The match "a" counts again under
// another type, and the count asked for type 1 remains 1.
TEST(ScanStatusTest, FoundThreatsAreStoredOncePerTypeAndMatch) {
    auto p = std::make_shared<cf::ScannerPolicy>("P");
    cf::FoundThreatsInfo found;
    EXPECT_EQ(1, found.addFoundThreatToPolicy(p, "ssn/us", 1, "a", 1, ""));
    EXPECT_EQ(0, found.addFoundThreatToPolicy(p, "ssn/us", 1, "a", 1, ""));
    EXPECT_EQ(1, found.addFoundThreatToPolicy(p, "ssn/ca", 6, "a", 1, ""));
    EXPECT_EQ(1u, found.getThreatCount(p, 1));
    cf::PolicyScanStatus status;
    EXPECT_FALSE(status.isPolSatisfied(p));
    // A met threshold does not by itself satisfy the policy, and the flag that any policy is
    // satisfied is kept apart from the state of a single one.
    status.setPolThresholdIsMet(p);
    status.setAnySatisfied();
    status.setPolIsSatisfied(p, false);
    EXPECT_FALSE(status.isPolSatisfied(p));
    EXPECT_TRUE(status.isAnyPolicySatisfied());
}

}  // namespace

// A scan holds the policies it started with while a load exchanges the
// lists one by one: a word or expression of the next load's lists still
// counts for the scan's own policy.
TEST(ThreatDecisionTest, AScanStartedBeforeAReloadFindsTheNewLists) {
    using List = std::vector<std::string>;
    // The same reload is tried with both kinds of list; "bluebird" is in the word list and also
    // fits the expression blue[a-z]+.
    const struct {
        const char* action;
        const char* list;
        List items;
    } cases[] = {
        {"wordlist", "word-list", List{"bluebird"}},
        {"regex", "regex-list", List{"blue[a-z]+ |&&| blue words"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        scantest::Fixture f;
        const reply::Node items =
            map({{"W", policy("1", map({{c.action, text("1")}}), {{c.list, reply::list(c.items)}})}});
        ASSERT_TRUE(f.load(items));
        // The context takes the policies of the first load, and the load below then replaces the
        // lists while this scan still holds them.
        auto ctx = f.context("Paste");
        ASSERT_TRUE(f.load(items));
        // The text is found only if the older policy is still recognised in the lists of the
        // second load.
        EXPECT_EQ(1u, f.scanText("the bluebird plan", *ctx));
        ASSERT_EQ(f.threats.size(), 1u);
        EXPECT_EQ(f.threats[0].policy, "W");
    }
}
