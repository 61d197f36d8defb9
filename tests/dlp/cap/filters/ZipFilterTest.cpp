// The streaming zip walker on archives made by real tools (Info-ZIP zip,
// Python's zipfile), on sample archives, on hostile input (a zip bomb,
// garbage, truncated and bit-flipped copies) and the shared-string reader.

#include "dlp/cap/filters/ZipFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ContainerFilterDriver.h"
#include "ZipTestSupport.h"
#include "util/Logger.h"

using namespace kvx::test;

namespace {

// The two option words differ only in bit 0. With it set, the archive comment comes out as
// metadata and a sound archive scans to its end with 0; with it clear, the filter ends the stream
// at the central directory and reports -1.
const uint32_t kMetadataOn = 3;
const uint32_t kMetadataOff = 2;

std::string lines(const char* word, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(word) + " line " + std::to_string(i) + "\n";
    return s;
}

// Namespace constants are initialized from top to bottom within this file, and kPythonMembers
// further down copies kBeta, so these two must stay above it.
const std::string kAlpha = lines("alpha", 60);
const std::string kBeta = lines("beta", 40);

struct Expected {
    std::string name;
    std::string data;
};

// The members every archive of the table below holds, in order.
const std::vector<Expected>& standardMembers() {
    // The folder entry "docs/" and the empty "zero.txt" both have no data, yet each must come out
    // as an item of its own. Being a function-local static, the list is built at the first call,
    // after kAlpha and kBeta are ready.
    static const std::vector<Expected> members = {
        {"docs/", ""}, {"docs/a.txt", kAlpha}, {"zero.txt", ""}, {"b.txt", kBeta}};
    return members;
}

std::vector<std::pair<std::string, std::string>> standardFiles() {
    // There is no entry for the folder here: writeTree creates "docs" as the parent of
    // "docs/a.txt", and standardNames then hands it to zip by name.
    return {{"docs/a.txt", kAlpha}, {"zero.txt", ""}, {"b.txt", kBeta}};
}

// Names handed to zip: the folder first, so that it gets an entry of its own.
std::vector<std::string> standardNames() {
    return {"docs", "docs/a.txt", "zero.txt", "b.txt"};
}

// Runs zip with `options` over the standard files and returns the archive,
// written to a file or (piped) to standard output.
std::string standardArchive(const TempDir& tmp, const std::vector<std::string>& options, bool piped) {
    // Zip adds to an archive that already exists, so each call needs a new number; a repeated name
    // would mix in the members of an earlier run. The tree and the archive of one call share the
    // number.
    static int serial = 0;
    const std::string dir = tmp.file("std" + std::to_string(++serial));
    writeTree(dir, standardFiles());
    std::vector<std::string> argv = {kZip, "-q", "-X"};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string archive = tmp.file("std" + std::to_string(serial) + ".zip");
    // With "-" zip writes the archive into the pipe made by runPiped. It cannot seek back there to
    // fill in the local headers, so the sizes follow the data in descriptors.
    argv.push_back(piped ? "-" : archive);
    for (const auto& n : standardNames()) argv.push_back(n);
    std::string out;
    // An empty string stands for failure, since a real archive has at least an end record. The
    // tests assert that it is not empty before they use it.
    if (!runPiped(argv, dir, "", out)) return std::string();
    return piped ? out : readFile(archive);
}

// Python's zipfile writing to an output that cannot seek: every member gets
// flag bit 3 and zero sizes in its local header, stored members included.
std::string pythonStreamedArchive(const std::string& method) {
    // Out has no seek or tell, which makes zipfile treat the output as a stream. The doubled
    // backslashes leave the escapes for Python to decode, so the first member holds the bytes of a
    // descriptor signature in its own data, and a reader that stopped at the first such signature
    // would cut it short.
    const std::string script =
        "import sys, zipfile\n"
        "class Out:\n"
        "    def write(self, b): return sys.stdout.buffer.write(b)\n"
        "    def flush(self): sys.stdout.buffer.flush()\n"
        "z = zipfile.ZipFile(Out(), 'w', zipfile." +
        method +
        ")\n"
        "z.writestr('one.txt', 'first member with PK\\x07\\x08 inside and more\\n')\n"
        "z.writestr('empty.txt', '')\n"
        "z.writestr('two.txt', sys.stdin.read())\n"
        "z.close()\n";
    std::string out;
    // kBeta travels through standard input and becomes two.txt, which keeps its line breaks out of
    // the script's quoting.
    if (!runPiped({kPython, "-c", script}, "", kBeta, out)) return std::string();
    return out;
}

// Names, order and contents mirror the writestr calls of the script above, so a change there needs
// the same change here.
const std::vector<Expected> kPythonMembers = {
    {"one.txt", "first member with PK\x07\x08 inside and more\n"}, {"empty.txt", ""}, {"two.txt", kBeta}};

void expectMembers(const DriveResult& r, const std::vector<Expected>& expected, const std::string& what) {
    // The size check protects the indexing below. In a helper function ASSERT leaves only the
    // helper, so the calling test goes on with its next checks after a mismatch.
    ASSERT_EQ(r.items.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.items[i].name, expected[i].name) << what;
        EXPECT_EQ(r.items[i].data, expected[i].data) << what << " member " << expected[i].name;
    }
    EXPECT_EQ(r.loose, "") << what;
}

