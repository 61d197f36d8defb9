/*
 * Runs the PDF filter on generated, damaged and cut-off documents and checks its text, metadata,
 * log lines, child processes and temporary files. The PDFs are made on first use and kept in a
 * directory that the fixture's tests share. Most tests pass the bytes to drive(), which builds a
 * filter with given options and tools; others go through a filter chain or call the filter
 * directly. Shell scripts replace a converter where a test must see whether it ran or make it
 * hang. Python with reportlab and the real PDF tools have to be installed.
 */
#include "dlp/cap/filters/PdfToTextDataFilter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "FilterScratchTestSupport.h"
#include "dlp/cap/filters/FilterFactory.h"

using cf::PdfToTextDataFilter;
using kvx::test::DriveResult;
using kvx::test::TempDir;

namespace {

const uint32_t kWithMetadata = 3;     // scanMetadata and the file-scan bit
const uint32_t kWithoutMetadata = 2;  // the file-scan bit only

// PDFs made with reportlab when a test first needs them: a two-page
// document with document information, and one whose body text is over 200 KB.
const char kMakePdf[] = R"(
import sys
from reportlab.pdfgen import canvas
out, name = sys.argv[1], sys.argv[2]
c = canvas.Canvas(out + '/' + name)
if name == 'doc.pdf':
    c.setTitle('Quarterly Budget')
    c.setAuthor('Jane Example')
    c.setSubject('Finance review')
    c.drawString(72, 720, 'Account holder: Jane Example')
    c.drawString(72, 700, 'Card number 4111 1111 1111 1111')
    c.showPage()
    c.drawString(72, 720, 'Second page closing words')
else:
    c.setTitle('Long document')
    n = 0
    for page in range(90):
        y = 760
        for i in range(50):
            c.drawString(40, y, 'line %05d of the long document with several words' % n)
            n += 1
            y -= 14
        c.showPage()
c.save()
)";

