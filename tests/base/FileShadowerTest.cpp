#include "base/FileShadower.h"

#include <fcntl.h>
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

    // A file of `size` bytes in the test folder and its event, made of the
    // file as it is now.
    FsEvent fileEvent(const std::string& name, size_t size, uint32_t type = 6) {
        const std::string path = m_dir.file(name);
        writeFile(path, std::string(size, 'x'));
        FsEvent event;
        event.setType(type);
        event.setPath(path);
        event.setIdentity(FileUtil::FileIdentity::ofPath(path));
        return event;
    }
    // The identity of a scanned file that is no longer at its event's path
    // (kept elsewhere, so that no later file takes its inode).
    FileUtil::FileIdentity goneFile(const std::string& name) {
        const std::string path = m_dir.file(name);
        writeFile(path, "scanned");
        return FileUtil::FileIdentity::ofPath(path);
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
    changed.setIdentity(FileUtil::FileIdentity::ofPath(first.getPath()));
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
    const FileUtil::FileIdentity scanned = goneFile("scanned.bin");
    const std::string older = m_dir.file("recovered-old");
    const std::string newer = m_dir.file("recovered-new");
    writeFile(older, std::string(2000, 'o'));
    writeFile(newer, std::string(2000, 'n'));
    m_recovery.insert({gone, RecoveryEntry{older, 100, FileUtil::FileIdentity::ofPath(older), scanned}});
    m_recovery.insert({gone, RecoveryEntry{newer, 200, FileUtil::FileIdentity::ofPath(newer), scanned}});
    m_recovery.insert({m_dir.file("other"), RecoveryEntry{m_dir.file("elsewhere"), 300}});
    auto movedEvent = [&](uint32_t type) {
        FsEvent event;
        event.setPath(gone);
        event.setFileSize(2000);
        event.setType(type);
        event.setIdentity(scanned);
        return event;
    };

    FsEvent event = movedEvent(6);
    ASSERT_TRUE(shadower->handleFile(event, 1));
    EXPECT_EQ(readFile(newer), readFile(shadowFile("1")));

    unlink(newer.c_str());
    FsEvent second = movedEvent(24);
    // The same key again (path and scan), so another shadower: keys live in
    // memory only.
    auto fresh = makeShadower();
    ASSERT_TRUE(fresh->handleFile(second, 2));
    EXPECT_EQ(readFile(older), readFile(shadowFile("2")));

    unlink(older.c_str());
    auto third = makeShadower();
    ShadowLogCapture log;
    FsEvent last = movedEvent(6);
    EXPECT_FALSE(third->handleFile(last, 3));
    EXPECT_TRUE(log.contains("Failed to open source file: " + gone + ", errno: 2,"));
    EXPECT_FALSE(exists(shadowFile("3")));
}