// The filter is given the address of the by-value parameter, which lives until this function
// returns and so outlasts the filter. Each call starts with a new filter, so no parse state
// carries over from one block size to the next.
DriveResult drive(const std::string& archive, size_t block, uint32_t options = kMetadataOn) {
    cf::ZipDataFilter filter(&options);
    return driveFilter(filter, archive, block);
}

// A block of 1 splits each header, signature and descriptor across calls, while 256 KiB hands a
// small archive over in one piece. The results must not depend on the block size.
const size_t kBlockSizes[] = {1, 7, 100, 4096, 256 * 1024};

// Captures the log lines written while it lives.
class LogCapture {
public:
    // The logger is shared by the whole process, so two captures must not overlap: the end of the
    // inner one would send the log back to its default place while the outer one still lives. The
    // log file is created empty first, so text() has a file to read even if nothing is logged.
    LogCapture() {
        writeFile(m_dir.file("append.log"), "");
        Logger::reopenInstance(m_dir.file("append.log"), m_dir.file("trunc.log"));
    }
    // The log is switched back in the destructor body, which runs before m_dir is destroyed, so
    // the logger has left the folder by the time it goes away.
    ~LogCapture() { Logger::reopenDefaultInstance(); }
    std::string text() const { return readFile(m_dir.file("append.log")); }

private:
    TempDir m_dir;
};

}  // namespace

TEST(ZipFilter, ArchivesMadeByRealTools) {
    TempDir tmp;
    struct Case {
        const char* name;
        // Making the archive is put off until the loop reaches the case. The lambdas that hold tmp
        // by reference may do so because tmp is declared before the table and outlives it.
        std::function<std::string()> make;
        std::vector<Expected> members;
    } cases[] = {
        {"deflate", [&] { return standardArchive(tmp, {}, false); }, standardMembers()},
        {"stored (-0)", [&] { return standardArchive(tmp, {"-0"}, false); }, standardMembers()},
        {"deflate piped: data descriptors", [&] { return standardArchive(tmp, {}, true); }, standardMembers()},
        {"stored piped: descriptors behind stored data", [&] { return standardArchive(tmp, {"-0"}, true); },
         standardMembers()},
        {"standard input to a pipe: Zip64 descriptor",
         [&] {
             std::string out;
             // The first "-" sends the archive to standard output, the second takes the member
             // from standard input. Zip names such a member "-", hence the expected name.
             return runPiped({kZip, "-q", "-", "-"}, tmp.path(), kAlpha, out) ? out : std::string();
         },
         {{"-", kAlpha}}},
        {"standard input to a file: sizes in the Zip64 extra field",
         [&] {
             std::string out;
             const std::string archive = tmp.file("stdin-file.zip");
             return runPiped({kZip, "-q", archive, "-"}, tmp.path(), kAlpha, out) ? readFile(archive) : std::string();
         },
         {{"-", kAlpha}}},
        {"python streamed, stored: descriptor found by CRC and size",
         [] { return pythonStreamedArchive("ZIP_STORED"); }, kPythonMembers},
        {"python streamed, deflated", [] { return pythonStreamedArchive("ZIP_DEFLATED"); }, kPythonMembers},
    };
    // Each archive is made once and then walked with the five block sizes, so a difference between
    // two sizes comes from the filter and not from a new run of the tool.
    for (const Case& c : cases) {
        const std::string archive = c.make();
        ASSERT_FALSE(archive.empty()) << c.name;
        for (size_t block : kBlockSizes) {
            const DriveResult r = drive(archive, block);
            expectMembers(r, c.members, std::string(c.name) + ", blocks of " + std::to_string(block));
            EXPECT_EQ(r.failures, 0) << c.name << ", blocks of " << block;
            EXPECT_EQ(r.metadata, "") << c.name;
        }
    }
}

