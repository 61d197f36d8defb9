// The scanner entry points over real files: exclusions, open failures, the
// file-property findings, read limits and file names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "ScannerTestSupport.h"
#include "dlp/cap/filters/Lib7zProxy.h"
#include "dlp/cap/filters/SevenZipTestArchives.h"
#include "util/FileUtils.h"

namespace {

using reply::list;
using reply::map;
using reply::text;
using scantest::kSsn;
using scantest::policy;
using scantest::ssnContent;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// scan or the 7z tool opens it. Binary mode keeps the bytes as given, which the size rows rely on.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The location lists are given in lower case while the scanned path keeps its own spelling. The
// inner cast matters because tolower takes only values of unsigned char or EOF, and a plain char
// may be negative.
std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// One row: the configuration to load, the file to scan and the outcome. Both functions take the
// folder as an argument because it exists only once the row's own fixture has been built.
struct PropertyCase {
    const char* name;
    // The items of the reply; "@DIR@" in a list text stands for the test's
    // folder (lower-cased).
    std::function<reply::Node(const std::string& dir)> items;
    // Called after the load and before the context is made.
    std::function<std::string(const std::string& dir)> makeFile;  // returns the path
    // The return of scanFileByPath: 1 when a finding blocks, 0 in the rows where nothing is found.
    int result;
    // With "" the row expects no callback at all, and match and policy are not looked at.
    std::string type;    // the one threat reported, "" for none
    std::string match;   // its match ("@PATH@" the file's path, "@BASE@" its name)
    std::string policy;  // its policy
};

TEST(ScannerTest, FilePropertyFindings) {
    const std::vector<PropertyCase> cases = {
        {"file-size threshold",
         [](const std::string&) {
             // The SSN action is "0" and the file holds only the letter a, so the finding has to
             // come from the size: 100 bytes against a threshold of 64.
             return map({{"S", policy("1", ssnContent("0"),
                                      {{"settings", map({{"filesize_threshold", map({{"value", text("64")}})}})}})}});
         },
         [](const std::string& d) {
             writeFile(d + "/big.txt", std::string(100, 'a'));
             return d + "/big.txt";
         },
         1, "file-size/threat", "@BASE@", "S"},
        {"below the size threshold",
         [](const std::string&) {
             // The same 100 bytes stay under 640, so the threshold setting alone reports nothing.
             return map({{"S", policy("1", ssnContent("0"),
                                      {{"settings", map({{"filesize_threshold", map({{"value", text("640")}})}})}})}});
         },
         [](const std::string& d) {
             writeFile(d + "/small.txt", std::string(100, 'a'));
             return d + "/small.txt";
         },
         0, "", "", ""},
        {"password-protected 7-Zip archive by type",
         [](const std::string&) {
             // The action sits under the content key "file-type", while the list of types it
             // applies to is a separate key of the policy. The two have to be given together.
             return map(
                 {{"T", policy("1", map({{"file-type", text("1")}}),
                               {{"file-type", map({{"archives", list(std::vector<std::string>{
                                                                    "application/encrypted-x-7z-compressed"})}})}})}});
         },
         [](const std::string& d) {
             writeFile(d + "/inner.txt", "nothing to see");
             // The switch -mhe=on encrypts the archive's headers too, so not even the names inside
             // can be listed without the password. The type has to be told without opening the
             // archive.
             kvx::test::toolOutput({"7z", "a", "-bd", "-pSecret1", "-mhe=on", d + "/locked.7z", d + "/inner.txt"});
             return d + "/locked.7z";
         },
         1, "file-type", "application/encrypted-x-7z-compressed", "T"},
        {"plain 7-Zip archive keeps its type",
         [](const std::string&) {
             // The policy is the one of the row before and only the password is gone: a plain
             // archive must not be taken for the encrypted type.
             return map(
                 {{"T", policy("1", map({{"file-type", text("1")}}),
                               {{"file-type", map({{"archives", list(std::vector<std::string>{
                                                                    "application/encrypted-x-7z-compressed"})}})}})}});
         },
         [](const std::string& d) {
             writeFile(d + "/inner.txt", "nothing to see");
             kvx::test::toolOutput({"7z", "a", "-bd", d + "/open.7z", d + "/inner.txt"});
             return d + "/open.7z";
         },
         0, "", "", ""},
        {"blocked file name",
         [](const std::string&) {
             // P acts with "2", which does not block in these tests, so a result of 1 can only
             // come from the name list. The file is created as Secret.docx and still matches; the
             // match comes out in lower case and the policy reported is a fixed title, not P.
             return map({{"cap_blocked_files", list(std::vector<std::string>{"secret.docx"})},
                         {"P", policy("2", ssnContent("2"))}});
         },
         [](const std::string& d) {
             writeFile(d + "/Secret.docx", "text");
             return d + "/Secret.docx";
         },
         1, "blocked-file/blacklist", "secret.docx", "Blocked File"},
        {"blocked location",
         [](const std::string& d) {
             // The list holds the lower-cased folder, while the file is created under the real
             // one, so the row also holds when the temporary folder's name has capitals. Here the
             // match is the whole path, not the base name.
             return map({{"cap_blacklisted_locations", list(std::vector<std::string>{lowered(d) + "/out"})},
                         {"P", policy("2", ssnContent("2"))}});
         },
         [](const std::string& d) {
             mkdir((d + "/out").c_str(), 0700);
             writeFile(d + "/out/a.txt", "text");
             return d + "/out/a.txt";
         },
         1, "file-location/threat", "@PATH@", "Blocked File Location"},
        {"whitelisted location lets an SSN pass",
         [](const std::string& d) {
             // P blocks SSNs and the file has one, so the 0 is due to the list. The row after next
             // to this one scans the same content without a list and gets 1.
             return map({{"cap_whitelisted_locations", list(std::vector<std::string>{lowered(d) + "/in"})},
                         {"P", policy("1", ssnContent("1"))}});
         },
         [](const std::string& d) {
             mkdir((d + "/in").c_str(), 0700);
             writeFile(d + "/in/a.txt", std::string("ssn ") + kSsn + "\n");
             return d + "/in/a.txt";
         },
         0, "", "", ""},
        {"SSN in a text file",
         [](const std::string&) {
             return map({{"P", policy("1", ssnContent("1"))}});
         },
         [](const std::string& d) {
             writeFile(d + "/a.txt", std::string("ssn ") + kSsn + "\n");
             return d + "/a.txt";
         },
         1, "ssn/us", kSsn, "P"},
        {"SSN in the file name",
         [](const std::string&) {
             return map({{"P", policy("1", ssnContent("1"))}});
         },
         [](const std::string& d) {
             // The content has nothing to find, so the one threat shows that a scan by path also
             // looks at the name.
             writeFile(d + "/" + kSsn + ".txt", "nothing");
             return d + "/" + kSsn + ".txt";
         },
         1, "ssn/us", kSsn, "P"},
    };
    // Each row has a fixture of its own, so neither policies, threats nor files carry over. The
    // order is fixed: load, create the file, then make the context, which takes the policies
    // loaded by then.
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::Fixture f;
        // A failed ASSERT leaves the whole test, so the rows after it do not run; the EXPECT lines
        // below let the loop go on.
        ASSERT_TRUE(f.load(c.items(f.dir.path())));
        const std::string path = c.makeFile(f.dir.path());
        auto ctx = f.context(path);
        EXPECT_EQ(c.result, cf::scanFileByPath(*ctx, f.config));
        if (c.type.empty()) {
            EXPECT_TRUE(f.threats.empty());
            continue;
        }
        // The size is asserted before threats[0] is read, since indexing an empty vector is
        // undefined.
        ASSERT_EQ(1u, f.threats.size());
        std::string match = c.match == "@PATH@" ? path : c.match;
        // For "/tmp/x/big.txt" the last slash is at 6, so the text from 7 on, "big.txt", is
        // compared.
        if (match == "@BASE@") match = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(c.type, f.threats[0].type);
        EXPECT_EQ(match, f.threats[0].match);
        EXPECT_EQ(c.policy, f.threats[0].policy);
        // The SSN detector reports under type id 1; size, type, name and location findings share
        // kFilePropertyTypeId. "ssn/us" takes the first branch, "file-size/threat" the second.
        EXPECT_EQ(c.type.compare(0, 4, "ssn/") == 0 ? 1u : cf::kFilePropertyTypeId, f.threats[0].typeId);
    }
}

