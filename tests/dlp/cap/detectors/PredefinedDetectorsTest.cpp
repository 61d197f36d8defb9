#include "dlp/cap/detectors/PredefinedDetectors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dlp/cap/GuardPage.h"
#include "dlp/cap/detectors/PredefinedDetectorsTestSupport.h"
#include "dlp/cap/validators/ValidatorRegistry.h"

namespace {

using namespace kvx::test::predefined;
using cap::predefined::DetectorRow;
using cap::predefined::kFirstPassRows;
using cap::predefined::kSecondPassRows;

const DetectorRow<cf::ScannerPolicy>* pass1Rows() {
    return cap::predefined::firstPassRows<cf::ScannerPolicy>();
}
const DetectorRow<cf::ScannerPolicy>* pass2Rows() {
    return cap::predefined::secondPassRows<cf::ScannerPolicy>();
}

// One report as the tables below write it: identifier, id, offset, length.
struct Hit {
    std::string type;
    uint32_t id;
    size_t offset;
    uint32_t length;
    bool operator==(const Hit& o) const {
        return type == o.type && id == o.id && offset == o.offset && length == o.length;
    }
};
std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << "{" << h.type << ", " << h.id << ", " << h.offset << ", " << h.length << "}";
}

std::vector<Hit> hitsOf(const ScanContext& scan, const char* text) {
    std::vector<Hit> out;
    for (const auto& r : scan.reports)
        out.push_back({r.contentType, r.typeId, static_cast<size_t>(r.match - text), r.length});
    return out;
}

enum class Pass { First, Second };

struct PassRun {
    int result = 0;
    std::vector<Hit> hits;
};

// Runs one pass over `text` placed at the end of a guarded buffer.
PassRun runPass(Pass pass, const std::string& text, ScanContext& scan) {
    static kvx::test::GuardedBuffer buffer(1 << 16);
    const char* at = buffer.place(text);
    PassRun run;
    run.result = pass == Pass::First ? cap::runPredefinedDetectors1(at, text.size(), scan)
                                     : cap::runPredefinedDetectors2(at, text.size(), scan);
    run.hits = hitsOf(scan, at);
    return run;
}

PolicyPtr policyWith(const std::vector<std::string>& types, uint64_t cardFlags = 0, uint32_t action = 1) {
    auto p = typePolicy("p", types, action);
    p->setCreditCardFlags(cardFlags);
    return p;
}

// The rows agree with the validator table: same identifier and id, and the
// same validator where the table names one.
TEST(PredefinedDetectorTables, RowsAgreeWithTheValidatorRegistry) {
    auto check = [](const DetectorRow<cf::ScannerPolicy>* rows, size_t n, size_t expectedLists) {
        std::set<uint32_t (*)(const cf::ScannerPolicy&)> getters;
        for (size_t r = 0; r < n; ++r) {
            getters.insert(rows[r].getter);
            const std::string type = rows[r].contentType;
            if (type == "isbn" || type == "bank-account/gb") {
                EXPECT_EQ(rows[r].typeId, type == "isbn" ? 77u : 86u);
                continue;
            }
            const cap::ValidatorInfo* found[4];
            const size_t count = std::min<size_t>(cap::findValidators(type.c_str(), found, 4), 4);
            bool match = false;
            for (size_t i = 0; i < count; ++i) {
                if (static_cast<uint32_t>(found[i]->typeId) != rows[r].typeId) continue;
                match = found[i]->validate == nullptr || found[i]->validate == rows[r].validate;
            }
            EXPECT_TRUE(match) << type << " " << rows[r].typeId;
        }
        EXPECT_EQ(getters.size(), expectedLists);
    };
    check(pass1Rows(), kFirstPassRows, 80);
    check(pass2Rows(), kSecondPassRows, 57);
    // The identifiers of the second pass are all distinct but "tax-id/us",
    // which the first pass also reports (id 23 there, 24 here).
    std::set<std::string> seen;
    for (size_t r = 0; r < kFirstPassRows; ++r) EXPECT_TRUE(seen.insert(pass1Rows()[r].contentType).second);
    for (size_t r = 0; r < kSecondPassRows; ++r)
        EXPECT_EQ(seen.insert(pass2Rows()[r].contentType).second,
                  std::string(pass2Rows()[r].contentType) != "tax-id/us");
}