TEST(ZipFilter, EncryptedAndUnknownMethodsAreSkippedAndFlagged) {
    TempDir tmp;
    // Zip stores a member plainly when compressing gains nothing. Repetitive text makes sure that
    // bzip2 is kept and that the header really names method 12.
    const std::string big = lines("compressible", 400);
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> runs;  // zip runs adding to one archive (or piped when "-")
        // A skipped member is still expected as an item with its name but with empty data, and
        // only skipped members add a reason. A plain member after them shows that the walker found
        // the next header.
        std::vector<Expected> members;
        std::vector<std::string> reasons;
    } cases[] = {
        {"encrypted (-e), then a plain member",
         {{"-e", "-P", "secret", "ARCHIVE", "a.txt", "b.txt"}, {"ARCHIVE", "plain.txt"}},
         {{"a.txt", ""}, {"b.txt", ""}, {"plain.txt", "plain text\n"}},
         {"encrypted", "encrypted"}},
        {"bzip2 (-Z bzip2), then a plain member",
         {{"-Z", "bzip2", "ARCHIVE", "big.txt"}, {"ARCHIVE", "plain.txt"}},
         {{"big.txt", ""}, {"plain.txt", "plain text\n"}},
         {"compression method 12"}},
        {"encrypted and piped: sizes only in the descriptors",
         {{"-e", "-P", "secret", "-", "a.txt", "big.txt"}},
         {{"a.txt", ""}, {"big.txt", ""}},
         {"encrypted", "encrypted"}},
    };
    writeTree(tmp.path(), {{"a.txt", kAlpha}, {"b.txt", kBeta}, {"big.txt", big}, {"plain.txt", "plain text\n"}});
    int serial = 0;
    for (const Case& c : cases) {
        // The number keeps the cases apart, while the runs within one case share the path on
        // purpose: the second run adds plain.txt to the archive the first one made.
        const std::string archive = tmp.file("skip" + std::to_string(++serial) + ".zip");
        std::string piped;
        // The run is taken by value because the placeholder is replaced and the program put in
        // front, which the const table does not allow. {"-Z", "bzip2", "ARCHIVE", "big.txt"} turns
        // into zip -q -X -Z bzip2, the archive path, big.txt.
        for (std::vector<std::string> run : c.runs) {
            bool toPipe = false;
            for (auto& a : run) {
                if (a == "ARCHIVE") a = archive;
                if (a == "-") toPipe = true;
            }
            run.insert(run.begin(), {kZip, "-q", "-X"});
            ASSERT_TRUE(runPiped(run, tmp.path(), "", piped)) << c.name;
            // Only a run with "-" leaves an archive in the captured output. Saving it lets both
            // kinds of case be read back in the same way below.
            if (toPipe) writeFile(archive, piped);
        }
        const std::string data = readFile(archive);
        for (size_t block : kBlockSizes) {
            const uint32_t options = kMetadataOn;
            // The filter is built here and not through drive() because its list of skipped members
            // is read after the run.
            cf::ZipDataFilter filter(&options);
            const DriveResult r = driveFilter(filter, data, block);
            expectMembers(r, c.members, std::string(c.name) + ", blocks of " + std::to_string(block));
            EXPECT_EQ(r.failures, 0) << c.name;
            std::vector<std::string> reasons;
            for (const auto& s : filter.skippedMembers()) reasons.push_back(s.reason);
            EXPECT_EQ(reasons, c.reasons) << c.name;
        }
    }
}