// The archive's tool reads a copy kept in the run's own folder: a scan
// leaves the temporary folder as it was.
TEST(ScannerTest, ScanningAnArchiveLeavesTheTemporaryFolderAlone) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("1", ssnContent("1"))}})));
    writeFile(f.dir.file("inner.txt"), std::string("ssn ") + kSsn + "\n");
    // The archive is built before the temporary folder is switched, so nothing the 7z tool leaves
    // behind can be counted against the scan.
    kvx::test::toolOutput({"7z", "a", "-bd", f.dir.file("a.7z"), f.dir.file("inner.txt")});
    kvx::test::TempDir tmp;
    // Declared after tmp and so destroyed before it: the setting is undone while the folder it
    // names still exists.
    kvx::test::ScopedTmpDir scoped(tmp.path().c_str());
    auto ctx = f.context(f.dir.file("a.7z"));
    // The 1 matters as much as the empty folder below: it shows that the archive was unpacked and
    // its SSN found, not that the scan skipped it.
    EXPECT_EQ(1, cf::scanFileByPath(*ctx, f.config));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Content left out undecided (no room in the decoder memory budget for the
// LZMA2 folder's decoder; the stored folder needs none) makes the scan
// undecided, unless what was read blocks.
TEST(ScannerTest, ContentLeftOutUndecidedLeavesTheScanUndecidedUnlessItBlocks) {
    // The tool builds the archives and the library reads them, so both are needed. GTEST_SKIP
    // returns from the test.
    if (!kvx::test::exists(kvx::test::kSevenZipTool) || !lib7z::Lib7ZProxy::instance().loaded())
        GTEST_SKIP() << "no p7zip";
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("1", ssnContent("1"))}})));
    writeFile(f.dir.file("ssn.txt"), std::string("ssn ") + kSsn + "\n");
    writeFile(f.dir.file("notes.txt"), "quarterly meeting notes\n");
    // The same two files swap places. With ssn.txt in the LZMA2 folder only the notes can be read,
    // so the scan ends undecided with no threat. With ssn.txt stored it is read and blocks, and
    // the notes left out no longer matter.
    const struct {
        const char* name;
        const char* packed;  // in an LZMA2 folder
        const char* stored;  // in a folder of its own
        int result;
    } cases[] = {
        {"the SSN left out", "ssn.txt", "notes.txt", cf::kScanUndecided},
        {"the SSN read", "notes.txt", "ssn.txt", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Named after the packed file, so each row starts a new archive instead of adding to the
        // one of the row before.
        const std::string archive = f.dir.file(std::string(c.packed) + ".7z");
        // Two separate calls with different methods put each file in a folder of its own. In one
        // shared folder both files would need the same decoder, and neither row could read one and
        // leave out the other.
        ASSERT_TRUE(kvx::test::addToSevenZip(archive, {"-m0=lzma2:d=1m"}, {f.dir.file(c.packed)}));
        ASSERT_TRUE(kvx::test::addToSevenZip(archive, {"-m0=copy"}, {f.dir.file(c.stored)}));
        // The fixture is shared by the rows, so the threats of the row before have to go first.
        f.threats.clear();
        auto ctx = f.context(archive);
        // Taken only after the archives are built and released at the end of the iteration; the
        // scan has to run while it lives. If it were not held, the LZMA2 folder would be decoded
        // and the first row would find the SSN.
        kvx::test::WholeDecoderBudgetHeld held;
        ASSERT_TRUE(held.ok());
        EXPECT_EQ(cf::scanFileByPath(*ctx, f.config), c.result);
        // The flag is checked only for the undecided row: once a finding blocks, the test leaves
        // open what it says.
        if (c.result == cf::kScanUndecided) {
            EXPECT_TRUE(ctx->undecided);
        }
        EXPECT_EQ(f.threats.size(), c.result == 1 ? 1u : 0u);
    }
}

