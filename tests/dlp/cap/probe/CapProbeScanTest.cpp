#include <gtest/gtest.h>

#include <fstream>

#include "CapProbeTestSupport.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

namespace {

using reply::map;
using reply::text;

TEST(CapProbeScanTest, PrintsEachThreatAndTheVerdict) {
    kvx::test::TempDir dir;
    const std::string replyPath = dir.file("reply.XML");
    std::ofstream(replyPath) << reply::document(reply::contentReply(
        map({{"Block SSN",
              reply::policy({{"policy-action", text("1")}, {"content", map({{"ssn", map({{"us", text("1")}})}})}})}})));
    std::ofstream(dir.file("ssn.txt")) << "ssn 015-29-6379\n";
    std::ofstream(dir.file("plain.txt")) << "nothing to see\n";
    const std::vector<std::string> magic = {"--magic", "/usr/lib/file/magic.mgc", "--fingerprints", dir.file("none")};

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--reply", replyPath, dir.file("ssn.txt")},
         0,
         "threat: ssn/us 'XXXXXXX6379' policy: 'Block SSN' blocked\nverdict: block\n"},
        {{"--reply", replyPath, dir.file("plain.txt")}, 0, "verdict: allow\n"},
        {{"--reply", dir.file("missing.XML"), dir.file("plain.txt")}, 1, ""},
        {{dir.file("plain.txt")}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), magic.begin(), magic.end());
        kvx::test::ProbeResult r = kvx::test::capProbe(args);
        EXPECT_EQ(c.status, r.status) << c.args.back();
        EXPECT_EQ(c.out, r.out) << c.args.back();
    }
}

}  // namespace