struct Sample {
    const char* type;
    const char* text;
};

// A sample that the type's validator accepts whole, for every row.
const Sample kFirstPassSamples[] = {
    {"ssn/us", "015-29-6379"},
    {"ssn/kr", "020820-3819010"},
    {"ssn/kr/frn", "800101-00234565"},
    {"ssn/tw", "A123456789"},
    {"health-insurance-number/kr", "1-2345678901"},
    {"ssn/jp", "000000000000"},
    {"ssn/ca", "046 454 286"},
    {"ssn/ro", "1000812448549"},
    {"ssn/ie", "0016711WW"},
    {"id/dk", "100399-0933"},
    {"id/pe", "011000016"},
    {"tax-id/pe", "10058433298"},
    {"tax-id/ec", "0016877599001"},
    {"id/cl", "10.293.229-3"},
    {"id/fr", "000000000000"},
    {"ssn/pl", "12032512622"},
    {"id/za", "1209275600001"},
    {"health-insurance-number/au", "212345670"},
    {"health-insurance-number/ca", "0000000000"},
    {"id/kz", "240229500017"},
    {"id/my", "000229-14-1234"},
    {"id/fi", "010701-318T"},
    {"id/ec", "0000000000"},
    {"id/ar", "00000000"},
    {"ssn/se", "000229+6432"},
    {"phone-number/in", "011 - 23456789"},
    {"phone-number/br", "91234-5678"},
    {"id/br", "000.000.000-00"},
    {"tax-id/br", "00.000.000/0000-00"},
    {"id/cz", "000229/0002"},
    {"id/be", "591-0123456-77"},
    {"passport/gb", "000000000"},
    {"id/il", "000000000"},
    {"tax-id/au", "004470557"},
    {"ssn/gr", "01014560013"},
    {"id/ae", "784-1898-1234567-1"},
    {"passport/fr", "12AB34567"},
    {"id/tr", "12345678950"},
    {"id/th", "1-1017-00000-01-0"},
    {"id/yu", "0101006500006"},
    {"id/bg", "0025091190"},
    {"id/hr", "01014560013"},
    {"id/ee", "30102115984"},
    {"id/no", "01013050038"},
    {"id/is", "0105360659"},
    {"id/pt", "00000000 0 ZZ4"},
    {"id/lv", "01050914156"},
    {"id/lt", "30102115984"},
    {"id/id", "3201010501900001"},
    {"ssn/ru", "100-079-190 00"},
    {"ssn/nl", "111222333"},
    {"ssn/hu", "8009227668"},
    {"tax-id/us", "000000000"},
    {"health-insurance-number/gb", "0025091190"},
    {"ssn/in", "031030330039"},
    {"ssn/fr", "1040243134407 18"},
    {"ssn/de", "65170839J003"},
    {"ssn/ch/old", "123.45.378.012"},
    {"ssn/ch/new", "756.0502.6218.28"},
    {"id/de/old", "0209365179"},
    {"ssn/at", "0752 010180"},
    {"ssn/lu", "1983121212313"},
    {"ssn/cy", "12345678F"},
    {"driving-license/us-nyc", "000000000"},
    {"isbn", "0 306 40615 2"},
    {"driving-license/us-co", "001234567"},
    {"driving-license/us-ia", "123AB4567"},
    {"driving-license/us-la", "000000000"},
    {"driving-license/us-mt", "0100119004101"},
    {"driving-license/us-vt", "00000000"},
    {"driving-license/us-ut", "000000000"},
    {"driving-license/ca-ab", "123456-789"},
    {"driving-license/ca-bc", "0000000"},
    {"driving-license/ca-sk", "00000000"},
    {"bank-account/ca", "000112345 1234567"},
    {"bank-account/us", "013000000 1234567"},
    {"bank-account/gb", "000001 12345678"},
    {"date", "01.01.00"},
    {"id/cn", "110105194902310026"},
    {"id/mo", "1234567(8)"},
    {"ssn/gb", "AB 76 54 32 C"},
};
const Sample kSecondPassSamples[] = {
    {"id/de/new", "3I25607191"},
    {"id/sg", "F1234567N"},
    {"id/pl", "ABA300000"},
    {"tax-id/it", "AIEKNI57E12R618N"},
    {"tax-id/us", "004450557"},
    {"tax-id/intl", "004450557"},
    {"driving-license/it", "AB 1234567 C"},
    {"driving-license/gb", "MO999762996999IJ35"},
    {"driving-license/de", "00217129428"},
    {"driving-license/br", "000.000.000-00"},
    {"driving-license/us-fl", "A000431100099"},
    {"driving-license/us-mi", "A 123456789012"},
    {"driving-license/us-mn", "A-123-456-789-012"},
    {"driving-license/us-il", "A123-4567-8632"},
    {"driving-license/us-nj", "A1234 56700 12341"},
    {"driving-license/us-wa", "AB***D*565JK"},
    {"driving-license/us-wi", "A123-4567-8901-12"},
    {"driving-license/us-md", "A-123-456-789-012"},
    {"driving-license/us-nh", "12ABC34315"},
    {"driving-license/us-hi", "H11251105"},
    {"driving-license/us-id", "AB123456C"},
    {"driving-license/us-ks", "K12345678"},
    {"driving-license/us-ma", "S12345678"},
    {"driving-license/ca-on", "A12345678901231"},
    {"driving-license/ca-qc", "A000431100099"},
    {"driving-license/ca-ns", "AB   310112345"},
    {"driving-license/ca-nl", "A121231123"},
    {"driving-license/ca-mb", "ABC**D*560JK"},
    {"driving-license/ie", "123456ABCD"},
    {"phone-number/ua", "(044) 123-45-67"},
    {"phone-number/us", "(212) 555-1234"},
    {"phone-number/de", "(030) 1234567"},
    {"passport/fi", "AB1234563"},
    {"passport/ie", "AB1234563"},
    {"passport/ca", "AB1234564"},
    {"passport/de", "C00X00T47"},
    {"passport/au", "E1234567"},
    {"passport/hk", "K12345678"},
    {"passport/mo", "MA1234567"},
    {"passport/jp", "MA1234567"},
    {"passport/cn", "D00038471"},
    {"vat-number/it", "IT 00743110157"},
    {"vat-number/gr", "EL 094259216"},
    {"vat-number/fi", "FI 16417396"},
    {"vat-number/lu", "LU 15027442"},
    {"vat-number/ie", "IE 0244460W"},
    {"vat-number/si", "SI 24052493"},
    {"vat-number/de", "DE 136695976"},
    {"vat-number/pl", "PL 1448144192"},
    {"vat-number/es", "A09427063"},
    {"id/it", "AIEKNI57E12R618N"},
    {"id/al", "500101123S"},
    {"tax-id/bg", "000000000"},
    {"tax-id/es", "A09427063"},
    {"tax-id/in", "ABCPE1234F"},
    {"id/hk", "A123456(3)"},
    {"id/mx", "BATU491019MMNVUY20"},
    {"ssn/es/nie", "X 1234567 L"},
    {"ssn/es", "03920380F"},
};