// A copy holds the file its event was made of and nothing else: the file
// behind the event's descriptor, whatever its path names by now, or the file
// at the path (or its moved copy) only while no link leads there and it is
// the file scanned. A user's folder swapped for a link to a folder of root's
// after the close never has root copy root's file.
TEST_F(FileShadowerTest, CopyHoldsOnlyTheFileTheEventWasMadeOf) {
    enum class Made { Descriptor, Scan, Unknown };
    enum class Swap { None, FolderLink, FileReplaced, FileLink };
    struct Case {
        const char* name;
        Made made;
        Swap swap;
        bool copied;      // of the user's file; nothing is copied otherwise
        const char* log;  // when nothing is copied
    };
    const Case cases[] = {
        {"descriptor, untouched", Made::Descriptor, Swap::None, true, ""},
        {"descriptor, folder swapped for a link", Made::Descriptor, Swap::FolderLink, true, ""},
        {"descriptor, file replaced", Made::Descriptor, Swap::FileReplaced, true, ""},
        {"scan, untouched", Made::Scan, Swap::None, true, ""},
        {"scan, folder swapped for a link", Made::Scan, Swap::FolderLink, false,
         "reason: it is no longer the file written, errno: 40,"},
        {"scan, file replaced", Made::Scan, Swap::FileReplaced, false,
         "reason: it is no longer the file written, errno: 116,"},
        {"scan, file swapped for a link", Made::Scan, Swap::FileLink, false,
         "reason: it is no longer the file written, errno: 40,"},
        {"file not known", Made::Unknown, Swap::None, false, "reason: the file scanned is not known"},
    };
    const std::string userText(2000, 'u');
    const std::string rootText(3000, 'r');
    uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const std::string base = m_dir.file("case" + std::to_string(id));
        const std::string secret = base + "/secret";
        const std::string drop = base + "/drop";
        ASSERT_EQ(0, mkdir(base.c_str(), 0755));
        ASSERT_EQ(0, mkdir(secret.c_str(), 0700));
        ASSERT_EQ(0, mkdir(drop.c_str(), 0755));
        writeFile(secret + "/report.bin", rootText);
        const std::string path = drop + "/report.bin";
        writeFile(path, userText);

        FsEvent event;
        event.setPath(path);
        kvx::test::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        if (c.made == Made::Descriptor) event.setDescriptor(fd.get());
        if (c.made == Made::Scan) event.setIdentity(FileUtil::FileIdentity::ofDescriptor(fd.get()));
        // A finding's record gives its size; a descriptor's is read from it.
        if (c.made != Made::Descriptor) event.setFileSize(userText.size());

        if (c.swap == Swap::FolderLink) {
            ASSERT_EQ(0, rename(drop.c_str(), (drop + ".old").c_str()));
            ASSERT_EQ(0, symlink(secret.c_str(), drop.c_str()));
        } else if (c.swap == Swap::FileReplaced) {
            writeFile(base + "/other.bin", rootText);
            ASSERT_EQ(0, rename((base + "/other.bin").c_str(), path.c_str()));
        } else if (c.swap == Swap::FileLink) {
            ASSERT_EQ(0, unlink(path.c_str()));
            ASSERT_EQ(0, symlink((secret + "/report.bin").c_str(), path.c_str()));
        }

        auto shadower = makeShadower();
        ShadowLogCapture log;
        const std::string copy = shadowFile(std::to_string(id));
        EXPECT_EQ(c.copied, shadower->handleFile(event, id));
        if (c.copied) {
            EXPECT_EQ(userText, readFile(copy));
            EXPECT_EQ(userText.size(), event.getFileSize());
        } else {
            EXPECT_FALSE(exists(copy));
            EXPECT_TRUE(log.contains("File shadower skips file: " + path + ", " + c.log)) << log.text();
        }
    }
}

// A moved copy stands for the file scanned only: not a later file blocked
// at the same path, nor a copy replaced or reached through a link.
TEST_F(FileShadowerTest, MovedCopyIsTakenOnlyWhileItIsTheCopyOfTheFileScanned) {
    const std::string gone = m_dir.file("usb-report.bin");
    const FileUtil::FileIdentity first = goneFile("first.bin");
    const FileUtil::FileIdentity later = goneFile("later.bin");
    const std::string folder = m_dir.file("recovered");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string ownCopy = folder + "/usb-report.bin";
    const std::string laterCopy = folder + "/usb-report-1.bin";
    writeFile(ownCopy, std::string(2000, 'o'));
    writeFile(laterCopy, std::string(2000, 'l'));
    m_recovery.insert({gone, RecoveryEntry{ownCopy, 100, FileUtil::FileIdentity::ofPath(ownCopy), first}});
    m_recovery.insert({gone, RecoveryEntry{laterCopy, 200, FileUtil::FileIdentity::ofPath(laterCopy), later}});
    uint64_t id = 0;
    auto shadow = [&] {
        FsEvent event;
        event.setPath(gone);
        event.setFileSize(2000);
        event.setIdentity(first);
        return makeShadower()->handleFile(event, ++id);
    };

    ASSERT_TRUE(shadow()) << "the newer copy is another file's";
    EXPECT_EQ(std::string(2000, 'o'), readFile(shadowFile("1")));

    const std::string elsewhere = m_dir.file("elsewhere");
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    writeFile(elsewhere + "/usb-report.bin", std::string(2000, 's'));
    ASSERT_EQ(0, rename(folder.c_str(), (folder + ".old").c_str()));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), folder.c_str()));
    EXPECT_FALSE(shadow()) << "the folder is a link";
    EXPECT_FALSE(exists(shadowFile("2")));

    ASSERT_EQ(0, unlink(folder.c_str()));
    ASSERT_EQ(0, rename((folder + ".old").c_str(), folder.c_str()));
    writeFile(folder + "/planted", std::string(2000, 's'));
    ASSERT_EQ(0, rename((folder + "/planted").c_str(), ownCopy.c_str()));
    EXPECT_FALSE(shadow()) << "the copy was replaced";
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
    linked.setIdentity(FileUtil::FileIdentity::ofPath(secret));
    EXPECT_FALSE(shadower->handleFile(linked, 1));
    EXPECT_FALSE(exists(shadowFile("1")));

    const std::string fifo = m_dir.file("pipe.bin");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    FsEvent piped;
    piped.setPath(fifo);
    piped.setFileSize(2000);
    piped.setIdentity(FileUtil::FileIdentity::ofPath(fifo));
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