TEST(ZipFilter, SampleArchives) {
    const std::string dir = std::string(KVX_TEST_DATA_DIR) + "/filters/";
    const std::string hello3 = "hello\nhello\nhello\n";
    struct Case {
        const char* file;
        std::vector<Expected> members;
        std::string comment;
    } cases[] = {
        {"libarchive-test_read_format_zip.zip", {{"dir/", ""}, {"file1", hello3}, {"file2", hello3}}, ""},
        {"libarchive-test_read_format_zip_length_at_end.zip", {{"hello.txt", "hello\n"}}, ""},
        {"libarchive-test_read_format_zip_comment_stored_1.zip",
         {{"file0", ""}, {"build.sh", "#!/bin/sh\necho \"test.\"\n"}},
         "This is a sample file for issue 271."},
    };
    for (const Case& c : cases) {
        const std::string archive = readFile(dir + c.file);
        ASSERT_FALSE(archive.empty()) << c.file;
        for (size_t block : kBlockSizes) {
            const DriveResult on = drive(archive, block, kMetadataOn);
            expectMembers(on, c.members, std::string(c.file) + ", blocks of " + std::to_string(block));
            EXPECT_EQ(on.metadata, c.comment) << c.file;
            EXPECT_EQ(on.failures, 0) << c.file;
        }
        // Without metadata scanning the central directory ends the stream.
        const DriveResult off = drive(archive, archive.size(), kMetadataOff);
        expectMembers(off, c.members, std::string(c.file) + ", metadata off");
        EXPECT_EQ(off.metadata, "") << c.file;
        // The one failure is the way the filter stops at the central directory. The members come
        // before it in the archive, so they are complete by then.
        EXPECT_EQ(off.failures, 1) << c.file;
    }
}

TEST(ZipFilter, GarbageInsteadOfAHeaderIsLoggedAndEndsTheStream) {
    TempDir tmp;
    std::string archive = zipFiles(tmp, {{"a.txt", kAlpha}, {"b.txt", kBeta}}, {"-0"});
    ASSERT_FALSE(archive.empty());
    // Overwrite the second local header's signature.
    const size_t second = archive.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    // The length is given so that exactly four raw bytes go in and the offsets behind them stay
    // put. Read as a little-endian number, 01 02 03 04 is the 0x04030201 expected in the log.
    archive.replace(second, 4, "\x01\x02\x03\x04", 4);
    LogCapture log;
    const DriveResult r = drive(archive, archive.size());
    expectMembers(r, {{"a.txt", kAlpha}}, "garbage");
    EXPECT_EQ(r.failures, 2);  // the update that met it, and the final call
    EXPECT_NE(log.text().find("invalid data for an archive signature: 0x04030201"), std::string::npos) << log.text();
}

// A member whose deflate data breaks off, announced already or not yet
// (its first bytes still held back): what was inflated of it before the
// fault is given as its item, with the members before it, then the filter
// fails.
TEST(ZipFilter, BrokenDeflateDataKeepsWhatCameBeforeTheFault) {
    TempDir tmp;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"announced", lines("card 4111 1111 1111 1111", 12000)},
        {"not yet announced", lines("card 4111 1111 1111 1111", 1000)},
    };
    for (const auto& c : cases) {
        // Guards the two case names against a change of kFirstBytes. 12000 lines make 420,890
        // bytes, so the good half alone exceeds kFirstBytes and the item is out before the fault;
        // 1000 lines make 33,890 bytes, whose half of 16,945 still fits in the bytes held back.
        ASSERT_EQ(c.content.size() > 2 * cf::ZipDataFilter::kFirstBytes, std::string(c.name) == "announced");
        // Half of the content leaves room: breakDeflateData needs the flushed data and at least 16
        // bad bytes to fit into the member's old compressed size, and returns an empty string
        // otherwise.
        const std::string before = c.content.substr(0, c.content.size() / 2);
        const std::string broken = breakDeflateData(
            zipFiles(tmp, {{"a.txt", kAlpha}, {"cards.txt", c.content}, {"b.txt", kBeta}}), "cards.txt", before);
        ASSERT_FALSE(broken.empty()) << c.name;
        for (size_t block : {size_t{4096}, size_t{256 * 1024}}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            // A new capture for each run, so a message logged with one block size cannot satisfy
            // the check for the next.
            LogCapture log;
            const DriveResult r = drive(broken, block);
            // Two items and not three: b.txt lies behind the fault and must not appear.
            ASSERT_EQ(r.items.size(), 2u);
            EXPECT_EQ(r.items[0].data, kAlpha);
            EXPECT_EQ(r.items[1].name, "cards.txt");
            // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not two texts of
            // up to some 200 KB.
            EXPECT_TRUE(r.items[1].data == before) << r.items[1].data.size() << " bytes of " << before.size();
            EXPECT_GE(r.failures, 1);
            EXPECT_NE(log.text().find("inflate() failed with error: -3 (broken zip?)"), std::string::npos);
        }
    }
}