// Each type alone: its sample after "ref: " is reported at offset 5 with its
// length, under the row's identifier and id; nothing is reported with the
// type disabled.
TEST(PredefinedDetectors, EveryTypeReportsItsSample) {
    auto check = [](Pass pass, const DetectorRow<cf::ScannerPolicy>* rows, size_t n, const Sample* samples) {
        for (size_t r = 0; r < n; ++r) {
            ASSERT_STREQ(samples[r].type, rows[r].contentType);
            const std::string text = std::string("ref: ") + samples[r].text + "\n";
            auto policy = std::make_shared<cf::ScannerPolicy>("p");
            // "tax-id/us" names the first pass's setting; "tax-id/intl" the second's.
            const bool usTaxOfPass2 = pass == Pass::Second && std::string(rows[r].contentType) == "tax-id/us";
            enable(*policy, usTaxOfPass2 ? "tax-id/intl" : rows[r].contentType, 2);
            ScanContext scan({policy});
            const PassRun run = runPass(pass, text, scan);
            const Hit want{rows[r].contentType, rows[r].typeId, 5, static_cast<uint32_t>(strlen(samples[r].text))};
            bool found = false;
            for (const auto& h : run.hits) found = found || h == want;
            EXPECT_TRUE(found) << want << " in " << text;
            EXPECT_EQ(run.result, 0);
            for (const auto& rep : scan.reports) {
                ASSERT_EQ(rep.policies.size(), 1u);
                EXPECT_EQ(rep.policies[0].second, 2u);
                EXPECT_EQ(rep.detail, "");
            }
            ScanContext none({std::make_shared<cf::ScannerPolicy>("q")});
            EXPECT_TRUE(runPass(pass, text, none).hits.empty()) << text;
        }
    };
    check(Pass::First, pass1Rows(), kFirstPassRows, kFirstPassSamples);
    check(Pass::Second, pass2Rows(), kSecondPassRows, kSecondPassSamples);
}