TEST(ScannerTest, ExclusionsAndOpenFailures) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("1", ssnContent("1"))}})));
    // An excluded extension is never opened.
    auto excluded = f.context(f.dir.file("missing.tmp"));
    // The file does not exist, so an attempt to open it would have left ENOENT. The 0 in openErrno
    // is what tells the exclusion from a failed open, as both return 0.
    EXPECT_EQ(0, cf::scanFileByPath(*excluded, f.config));
    EXPECT_EQ(0u, excluded->openErrno);
    // The operation decides the channel named in the failure report, "eDiscovery" below.
    auto missing = f.context(f.dir.file("missing.txt"), cf::kOpDataAtRest);
    EXPECT_EQ(0, cf::scanFileByPath(*missing, f.config));
    EXPECT_EQ(static_cast<uint32_t>(ENOENT), missing->openErrno);
    ASSERT_EQ(1u, f.services.openFailures.size());
    // The text is put together by Services::reportOpenFailure as name, channel and error number;
    // ENOENT is 2. The count of one above also shows that the excluded file reported nothing.
    EXPECT_EQ(f.dir.file("missing.txt") + ":eDiscovery:2", f.services.openFailures[0]);
}

// The scan reads through the context's descriptor and leaves its offset.
TEST(ScannerTest, ReadsThroughTheDescriptor) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("1", ssnContent("1"))}})));
    const std::string path = f.dir.file("a.txt");
    writeFile(path, std::string("ssn ") + kSsn + "\n");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // After the unlink the data can be reached only through fd, so a scan that opened the path
    // would find no file and return 0.
    ASSERT_EQ(0, unlink(path.c_str()));
    auto ctx = f.context(path);
    // The test keeps ownership of the descriptor: the scan borrows it, and it is still open for
    // the lseek and close below.
    ctx->fd = fd;
    EXPECT_EQ(1, cf::scanFileByPath(*ctx, f.config));
    // SEEK_CUR with 0 asks for the offset without moving it. It must still be at the start, as
    // whoever handed over the descriptor may go on reading from it.
    EXPECT_EQ(0, lseek(fd, 0, SEEK_CUR));
    close(fd);
}