// The central directory ends a scan without metadata, which is no failure
// of the scan; broken deflate data is one.
TEST(ZipFilter, OnlyABrokenArchiveFailsTheScan) {
    TempDir tmp;
    const std::string archive = zipFiles(tmp, {{"a.txt", kAlpha}, {"b.txt", kBeta}});
    // 100 of the 830 bytes of a.txt, few enough that their deflated form and the bad tail fit into
    // its compressed size.
    const std::string broken = breakDeflateData(archive, "a.txt", kAlpha.substr(0, 100));
    ASSERT_FALSE(broken.empty());
    const struct {
        const char* name;
        // A reference, so archive and broken must outlive the table.
        const std::string& input;
        uint32_t options;
        // The result and the failed flag are checked apart: with metadata off the chain returns -1
        // as well, and only failed() tells that stop from broken data.
        int32_t result;
        bool failed;
    } cases[] = {
        {"metadata off", archive, kMetadataOff, -1, false},
        {"metadata on", archive, kMetadataOn, 0, false},
        {"broken", broken, kMetadataOn, -1, true},
    };
    for (const auto& c : cases) {
        MagicProvider provider(c.options);
        // The factory makes a zip filter for the outermost input only. Inside it, where parent is
        // set, it returns null, so no second filter is opened for a member.
        FilterChain chain([](const uint8_t*, size_t, const std::string&, const std::string&, cf::DataFilter* parent,
                             const uint32_t* o,
                             ItemInfo*) -> cf::DataFilter* { return parent ? nullptr : new cf::ZipDataFilter(o); });
        EXPECT_EQ(scanInBlocks(chain, c.input, "application/zip", provider), c.result) << c.name;
        EXPECT_EQ(chain.failed(), c.failed) << c.name;
    }
}

TEST(ZipFilter, MemberIsAnnouncedWithItsFirstBytes) {
    TempDir tmp;
    const std::string big = lines("long", 800);  // well over the first-bytes size
    const std::string archive = zipFiles(tmp, {{"big.txt", big}, {"small.txt", "tiny\n"}}, {"-0"});
    // Both sizes are far below the length of big.txt, so the bytes used for typing have to be
    // gathered over many calls.
    for (size_t block : {size_t{1}, size_t{50}}) {
        RecordingProvider provider;
        FilterChain chain([](const uint8_t*, size_t, const std::string&, const std::string&, cf::DataFilter* parent,
                             const uint32_t* o,
                             ItemInfo*) -> cf::DataFilter* { return parent ? nullptr : new cf::ZipDataFilter(o); });
        ASSERT_EQ(scanInBlocks(chain, archive, "application/zip", provider, block), 0);
        const auto mime = provider.lines("mime ");
        ASSERT_EQ(mime.size(), 2u);
        EXPECT_EQ(mime[0], "mime " + big.substr(0, cf::ZipDataFilter::kFirstBytes)) << "blocks of " << block;
        EXPECT_EQ(mime[1], "mime tiny\n");
        // The bytes held back for typing must still arrive as text, once and in order; a loss or a
        // repeat at the moment of the announcement would show here.
        EXPECT_EQ(provider.text_, big + "tiny\n");
    }
}