struct WalkCase {
    const char* name;
    Pass pass;
    std::vector<std::string> enabled;
    std::string text;
    std::vector<Hit> expected;
};

TEST(PredefinedDetectors, WalkAndAnchorGroups) {
    const std::string acct = "08999966374958";  // a valid UK sort code and account
    const WalkCase cases[] = {
        // First pass.
        {"5 bytes", Pass::First, {"ssn/gb", "date"}, "1.2.3", {}},
        {"6 bytes walked", Pass::First, {"date"}, "1.1.00", {{"date", 79, 0, 6}}},
        {"ssn/us once", Pass::First, {"ssn/us"}, "015-29-6379", {{"ssn/us", 1, 0, 11}}},
        {"ssn/us digit run only", Pass::First, {"ssn/us"}, "9015-29-6379", {}},
        {"ssn/us after a letter (group A)", Pass::First, {"ssn/us"}, "x015-29-6379", {{"ssn/us", 1, 1, 11}}},
        {"group B after a blank", Pass::First, {"bank-account/gb"}, "a " + acct, {{"bank-account/gb", 86, 2, 14}}},
        {"group B not after '-'", Pass::First, {"bank-account/gb"}, "a-" + acct, {}},
        {"group B not after a letter", Pass::First, {"bank-account/gb"}, "a" + acct, {}},
        {"group B not after '.'", Pass::First, {"bank-account/gb"}, "." + acct, {}},
        {"group B after a UTF-8 letter",
         Pass::First,
         {"bank-account/gb"},
         "\xC3\xA9" + acct,
         {{"bank-account/gb", 86, 2, 14}}},
        {"group B after '{'", Pass::First, {"bank-account/gb"}, "{" + acct, {{"bank-account/gb", 86, 1, 14}}},
        {"group C after '-'",
         Pass::First,
         {"date", "id/cn"},
         "x-01.01.1900 -110105194902310026",
         {{"date", 79, 2, 10}, {"id/cn", 36, 14, 18}}},
        {"group C not after a letter", Pass::First, {"date"}, "x01.01.1900", {}},
        {"ssn/tw at the letter", Pass::First, {"ssn/tw"}, "A123456789", {{"ssn/tw", 3, 0, 10}}},
        {"ssn/tw after a blank", Pass::First, {"ssn/tw"}, "id A123456789.", {{"ssn/tw", 3, 3, 10}}},
        {"ssn/tw not after a digit", Pass::First, {"ssn/tw"}, "9A123456789", {}},
        {"ssn/tw lower case", Pass::First, {"ssn/tw"}, "a123456789", {}},
        {"ssn/gb unspaced at start", Pass::First, {"ssn/gb"}, "AB765432C", {{"ssn/gb", 5, 0, 9}}},
        {"ssn/gb spaced", Pass::First, {"ssn/gb"}, "NI: AB 76 54 32 C", {{"ssn/gb", 5, 4, 13}}},
        {"ssn/gb glued", Pass::First, {"ssn/gb"}, "XAB765432C", {}},
        {"ssn/gb after '-'", Pass::First, {"ssn/gb"}, "-AB765432C", {}},
        {"ssn/gb after ','", Pass::First, {"ssn/gb"}, ",AB765432C", {{"ssn/gb", 5, 1, 9}}},
        {"ssn/gb spaced at start", Pass::First, {"ssn/gb"}, "AB 76 54 32 C", {{"ssn/gb", 5, 0, 13}}},
        {"two types one number, table order",
         Pass::First,
         {"driving-license/us-ut", "passport/gb", "id/il"},
         " 000000000",
         {{"passport/gb", 115, 1, 9}, {"id/il", 64, 1, 9}, {"driving-license/us-ut", 155, 1, 9}}},
        {"ch old and new share a list", Pass::First, {"ssn/ch/new"}, "756.1234.5678.97 ", {{"ssn/ch/new", 12, 0, 16}}},
        {"disabled type", Pass::First, {"ssn/pl"}, "015-29-6379 ", {}},
        {"card after a boundary", Pass::First, {}, "card 4111 1111 1111 1111.", {}},
        // Second pass.
        {"8 bytes", Pass::Second, {"passport/au"}, "E1234567", {}},
        {"8 bytes and a blank", Pass::Second, {"passport/au"}, "E1234567 ", {{"passport/au", 121, 0, 8}}},
        {"after a tab and ':'",
         Pass::Second,
         {"passport/au"},
         "\tE1234567:E1234567",
         {{"passport/au", 121, 1, 8}, {"passport/au", 121, 10, 8}}},
        {"after a UTF-8 byte",
         Pass::Second,
         {"passport/au"},
         "\xE2\x82\xAC"
         "E1234567",
         {{"passport/au", 121, 3, 8}}},
        {"inside a token", Pass::Second, {"passport/au"}, "(E1234567 -E1234567 /E1234567 .E1234567 xE1234567", {}},
        {"control byte 5 joins the token",
         Pass::Second,
         {"passport/au"},
         "\x05"
         "E1234567 ",
         {}},
        {"control bytes 2 to 8 and 14 to 31",
         Pass::Second,
         {"passport/au"},
         "a\x02"
         "E1234567 a\x08"
         "E1234567 a\x0e"
         "E1234567 a\x1f"
         "E1234567",
         {}},
        {"bytes 0 and 1 separate",
         Pass::Second,
         {"passport/au"},
         std::string("a\x00"
                     "E1234567\x01",
                     11),
         {{"passport/au", 121, 2, 8}}},
        {"ks licence then hk passport",
         Pass::Second,
         {"passport/hk", "driving-license/us-ks"},
         "no. K12345678",
         {{"driving-license/us-ks", 150, 4, 9}, {"passport/hk", 114, 4, 9}}},
        {"DE VAT then its digits",
         Pass::Second,
         {"vat-number/de", "tax-id/bg"},
         "DE 136695976",
         {{"vat-number/de", 128, 0, 12}}},
        {"tax-id us and intl",
         Pass::Second,
         {"tax-id/intl"},
         "cusip 8285F6000",
         {{"tax-id/us", 24, 6, 9}, {"tax-id/intl", 24, 6, 9}}},
        {"es nie and es share a list",
         Pass::Second,
         {"ssn/es"},
         "X 1234567 L 10000009T",
         {{"ssn/es/nie", 83, 0, 11}, {"ssn/es", 70, 12, 9}}},
        {"text ends inside a token", Pass::Second, {"passport/au"}, "E1234567 E123456", {{"passport/au", 121, 0, 8}}},
    };
    for (const WalkCase& c : cases) {
        auto policy = policyWith(c.enabled);
        ScanContext scan({policy});
        const PassRun run = runPass(c.pass, c.text, scan);
        EXPECT_EQ(run.hits, c.expected) << c.name;
        EXPECT_EQ(run.result, 0) << c.name;
    }
}

