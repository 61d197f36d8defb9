#include "dlp/cap/filters/FileMagic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {

const char* const kDebianMagic = "/usr/lib/file/magic.mgc";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// A data folder laid out like the installed one: magic.mgc and LM/.
class FileMagicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<kvx::test::TempDir>();
        fs::copy_file(kDebianMagic, s_dir->file("magic.mgc"));
        fs::copy(std::string(KVX_SOURCE_DIR) + "/data/fpdb", s_dir->file("LM"));
        s_plain = std::make_unique<FileMagic>(s_dir->file("magic.mgc"), s_dir->file("no-such-LM"));
        s_full = std::make_unique<FileMagic>(s_dir->file("magic.mgc"), s_dir->file("LM"));
    }
    static void TearDownTestSuite() {
        s_full.reset();
        s_plain.reset();
        s_dir.reset();
    }

    static std::string type(FileMagic& magic, const std::string& data, const char* name) {
        std::string out = "stale";
        magic.buffer(data.data(), data.size(), out, name);
        return out;
    }

    static std::unique_ptr<kvx::test::TempDir> s_dir;
    static std::unique_ptr<FileMagic> s_plain;  // without classifier
    static std::unique_ptr<FileMagic> s_full;   // with the shipped fingerprints
};

std::unique_ptr<kvx::test::TempDir> FileMagicTest::s_dir;
std::unique_ptr<FileMagic> FileMagicTest::s_plain;
std::unique_ptr<FileMagic> FileMagicTest::s_full;

const std::string kCorpus = KVX_SHARED_DATA_DIR "/corpus";
const std::string kPlainText = "Hello there, this is a short note.\nIt has two lines of ordinary words.\n";
const std::string kCText = "#include <stdio.h>\nint main(void) {\n  return 0;\n}\n";

