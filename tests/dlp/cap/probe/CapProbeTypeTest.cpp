#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CapProbeTestSupport.h"
#include "TestUtil.h"

namespace {

using kvx::test::capProbe;
using kvx::test::ProbeResult;

const std::vector<std::string> kData = {"--magic", "/usr/lib/file/magic.mgc", "--fingerprints",
                                        KVX_SOURCE_DIR "/data/fpdb"};

std::vector<std::string> typeArgs(const std::string& file) {
    std::vector<std::string> args = {"type", file};
    args.insert(args.end(), kData.begin(), kData.end());
    return args;
}

TEST(CapProbeType, PrintsTheScannerType) {
    kvx::test::TempDir dir;
    std::filesystem::copy_file(KVX_SHARED_DATA_DIR "/corpus/pdf/pypdf-minimal-document.pdf", dir.file("Drawing.ai"));
    std::ofstream(dir.file("list.csv")) << "name,amount\nalpha,1\nbeta,2\ngamma,3\ndelta,4\nepsilon,5\nzeta,6\n";
    struct Case {
        std::string file;
        std::string type;
    };
    const Case cases[] = {
        {dir.file("Drawing.ai"), "application/ai-indesign\n"},
        {dir.file("list.csv"), "text/csv\n"},
        {KVX_SHARED_DATA_DIR "/corpus/tar/tika-test-documents.tar", "application/x-gtar\n"},
    };
    for (const Case& c : cases) {
        const ProbeResult r = capProbe(typeArgs(c.file));
        EXPECT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.out, c.type) << c.file;
    }
}

TEST(CapProbeType, ReportsMissingFilesAndBadUsage) {
    kvx::test::TempDir dir;
    std::ofstream(dir.file("sample.txt")) << "plain text\n";
    // No type: an empty line, status 1 and the reason on standard error.
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {typeArgs(dir.file("missing")), "cap-probe type: cannot read " + dir.file("missing") + ": No such file"},
        {{"type", dir.file("sample.txt"), "--magic", dir.file("absent.mgc")},
         "cap-probe type: the magic database " + dir.file("absent.mgc") + " cannot be loaded"},
    };
    for (const Case& c : cases) {
        const ProbeResult r = capProbe(c.args);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.out, "\n") << c.reason;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(capProbe({}).status, 2);
    EXPECT_EQ(capProbe({"type"}).status, 2);
    EXPECT_EQ(capProbe({"type", "--bogus", "x"}).status, 2);
    EXPECT_EQ(capProbe({"frobnicate"}).status, 2);
    const ProbeResult help = capProbe({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("type FILE"), std::string::npos);
}

}  // namespace
