#include "dlp/cap/filters/SevenZipFilter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "FilterScratchTestSupport.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/Lib7zArchive.h"
#include "dlp/cap/filters/Lib7zProxy.h"

using cf::New7ZipFilter;
using kvx::test::DriveResult;
using kvx::test::TempDir;

namespace {

const char kSevenZip[] = "/usr/bin/7z";

// Archives made by the real 7z tool, each when a test first needs it.
class SevenZipFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        setenv("LC_ALL", "C.UTF-8", 1);  // member names as UTF-8 for the tool
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static void file(const std::string& name, const std::string& data) {
        ASSERT_TRUE(kvx::test::writeFile(s_dir->file(name), data));
    }
    static void make(const std::string& archive, std::vector<std::string> args, const std::string& stdinPath = "") {
        std::vector<std::string> argv = {kSevenZip, "a", "-bd", "-y"};
        if (!stdinPath.empty()) argv.push_back("-si");
        argv.push_back(s_dir->file(archive));
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(kvx::test::runProgram(argv, stdinPath, s_dir->path())) << archive;
    }
    static void build(const std::string& name) {
        if (kvx::test::exists(s_dir->file(name))) return;
        file("a.txt", "alpha member\n");
        file("c.txt", "gamma member\n");
        if (name == "three.7z") {
            mkdir(s_dir->file("docs").c_str(), 0700);
            file("docs/b.txt", "beta member\n");
            file("empty.txt", "");
            file("r\xC3\xA9sum\xC3\xA9.txt", "accented name\n");
            make(name, {"a.txt", "docs", "c.txt", "empty.txt", "r\xC3\xA9sum\xC3\xA9.txt"});
        } else if (name == "big.7z") {
            std::string big;
            for (int i = 0; big.size() < (3u << 20); ++i) big += "row " + std::to_string(i) + " of the large member\n";
            big.resize(3u << 20);
            file("big.txt", big);
            make(name, {"big.txt", "c.txt"});
        } else if (name == "stdin.7z") {
            // A member from standard input has no stored path.
            make(name, {}, s_dir->file("a.txt"));
        } else if (name == "mixed.7z") {
            // Encrypted content next to plain content.
            file("secret.txt", "SECRET PLAIN TEXT\n");
            make(name, {"-psecret", "secret.txt"});
            make(name, {"c.txt"});
        } else if (name == "headers.7z") {
            make(name, {"-psecret", "-mhe=on", "a.txt"});
        } else if (name == "link.7z") {
            symlink("a.txt", s_dir->file("link.txt").c_str());
            make(name, {"-snl", "link.txt", "c.txt"});
        } else if (name == "zeros.7z") {
            file("zeros.bin", std::string(8u << 20, '\0'));
            make(name, {"-mx1", "zeros.bin"});
        } else if (name == "dictionaries.7z") {
            // Two folders: 1 MiB from standard input (an empty name), whose
            // decoder fills a dictionary of that size, and c.txt.
            file("ones.bin", std::string(1u << 20, '1'));
            make(name, {"-m0=lzma2:d=4m"}, s_dir->file("ones.bin"));
            make(name, {"-m0=lzma2:d=64m", "c.txt"});
        }
    }
    static std::string archive(const std::string& name) {
        build(name);
        return kvx::test::readFile(s_dir->file(name));
    }
    static std::string path(const std::string& name) {
        build(name);
        return s_dir->file(name);
    }

    static DriveResult drive(const std::string& data, uint32_t options = 3, int64_t limit = -1,
                             const lib7z::Lib7ZProxy* proxy = nullptr, bool* encryptedSeen = nullptr,
                             bool* limitReached = nullptr) {
        std::unique_ptr<New7ZipFilter> filter(proxy ? new New7ZipFilter(&options, *proxy)
                                                    : new New7ZipFilter(&options));
        if (limit >= 0) filter->setProgressLimit(limit);
        DriveResult r = kvx::test::driveFilter(*filter, data);
        if (encryptedSeen) *encryptedSeen = filter->encryptedMemberSeen();
        if (limitReached) *limitReached = filter->limitReached();
        return r;
    }
    static std::map<std::string, std::string> members(const DriveResult& r) {
        std::map<std::string, std::string> out;
        for (const auto& i : r.items) out[i.name] += i.data;
        return out;
    }

