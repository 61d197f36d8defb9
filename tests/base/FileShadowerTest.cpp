#include "base/FileShadower.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "ShadowTestSupport.h"
#include "base/FsEvent.h"
#include "base/KvxContext.h"
#include "linux/KvxDevice.h"
#include "linux/TestDevices.h"

using kvx::test::exists;
using kvx::test::readFile;
using kvx::test::ShadowLogCapture;
using kvx::test::TempDir;
using kvx::test::TestOptions;
using kvx::test::writeFile;

namespace {

class FileShadowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(parentDir().c_str(), 0755);
        // Shadowing on for traced file events and threats, 1..10 kB.
        for (const auto& kv : std::map<std::string, int>{
                 {"mode.shadowing", 1}, {"mode.tracing", 1}, {"mode.cap_shadowing", 1}, {"shadowing.size.max", 10}}) {
            m_options->setOptionInt(kv.first, kv.second, false);
        }
    }

    std::string parentDir() const { return m_dir.file("kvx-client"); }
    std::string shadowDir() const { return parentDir() + "/shadow"; }
    std::string shadowFile(const std::string& name) const { return shadowDir() + "/" + name; }

    std::unique_ptr<FileShadower> makeShadower() {
        return std::make_unique<FileShadower>(m_options.get(), &m_lock, &m_recovery, shadowDir(),
                                              kvx::test::componentCount(parentDir()));
    }

    // A file of `size` bytes in the test folder and its event.
    FsEvent fileEvent(const std::string& name, size_t size, uint32_t type = 6) {
        const std::string path = m_dir.file(name);
        writeFile(path, std::string(size, 'x'));
        FsEvent event;
        event.setType(type);
        event.setPath(path);
        return event;
    }

    TempDir m_dir;
    TestOptions m_options;
    boost::shared_mutex m_lock;
    FileShadower::RecoveryList m_recovery;
};