// A report answering 1 ends the pass with 1 at once; the stop flag raised by
// a report ends it with 0 at once.
TEST(PredefinedDetectors, SettleAndStopRules) {
    struct Case {
        const char* name;
        Pass pass;
        std::vector<std::string> enabled;
        std::string text;
        int answerAt;  // report number (1-based) that answers 1, 0 for none
        int stopAt;    // report number that raises the stop flag, 0 for none
        int result;
        size_t reports;
    };
    const std::string nine = " 000000000 000000000";
    const Case cases[] = {
        {"settled by the first of three rows",
         Pass::First,
         {"passport/gb", "id/il", "driving-license/us-ut"},
         nine,
         1,
         0,
         1,
         1},
        {"settled by the middle row", Pass::First, {"passport/gb", "id/il", "driving-license/us-ut"}, nine, 2, 0, 1, 2},
        {"stopped by the middle row", Pass::First, {"passport/gb", "id/il", "driving-license/us-ut"}, nine, 0, 2, 0, 2},
        {"no answer: every report", Pass::First, {"passport/gb", "id/il", "driving-license/us-ut"}, nine, 0, 0, 0, 6},
        {"group A settles", Pass::First, {"ssn/us", "date"}, "015-29-6379 01.01.1900", 1, 0, 1, 1},
        {"group D stops", Pass::First, {"ssn/gb"}, "AB765432C AB765432C", 0, 1, 0, 1},
        {"second pass settled at row 22",
         Pass::Second,
         {"passport/hk", "driving-license/us-ks"},
         "K12345678 K12345678",
         1,
         0,
         1,
         1},
        {"second pass stopped",
         Pass::Second,
         {"passport/hk", "driving-license/us-ks"},
         "K12345678 K12345678",
         0,
         2,
         0,
         2},
        {"second pass, no answer",
         Pass::Second,
         {"passport/hk", "driving-license/us-ks"},
         "K12345678 K12345678",
         0,
         0,
         0,
         4},
    };
    for (const Case& c : cases) {
        ScanContext scan({policyWith(c.enabled)});
        scan.answer = [&](ScanContext& s, const RecordedThreat&) {
            const int n = static_cast<int>(s.reports.size());
            if (n == c.stopAt) s.stopScan = true;
            return n == c.answerAt ? 1 : (n % 2 == 0 ? 2 : 3);
        };
        const PassRun run = runPass(c.pass, c.text, scan);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(scan.reports.size(), c.reports) << c.name;
    }
}