    static TempDir* s_dir;
};

TempDir* SevenZipFilterTest::s_dir = nullptr;

TEST_F(SevenZipFilterTest, MembersAreNamedAfterTheirPaths) {
    DriveResult r = drive(archive("three.7z"));
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.loose, "");
    // The directory and the empty member yield no item.
    EXPECT_EQ(members(r), (std::map<std::string, std::string>{{"a.txt", "alpha member\n"},
                                                              {"docs/b.txt", "beta member\n"},
                                                              {"c.txt", "gamma member\n"},
                                                              {"r\xC3\xA9sum\xC3\xA9.txt", "accented name\n"}}));
    EXPECT_EQ(r.items.size(), 4u);
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST_F(SevenZipFilterTest, LargeMemberArrivesAsConsecutiveBlocksOfOneItem) {
    kvx::test::ItemCollector p;
    std::string data = archive("big.7z");
    EXPECT_EQ(kvx::test::scanThroughChain([](const uint32_t* o) { return new New7ZipFilter(o); }, data, p), 0);
    ASSERT_EQ(p.items.size(), 2u);
    const kvx::test::CollectedItem* big = p.find("big.txt");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->text.size(), 3u << 20);
    EXPECT_EQ(big->text, kvx::test::readFile(s_dir->file("big.txt")));
    EXPECT_LE(p.maxBlock, FilterChain::kOutputSize);
    EXPECT_GE(p.textCalls, (3u << 20) / FilterChain::kOutputSize);
    EXPECT_EQ(p.find("c.txt")->text, "gamma member\n");
}

TEST_F(SevenZipFilterTest, MemberWithoutAPathIsContent) {
    DriveResult r = drive(archive("stdin.7z"));
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, "[Content]");
    EXPECT_EQ(r.items[0].data, "alpha member\n");
}

TEST_F(SevenZipFilterTest, EncryptedMemberIsSkippedAndPlainMembersRead) {
    kvx::test::ScratchLogCapture log;
    bool encrypted = false;
    DriveResult r = drive(archive("mixed.7z"), 3, -1, nullptr, &encrypted);
    EXPECT_EQ(members(r), (std::map<std::string, std::string>{{"c.txt", "gamma member\n"}}));
    EXPECT_TRUE(encrypted);
    EXPECT_EQ(log.count("7-zip archive member is encrypted, not scanned: secret.txt"), 1u) << log.text();
}