TEST(ZipFilter, ZipBombStopsAtTheCap) {
    TempDir tmp;
    const std::string zeros(8u << 20, '\0');
    const std::string archive =
        zipFiles(tmp, {{"before.txt", kAlpha}, {"zeros.bin", zeros}, {"after.txt", "after the bomb\n"}});
    ASSERT_FALSE(archive.empty());
    // This bound makes sure the cap is hit inside the zeros: 1 MiB + 10 x 200 KiB is about 3 MiB
    // at most, well under their 8 MiB.
    ASSERT_LT(archive.size(), 200u * 1024);

    const uint32_t options = kMetadataOn;
    cf::ZipDataFilter filter(&options);
    const uint64_t base = 1u << 20, ratio = 10;
    filter.setExpansionLimits(base, ratio);
    LogCapture log;
    const DriveResult r = driveFilter(filter, archive, 64 * 1024);
    ASSERT_GE(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].data, kAlpha);
    EXPECT_EQ(r.items[1].name, "zeros.bin");
    EXPECT_LT(r.items[1].data.size(), zeros.size());
    EXPECT_EQ(r.items.size(), 2u) << "nothing after the cap";
    EXPECT_TRUE(filter.capReached());
    EXPECT_LE(filter.expandedBytes(), base + ratio * archive.size() + 64);
    // Reaching the cap is no failure: the filter gives no further items and takes the rest of the
    // input without an error.
    EXPECT_EQ(r.failures, 0);
    EXPECT_NE(log.text().find("decompression cap reached at member zeros.bin"), std::string::npos);
}

TEST(ZipFilter, ZipBombStopsAtTheDefaultCap) {
    // 80 MiB of zeros from standard input: about 80 KiB of archive, which
    // may expand to 64 MiB + 100 x its size.
    TempDir tmp;
    std::string archive, ignored;
    // The archive goes to a file and not to standard output because runPiped writes its whole
    // input before it reads. With this much input, an archive sent into the pipe could fill it and
    // leave both sides waiting.
    ASSERT_TRUE(runPiped({kZip, "-q", tmp.file("bomb.zip"), "-"}, tmp.path(), std::string(80u << 20, '\0'), ignored));
    archive = readFile(tmp.file("bomb.zip"));
    ASSERT_FALSE(archive.empty());

    const uint32_t options = kMetadataOn;
    cf::ZipDataFilter filter(&options);
    std::vector<uint8_t> out(FilterChain::kOutputSize);
    uint64_t total = 0;
    const uint8_t* pos = bytes(archive);
    const uint8_t* end = pos + archive.size();
    // update moves pos forward itself, and the loop ends only when the input is used up. The
    // filter must therefore go on consuming after the cap, or the loop would not end. The output
    // is counted and overwritten, so tens of MiB need just one buffer.
    while (pos < end) {
        ItemInfo info;
        int n = filter.update(&pos, end, out.data(), out.size(), info);
        ASSERT_GE(n, 0);
        total += static_cast<uint64_t>(n);
    }
    EXPECT_TRUE(filter.capReached());
    EXPECT_GE(total, cf::ZipDataFilter::kDefaultExpansionBase);
    // One output buffer of slack is allowed on top of the limit. With about 80 KiB of archive this
    // comes to some 72 MiB, still below the 80 MiB of zeros, so the test can tell a capped run
    // from a full one.
    EXPECT_LT(total, cf::ZipDataFilter::kDefaultExpansionBase +
                         cf::ZipDataFilter::kDefaultExpansionRatio * archive.size() + FilterChain::kOutputSize);
}

TEST(ZipFilter, ReadSharedStringsNeedsTheWholePackage) {
    const std::string xlsx = readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/tika-testEXCEL.xlsx");
    ASSERT_FALSE(xlsx.empty());
    const std::vector<std::string> expected = {"Sample Excel Worksheet - Numbers and their Squares", "Number", "Square",
                                               "Written and saved in Microsoft Excel X for Mac Service Release 1."};
    // Order counts as well as content, because cells in a workbook refer to shared strings by
    // index.
    EXPECT_EQ(cf::readSharedStrings(bytes(xlsx), xlsx.size()), expected);
    // A cut package gives an empty list, not the strings found so far, and garbage or a null
    // pointer with size 0 gives the same. The caller gets no separate error.
    EXPECT_TRUE(cf::readSharedStrings(bytes(xlsx), 1000).empty());
    const std::string garbage(5000, 'x');
    EXPECT_TRUE(cf::readSharedStrings(bytes(garbage), garbage.size()).empty());
    EXPECT_TRUE(cf::readSharedStrings(nullptr, 0).empty());
}

