#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CapProbeTestSupport.h"
#include "TestUtil.h"

namespace {

using kvx::test::capProbe;
using kvx::test::ProbeResult;

TEST(CapProbeExtract, PrintsTheTextOfUnknownBinaryByLevelAndPath) {
    kvx::test::TempDir dir;
    std::string blob("\x01\x02\x00", 3);
    blob += "card number here";
    blob += std::string("\xff\x00\x00", 3) + "ab\x03" + std::string(300000, 'x');
    std::ofstream(dir.file("blob.bin"), std::ios::binary) << blob;
    const ProbeResult r = capProbe({"extract", dir.file("blob.bin"), "--mime", "application/octet-stream"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("text level=1 path= size=")) << r.out.substr(0, 200);
    EXPECT_NE(std::string::npos, r.out.find("card number here\n"));
    EXPECT_EQ(std::string::npos, r.out.find("ab\n"));  // short runs are not text
    EXPECT_EQ("result 0\n", r.out.substr(r.out.size() - 9));
}

TEST(CapProbeExtract, EmptyFileGivesOnlyTheResult) {
    kvx::test::TempDir dir;
    std::ofstream(dir.file("empty")).close();
    const ProbeResult r = capProbe({"extract", dir.file("empty")});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("result 0\n", r.out);
}

TEST(CapProbeExtract, HelpAndErrors) {
    const ProbeResult help = capProbe({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("extract FILE [--mime TYPE] [--depth N]"));
    kvx::test::TempDir dir;
    std::ofstream(dir.file("f")) << "text";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"extract"}, 2},
        {{"extract", dir.file("f"), "--depth", "9"}, 2},
        {{"extract", dir.file("f"), "--depth", "x"}, 2},
        {{"extract", dir.file("f"), "--bogus"}, 2},
        {{"extract", dir.file("missing")}, 1},
        {{"extract", dir.file("f"), "--depth", "1"}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, capProbe(c.args).status) << c.args.back();
}

}  // namespace