TEST_F(SevenZipFilterTest, PasswordProtectedArchivesAreRecognised) {
    const struct {
        const char* file;
        bool protectedArchive;
    } cases[] = {
        {"headers.7z", true},  // encrypted headers: cannot even be opened
        {"mixed.7z", true},    // readable headers, an encrypted member
        {"three.7z", false},
        {"a.txt", false},  // no archive at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib7z::archiveRequiresPassword(path(c.file)), c.protectedArchive) << c.file;
        // Through a descriptor: same answer, its offset left where it was.
        const int fd = open(path(c.file).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
        EXPECT_EQ(lib7z::archiveRequiresPassword(fd), c.protectedArchive) << c.file;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << c.file;
        close(fd);
    }
    EXPECT_FALSE(lib7z::archiveRequiresPassword(s_dir->file("missing.7z")));
    EXPECT_FALSE(lib7z::archiveRequiresPassword(-1));

    bool encrypted = false;
    DriveResult r = drive(archive("headers.7z"), 3, -1, nullptr, &encrypted);
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(r.loose, "");
}

TEST_F(SevenZipFilterTest, SymbolicLinksYieldNoItem) {
    DriveResult r = drive(archive("link.7z"));
    EXPECT_EQ(members(r), (std::map<std::string, std::string>{{"c.txt", "gamma member\n"}}));
}

TEST_F(SevenZipFilterTest, UnpackingLimitOfOrdinaryScansOnly) {
    const std::string zeros = archive("zeros.7z");
    const int64_t limit = 1 << 20;
    const struct {
        const char* what;
        uint32_t options;
        bool stopsAtLimit;
    } cases[] = {
        {"ordinary scan", 3, true},
        {"data-at-rest discovery scan", 3 | cf::DataFilter::dataAtRest, false},
    };
    for (const auto& c : cases) {
        kvx::test::ScratchLogCapture log;
        bool reached = false;
        DriveResult r = drive(zeros, c.options, limit, nullptr, nullptr, &reached);
        ASSERT_EQ(r.items.size(), 1u) << c.what;
        if (c.stopsAtLimit) {
            EXPECT_EQ(r.items[0].data.size(), static_cast<size_t>(limit)) << c.what;
            EXPECT_TRUE(reached);
            EXPECT_EQ(log.count("7-zip extraction stopped at the limit of 1048576 bytes"), 1u) << log.text();
        } else {
            EXPECT_EQ(r.items[0].data.size(), 8u << 20) << c.what;
            EXPECT_FALSE(reached);
        }
    }
    EXPECT_EQ(New7ZipFilter::kProgressLimit, 300000000);
}

// An archive bomb through the chain: the chain's cap ends the scan while the
// extraction thread still has bytes to hand over; the filter is destroyed
// with the thread waiting, and nothing is left on disk.
TEST_F(SevenZipFilterTest, ChainCapEndsABombAndTheThreadIsStopped) {
    kvx::test::ItemCollector p;
    FilterChain chain([](const uint8_t*, size_t, const std::string&, const std::string&, cf::DataFilter* parent,
                         const uint32_t* o,
                         ItemInfo*) -> cf::DataFilter* { return parent ? nullptr : new New7ZipFilter(o); });
    chain.setExtractionLimits(1u << 20, 0);
    EXPECT_EQ(kvx::test::scanThroughChain(nullptr, archive("zeros.7z"), p, 256u << 10, &chain), 0);
    EXPECT_TRUE(chain.capReached());
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_LE(p.items[0].text.size(), 1u << 20);
    chain.cutBack(0);
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST_F(SevenZipFilterTest, DestroyedWhileTheExtractionThreadWaits) {
    uint32_t options = 3;
    std::string data = archive("big.7z");
    {
        New7ZipFilter filter(&options);
        const uint8_t* pos = reinterpret_cast<const uint8_t*>(data.data());
        const uint8_t* end = pos + data.size();
        std::vector<uint8_t> out(FilterChain::kOutputSize);
        ItemInfo info;
        while (pos < end) ASSERT_EQ(filter.update(&pos, end, out.data(), out.size(), info), 0);
        ASSERT_GT(filter.finalUpdate(out.data(), out.size(), info), 0);
        EXPECT_TRUE(info.flags & ItemInfo::newItem);
    }
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST_F(SevenZipFilterTest, StoppedScanLeavesNoTemporaryFile) {
    kvx::test::ItemCollector p;
    p.stopOn = "row 5 ";
    EXPECT_EQ(kvx::test::scanThroughChain([](const uint32_t* o) { return new New7ZipFilter(o); }, archive("big.7z"), p),
              1);
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

TEST_F(SevenZipFilterTest, ChosenByTheFactoryUnlessTypedAsEncrypted) {
    std::string data = archive("three.7z");
    uint32_t options = 3;
    const struct {
        const char* mimeType;
        bool sevenZipFilter;
    } cases[] = {{"application/x-7z-compressed", true}, {"application/encrypted-x-7z-compressed", false}};
    for (const auto& c : cases) {
        std::unique_ptr<cf::DataFilter> f(createItemFilter(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                                           c.mimeType, "", nullptr, &options, nullptr));
        EXPECT_EQ(dynamic_cast<New7ZipFilter*>(f.get()) != nullptr, c.sevenZipFilter) << c.mimeType;
    }
    // Through the real chain and factory.
    kvx::test::ItemCollector p;
    FilterChain chain;
    ASSERT_EQ(chain.scanBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(), "application/x-7z-compressed",
                              0, p, true),
              0);
    ASSERT_NE(p.find("docs/b.txt"), nullptr);
    EXPECT_NE(p.find("docs/b.txt")->text.find("beta member"), std::string::npos);
}

TEST_F(SevenZipFilterTest, WithoutTheModuleArchivesYieldNothing) {
    TempDir dir;
    std::unique_ptr<lib7z::Lib7ZProxy> proxy;
    {
        kvx::test::ScratchLogCapture log;
        proxy.reset(new lib7z::Lib7ZProxy({dir.file("bin/7z.so"), dir.file("lib/7z.so")}));
        EXPECT_FALSE(proxy->loaded());
        EXPECT_EQ(log.count("Failed to load library: '" + dir.file("bin/7z.so") + "'"), 1u) << log.text();
    }
    kvx::test::ScratchLogCapture log;
    DriveResult r = drive(archive("three.7z"), 3, -1, proxy.get());
    EXPECT_EQ(r.failures, 0);
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(r.loose, "");
    EXPECT_FALSE(lib7z::archiveRequiresPassword(path("headers.7z"), *proxy));
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();  // the one line was at loading
}

TEST_F(SevenZipFilterTest, OnlyARootOwnedModuleIsLoaded) {
    std::string why;
    EXPECT_TRUE(lib7z::Lib7ZProxy::isTrustedModule(lib7z::Lib7ZProxy::kSystemModulePath, why)) << why;
    EXPECT_TRUE(lib7z::Lib7ZProxy(std::vector<std::string>{lib7z::Lib7ZProxy::kSystemModulePath}).loaded());

    TempDir dir;
    const std::string module = kvx::test::readFile(lib7z::Lib7ZProxy::kSystemModulePath);
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
    const struct {
        const char* what;
        std::string path;
        mode_t mode;
    } cases[] = {
        {"writable by others", dir.file("7z.so"), 0666},
        {"writable by the group", dir.file("g7z.so"), 0664},
        {"in a folder anyone may write", dir.file("open/7z.so"), 0644},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(kvx::test::writeFile(c.path, module));
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        EXPECT_FALSE(lib7z::Lib7ZProxy::isTrustedModule(c.path, why)) << c.what;
        EXPECT_FALSE(lib7z::Lib7ZProxy(std::vector<std::string>{c.path}).loaded()) << c.what;
    }
    // A link to the real module is not a regular file.
    ASSERT_EQ(symlink(lib7z::Lib7ZProxy::kSystemModulePath, dir.file("link.so").c_str()), 0);
    EXPECT_FALSE(lib7z::Lib7ZProxy::isTrustedModule(dir.file("link.so"), why));
}

// The memory a folder's decoders need, from the method texts the module
// gives (7-Zip names a power-of-two size by its exponent).
TEST(Lib7zDecoderMemory, MethodTextsOfTheModule) {
    const uint64_t kUnknown = ~0ull;
    const uint64_t kHuge = 1ull << 40;
    const struct {
        const char* method;
        uint64_t unpacked;
        uint64_t need;
    } cases[] = {
        {"LZMA2:28", kHuge, 256u << 20},
        {"LZMA2:28", 1000, 1000},  // no more than the folder unpacks to
        {"LZMA2:3m", kHuge, 3u << 20},
        {"LZMA2:1536k", kHuge, 1536u << 10},
        {"LZMA2:4294967295b", kHuge, 4294967295u},
        {"LZMA:1536m", kHuge, 1536ull << 20},
        {"BCJ LZMA2:24", kHuge, 16u << 20},
        {"ARM64 LZMA:24:lc4", kHuge, 16u << 20},
        {"PPMD:o6:mem300m", 10, 300u << 20},  // the model is allocated whole
        {"BZip2", kHuge, 0},
        {"Copy", kHuge, 0},
        {"7zAES:19 LZMA2:16", kHuge, 64u << 10},
        {"LZMA2", kHuge, kUnknown},
        {"LZMA2:many", kHuge, kUnknown},
        {"LZMA2:99", kHuge, kUnknown},
        {"PPMD:o6", kHuge, kUnknown},
        {"", kHuge, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(lib7z::decoderMemory(c.method, c.unpacked), c.need) << c.method;
}

// A member is left out when its decoder would need more memory than the caps
// let the archive unpack: the 1 MiB member (its folder's dictionary) past a
// progress limit of 512 KiB, which a data-at-rest scan does not have, or past
// the administrator's limit. c.txt, whose folder has a 64 MiB dictionary and
// 13 bytes, is read in every case.
TEST_F(SevenZipFilterTest, MemberPastTheExtractionCapsIsLeftOut) {
    const std::string data = archive("dictionaries.7z");
    // Member sizes; the bytes of each are checked below.
    const std::map<std::string, size_t> both = {{"", 1u << 20}, {"c.txt", 13}};
    const std::map<std::string, size_t> small = {{"c.txt", 13}};
    const struct {
        const char* what;
        uint32_t options;
        int64_t progressLimit;
        uint64_t dictionaryLimit;  // 0: none set
        const std::map<std::string, size_t>& members;
    } cases[] = {
        {"ordinary scan", 3, -1, 0, both},
        {"progress limit under the member", 3, 512 << 10, 0, small},
        {"data-at-rest scan, no progress limit", 3 | cf::DataFilter::dataAtRest, 512 << 10, 0, both},
        {"administrator's limit", 3, -1, 512u << 10, small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::ScratchLogCapture log;
        lib7z::setDictionaryLimit(c.dictionaryLimit);
        uint32_t options = c.options;
        New7ZipFilter filter(&options);
        if (c.progressLimit >= 0) filter.setProgressLimit(c.progressLimit);
        const DriveResult r = kvx::test::driveFilter(filter, data);
        lib7z::setDictionaryLimit(0);
        std::map<std::string, size_t> sizes;
        for (const auto& m : members(r)) {
            sizes[m.first] = m.second.size();
            EXPECT_EQ(m.second, m.first.empty() ? std::string(1u << 20, '1') : "gamma member\n") << m.first;
        }
        EXPECT_EQ(sizes, c.members);
        const bool leftOut = c.members.size() == 1;
        EXPECT_EQ(filter.dictionaryLimitReached(), leftOut);
        EXPECT_FALSE(filter.leftContentUndecided());  // a cap: decided as far as read
        EXPECT_EQ(log.count("7-zip archive member needs a decoder of 1048576 bytes, over the limit of 524288, not "
                            "scanned:  ["),
                  leftOut ? 1u : 0u)
            << log.text();
        EXPECT_EQ(log.count("7-zip extraction stopped"), 0u) << log.text();
    }
    EXPECT_EQ(lib7z::dictionaryLimit(), lib7z::kDefaultDictionaryLimit);
}

TEST(Lib7zNames, WideToUtf8DropsWhatIsNoCodePoint) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"plain.txt", "plain.txt"},
        {L"r\u00e9sum\u00e9", "r\xC3\xA9sum\xC3\xA9"},
        {L"\u20ac", "\xE2\x82\xAC"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"},
        {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "ab"},
        {std::wstring{L'a', static_cast<wchar_t>(0x110000), L'b'}, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(lib7z::wideToUtf8(c.wide.c_str()), c.utf8);
}

// Truncated and bit-flipped copies: the module may reject or misread them,
// the filter must neither crash nor hang nor leave a file behind.
TEST_F(SevenZipFilterTest, DamagedCopiesAreReadSafely) {
    uint32_t seed = 7;
    for (const char* name : {"three.7z", "mixed.7z", "stdin.7z"}) {
        for (const auto& copy : kvx::test::damagedCopies(archive(name), 60, seed++)) {
            DriveResult r = drive(copy);
            EXPECT_EQ(r.failures, 0) << name;
            size_t total = 0;
            for (const auto& i : r.items) total += i.data.size();
            EXPECT_LE(total, 1u << 20) << name;
        }
    }
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
}

}  // namespace
