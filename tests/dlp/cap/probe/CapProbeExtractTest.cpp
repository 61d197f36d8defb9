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

// A PDF and a legacy workbook inside archives made by the real tools are
// typed like files of their names and read as on disk.
TEST(CapProbeExtract, DocumentsInsideArchivesAreTypedAndRead) {
    kvx::test::TempDir dir;
    const char* const kMake =
        "import sys, os\n"
        "from reportlab.pdfgen import canvas\n"
        "import xlwt\n"
        "os.chdir(sys.argv[1])\n"
        "c = canvas.Canvas('doc.pdf')\n"
        "c.drawString(72, 720, 'Card number 4111 1111 1111 1111')\n"
        "c.save()\n"
        "w = xlwt.Workbook()\n"
        "w.add_sheet('Sheet').write(0, 0, 'Office cell words')\n"
        "w.save('book.xls')\n";
    const std::string pdf = dir.file("doc.pdf");
    const std::string xls = dir.file("book.xls");
    kvx::test::toolOutput({"/usr/bin/python3", "-c", kMake, dir.path()});
    kvx::test::toolOutput({"zip", "-q", "-j", "-X", dir.file("docs.zip"), pdf, xls});
    kvx::test::toolOutput({"tar", "-C", dir.path(), "-cf", dir.file("docs.tar"), "doc.pdf", "book.xls"});
    kvx::test::toolOutput({"7z", "a", "-bd", dir.file("docs.7z"), pdf, xls});

    // The tool's copies for the PDF reader go to a folder of the run's own.
    kvx::test::TempDir tmp;
    kvx::test::ScopedTmpDir scopedTmp(tmp.path().c_str());
    for (const char* archive : {"docs.zip", "docs.tar", "docs.7z"}) {
        const ProbeResult r = capProbe({"extract", dir.file(archive), "--magic", "/usr/lib/file/magic.mgc"});
        EXPECT_EQ(0, r.status) << archive;
        EXPECT_NE(std::string::npos, r.out.find(" type=application/pdf\n")) << archive << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(" type=application/vnd.ms-excel\n")) << archive << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\nCard number 4111 1111 1111 1111\n")) << archive << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\n\"Office cell words\"\n")) << archive << "\n" << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(CapProbeExtract, HelpAndErrors) {
    const ProbeResult help = capProbe({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("extract FILE [--mime TYPE] [--depth N] [--magic MAGIC.MGC]"));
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