std::string binaryData() {
    std::string data(3000, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

TEST_F(FileMagicTest, LoadsTheDatabaseAndTheFingerprints) {
    EXPECT_TRUE(s_full->hasDatabase());
    EXPECT_TRUE(s_full->hasClassifier());
    EXPECT_TRUE(s_plain->hasDatabase());
    EXPECT_FALSE(s_plain->hasClassifier());
}

TEST_F(FileMagicTest, ExtensionRulesCorrectLibmagicResults) {
    const std::string pdf = readFile(kCorpus + "/pdf/pypdf-minimal-document.pdf");
    const std::string doc = readFile(kCorpus + "/doc/tika-testWORD.doc");
    const std::string zip = readFile(kCorpus + "/zip/libarchive-test_read_format_zip.zip");
    const std::string bin = binaryData();
    ASSERT_FALSE(pdf.empty());
    ASSERT_FALSE(doc.empty());
    ASSERT_FALSE(zip.empty());
    struct Case {
        const std::string* data;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {&pdf, "Drawing.AI", "application/ai-indesign"},
        {&pdf, "Drawing.pdf", "application/pdf"},
        {&pdf, "report.xml", "application/pdf"},  // no tables for PDF results
        {&zip, "db.odb", "application/vnd.oasis.opendocument.base"},
        {&zip, "data.xml", "application/zip"},
        {&doc, "mail.msg", "application/winframe"},
        {&doc, "part.PAR", "application/solid-edge"},
        {&doc, "a.asm", "application/solid-edge"},
        {&doc, "doc.hwp", "application/x-hwp"},
        {&doc, "letter.doc", "application/msword"},
        {&doc, "odd.xml", "application/xml"},  // msword falls through to the table
        {&bin, "stats.dta", "application/x-dta"},
        {&bin, "part.SLDPRT", "application/solidworks-file"},
        {&bin, "model.ipt", "model/inventor-ipt"},
        {&bin, "run.sh", "application/octet-stream"},  // source table only for text/plain
        {&bin, nullptr, "application/octet-stream"},
        {&kPlainText, "dump.backup", "text/x-sql-backup"},
        {&kPlainText, "notes.xml", "application/xml"},
        {&kPlainText, "plot.dxf", "application/x-dxf"},
        {&kPlainText, "model.M", "text/x-matlab"},
        {&kPlainText, "stats.R", "text/x-R"},
        {&kPlainText, "stats.r", "text/x-R"},
        {&kPlainText, "a.tar.sh", "text/x-shellscript"},
        {&kPlainText, "Main.java", "text/x-java"},
        {&kPlainText, "script.PS1", "text/x-powershell"},
        {&kPlainText, "/home/u/old.files/readme", "text/plain"},
        {&kPlainText, "README", "text/plain"},
        {&kPlainText, "trailing.", "text/plain"},
        {&kPlainText, nullptr, "text/plain"},
        {&kCText, "main.xml", "text/x-c"},  // other libmagic results are left alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(type(*s_plain, *c.data, c.name), c.expected) << (c.name ? c.name : "(no name)");
    }
}

TEST_F(FileMagicTest, ClassifierVerdictIsFinal) {
    // Python without a shebang: libmagic says text/plain, the n-grams say
    // Python, and the .xml rule no longer applies.
    const std::string python =
        "import os\nimport sys\n\n\ndef walk(root):\n    for dirpath, dirnames, filenames in os.walk(root):\n"
        "        for name in filenames:\n            yield os.path.join(dirpath, name)\n\n\n"
        "def main(argv):\n    total = 0\n    for path in walk(argv[1] if len(argv) > 1 else '.'):\n"
        "        total += os.path.getsize(path)\n    print(total)\n    return 0\n\n\n"
        "if __name__ == '__main__':\n    sys.exit(main(sys.argv))\n";
    EXPECT_EQ(type(*s_plain, python, "tool.xml"), "application/xml");
    EXPECT_EQ(type(*s_full, python, "tool.xml"), "text/x-python");
}

TEST_F(FileMagicTest, CsvVerdictStillLetsExtensionRulesSkip) {
    const std::string csv = "name,amount\nalpha,1\nbeta,2\ngamma,3\ndelta,4\nepsilon,5\nzeta,6\neta,7\ntheta,8\n";
    // "text/csv" is not among the corrected types, so the .xml rule is skipped.
    EXPECT_EQ(type(*s_full, csv, "table.xml"), "text/csv");
}

TEST_F(FileMagicTest, FileReadsTheFirstBytesAndUsesThePathAsName) {
    kvx::test::TempDir dir;
    const std::string path = dir.file("Drawing.ai");
    fs::copy_file(kCorpus + "/pdf/pypdf-minimal-document.pdf", path);
    std::string out = "stale";
    s_plain->file(path, out);
    EXPECT_EQ(out, "application/ai-indesign");
    // Through a descriptor: from the file's start, whatever its offset.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    out = "stale";
    s_plain->descriptor(fd, path, out);
    close(fd);
    EXPECT_EQ(out, "application/ai-indesign");

    const std::string big = dir.file("big.r");
    writeFile(big, std::string(200000, 'a') + "\n");
    s_plain->file(big, out);
    EXPECT_EQ(out, "text/x-R");
}

TEST_F(FileMagicTest, UnreadableFileYieldsEmptyType) {
    kvx::test::TempDir dir;
    std::string out = "stale";
    s_plain->file(dir.file("missing.txt"), out);
    EXPECT_EQ(out, "");
    s_plain->file(dir.path(), out);  // a folder opens but cannot be read
    EXPECT_EQ(out, "");
}

TEST_F(FileMagicTest, DatabaseThatFailsToLoadTypesEverythingEmpty) {
    kvx::test::TempDir dir;
    writeFile(dir.file("magic.mgc"), "not a compiled database");
    FileMagic broken(dir.file("magic.mgc"), s_dir->file("LM"));
    EXPECT_FALSE(broken.hasDatabase());
    EXPECT_EQ(type(broken, kPlainText, "a.txt"), "");
    FileMagic missing(dir.file("none.mgc"), s_dir->file("LM"));
    EXPECT_EQ(type(missing, kPlainText, "a.txt"), "");
    std::string out = "stale";
    writeFile(dir.file("a.txt"), kPlainText);
    missing.file(dir.file("a.txt"), out);
    EXPECT_EQ(out, "");
}

}  // namespace
