#include "dlp/cap/data_at_rest/DirIterator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "DataAtRestTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "UserMedium.h"
#include "linux/FuseStandIn.h"

using kvx::test::LogCapture;
using kvx::test::TempDir;
using kvx::test::writeFile;

namespace {

std::vector<std::string> walk(const std::string& folder, bool recursive, DirIterator::SkipFilter filter = nullptr,
                              void* context = nullptr, size_t maxOpen = DirIterator::kMaxOpen) {
    std::vector<std::string> paths;
    DirIterator it(folder, filter, context, recursive, maxOpen);
    while (it.hasNext()) {
        const kvx::DbFile& file = it.next();
        EXPECT_EQ(file.hash_key, kvx::pathHashKey(file.file_name));
        EXPECT_FALSE(file.last_write_time.empty());
        paths.push_back(file.file_name);
    }
    return paths;
}

std::set<std::string> asSet(const std::vector<std::string>& paths) {
    return std::set<std::string>(paths.begin(), paths.end());
}

bool skipNamed(const std::string& path, void* context) {
    return path == *static_cast<const std::string*>(context);
}

// root/{a.txt,.dot,sub/{b.txt,deeper/c.txt},empty/,special/{fifo,null,sock,link}, linkdir->sub, linkfile->a.txt}
class WalkTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        writeFile(root + "/a.txt", "a");
        writeFile(root + "/.dot", "dot");
        mkdir((root + "/sub").c_str(), 0755);
        writeFile(root + "/sub/b.txt", "b");
        mkdir((root + "/sub/deeper").c_str(), 0755);
        writeFile(root + "/sub/deeper/c.txt", "c");
        mkdir((root + "/empty").c_str(), 0755);
        mkdir((root + "/special").c_str(), 0755);
        ASSERT_EQ(mkfifo((root + "/special/fifo").c_str(), 0600), 0);
        ASSERT_EQ(mknod((root + "/special/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        ASSERT_EQ(symlink("../a.txt", (root + "/special/link").c_str()), 0);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string sock = root + "/special/sock";
        ASSERT_LT(sock.size(), sizeof(address.sun_path));
        memcpy(address.sun_path, sock.c_str(), sock.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
        ASSERT_EQ(symlink("sub", (root + "/linkdir").c_str()), 0);
        ASSERT_EQ(symlink("a.txt", (root + "/linkfile").c_str()), 0);
    }

    TempDir dir;
    std::string root;
};

}  // namespace

TEST_F(WalkTree, ReportsRegularFilesOnlyAndNeverFollowsLinks) {
    const std::set<std::string> all = {root + "/a.txt", root + "/.dot", root + "/sub/b.txt",
                                       root + "/sub/deeper/c.txt"};
    for (const std::string& start : {root, root + "/"}) {
        SCOPED_TRACE(start);
        std::vector<std::string> paths = walk(start, true);
        EXPECT_EQ(paths.size(), all.size());
        EXPECT_EQ(asSet(paths), all);
    }
    EXPECT_TRUE(walk(root + "/special", true).empty());
    EXPECT_TRUE(walk(root + "/empty", true).empty());
    EXPECT_FALSE(DirIterator(root + "/empty", nullptr, nullptr, true).hasNext());
}

TEST_F(WalkTree, DepthFirstKeepsAFolderTogether) {
    std::vector<std::string> paths = walk(root, true);
    auto b = std::find(paths.begin(), paths.end(), root + "/sub/b.txt") - paths.begin();
    auto c = std::find(paths.begin(), paths.end(), root + "/sub/deeper/c.txt") - paths.begin();
    EXPECT_EQ(std::abs(b - c), 1);
}

TEST_F(WalkTree, WithoutRecursionOnlyTheStartFolder) {
    EXPECT_EQ(asSet(walk(root, false)), (std::set<std::string>{root + "/a.txt", root + "/.dot"}));
}

TEST_F(WalkTree, FilterKeepsOutAFileOrAWholeSubtree) {
    std::string skip = root + "/sub";
    EXPECT_EQ(asSet(walk(root, true, skipNamed, &skip)), (std::set<std::string>{root + "/a.txt", root + "/.dot"}));
    skip = root + "/.dot";
    EXPECT_EQ(asSet(walk(root, true, skipNamed, &skip)),
              (std::set<std::string>{root + "/a.txt", root + "/sub/b.txt", root + "/sub/deeper/c.txt"}));
}

// Each file comes with the folder the walk found it in, open still when the
// walk has left it.
TEST_F(WalkTree, EachFileComesWithItsFolderKeptOpen) {
    std::vector<std::pair<std::string, std::shared_ptr<DIR>>> seen;
    {
        DirIterator it(root, nullptr, nullptr, true);
        EXPECT_FALSE(it.folder());
        while (it.hasNext()) {
            const std::string path = it.next().file_name;
            seen.emplace_back(path, it.folder());
        }
    }
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& [path, folder] : seen) {
        ASSERT_TRUE(folder) << path;
        struct stat byFolder, byPath;
        ASSERT_EQ(fstatat(dirfd(folder.get()), path.substr(path.rfind('/') + 1).c_str(), &byFolder, 0), 0) << path;
        ASSERT_EQ(stat(path.c_str(), &byPath), 0);
        EXPECT_EQ(byFolder.st_ino, byPath.st_ino) << path;
    }
}

// Only a regular file opens, through its folder's descriptor or its path,
// never through a link in its place and never waiting on what is there.
TEST_F(WalkTree, OnlyARegularFileOpensForReading) {
    const struct {
        const char* path;
        int error;  // 0: opened
    } cases[] = {
        {"a.txt", 0},
        {"special/fifo", EINVAL},
        {"special/null", EINVAL},
        {"special/sock", EINVAL},
        {"special/link", ELOOP},
        {"linkfile", ELOOP},
        {"sub", EINVAL},
        {"missing", ENOENT},
    };
    for (const auto& c : cases) {
        const std::string path = root + "/" + c.path;
        const std::string folderPath = path.substr(0, path.rfind('/'));
        const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        for (const bool byPath : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (byPath ? " by path" : " by folder"));
            struct stat st;
            errno = 0;
            const int fd = byPath ? kvx::openDiscoveredFile(path, st)
                                  : kvx::openDiscoveredFileAt(folder, path.substr(path.rfind('/') + 1), st);
            EXPECT_EQ(fd < 0 ? errno : 0, c.error);
            if (fd < 0) continue;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 1);
            close(fd);
        }
        close(folder);
    }
}