// In the rows the limit follows the type and, for PDF, the size as well: exactly 2 GiB
// (2147483648) still gets 2 GiB, while 3 GiB gets 0. For 7-Zip a file of 10 bytes still gets
// 268435456, or 256 MiB, so the limit is not cut down to the file's size.
TEST(ScannerTest, ReadLimits) {
    struct Case {
        std::string type;
        // Sizes of 3 GiB do not fit in 32 bits, hence the LL on the shifted constants in the rows.
        int64_t size;
        uint64_t limit;
    };
    const std::vector<Case> cases = {
        {"application/pdf", 2147483648LL, 2147483648ULL},
        {"application/pdf", 3LL << 30, 0},
        {"application/x-rar", 3LL << 30, 0},
        {"application/zip", 3LL << 30, 268435456ULL},
        {"application/x-7z-compressed", 10, 268435456ULL},
        {"text/plain", 3LL << 30, 41943040ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.limit, cf::readLimitForType(c.type, c.size)) << c.type << " " << c.size;
}

// A 100 MiB text file is read for 40 MiB (160 blocks): an SSN right after
// them is not seen, except by a data-at-rest scan.
TEST(ScannerTest, TextIsReadUpToTheLimit) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("1", ssnContent("1"))}})));
    const std::string path = f.dir.file("large.txt");
    {
        std::ofstream out(path, std::ios::binary);
        std::string line = "plain words of an ordinary text file\n";
        std::string block;
        while (block.size() < cf::kScanBlockSize) block += line;
        // The loop overshoots by part of a line; the cut makes the block exactly kScanBlockSize,
        // so that 160 of them end right on the 40 MiB limit, which makes a block 256 KiB.
        block.resize(cf::kScanBlockSize);
        for (int i = 0; i < 160; ++i) out << block;
        // The blank before the SSN is the first byte past the limit, and keeps the number from
        // running into the cut-off word in front of it.
        out << " " << kSsn << " \n";
    }
    // Grows the file to 100 MiB with zero bytes that need not be written out. The stream is closed
    // by the end of the block above, so its data is already in the file.
    ASSERT_EQ(0, truncate(path.c_str(), 100LL << 20));
    auto onAccess = f.context(path);
    EXPECT_EQ(0, cf::scanFileByPath(*onAccess, f.config));
    EXPECT_TRUE(f.threats.empty());
    // A second scan gets a new context, since a context carries the state of its scan. The threats
    // are shared by both, and the list was just shown to be empty.
    auto discovery = f.context(path, cf::kOpDataAtRest);
    EXPECT_EQ(1, cf::scanFileByPath(*discovery, f.config));
    EXPECT_EQ(1u, f.threats.size());
}