// Converter stand-ins live in the build tree, which is certainly executable.
class StandIns {
public:
    StandIns() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
        // final name is known only after the call.
        std::string tmpl = std::string(KVX_BINARY_DIR) + "/pdf-standin.XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_dir = tmpl;
    }
    ~StandIns() {
        // With the error code overload a failed removal is ignored. An exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Writes a shell script and makes it executable, because the filter starts its tools directly
    // by path. The returned path goes into a Tools field.
    std::string script(const std::string& name, const std::string& body) {
        std::string path = m_dir + "/" + name;
        kvx::test::writeFile(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

class PdfToTextDataFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = new TempDir(); }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Makes the PDF on the first request and reuses it afterwards. Any name other than doc.pdf
    // produces the long document. EXPECT is used because ASSERT cannot return from a function with
    // a result, so after a failure the path is returned without a usable file behind it.
    static std::string path(const std::string& name) {
        if (!kvx::test::exists(s_dir->file(name))) {
            EXPECT_TRUE(kvx::test::runProgram({"/usr/bin/python3", "-c", kMakePdf, s_dir->path(), name})) << name;
        }
        return s_dir->file(name);
    }
    static std::string pdf(const std::string& name) { return kvx::test::readFile(path(name)); }

    // Without a tools argument the filter uses its default programs. The filter is destroyed
    // before this returns, so callers can check right away that no temporary file is left.
    static DriveResult drive(const std::string& data, uint32_t options,
                             const PdfToTextDataFilter::Tools& tools = PdfToTextDataFilter::Tools()) {
        PdfToTextDataFilter filter(&options, tools);
        return kvx::test::driveFilter(filter, data);
    }

    static TempDir* s_dir;
};

TempDir* PdfToTextDataFilterTest::s_dir = nullptr;

TEST_F(PdfToTextDataFilterTest, TextAndDocumentInformation) {
    DriveResult r = drive(pdf("doc.pdf"), kWithMetadata);
    EXPECT_EQ(r.failures, 0);
    EXPECT_TRUE(r.items.empty());
    EXPECT_NE(r.metadata.find("Quarterly Budget"), std::string::npos) << r.metadata;
    EXPECT_NE(r.metadata.find("Jane Example"), std::string::npos);
    EXPECT_NE(r.metadata.find("Finance review"), std::string::npos);
    EXPECT_NE(r.loose.find("Card number 4111 1111 1111 1111"), std::string::npos) << r.loose;
    EXPECT_NE(r.loose.find("Second page closing words"), std::string::npos);
    EXPECT_EQ(r.loose.find('\f'), std::string::npos);  // no page-break characters
    // The title must appear in the metadata only. The author's name could not be checked like
    // this, since it is also part of the page text.
    EXPECT_EQ(r.loose.find("Quarterly Budget"), std::string::npos);
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST_F(PdfToTextDataFilterTest, WithoutMetadataScanningOnlyTheTextToolRuns) {
    StandIns standIns;
    PdfToTextDataFilter::Tools tools;
    // The script leaves a file called "ran" as proof that it was started. Only pdfinfo is
    // replaced, so the text still comes from the default converter.
    tools.pdfinfo = standIns.script("pdfinfo", "touch '" + standIns.file("ran") + "'\necho Title: x\n");
    DriveResult r = drive(pdf("doc.pdf"), kWithoutMetadata, tools);
    EXPECT_EQ(r.metadata, "");
    EXPECT_NE(r.loose.find("Account holder"), std::string::npos);
    EXPECT_FALSE(kvx::test::exists(standIns.file("ran")));
}

TEST_F(PdfToTextDataFilterTest, OneMetadataBlockThenBodyBlocks) {
    std::string info = s_dir->file("info.txt");
    // The expected block comes from running pdfinfo on the same file, as its output depends on the
    // generated PDF and the installed tool. The filter's block has one more newline at the end.
    ASSERT_TRUE(kvx::test::runTool({"/usr/bin/pdfinfo", path("big.pdf")}, info));
    const std::string expectedMetadata = kvx::test::readFile(info) + "\n";

    kvx::test::ItemCollector p;
    EXPECT_EQ(
        kvx::test::scanThroughChain([](const uint32_t* o) { return new PdfToTextDataFilter(o); }, pdf("big.pdf"), p),
        0);
    ASSERT_EQ(p.metadataBlocks.size(), 1u);
    EXPECT_EQ(p.metadataBlocks[0], expectedMetadata);
    // 90 pages of 50 lines give 4500 lines, numbered 00000 to 04499. Each has 50 characters and a
    // newline, about 229,500 bytes in all. Finding the last number shows that the end was not cut
    // off.
    EXPECT_GT(p.rootText.size(), 200000u);
    EXPECT_NE(p.rootText.find("line 04499 of the long document"), std::string::npos);
    // No block may exceed the output buffer of the chain, so the long text has to arrive in
    // several calls.
    EXPECT_LE(p.maxBlock, FilterChain::kOutputSize);
    EXPECT_GE(p.textCalls, 3u);
}

// The input has a PDF header and nothing usable after it. A converter that exits with 1 is logged
// but is not a filter failure. Metadata is off, so just one command runs and each log text is
// expected once. The command is compared only up to the file name, which varies.
TEST_F(PdfToTextDataFilterTest, DamagedPdfIsLoggedAndYieldsNoText) {
    kvx::test::ScratchLogCapture log;
    DriveResult r = drive("%PDF-1.4\nthis is no document at all\n", kWithoutMetadata);
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.loose, "");
    EXPECT_EQ(log.count("Command returned exit status: 1,"), 1u) << log.text();
    EXPECT_EQ(log.count("cmd: \"/usr/bin/pdftotext -q -nopgbrk -enc UTF-8 -eol unix "), 1u) << log.text();
}

TEST_F(PdfToTextDataFilterTest, HangingConverterIsKilledAtItsTimeOut) {
    StandIns standIns;
    const std::string pids = standIns.file("pids");
    PdfToTextDataFilter::Tools tools;
    // Hangs, and so does a program it started; both must be ended. The
    // time-out leaves a loaded machine time to start both.
    tools.pdftotext = standIns.script("pdftotext", "/bin/sleep 60 &\necho $! > '" + pids + "'\nwait\n");
    tools.timeoutMs = 3000;
    kvx::test::ScratchLogCapture log;
    DriveResult r = drive(pdf("doc.pdf"), kWithoutMetadata, tools);
    EXPECT_EQ(r.loose, "");
    EXPECT_EQ(log.count("Command did not end within 3000 ms and was killed"), 1u) << log.text();

    std::string pidText = kvx::test::readFile(pids);
    // Stops here if the script never wrote the number, because std::stoi throws on an empty
    // string.
    ASSERT_FALSE(pidText.empty());
    const std::string stat = "/proc/" + std::to_string(std::stoi(pidText)) + "/stat";
    // The kill is asynchronous: the child of the stand-in goes a moment later.
    EXPECT_TRUE(kvx::test::eventually([&] {
        std::string s = kvx::test::readFile(stat);
        // The state letter follows the program name, which is in parentheses and may contain some
        // itself, so the last one is searched. In "123 (sleep) Z" it is at index 10 and the state
        // at 12. An empty read means the process is gone, and Z or X that it has ended.
        size_t close = s.rfind(')');
        return s.empty() ||
               (close != std::string::npos && close + 2 < s.size() && (s[close + 2] == 'Z' || s[close + 2] == 'X'));
    }));
}

// A shell would split the first argument at the semicolon and run the second as a command,
// creating X and Y. Here echo has to print both unchanged. When output goes beyond the cap, the
// first 1000 bytes are kept and the call still counts as failed.
TEST(PdfCommandOutput, ArgumentVectorsWithoutAShell) {
    TempDir dir;
    const struct {
        const char* what;
        std::vector<std::string> argv;
        size_t maxOutput;
        bool succeeds;
        std::string output;
    } cases[] = {
        {"arguments stay literal",
         {"/bin/echo", "a; touch " + dir.file("X"), "$(touch " + dir.file("Y") + ")"},
         4096,
         true,
         "a; touch " + dir.file("X") + " $(touch " + dir.file("Y") + ")\n"},
        {"standard input is empty", {"/bin/cat"}, 4096, true, ""},
        {"failing program", {"/bin/false"}, 4096, false, ""},
        {"output beyond the cap", {"/usr/bin/head", "-c", "200000", "/dev/zero"}, 1000, false, std::string(1000, '\0')},
    };
    for (const auto& c : cases) {
        std::string out;
        int status = PdfToTextDataFilter::get_command_output(c.argv, out, 10000, c.maxOutput);
        EXPECT_EQ(status == 0, c.succeeds) << c.what << " status " << status;
        // A program that ran and failed gives a positive status. The value -1 is kept for those
        // that could not be started, as tested below.
        EXPECT_GT(status, -1) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
    }
    EXPECT_FALSE(kvx::test::exists(dir.file("X")));
    EXPECT_FALSE(kvx::test::exists(dir.file("Y")));

    // Programs that cannot be started.
    for (const char* program : {"/nonexistent/pdftotext", "pdftotext", ""}) {
        std::string out;
        EXPECT_EQ(PdfToTextDataFilter::get_command_output({program}, out, 1000, 100), -1) << program;
    }
}

TEST_F(PdfToTextDataFilterTest, TemporaryFileGoesAlsoWithoutFinalUpdate) {
    uint32_t options = kWithMetadata;
    std::string data = pdf("doc.pdf");
    {
        // The inner block ends the filter's life before the last check. Only 100 bytes are passed
        // and no final call follows, so the destructor is what has to remove the temporary file.
        PdfToTextDataFilter filter(&options);
        const uint8_t* pos = reinterpret_cast<const uint8_t*>(data.data());
        const uint8_t* end = pos + 100;
        std::vector<uint8_t> out(FilterChain::kOutputSize);
        ItemInfo info;
        ASSERT_EQ(filter.update(&pos, end, out.data(), out.size(), info), 0);
        EXPECT_EQ(kvx::test::scratchEntries().size(), 1u);
    }
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST_F(PdfToTextDataFilterTest, ChosenByTheFactoryForPdfTypedInput) {
    // Stops early where the converter is missing, since the factory's choice could not be tested
    // there.
    ASSERT_TRUE(cf::isPdfToTextAvailable());
    std::string data = pdf("doc.pdf");
    uint32_t options = 3;
    std::unique_ptr<cf::DataFilter> f(createItemFilter(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                                       "application/pdf", "", nullptr, &options, nullptr));
    EXPECT_NE(dynamic_cast<PdfToTextDataFilter*>(f.get()), nullptr);
    kvx::test::ItemCollector p;
    FilterChain chain;
    // The whole file goes in as one final block, and the chain has to select the same filter by
    // the MIME type alone.
    ASSERT_EQ(
        chain.scanBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(), "application/pdf", 0, p, true), 0);
    EXPECT_NE(p.rootText.find("Card number"), std::string::npos);
    ASSERT_EQ(p.metadataBlocks.size(), 1u);
}

// Truncated and bit-flipped PDFs: the tools may fail or recover; the filter
// neither fails nor leaves a file behind.
TEST_F(PdfToTextDataFilterTest, DamagedCopiesAreConvertedSafely) {
    // The text that comes out depends on the damage, so it is not compared. The check for
    // leftovers after the loop covers all copies at once.
    for (const auto& copy : kvx::test::damagedCopies(pdf("doc.pdf"), 20, 11)) {
        DriveResult r = drive(copy, kWithMetadata);
        EXPECT_EQ(r.failures, 0);
    }
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

}  // namespace
