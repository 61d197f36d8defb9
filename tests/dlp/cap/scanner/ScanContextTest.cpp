#include "dlp/cap/scanner/ScanContext.h"

#include <gtest/gtest.h>

#include <map>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/core/TextMatch.h"

namespace {

class Options : public cf::DlpAppServicesInterface {
public:
    int getOptionInt(const char* key, int def) override {
        auto it = ints.find(key);
        return it == ints.end() ? def : it->second;
    }
    std::string getOptionString(const char*, const char* def) override { return def; }
    std::map<std::string, int> ints;
};

TEST(ScanContextTest, ReportLimitsComeFromOptions) {
    struct Case {
        std::map<std::string, int> options;
        bool limit;
        bool reportAll;
        uint32_t max;
    };
    const std::vector<Case> cases = {
        {{}, false, false, 0},
        {{{"limit.threats.reported", 1}}, true, false, 0},
        {{{"report_all_sensitive_info", 1}}, false, true, 10},
        {{{"report_all_sensitive_info", 1}, {"max_sensitive_info_count", 25}}, false, true, 25},
        {{{"report_all_sensitive_info", 0}, {"max_sensitive_info_count", 25}}, false, false, 0},
    };
    for (const Case& c : cases) {
        Options o;
        o.ints = c.options;
        cf::ScanContext ctx("f", PolicyList(), 0, &o);
        EXPECT_EQ(c.limit, ctx.limitThreatsReported);
        EXPECT_EQ(c.reportAll, ctx.reportAllSensitiveInfo);
        EXPECT_EQ(c.max, ctx.maxSensitiveInfoCount);
    }
    cf::ScanContext none("f", PolicyList(), 3);
    EXPECT_FALSE(none.reportAllSensitiveInfo);
    EXPECT_EQ(3u, none.op);
}

TEST(ScanContextTest, MimeTypesAreRecordedAsSeen) {
    PolicyList policies;
    policies.push_back(std::make_shared<cf::ScannerPolicy>("p"));
    cf::ScanContext ctx("f", policies, 0);
    EXPECT_STREQ("p", ctx.policies[0]->getName());
    ctx.setMimeType("application/zip");
    ctx.setMimeType("text/plain");
    ctx.clearMimeType();
    EXPECT_EQ("", ctx.getMimeType());
    EXPECT_EQ(std::set<std::string>({"application/zip", "text/plain"}), ctx.mimeTypesSeen);
    ctx.setDocumentMimeType("application/pdf");
    ctx.clearDocumentMimeType();
    EXPECT_EQ("", ctx.getDocumentMimeType());
}

TEST(TextMatchTest, PrefixSuffixAndSubstring) {
    const std::string s = "ppt/slides/slide1.xml";
    EXPECT_TRUE(startsWith(s, "ppt/slides/slide"));
    EXPECT_FALSE(startsWith("ppt", "ppt/slides"));
    EXPECT_TRUE(endsWith(s, ".xml"));
    EXPECT_FALSE(endsWith("xml", ".xml"));
    EXPECT_TRUE(contains(s, "slides/"));
    EXPECT_TRUE(contains(s, ""));
    EXPECT_FALSE(contains(s, "sheet"));
}

}  // namespace