// A discovery scan through a descriptor reads the file up to the size it has
// as the scan begins: an SSN its owner appends while the first block is
// scanned (at the first finding) is not read, so a file that keeps growing
// ends. A scan by name reads on as before.
TEST(ScannerTest, DiscoveryScanThroughADescriptorReadsNoFurtherThanItsSize) {
    scantest::Fixture f;
    // Action "2" reports without blocking, so a finding does not settle the scan and it can go on
    // to whatever follows the first block.
    ASSERT_TRUE(f.load(map({{"P", policy("2", ssnContent("2"))}})));
    // The callback changes the file in the middle of the scan, which makes the timing certain
    // without a second thread.
    struct Appender {
        std::string path;
        std::vector<std::string> matches;
        // A plain function pointer is needed, so the object comes back through data, which the
        // context was given as &appender.
        static int found(cf::ScanContext*, uint32_t, const char*, const char* match, uint32_t length, const char*, bool,
                         const char*, void* data, bool, void*, const cf::MatchLocation*,
                         const std::vector<cf::ContextMatchItem>*) {
            auto* self = static_cast<Appender*>(data);
            // The append happens only while matches is still empty, so the file grows once.
            // Testing after the emplace_back would never append.
            if (self->matches.empty()) std::ofstream(self->path, std::ios::app) << " 536-22-8726 \n";
            // The length is given explicitly, so the match need not end with a null byte.
            self->matches.emplace_back(match, length);
            return 1;
        }
    };
    const struct {
        const char* name;
        bool throughDescriptor;
        std::vector<std::string> matches;
    } cases[] = {
        {"through a descriptor", true, {kSsn}},
        {"by name", false, {kSsn, "536-22-8726"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own file, because the scan makes it longer.
        Appender appender{f.dir.file(std::string(c.name) + ".txt"), {}};
        {
            std::ofstream out(appender.path, std::ios::binary);
            // The SSN opens the block and the file is exactly one block long, so whatever is
            // appended lies past the size seen at the start.
            std::string block = std::string("ssn ") + kSsn + " \n";
            while (block.size() < cf::kScanBlockSize) block += "plain words of an ordinary text file\n";
            block.resize(cf::kScanBlockSize);
            out << block;
        }
        const int fd = open(appender.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Built directly and not through Fixture::context, which ties the callback to
        // recordThreat.
        cf::ScanContext context(appender.path, f.config.getPolicies(), &f.config, cf::kOpDataAtRest, &Appender::found,
                                &appender, &f.services, "", nullptr, nullptr);
        // Both rows open a descriptor but only one hands it over, so the way of reading is the
        // only difference between them.
        if (c.throughDescriptor) context.fd = fd;
        cf::scanFileByPath(context, f.config);
        close(fd);
        EXPECT_EQ(appender.matches, c.matches);
        // The size recorded is the one at the start in both rows, even though 14 more bytes were
        // appended during the scan.
        EXPECT_EQ(context.fileSize, static_cast<int64_t>(cf::kScanBlockSize));
    }
}

TEST(ScannerTest, FileNamesAreScannedByTheirLastComponent) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({{"P", policy("1", ssnContent("1"))}})));
    // The second row has the SSN in a folder's name, which is not looked at; the third has it
    // after a dot inside the last component, where it is found.
    const struct {
        std::string name;
        uint32_t result;
    } cases[] = {
        {std::string("/data/") + kSsn + ".txt", 1},
        {std::string("/data/") + kSsn + "/report.txt", 0},
        {std::string("/data/x.") + kSsn + ".txt", 1},
    };
    for (const auto& c : cases) {
        // The context's own name is "n", so a finding can only come from the name passed to
        // scanFileName, which need not exist on disk.
        auto ctx = f.context("n");
        EXPECT_EQ(c.result, cf::scanFileName(c.name, *ctx, f.config)) << c.name;
    }
}

}  // namespace