// Another file system mounted over the name (here a file bound there from a
// tmpfs) is not the folder's file: it is not opened.
TEST_F(WalkTree, AFileMountedOverTheNameDoesNotOpen) {
    const int code = kvx::test::inPrivateMounts([&] {
        const std::string other = dir.file("other");
        ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
        ASSERT_EQ(mount("tmpfs", other.c_str(), "tmpfs", 0, "mode=0755"), 0);
        writeFile(other + "/x", "x");
        ASSERT_EQ(mount((other + "/x").c_str(), (root + "/a.txt").c_str(), nullptr, MS_BIND, nullptr), 0);
        struct stat st;
        errno = 0;
        EXPECT_EQ(kvx::openDiscoveredFile(root + "/a.txt", st), -1);
        EXPECT_EQ(errno, EXDEV);
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "failures in the child above";
}

// A user's FUSE mounts that never answer (not even INIT), over a folder and
// over a file of the tree: the walk asks neither anything, counts both as
// left out and goes on, and the 40 folders past its depth bound do not
// crowd them out of the names it keeps. No open reaches them, by path or by
// folder, and a walk that starts in one leaves it out whole.
TEST_F(WalkTree, MountsAUserServesAreLeftOutUnasked) {
    for (const char* folder : {"deep", "deep/x"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(mkdir(dir.file("deep/x/d" + std::to_string(i)).c_str(), 0755), 0);
    const int code = kvx::test::inPrivateMounts([&] {
        kvx::test::FuseStandIn folder(root + "/sub", 1500, {true, false, true});
        kvx::test::FuseStandIn file(root + "/a.txt", 1500, {true, false, false});
        ASSERT_TRUE(folder.ok() && file.ok());
        // Whatever asked either mount would wait until this guard aborts them.
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
        std::thread guard([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (wake.wait_for(hold, std::chrono::seconds(30), [&] { return done; })) return;
            ADD_FAILURE() << "waited on a mount a user serves";
            folder.abort();
            file.abort();
        });
        LogCapture log;
        std::vector<std::string> paths;
        size_t count = 0;
        std::vector<DirIterator::LeftOut> named;
        {
            DirIterator it(root, nullptr, nullptr, true, DirIterator::kMaxOpen, 3);
            while (it.hasNext()) paths.push_back(it.next().file_name);
            count = it.foldersLeftOut();
            named = it.leftOutNamed();
        }
        struct stat st;
        errno = 0;
        EXPECT_EQ(kvx::openDiscoveredFile(root + "/a.txt", st), -1);
        EXPECT_EQ(errno, EXDEV);
        errno = 0;
        EXPECT_EQ(kvx::openDiscoveredFile(root + "/sub/b.txt", st), -1);
        EXPECT_EQ(errno, EREMOTE);
        size_t insideLeftOut = 0;
        {
            DirIterator inside(root + "/sub", nullptr, nullptr, true);
            EXPECT_FALSE(inside.hasNext());
            insideLeftOut = inside.foldersLeftOut();
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_all();
        guard.join();

        EXPECT_EQ(paths, std::vector<std::string>{root + "/.dot"});
        EXPECT_EQ(count, 42u);
        std::set<std::string> others;
        size_t tooDeep = 0;
        for (const DirIterator::LeftOut& entry : named) {
            if (entry.tooDeep) {
                ++tooDeep;
            } else {
                others.insert(entry.path);
            }
        }
        EXPECT_EQ(others, (std::set<std::string>{root + "/sub/", root + "/a.txt"}));
        EXPECT_EQ(tooDeep, DirIterator::kLeftOutNamed);
        EXPECT_EQ(insideLeftOut, 1u);
        EXPECT_TRUE(log.has("folder on a file system a user serves, left out: " + root + "/sub/")) << log.text();
        EXPECT_TRUE(log.has("file on a file system a user serves, not read: " + root + "/a.txt")) << log.text();
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "failures in the child above";
}

TEST(DirIteratorTest, MissingStartFolderIsLoggedAndYieldsNothing) {
    TempDir dir;
    LogCapture log;
    DirIterator it(dir.file("missing"), nullptr, nullptr, true);
    EXPECT_FALSE(it.hasNext());
    EXPECT_TRUE(log.has("opendir failed: 2, No such file or directory for: " + dir.file("missing") + "/"));
}

size_t openDescriptors() {
    size_t n = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds)) ++n;
        closedir(fds);
    }
    return n;
}

// A tree far deeper than the folders a walk holds open is walked whole, in
// order, with no more descriptors than the bound (and the handles of the
// file handed out and the one pending).
TEST(DirIteratorTest, ADeepTreeIsWalkedWholeWithBoundedHandles) {
    TempDir dir;
    std::string folder = dir.path();
    std::vector<std::string> expected;
    const int kDepth = 200;
    for (int i = 0; i < kDepth; ++i) {
        writeFile(folder + "/f", "x");
        expected.push_back(folder + "/f");
        folder += "/d";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    writeFile(folder + "/deepest", "x");
    expected.push_back(folder + "/deepest");
    for (const size_t maxOpen : {size_t{2}, size_t{3}, DirIterator::kMaxOpen}) {
        SCOPED_TRACE(maxOpen);
        const size_t before = openDescriptors();
        size_t most = 0;
        std::vector<std::string> paths;
        LogCapture log;
        DirIterator it(dir.path(), nullptr, nullptr, true, maxOpen);
        while (it.hasNext()) {
            paths.push_back(it.next().file_name);
            most = std::max(most, openDescriptors() - before);
        }
        // Each folder's file comes before its subfolder is entered, or after it
        // is left: the deepest file, then the others in either order.
        EXPECT_EQ(asSet(paths), asSet(expected));
        EXPECT_EQ(paths.size(), expected.size());
        EXPECT_LE(most, maxOpen + 2);
        EXPECT_EQ(it.foldersLeftOut(), 0u);
        EXPECT_FALSE(log.has("left out")) << log.text();
    }
}

// Past the depth that bounds the walk's memory a folder is not entered but
// counted and named as left out.
TEST(DirIteratorTest, AFolderPastTheDepthBoundIsLeftOut) {
    TempDir dir;
    kvx::test::toolOutput({"mkdir", "-p", dir.file("a/b/c/d")});
    for (const char* file : {"f", "a/f", "a/b/f", "a/b/c/f", "a/b/c/d/f"}) writeFile(dir.file(file), "x");
    LogCapture log;
    DirIterator it(dir.path(), nullptr, nullptr, true, DirIterator::kMaxOpen, 3);
    std::set<std::string> paths;
    while (it.hasNext()) paths.insert(it.next().file_name);
    EXPECT_EQ(paths, (std::set<std::string>{dir.file("f"), dir.file("a/f"), dir.file("a/b/f")}));
    EXPECT_EQ(it.foldersLeftOut(), 1u);
    EXPECT_EQ(it.leftOutFolders(), std::vector<std::string>{dir.file("a/b/c/")});
    EXPECT_EQ(log.count("folder too deep, left out: " + dir.file("a/b/c/")), 1u) << log.text();
}

// While the walk is deep in a folder whose upper folders it closed, the
// user moves that folder away and puts another folder in the place of one
// above it: the folders no longer reached are counted and named as left
// out (none is read on from the other folder at the place the walk was).
TEST(DirIteratorTest, AFolderSwappedAboveTheOpenOnesIsLeftOut) {
    TempDir dir;
    const std::string root = dir.file("root");
    const std::string deep = root + "/a/b/c";
    kvx::test::toolOutput({"mkdir", "-p", deep, dir.file("other/b")});
    writeFile(deep + "/one", "1");
    writeFile(deep + "/two", "2");
    LogCapture log;
    std::vector<std::string> paths;
    // Open: the start folder and c; a and b are closed.
    DirIterator it(root, nullptr, nullptr, true, 2);
    while (it.hasNext()) {
        paths.push_back(it.next().file_name);
        if (paths.size() != 1) continue;
        // The other file of c is pending: the walk is still in c.
        ASSERT_EQ(paths[0].substr(0, deep.size() + 1), deep + "/");
        ASSERT_EQ(rename(deep.c_str(), dir.file("c-moved").c_str()), 0);
        ASSERT_EQ(rename((root + "/a").c_str(), dir.file("a-old").c_str()), 0);
        ASSERT_EQ(rename(dir.file("other").c_str(), (root + "/a").c_str()), 0);
    }
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(it.foldersLeftOut(), 2u);
    EXPECT_EQ(it.leftOutFolders(), (std::vector<std::string>{root + "/a/b/", root + "/a/"}));
    EXPECT_EQ(log.count("folder no longer the one walked, rest left out: " + root + "/a/b/"), 1u) << log.text();
}

// Walks $KVX_WALK_ROOT and writes the paths, then the log, to $KVX_WALK_OUT;
// the tests below run it as another user or in another mount namespace.
TEST(DirIteratorChild, WalkNamedByEnvironment) {
    const char* root = getenv("KVX_WALK_ROOT");
    const char* out = getenv("KVX_WALK_OUT");
    if (!root || !out) GTEST_SKIP() << "runs only as a child of the tests below";
    LogCapture log;
    std::ofstream file(out);
    DirIterator it(root, nullptr, nullptr, true);
    while (it.hasNext()) file << it.next().file_name << "\n";
    file << "--log--\n" << log.text() << "left out: " << it.foldersLeftOut() << " [";
    for (const std::string& folder : it.leftOutFolders()) file << folder;
    file << "]\n";
}

namespace {

class WalkInChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        root = dir.file("root");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    }
    // Runs the child walk through `prefix` (a tool and its arguments); the
    // paths it reported and its log.
    void runChild(std::vector<std::string> prefix) {
        std::string out = dir.file("out.txt");
        writeFile(out, "");
        chmod(out.c_str(), 0666);
        setenv("KVX_WALK_ROOT", root.c_str(), 1);
        setenv("KVX_WALK_OUT", out.c_str(), 1);
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        ASSERT_GT(n, 0);
        exe[n] = '\0';
        prefix.push_back(exe);
        prefix.push_back("--gtest_filter=DirIteratorChild.WalkNamedByEnvironment");
        kvx::test::toolOutput(prefix);
        unsetenv("KVX_WALK_ROOT");
        unsetenv("KVX_WALK_OUT");
        std::string text = kvx::test::readFile(out);
        size_t mark = text.find("--log--\n");
        ASSERT_NE(mark, std::string::npos);
        log = text.substr(mark + 8);
        std::istringstream lines(text.substr(0, mark));
        for (std::string line; std::getline(lines, line);) paths.push_back(line);
    }

    TempDir dir;
    std::string root;
    std::vector<std::string> paths;
    std::string log;
};

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(WalkInChild, UnreadableFolderIsLoggedOnceAndSiblingsStillCome) {
    writeFile(root + "/a", "a");
    mkdir((root + "/closed").c_str(), 0700);
    writeFile(root + "/closed/secret", "s");
    mkdir((root + "/open").c_str(), 0755);
    writeFile(root + "/open/b", "b");
    for (const std::string& f : {root + "/a", root + "/open/b"}) chmod(f.c_str(), 0644);
    runChild({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(asSet(paths), (std::set<std::string>{root + "/a", root + "/open/b"}));
    EXPECT_EQ(occurrences(log, "opendir failed: 13, Permission denied for: " + root + "/closed/"), 1u);
    EXPECT_EQ(occurrences(log, "left out: 1 [" + root + "/closed/]"), 1u) << log;
}

TEST_F(WalkInChild, BindMountLoopIsNotEntered) {
    writeFile(root + "/a", "a");
    mkdir((root + "/sub").c_str(), 0755);
    writeFile(root + "/sub/b", "b");
    mkdir((root + "/sub/loop").c_str(), 0755);
    // In a private mount namespace, root/sub/loop shows root itself.
    runChild({"unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mount --bind \"$1\" \"$1/sub/loop\" && shift && exec \"$@\"", "sh", root});
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(asSet(paths), (std::set<std::string>{root + "/a", root + "/sub/b"}));
    EXPECT_EQ(occurrences(log, "folder loop skipped: " + root + "/sub/loop/"), 1u);
}