TEST_F(FileShadowerTest, AcceptsByTypeOptionsDeviceAndSize) {
    KvxDevice share = kvx::test::deviceValue(29, 0, 0, "");
    KvxDevice usb = kvx::test::deviceValue(8, 0, 0, "");
    struct Case {
        const char* name;
        uint32_t type;
        KvxDevice* device;
        uint64_t size;
        std::map<std::string, int> options;  // over the fixture's
        bool accepted;
    };
    const Case cases[] = {
        {"written file", 6, nullptr, 5000, {}, true},
        {"events 24 and 25 as 6", 24, &usb, 5000, {}, true},
        {"event 25", 25, nullptr, 5000, {}, true},
        {"type 5 never", 5, nullptr, 5000, {}, false},
        {"type 31 never", 31, nullptr, 5000, {}, false},
        {"no tracing", 6, nullptr, 5000, {{"mode.tracing", 0}}, false},
        {"no shadowing", 6, nullptr, 5000, {{"mode.shadowing", 0}}, false},
        {"share needs nstracing", 6, &share, 5000, {}, false},
        {"share with nstracing", 6, &share, 5000, {{"mode.tracing", 0}, {"mode.nstracing", 1}}, true},
        {"other device ignores nstracing", 6, &usb, 5000, {{"mode.tracing", 0}, {"mode.nstracing", 1}}, false},
        {"threat without file options", 28, nullptr, 5000, {{"mode.shadowing", 0}, {"mode.tracing", 0}}, true},
        {"blocked threat", 29, &share, 5000, {{"mode.shadowing", 0}, {"mode.tracing", 0}}, true},
        {"threat without cap shadowing", 28, nullptr, 5000, {{"mode.cap_shadowing", 0}}, false},
        {"empty file", 6, nullptr, 0, {}, false},
        {"below default minimum", 6, nullptr, 999, {}, false},
        {"at default minimum", 6, nullptr, 1000, {}, true},
        {"at maximum", 6, nullptr, 10000, {}, true},
        {"above maximum", 6, nullptr, 10001, {}, false},
        {"negative minimum accepts nothing", 6, nullptr, 5000, {{"shadowing.size.min", -1}}, false},
        {"negative maximum accepts all", 6, nullptr, 5000000, {{"shadowing.size.max", -1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestOptions options;
        for (const char* key : {"mode.shadowing", "mode.tracing", "mode.cap_shadowing"}) {
            options->setOptionInt(key, 1, false);
        }
        options->setOptionInt("shadowing.size.max", 10, false);
        for (const auto& kv : c.options) options->setOptionInt(kv.first, kv.second, false);
        FileShadower shadower(options.get(), nullptr, nullptr, shadowDir(), kvx::test::componentCount(parentDir()));
        FsEvent event;
        event.setType(c.type);
        event.setPath("/media/usb/report.docx");
        event.setDevice(c.device);
        event.setFileSize(c.size);
        EXPECT_EQ(c.accepted, shadower.acceptFile(event));
    }
}

TEST_F(FileShadowerTest, NothingIsShadowedWithoutAMaximumSize) {
    m_options->removeOption("shadowing.size.max", false);
    auto shadower = makeShadower();
    FsEvent event = fileEvent("a.txt", 5000);
    EXPECT_FALSE(shadower->handleFile(event, 1));
    EXPECT_FALSE(exists(shadowFile("1")));
}

TEST_F(FileShadowerTest, ExtensionExclusion) {
    struct Case {
        const char* excluded;
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"*", "/a/b.txt", true},
        {".txt;.log;", "/a/NOTES.TXT", false},
        {".txt;.log;", "/a/notes.txt.gz", true},
        {".txt;.log;", "/a/server.log", false},
        {".txt;.log;", "/a/readme", true},
        {".b/readme;", "/x/a.b/readme", false},  // a dot in a folder name counts when the file has none
        {".txt;", "/x/a.b/readme", true},
        {".pdf;", "Report.PDF", false},
        {"", "/a/b.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.excluded) + " " + c.path);
        EXPECT_EQ(c.allowed, FileShadower::isExtensionAllowed(c.excluded, c.path));
    }
}

TEST_F(FileShadowerTest, ExcludedExtensionIsLoggedAndNotCopied) {
    m_options->setOptionString("exclude.extensions", ".txt;", false);
    auto shadower = makeShadower();
    ShadowLogCapture log;
    FsEvent event = fileEvent("NOTES.TXT", 2000);
    EXPECT_FALSE(shadower->handleFile(event, 1));
    EXPECT_TRUE(log.contains("File shadower rejects file: " + event.getPath() + ", reason: extension is whitelisted"));
    EXPECT_FALSE(exists(shadowFile("1")));
}

TEST_F(FileShadowerTest, CopyIsNamedByHexIdAndPrivate) {
    auto shadower = makeShadower();
    struct stat st;
    ASSERT_EQ(0, lstat(shadowDir().c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    const std::pair<uint64_t, const char*> ids[] = {{255, "ff"}, {4096, "1000"}, {0xABCDEF0123ULL, "abcdef0123"}};
    int n = 0;
    for (const auto& id : ids) {
        FsEvent event = fileEvent("file" + std::to_string(n) + ".bin", 1500 + n);
        ++n;
        ASSERT_TRUE(shadower->handleFile(event, id.first)) << id.second;
        EXPECT_EQ(readFile(event.getPath()), readFile(shadowFile(id.second)));
        ASSERT_EQ(0, lstat(shadowFile(id.second).c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }
}

TEST_F(FileShadowerTest, ExistingSharedFolderIsMadePrivate) {
    mkdir(shadowDir().c_str(), 0777);
    chmod(shadowDir().c_str(), 0777);
    auto shadower = makeShadower();
    struct stat st;
    ASSERT_EQ(0, lstat(shadowDir().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(FileShadowerTest, SameVersionIsCopiedOnceAndAChangedOneAgain) {
    auto shadower = makeShadower();
    FsEvent first = fileEvent("doc.bin", 2000);
    EXPECT_TRUE(shadower->handleFile(first, 1));
    FsEvent again = first;
    EXPECT_FALSE(shadower->handleFile(again, 2));
    EXPECT_FALSE(exists(shadowFile("2")));

    kvx::test::setMtime(first.getPath(), 1000000000);
    FsEvent changed = first;
    EXPECT_TRUE(shadower->handleFile(changed, 3));
    EXPECT_TRUE(exists(shadowFile("3")));
}

TEST_F(FileShadowerTest, DuplicateFilterPurgesOldKeysOnEvery102ndCall) {
    auto shadower = makeShadower();
    int64_t now = 10000;
    shadower->setClock([&now] { return now; });
    FsEvent keep;
    keep.setPath(m_dir.file("no-such-keep"));
    FsEvent drop;
    drop.setPath(m_dir.file("no-such-drop"));

    EXPECT_TRUE(shadower->isNewFile(drop));  // call 1, remembered at 10000
    now = 10001;
    EXPECT_TRUE(shadower->isNewFile(keep));  // call 2, remembered at 10001
    now = 10061;                             // drop is 61 s old, keep exactly 60
    for (int call = 3; call <= 100; ++call) {
        FsEvent other;
        other.setPath(m_dir.file("filler" + std::to_string(call)));
        ASSERT_TRUE(shadower->isNewFile(other));
    }
    EXPECT_FALSE(shadower->isNewFile(drop)) << "call 101: no purge yet";
    EXPECT_TRUE(shadower->isNewFile(drop)) << "call 102 purges the 61 s old key first";
    EXPECT_FALSE(shadower->isNewFile(keep)) << "a key exactly 60 s old survives the purge";
}

TEST_F(FileShadowerTest, MovedFileIsCopiedFromItsNewestExistingRecovery) {
    auto shadower = makeShadower();
    const std::string gone = m_dir.file("usb-report.bin");  // never created
    const std::string older = m_dir.file("recovered-old");
    const std::string newer = m_dir.file("recovered-new");
    writeFile(older, std::string(2000, 'o'));
    writeFile(newer, std::string(2000, 'n'));
    m_recovery.insert({gone, RecoveryEntry{older, 100}});
    m_recovery.insert({gone, RecoveryEntry{newer, 200}});
    m_recovery.insert({m_dir.file("other"), RecoveryEntry{m_dir.file("elsewhere"), 300}});

    FsEvent event;
    event.setPath(gone);
    event.setFileSize(2000);
    ASSERT_TRUE(shadower->handleFile(event, 1));
    EXPECT_EQ(readFile(newer), readFile(shadowFile("1")));

    unlink(newer.c_str());
    FsEvent second;
    second.setPath(gone);
    second.setFileSize(2000);
    second.setType(24);
    // A new key: the path without a readable status is the same key, so use
    // another shadower (keys live in memory only).
    auto fresh = makeShadower();
    ASSERT_TRUE(fresh->handleFile(second, 2));
    EXPECT_EQ(readFile(older), readFile(shadowFile("2")));

    unlink(older.c_str());
    auto third = makeShadower();
    ShadowLogCapture log;
    FsEvent last;
    last.setPath(gone);
    last.setFileSize(2000);
    EXPECT_FALSE(third->handleFile(last, 3));
    EXPECT_TRUE(log.contains("Failed to open source file: " + gone + ", errno: 2,"));
    EXPECT_FALSE(exists(shadowFile("3")));
}

TEST_F(FileShadowerTest, PlantedLinkUnderTheCopysNameIsReplacedNotFollowed) {
    auto shadower = makeShadower();
    const std::string victim = m_dir.file("victim");
    writeFile(victim, "precious");
    ASSERT_EQ(0, symlink(victim.c_str(), shadowFile("ff").c_str()));

    FsEvent event = fileEvent("report.bin", 3000);
    ASSERT_TRUE(shadower->handleFile(event, 255));
    EXPECT_EQ("precious", readFile(victim));
    struct stat st;
    ASSERT_EQ(0, lstat(shadowFile("ff").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(event.getPath()), readFile(shadowFile("ff")));
}

TEST_F(FileShadowerTest, StaleCopyOfTheSameIdIsReplaced) {
    auto shadower = makeShadower();
    writeFile(shadowFile("7"), std::string(50000, 'z'));
    FsEvent event = fileEvent("new.bin", 1200);
    ASSERT_TRUE(shadower->handleFile(event, 7));
    EXPECT_EQ(readFile(event.getPath()), readFile(shadowFile("7")));
}

TEST_F(FileShadowerTest, NoCopyIntoAFolderThatIsALinkOrOpenToOthers) {
    const std::string elsewhere = m_dir.file("elsewhere");
    mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(0, symlink(elsewhere.c_str(), shadowDir().c_str()));
    {
        auto shadower = makeShadower();
        ShadowLogCapture log;
        FsEvent event = fileEvent("a.bin", 2000);
        EXPECT_FALSE(shadower->handleFile(event, 1));
        EXPECT_FALSE(exists(elsewhere + "/1"));
        EXPECT_TRUE(log.contains("Failed to open the shadow folder"));
    }
    unlink(shadowDir().c_str());
    auto shadower = makeShadower();
    chmod(shadowDir().c_str(), 0777);  // opened up after the start
    FsEvent event = fileEvent("b.bin", 2000);
    EXPECT_FALSE(shadower->handleFile(event, 2));
    EXPECT_FALSE(exists(shadowFile("2")));

    // A parent that others may write to lets them swap the folder.
    chmod(shadowDir().c_str(), 0700);
    chmod(parentDir().c_str(), 0777);
    FsEvent third = fileEvent("c.bin", 2000);
    EXPECT_FALSE(shadower->handleFile(third, 3));
    EXPECT_FALSE(exists(shadowFile("3")));
    chmod(parentDir().c_str(), 0755);
    FsEvent fourth = fileEvent("d.bin", 2000);
    EXPECT_TRUE(shadower->handleFile(fourth, 4));
}

TEST_F(FileShadowerTest, SourceThatIsALinkOrAPipeIsNotCopied) {
    auto shadower = makeShadower();
    const std::string secret = m_dir.file("secret");
    writeFile(secret, std::string(2000, 's'));
    const std::string link = m_dir.file("link.bin");
    ASSERT_EQ(0, symlink(secret.c_str(), link.c_str()));
    FsEvent linked;
    linked.setPath(link);
    linked.setFileSize(2000);
    EXPECT_FALSE(shadower->handleFile(linked, 1));
    EXPECT_FALSE(exists(shadowFile("1")));

    const std::string fifo = m_dir.file("pipe.bin");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    FsEvent piped;
    piped.setPath(fifo);
    piped.setFileSize(2000);
    EXPECT_FALSE(shadower->handleFile(piped, 2));  // returns: the open does not wait for a writer
    EXPECT_FALSE(exists(shadowFile("2")));
}

TEST_F(FileShadowerTest, MissingParentFolderFailsEveryCopy) {
    rmdir(parentDir().c_str());
    ShadowLogCapture log;
    auto shadower = makeShadower();
    EXPECT_TRUE(log.contains("Failed to create dir: \"" + shadowDir() + "\", errno: 2,"));
    FsEvent event = fileEvent("a.bin", 2000);
    EXPECT_FALSE(shadower->handleFile(event, 1));
    EXPECT_FALSE(exists(parentDir()));
}

TEST_F(FileShadowerTest, CreateDirectoryHonoursTheSkipCount) {
    const std::string base = m_dir.path();
    const uint32_t skip = kvx::test::componentCount(base);
    struct Case {
        std::string path;
        uint32_t skip;
        bool result;
        std::string made;  // a folder that must exist afterwards ("" for none)
    };
    const Case cases[] = {
        {"", 0, false, ""},
        {"relative/path", 0, false, ""},
        {base + "/one/two", skip, true, base + "/one/two"},
        {base + "/three/four/", skip, true, base + "/three/four"},
        {base + "/five/six", skip + 1, false, ""},  // "five" is not created and is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.result, FileShadower::createDirectory(c.path, c.skip));
        if (!c.made.empty()) {
            EXPECT_TRUE(exists(c.made));
        }
    }
    EXPECT_FALSE(exists(base + "/five"));
}

// The copy of a file that does not fit is removed, not kept half written.
TEST_F(FileShadowerTest, CopyThatRunsOutOfSpaceIsRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    const std::string mountPoint = parentDir();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) _exit(77);
        auto shadower = makeShadower();
        FsEvent big = fileEvent("big.bin", 200000);
        m_options->setOptionInt("shadowing.size.max", 1000, false);
        if (shadower->handleFile(big, 1)) _exit(1);
        if (exists(shadowFile("1"))) _exit(2);
        FsEvent small = fileEvent("small.bin", 2000);
        if (!shadower->handleFile(small, 2)) _exit(3);
        if (readFile(shadowFile("2")) != readFile(small.getPath())) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: reported success, 2: partial copy kept, 3/4: next copy failed";
}

}  // namespace