// The card step: at the start or after a boundary, only when a policy has a
// brand; the stop flag is read right after it, before group B.
TEST(PredefinedDetectors, CardStep) {
    const std::string text = "visa 4111 1111 1111 1111, x4111111111111111";
    {
        ScanContext scan({policyWith({}, 0x40)});
        const PassRun run = runPass(Pass::First, text, scan);
        ASSERT_EQ(run.hits.size(), 1u);
        EXPECT_EQ(run.hits[0], (Hit{"credit-card/visa", 0, 5, 19}));
    }
    {
        ScanContext scan({policyWith({}, 0)});
        EXPECT_TRUE(runPass(Pass::First, text, scan).hits.empty());
    }
    {
        ScanContext scan({policyWith({}, 0x40)});
        scan.answer = [](ScanContext&, const RecordedThreat&) { return 1; };
        EXPECT_EQ(runPass(Pass::First, text, scan).result, 1);
    }
    {
        // The card report raises the stop flag: group B is not tried there.
        ScanContext scan({policyWith({"tax-id/au"}, 0x40)});
        scan.answer = [](ScanContext& s, const RecordedThreat&) {
            s.stopScan = true;
            return 0;
        };
        const PassRun run = runPass(Pass::First, "4111111111111111 ", scan);
        EXPECT_EQ(run.result, 0);
        ASSERT_EQ(run.hits.size(), 1u);
        EXPECT_EQ(run.hits[0].type, "credit-card/visa");
    }
}