namespace {

// Types items cheaply, enough for the package routing to run.
class CheapProvider : public cf::ScanProviderInterface {
public:
    int32_t onNewItemName(FilterChain& chain) override {
        (void)chain.itemPath("//");
        return 0;
    }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain&, std::string& mime, uint32_t) override {
        // The size is tested first so that memcmp does not read past a short item.
        mime = size >= 5 && std::memcmp(data, "<?xml", 5) == 0 ? "text/xml" : "text/plain";
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t) override { return 0; }
    int32_t onText(const char*, size_t size, FilterChain&, bool, uint32_t) override {
        textBytes += size;
        return 0;
    }
    int32_t onMetadataText(const char*, size_t size, FilterChain&) override {
        textBytes += size;
        return 0;
    }
    // The low 32 bits carry the depth and the high 32 bits the flags, here 5 and the value of
    // kMetadataOn.
    uint64_t getDepthAndFlags() override { return 5 + (uint64_t{3} << 32); }
    uint64_t textBytes = 0;
};

}  // namespace

TEST(ZipFilter, TruncatedAndBitFlippedArchivesNeverBreakTheChain) {
    TempDir tmp;
    const std::string dir = std::string(KVX_TEST_DATA_DIR) + "/filters/";
    const std::vector<std::string> seeds = {
        standardArchive(tmp, {}, false),       standardArchive(tmp, {}, true),
        pythonStreamedArchive("ZIP_STORED"),   readFile(dir + "tika-testWORD_custom_props.docx"),
        readFile(dir + "tika-testEXCEL.xlsx"), readFile(dir + "odfpy-serious_poem.odt"),
    };
    uint64_t state = 0x9e3779b97f4a7c15ull;  // fixed seed: the same inputs every run
    auto next = [&state]() {
        // The multiplication wraps modulo 2^64, which unsigned arithmetic defines. The shift keeps
        // the upper 31 bits, as the low bits of such a generator repeat quickly.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    int runs = 0;
    for (const std::string& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        std::vector<std::string> inputs;
        // Cuts at 1/41 to 40/41 of the seed, so the whole archive is not among them. A seed of
        // 4100 bytes gives prefixes of 100, 200 and so on up to 4000.
        for (int i = 1; i <= 40; ++i) inputs.push_back(seed.substr(0, seed.size() * i / 41));
        for (int i = 0; i < 80; ++i) {
            std::string flipped = seed;
            const int flips = 1 + static_cast<int>(next() % 8);
            // Between one and eight single-bit flips at random places. Two of them may hit the
            // same bit and cancel out, so an input can equal its seed, which the checks below
            // allow.
            for (int f = 0; f < flips; ++f) flipped[next() % flipped.size()] ^= static_cast<char>(1u << (next() % 8));
            inputs.push_back(flipped);
        }
        for (const std::string& input : inputs) {
            CheapProvider provider;
            // Built without a factory, unlike the chains above, so the chain's own choice of
            // filters runs on the damaged packages. Chain and provider are new for each input, so
            // neither state nor the byte count carries over.
            FilterChain chain;
            const size_t block = 1 + next() % 70000;
            const int32_t r = scanInBlocks(chain, input, "application/zip", provider, block);
            // Damaged input may scan to the end or be given up, so both results are fine; any
            // other value, a crash or a hang is not.
            EXPECT_TRUE(r == 0 || r == -1) << r;
            // Nothing grows past the caps: a few hundred KiB at most here.
            EXPECT_LT(provider.textBytes, 64u << 20);
            ++runs;
        }
    }
    // Six seeds with 40 prefixes and 80 flipped copies each make 720 runs. Adding a seed or
    // changing a loop count needs a change here too.
    EXPECT_EQ(runs, 6 * 120);
}