// Policies: each type's list holds the scan's policies that enable it, in
// their order, with their actions; the match context spans the text.
TEST(PredefinedDetectors, SelectedPoliciesAndMatchContext) {
    auto a = typePolicy("a", {"passport/au"}, 3);
    auto b = typePolicy("b", {"id/il"}, 2);
    auto c = typePolicy("c", {"passport/au"}, 4);
    ScanContext scan({a, b, c});
    const std::string text = "pp E1234567 000000000";
    const PassRun run = runPass(Pass::Second, text, scan);
    ASSERT_EQ(scan.reports.size(), 1u);
    const auto& r = scan.reports[0];
    EXPECT_EQ(r.policies, (std::vector<std::pair<std::string, uint32_t>>{{"a", 3}, {"c", 4}}));
    EXPECT_EQ(r.whereCopy.matchStart, r.match);
    EXPECT_EQ(r.whereCopy.textEnd - r.whereCopy.textBegin, static_cast<ptrdiff_t>(text.size()));
    EXPECT_EQ(r.whereCopy.extra[0], 0);
    EXPECT_EQ(r.whereCopy.extra[1], -1);
    EXPECT_EQ(r.whereCopy.extra[3], -1);

    ScanContext first({a, b, c});
    runPass(Pass::First, text, first);
    ASSERT_EQ(first.reports.size(), 1u);
    EXPECT_EQ(first.reports[0].contentType, "id/il");
    EXPECT_EQ(first.reports[0].policies, (std::vector<std::pair<std::string, uint32_t>>{{"b", 2}}));

    // Five policies: the list moves to the heap and keeps them all in order.
    std::vector<PolicyPtr> five;
    for (int i = 0; i < 5; ++i) five.push_back(policyWith({"id/il"}, 0, static_cast<uint32_t>(i % 4 + 1)));
    ScanContext many(five);
    runPass(Pass::First, " 000000000", many);
    ASSERT_EQ(many.reports.size(), 1u);
    EXPECT_EQ(many.reports[0].policies.size(), 5u);
    EXPECT_EQ(many.reports[0].policies[4].second, 1u);
}

TEST(SelectedPolicyList, FourEntriesInlineThenHeap) {
    cap::SelectedPolicyList<cf::ScannerPolicy> list;
    auto p = std::make_shared<cf::ScannerPolicy>("p");
    for (uint32_t i = 1; i <= 4; ++i) list.push_back({p, i});
    EXPECT_TRUE(list.isInline());
    EXPECT_EQ(p.use_count(), 5);
    list.push_back({p, 5});
    EXPECT_FALSE(list.isInline());
    uint32_t want = 1;
    for (const auto& e : list) EXPECT_EQ(e.value, want++);
    cap::SelectedPolicyList<cf::ScannerPolicy> copy = list;
    EXPECT_EQ(copy.size(), 5u);
    list.clear();
    copy.clear();
    EXPECT_EQ(p.use_count(), 1);
}

// Every candidate at the very end of a buffer followed by a guard page, with
// every type enabled: the passes read nothing past the text.
TEST(PredefinedDetectors, CandidatesAtTheEndOfTheBuffer) {
    auto all = allTypesPolicy("all");
    std::vector<std::string> texts;
    for (const auto& s : kFirstPassSamples) texts.push_back(std::string("x ") + s.text);
    for (const auto& s : kSecondPassSamples) texts.push_back(std::string("x ") + s.text);
    for (const char* t : {"x 4111 1111 1111 1111", "A123456789", "x AB 76 54 32", "AB7654", "x 0899996637495",
                          "x 08-99-99 6637495", "x 089999 663749", "12345", "x-01.01.19"})
        texts.push_back(t);
    for (const auto& t : texts) {
        for (size_t cut = 0; cut <= t.size(); ++cut) {
            ScanContext scan({all});
            runPass(Pass::First, t.substr(0, cut), scan);
            runPass(Pass::Second, t.substr(0, cut), scan);
        }
    }
}

}  // namespace
