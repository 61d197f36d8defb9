/*
 * Checks the FileUtil and FileHash helpers against real files, links, FIFOs and mounts that the
 * tests build under temporary folders. A test typically lays out a small tree, calls one helper,
 * then compares the return value or errno and also what is left on disk, because a refused call
 * must leave other files untouched. Tables of cases drive the larger tests, with SCOPED_TRACE
 * naming the row that failed. Some tests change state of the whole process, such as the umask or
 * the working folder, and put it back before going on. Tests that need root or mount support skip
 * themselves when it is absent.
 */
#include "util/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "UserMedium.h"

namespace {

using kvx::test::ScopedTmpDir;
using kvx::test::TempDir;

// A file that cannot be opened reads as "", the same as an empty file, so an expected "" says
// nothing about whether the file exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Opening with trunc rewrites an existing file in place: the inode, its hard links and descriptors
// already open on it all see the new content. The identity and cache tests rely on this to tell a
// rewrite from a rename. The stream's destructor flushes, so the data is written by the time this
// returns.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the set-id
// and sticky bits, so comparing with 0600 also proves that none of those are set.
mode_t modeOf(const std::string& path) {
    struct stat st;
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Lists one level as full paths, not bare names, because that is what walkDirectory hands to its
// callback. The result is sorted since readdir promises no order.
std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    // walkDirectory takes its path argument as a working buffer and changes it, so it gets a copy.
    std::string work = path;
    FileUtil::walkDirectory(
        work,
        [](const char* p, int, const struct stat*, void* user) {
            // The lambda captures nothing so that it can convert to a plain function pointer; the
            // vector therefore travels through the void* argument. Returning true keeps the walk
            // going.
            static_cast<std::vector<std::string>*>(user)->push_back(p);
            return true;
        },
        &names, 0);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileUtilTempTest, TempFolderFollowsTmpdirWhenItExists) {
    TempDir dir;
    std::string out;
    {
        ScopedTmpDir env(dir.path().c_str());
        ASSERT_TRUE(FileUtil::getTempFolder(out));
        // The folder comes back with a slash at its end, so a caller can append a file name
        // directly. The two blocks below expect the same form from the fallback.
        EXPECT_EQ(out, dir.path() + "/");
    }
    {
        ScopedTmpDir env((dir.path() + "/missing").c_str());
        FileUtil::getTempFolder(out);
        EXPECT_EQ(out, "/tmp/");
    }
    {
        ScopedTmpDir env(nullptr);
        FileUtil::getTempFolder(out);
        EXPECT_EQ(out, "/tmp/");
    }
}

TEST(FileUtilTempTest, TempFileAndFolderAreUniqueAndPrivate) {
    TempDir dir;
    std::string name1, name2, folder;
    FILE* f1 = FileUtil::getTempFileAndName(dir.path().c_str(), name1);  // no trailing '/'
    // The same folder with a trailing slash; both spellings are accepted, and the two calls must
    // still give different names.
    FILE* f2 = FileUtil::getTempFileAndName((dir.path() + "/").c_str(), name2);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    EXPECT_NE(name1, name2);
    // rfind with position 0 is a starts-with test. Of the eight X's in the pattern the first two
    // stay literal and only the last six vary, so a name looks like kvx-XX followed by six
    // characters.
    EXPECT_EQ(name1.rfind(dir.path() + "/kvx-XX", 0), 0u) << name1;
    // The 1 is the slash between folder and name; a doubled slash or a longer suffix would break
    // the sum. The name itself is 4 + 8 = 12 characters.
    EXPECT_EQ(name1.size(), dir.path().size() + 1 + strlen("kvx-XXXXXXXX"));
    EXPECT_EQ(modeOf(name1), 0600u);
    fputs("abc", f1);
    fclose(f1);
    fclose(f2);
    EXPECT_EQ(readAll(name1), "abc");

    ASSERT_TRUE(FileUtil::makeTempDir(dir.path().c_str(), folder));
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(FileUtil::isDirectory(folder.c_str()));
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(FileUtilTempTest, FailuresEmptyTheOutputs) {
    TempDir dir;
    // Both outputs start non-empty, so the checks for "" show that a failed call clears them and
    // does not merely leave them alone.
    std::string name = "old", folder = "old";
    std::string missing = dir.path() + "/no/such";
    EXPECT_EQ(FileUtil::getTempFileAndName(missing.c_str(), name), nullptr);
    EXPECT_EQ(name, "");
    EXPECT_FALSE(FileUtil::makeTempDir(missing.c_str(), folder));
    EXPECT_EQ(folder, "");
}

TEST(FileUtilTempTest, AnonymousTempFileLeavesNoName) {
    TempDir dir;
    // Points the temp folder at the test's own empty folder, so that a name left behind would show
    // up in the listing at the end.
    ScopedTmpDir env(dir.path().c_str());
    FILE* f = FileUtil::createTempFile();
    ASSERT_NE(f, nullptr);
    fputs("scratch", f);
    // C requires a reposition between writing and reading on one stream; here it also moves back
    // to the start so that fgets sees the text.
    rewind(f);
    char buf[16] = {};
    fgets(buf, sizeof(buf), f);
    fclose(f);
    EXPECT_STREQ(buf, "scratch");
    EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(FileUtilStatTest, SizesTypesModesAndTimes) {
    TempDir dir;
    std::string file = dir.file("f.txt"), link = dir.file("link");
    writeFile(file, "12345");
    // The link leads to a real directory, so a check that used stat would call it a directory; the
    // expectation below holds only if the link itself is examined.
    ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);

    EXPECT_EQ(FileUtil::getFileSize(file.c_str()), 5);
    EXPECT_EQ(FileUtil::getFileSize(dir.file("none").c_str()), -1);
    EXPECT_TRUE(FileUtil::isRegularFile(file.c_str()));
    EXPECT_FALSE(FileUtil::isRegularFile(nullptr));
    EXPECT_FALSE(FileUtil::isRegularFile(dir.path().c_str()));
    EXPECT_TRUE(FileUtil::isDirectory(dir.path().c_str()));
    EXPECT_FALSE(FileUtil::isDirectory(link.c_str())) << "links are not followed";

    EXPECT_TRUE(FileUtil::changeMode(file.c_str(), 0640));
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_FALSE(FileUtil::changeMode(dir.file("none").c_str(), 0640));

    // The nanoseconds are deliberately not round: a helper that kept only seconds or microseconds
    // would return a different tv_nsec.
    struct timespec when = {1500000000, 123456789};
    struct stat before;
    // The access time is noted before the update and compared after it, since updateFileTime may
    // change only the modification time. Nothing reads the file's content in between, which could
    // move the access time by itself.
    stat(file.c_str(), &before);
    ASSERT_TRUE(FileUtil::updateFileTime(file.c_str(), when));
    struct timespec got = FileUtil::getPathMtime(file.c_str());
    EXPECT_EQ(got.tv_sec, when.tv_sec);
    EXPECT_EQ(got.tv_nsec, when.tv_nsec);
    struct stat after;
    stat(file.c_str(), &after);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);

    int fd = open(file.c_str(), O_RDONLY);
    got = FileUtil::getFileMtime(fd);
    close(fd);
    EXPECT_EQ(got.tv_nsec, when.tv_nsec);

    // A null path and a missing file are reported as false, while the two getters below have no
    // error result: they answer a failure with a zero time, which a caller cannot tell from the
    // epoch.
    EXPECT_FALSE(FileUtil::updateFileTime(nullptr, when));
    EXPECT_FALSE(FileUtil::updateFileTime(dir.file("none").c_str(), when));
    got = FileUtil::getPathMtime(dir.file("none").c_str());
    EXPECT_EQ(got.tv_sec, 0);
    EXPECT_EQ(got.tv_nsec, 0);
    got = FileUtil::getFileMtime(-1);
    EXPECT_EQ(got.tv_sec, 0);
}

TEST(FileUtilCreateDirectoryTest, LevelsToSkip) {
    struct Case {
        const char* path;  // below the test folder, whose own levels are skipped
        // Skipped levels are taken as given and not created, so a row with a skip needs them on
        // disk before the call.
        int skip;          // further levels to skip
        // Need not name every folder: for "/a/b/c/" only the deepest is listed, since it cannot
        // exist without its parents.
        std::vector<const char*> created;
    };
    const std::vector<Case> cases = {
        {"/a/b/c", 0, {"a", "a/b", "a/b/c"}},
        {"/a/b/c/", 0, {"a/b/c"}},
        {"//a//b", 0, {"a", "a/b"}},
        {"/a/b/c", 1, {"a/b", "a/b/c"}},  // "a" is made beforehand
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.path() + c.path;
        int base = 0;
        // Counts the slashes to get the number of components in the test folder: "/tmp/x" has two
        // slashes and two levels. With a further skip of 1 the total is 3, which covers /tmp, x
        // and a, so creation begins at a/b.
        for (char ch : dir.path()) base += ch == '/';
        if (c.skip > 0) mkdir((dir.path() + "/a").c_str(), 0755);
        EXPECT_TRUE(FileUtil::createDirectory(path.c_str(), base + c.skip, 0750)) << c.path;
        for (const char* rel : c.created) EXPECT_TRUE(FileUtil::isDirectory(dir.file(rel).c_str())) << rel;
    }
}

TEST(FileUtilCreateDirectoryTest, SkippedLevelsAreNotCreated) {
    TempDir dir;
    int base = 0;
    for (char ch : dir.path()) base += ch == '/';
    // /<tmp>/a/b/c with the test folder plus "a" skipped: "a" must not appear,
    // so creating "a/b" fails; nothing is created at all.
    std::string path = dir.path() + "/a/b/c";
    EXPECT_FALSE(FileUtil::createDirectory(path.c_str(), base + 1, 0755));
    EXPECT_FALSE(kvx::test::exists(dir.file("a")));
    // Everything within the skipped levels: nothing to do.
    EXPECT_TRUE(FileUtil::createDirectory(path.c_str(), base + 3, 0755));
    // True means that no level beyond the skipped ones failed, not that the path exists: base + 3
    // covers a, b and c, so the call succeeds with nothing made.
    EXPECT_FALSE(kvx::test::exists(dir.file("a")));
}

TEST(FileUtilCreateDirectoryTest, BadPaths) {
    EXPECT_FALSE(FileUtil::createDirectory("relative/dir", 0, 0755));
    EXPECT_FALSE(FileUtil::createDirectory(nullptr, 0, 0755));
    // The root has no component to create, so it succeeds, whereas a relative or null path is
    // refused outright.
    EXPECT_TRUE(FileUtil::createDirectory("/", 0, 0755));
    TempDir dir;
    // A plain file in the middle of the path blocks everything below it, and that must be an
    // error, not be taken for an existing level.
    writeFile(dir.file("file"), "x");
    EXPECT_FALSE(FileUtil::createDirectory((dir.file("file") + "/sub").c_str(), 0, 0755));
}

// Parents of a system folder: made with an exact mode, never through a link.
TEST(FileUtilCreateParentFoldersTest, MakesParentsWithoutFollowingLinks) {
    struct Case {
        // Also selects the special setup and the expected mode for "existing parents" further
        // down, so renaming that row changes what the test does.
        const char* name;
        const char* path;      // below the test folder
        const char* prepared;  // "file:X" or "link:X" made first, or ""
        bool ok;
        // Includes folders that were there before the call, as in "existing parents"; the mode
        // check treats that row apart.
        std::vector<const char*> made;    // folders that exist afterwards (0755)
        std::vector<const char*> absent;  // paths that must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"fresh chain", "/a/b/leaf", "", true, {"a", "a/b"}, {"a/b/leaf"}},
        {"existing parents", "/a/leaf", "", true, {"a"}, {"a/leaf"}},
        {"doubled slashes", "//a//b/leaf", "", true, {"a", "a/b"}, {}},
        {"link on the way", "/ln/b/leaf", "link:ln", false, {}, {"target/b"}},
        {"file on the way", "/f/b/leaf", "file:f", false, {}, {}},
    };
    // Under this umask a plain mkdir with 0755 would give 0700. The exact 0755 expected below
    // therefore shows that the mode is applied independently of the umask. The umask belongs to
    // the whole process and is restored after the loop.
    const mode_t oldMask = umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The folder the planted link leads to. The "link on the way" row then checks that no b
        // has appeared in it, so refusing means touching nothing behind the link.
        mkdir(dir.file("target").c_str(), 0755);
        const std::string prepared = c.prepared;
        // Both prefixes are five characters long, so substr(5) leaves the name in either case:
        // "file:f" gives f and "link:ln" gives ln.
        if (prepared.rfind("file:", 0) == 0) writeFile(dir.file(prepared.substr(5)), "x");
        if (prepared.rfind("link:", 0) == 0) {
            ASSERT_EQ(symlink("target", dir.file(prepared.substr(5)).c_str()), 0);
        }
        if (std::string(c.name) == "existing parents") {
            // The chmod after this is needed because mkdir is subject to the umask and could not
            // give 0711 here. 0711 differs from the requested 0755, so a helper that reset the
            // mode of an existing folder would be noticed.
            mkdir(dir.file("a").c_str(), 0700);
            chmod(dir.file("a").c_str(), 0711);
        }

        // The last component is taken as the name of something to be placed there later: leaf
        // itself is never created, as the absent lists confirm.
        EXPECT_EQ(FileUtil::createParentFolders(dir.path() + c.path, 0755), c.ok);
        for (const char* rel : c.made) {
            struct stat st;
            ASSERT_EQ(lstat(dir.file(rel).c_str(), &st), 0) << rel;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
            // Made ones get exactly 0755 despite the umask; existing ones keep theirs.
            EXPECT_EQ(st.st_mode & 0777, std::string(c.name) == "existing parents" ? 0711u : 0755u) << rel;
            EXPECT_EQ(st.st_uid, geteuid()) << rel;
        }
        for (const char* rel : c.absent) EXPECT_FALSE(kvx::test::exists(dir.file(rel))) << rel;
    }
    umask(oldMask);
    EXPECT_FALSE(FileUtil::createParentFolders("relative/leaf", 0755));
    // The root has no parents to make, so there is nothing that could fail.
    EXPECT_TRUE(FileUtil::createParentFolders("/", 0755));
}

// Opening by a walk that follows no link: every component of the path
// counts, not only the last.
TEST(FileUtilNoLinksTest, NoLinkAnywhereOnThePath) {
    TempDir dir;
    for (const char* folder : {"real", "real/sub", "other", "other/sub"}) mkdir(dir.file(folder).c_str(), 0755);
    writeFile(dir.file("real/sub/f"), "real");
    writeFile(dir.file("other/sub/f"), "other");
    writeFile(dir.file("plain"), "x");
    ASSERT_EQ(symlink("other", dir.file("up").c_str()), 0);
    // The target is relative to real/, where there is no other/sub. Following the link would end
    // in ENOENT, so the ELOOP expected below shows that the link is refused before its target is
    // looked up.
    ASSERT_EQ(symlink("other/sub", dir.file("real/near").c_str()), 0);
    ASSERT_EQ(symlink("f", dir.file("real/sub/last").c_str()), 0);
    struct Case {
        std::string path;
        // The codes keep the reasons apart: ELOOP for a link at any level, EINVAL for "..",
        // ENOTDIR for a file used as a folder, ENOENT for a missing one. A ".." is refused even
        // where it would lead back to the same folder, while "." and doubled slashes are accepted.
        int error;  // 0: opens
    } cases[] = {
        {dir.file("real/sub/f"), 0},      {dir.path() + "//real/./sub//f", 0}, {dir.file("up/sub/f"), ELOOP},
        {dir.file("real/near/f"), ELOOP}, {dir.file("real/sub/last"), ELOOP},  {dir.file("real/sub/../sub/f"), EINVAL},
        {dir.file("plain/f"), ENOTDIR},   {dir.file("real/none/f"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that the comparison cannot pass on a code left by the previous row.
        errno = 0;
        const int fd = FileUtil::openNoLinks(c.path, O_RDONLY);
        EXPECT_EQ(fd < 0 ? errno : 0, c.error);
        if (fd >= 0) {
            char text[8] = {};
            // Reads at most 7 bytes, which leaves the terminating zero in place. Both the count
            // and the text identify the file: 4 bytes for "real", against 5 for "other".
            EXPECT_EQ(pread(fd, text, sizeof text - 1, 0), 4);
            EXPECT_STREQ(text, "real");
            close(fd);
        }
        std::string name;
        // The same path again, but only the folders before the last component are walked. A link
        // as the last component is thus no obstacle here, although openNoLinks refuses it.
        const int parent = FileUtil::openParentNoLinks(c.path, name);
        // Only the last component is the parent's business to leave alone.
        const bool parentOpens = c.error == 0 || c.path == dir.file("real/sub/last");
        EXPECT_EQ(parent >= 0, parentOpens);
        if (parent >= 0) close(parent);
    }
    // A relative path starts at the working folder.
    const int cwd = open(".", O_RDONLY | O_DIRECTORY);
    // The working folder is shared by the whole process, so it is held open as a descriptor first
    // and restored with fchdir. The two results are checked only after that, so that a failure
    // cannot leave later tests in the wrong folder.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int relative = FileUtil::openNoLinks("real/sub/f", O_RDONLY);
    const int throughLink = FileUtil::openNoLinks("up/sub/f", O_RDONLY);
    EXPECT_EQ(fchdir(cwd), 0);
    close(cwd);
    EXPECT_GE(relative, 0);
    EXPECT_LT(throughLink, 0);
    if (relative >= 0) close(relative);
    std::string name;
    // None of these ends in a name that could be created or opened inside a parent, so there is no
    // valid value to hand back.
    for (const char* bad : {"/", "/a/", "/a/.", "/a/.."}) EXPECT_LT(FileUtil::openParentNoLinks(bad, name), 0) << bad;

    // Folders made on the way are made without following a link either.
    const mode_t oldMask = umask(077);
    // With the umask at 077 a plain mkdir would reduce 0711 to 0700, so the modes checked below
    // show that new levels get exactly the requested bits. The umask is restored before the first
    // assertion that could leave the test.
    const int made = FileUtil::openFoldersNoLinks(dir.file("real/new/deeper"), 0711);
    umask(oldMask);
    ASSERT_GE(made, 0);
    close(made);
    EXPECT_EQ(modeOf(dir.file("real/new")), 0711u);
    EXPECT_EQ(modeOf(dir.file("real/new/deeper")), 0711u);
    EXPECT_LT(FileUtil::openFoldersNoLinks(dir.file("up/new"), 0700), 0);
    // errno must be read straight after the failed call; the existence check comes later because
    // it may change it.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(kvx::test::exists(dir.file("other/new")));
}

// A file is opened again only while its name leads, with no link on the
// way, to the file its identity was taken of, and to a regular file: never
// waiting on a FIFO.
TEST(FileUtilNoLinksTest, SameFileIsOpenedOnlyWhileTheNameIsThatFile) {
    TempDir dir;
    for (const char* folder : {"real", "other"}) mkdir(dir.file(folder).c_str(), 0755);
    writeFile(dir.file("real/f"), "real");
    writeFile(dir.file("other/f"), "other");
    ASSERT_EQ(symlink("other", dir.file("up").c_str()), 0);
    // A read-only open of a FIFO normally waits for a writer. There is none here, so a plain
    // blocking open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Identities are taken before any change, so they stand for the files as they were first seen.
    const FileUtil::FileIdentity real = FileUtil::FileIdentity::ofPath(dir.file("real/f"));
    const FileUtil::FileIdentity other = FileUtil::FileIdentity::ofPath(dir.file("other/f"));
    struct Case {
        const char* name;
        std::string path;
        // The link row carries the identity of the file it really reaches, and the FIFO row the
        // FIFO's own. Neither can fail through a mismatch, so their errors come from the link and
        // the file type alone.
        FileUtil::FileIdentity file;
        int error;  // 0: opens
    } cases[] = {
        {"the file", dir.file("real/f"), real, 0},
        {"a link on the way, to the very file", dir.file("up/f"), other, ELOOP},
        {"another file", dir.file("other/f"), real, ESTALE},
        {"a FIFO", dir.file("pipe"), FileUtil::FileIdentity::ofPath(dir.file("pipe")), ESTALE},
        {"no identity", dir.file("real/f"), FileUtil::FileIdentity(), EINVAL},
        {"no file", dir.file("real/none"), real, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        const int fd = FileUtil::openSameFile(c.path, c.file);
        EXPECT_EQ(fd < 0 ? errno : 0, c.error);
        if (fd >= 0) close(fd);
    }
    // Changed since, the file is still the file; renamed over, it is not.
    writeFile(dir.file("real/f"), "changed");
    // The rewrite kept the inode but changed size and times, from 4 bytes to 7. openSameFile still
    // accepts it, so it asks for less than FileIdentity::sameFile, which demands an unchanged
    // file.
    const int changed = FileUtil::openSameFile(dir.file("real/f"), real);
    EXPECT_GE(changed, 0);
    if (changed >= 0) close(changed);
    // Rename puts the other inode under the old name. The path still works, but the file it leads
    // to is no longer the one identified.
    ASSERT_EQ(rename(dir.file("other/f").c_str(), dir.file("real/f").c_str()), 0);
    EXPECT_LT(FileUtil::openSameFile(dir.file("real/f"), real), 0);
    EXPECT_EQ(errno, ESTALE);
}

// Links on the way are followed only where no user but root could have
// placed or changed them: root's link in a folder of root's that no one else
// may write. Their targets are walked by the same rule.
TEST(FileUtilNoLinksTest, OnlyRootsLinksInRootsFoldersAreFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
    // Any uid other than 0 serves the purpose; no account needs to exist for it.
    const uid_t user = 65534;
    TempDir dir;  // root's, 0700
    // A link on a nosuid mount is not followed even when root owns it, so the rows that expect
    // success could not pass there.
    if (kvx::test::onNosuidMount(dir.path())) GTEST_SKIP() << "the test folder is on a nosuid mount";
    for (const char* folder : {"real", "real/sub", "safe", "shared", "group", "user"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    writeFile(dir.file("real/sub/f"), "real");
    // These modes are set with chmod because mkdir would apply the umask to them. World-writable
    // with the sticky bit and group-writable are both folders where someone other than root may
    // place entries, so root's links inside them are refused.
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.file("group").c_str(), 0775), 0);
    ASSERT_EQ(chown(dir.file("user").c_str(), user, user), 0);
    struct Link {
        const char* name;
        std::string target;
        // True hands the link itself to the other user; the rest stay root's because root creates
        // them.
        bool users;
    } links[] = {
        {"safe/abs", dir.file("real"), false},
        {"safe/rel", "../real", false},
        {"safe/chain", "rel/../safe/abs", false},
        {"safe/mine", dir.file("real"), true},
        {"safe/loop", "loop", false},
        {"safe/via-user", dir.file("safe/mine"), false},
        {"shared/root", dir.file("real"), false},
        {"group/root", dir.file("real"), false},
        {"user/root", dir.file("real"), false},
        {"safe/to-file", dir.file("real/sub/f"), false},
    };
    for (const Link& l : links) {
        ASSERT_EQ(symlink(l.target.c_str(), dir.file(l.name).c_str()), 0) << l.name;
        if (l.users) {
            // lchown changes the owner of the link; chown would follow it and give away the target
            // folder instead.
            ASSERT_EQ(lchown(dir.file(l.name).c_str(), user, user), 0);
        }
    }
    struct Case {
        const char* path;
        // The chain row shows that ".." is allowed inside a link's target though not in the
        // caller's path: from safe, rel leads to real, ".." to the test folder, then safe/abs to
        // real again. The via-user row starts at root's own link but fails at the user's link it
        // points to.
        int error;  // 0: the parent opens and holds "f"
    } cases[] = {
        {"real/sub/f", 0},
        {"safe/abs/sub/f", 0},
        {"safe/rel/sub/f", 0},
        {"safe/chain/sub/f", 0},
        {"safe/mine/sub/f", ELOOP},
        {"safe/loop/sub/f", ELOOP},
        {"safe/via-user/sub/f", ELOOP},
        {"shared/root/sub/f", ELOOP},
        {"group/root/sub/f", ELOOP},
        {"user/root/sub/f", ELOOP},
        {"safe/to-file/f", ENOTDIR},
        {"safe/abs/none/f", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string name;
        errno = 0;
        // Unlike openParentNoLinks, this may pass through links, so the descriptor can lie in a
        // different folder from the one the text of the path suggests.
        const int parent = FileUtil::openParentTrustedLinks(dir.file(c.path), name);
        EXPECT_EQ(parent < 0 ? errno : 0, c.error);
        if (parent < 0) continue;
        EXPECT_EQ(name, "f");
        // Opening f relative to the returned descriptor proves where the walk ended: only real/sub
        // holds an f with the content "real".
        const int fd = openat(parent, name.c_str(), O_RDONLY | O_CLOEXEC);
        char text[8] = {};
        EXPECT_EQ(pread(fd, text, sizeof text - 1, 0), 4);
        EXPECT_STREQ(text, "real");
        close(fd);
        close(parent);
    }
    // The last component is the caller's; ".." in the path itself is refused.
    std::string name;
    const int parent = FileUtil::openParentTrustedLinks(dir.file("safe/abs"), name);
    EXPECT_GE(parent, 0);
    // The link abs is returned as a name and not resolved, so the caller has to decide how to open
    // it.
    EXPECT_EQ(name, "abs");
    if (parent >= 0) close(parent);
    EXPECT_LT(FileUtil::openParentTrustedLinks(dir.file("safe/abs/../real/sub/f"), name), 0);
    EXPECT_EQ(errno, EINVAL);
}

// A user's medium (here an image mounted nosuid,nodev, as udisks mounts a
// stick or a loop image for the session) may hold a folder and a link that
// claim to be root's: debugfs writes any owner into an image. Such a link is
// not followed. The same file system mounted as the machine mounts its own
// shows that the forged layout is otherwise one of root's.
TEST(FileUtilNoLinksTest, RootsLinksOnAUsersMediumAreNotFollowed) {
    // An empty string means the medium can be built here; otherwise the text is the reason to
    // skip.
    const std::string unsupported = kvx::test::UserMedium::unsupported();
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("private").c_str(), 0700), 0);
    writeFile(dir.file("private/secret.txt"), "root's");
    // The body runs in a child with its own mount namespace, so its mounts do not appear in the
    // rest of the system. An ASSERT inside leaves only the lambda, and failures reach this process
    // through the returned code.
    const int code = kvx::test::inPrivateMounts([&] {
        kvx::test::UserMedium medium(dir.file("user.img"), dir.file("user"),
                                     kvx::test::forgedRootLink("x", "y", dir.file("private")));
        ASSERT_TRUE(medium.ok()) << medium.error();
        const std::string machine = dir.file("machine");
        ASSERT_EQ(mkdir(machine.c_str(), 0755), 0);
        // A bind mount starts with the flags of the mount it copies, and flags passed in the same
        // call are ignored. A second call with MS_REMOUNT and MS_BIND is therefore needed to drop
        // nosuid and nodev for this mount point alone; the medium's own mount keeps them.
        ASSERT_EQ(mount(medium.mountPoint().c_str(), machine.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, machine.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);  // suid, dev
        struct Case {
            // Both rows walk the same file system and the same link and differ only in mount
            // flags, so the flags are what turns success into ELOOP.
            std::string mount;
            int error;  // 0: the parent opens and holds the secret
        } cases[] = {{medium.mountPoint(), ELOOP}, {machine, 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mount);
            std::string name;
            errno = 0;
            const int parent = FileUtil::openParentTrustedLinks(c.mount + "/x/y/secret.txt", name);
            EXPECT_EQ(parent < 0 ? errno : 0, c.error);
            if (parent < 0) continue;
            // Only looks for the entry, without following a link, which is enough to show that the
            // parent reached is the private folder.
            EXPECT_EQ(faccessat(parent, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW), 0);
            close(parent);
        }
        // The second mount keeps the same file system in use, so it is detached while medium is
        // still in scope.
        umount2(machine.c_str(), MNT_DETACH);
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "failures in the child above";
}

struct WalkRecord {
    std::vector<std::pair<std::string, int>> entries;
    int statCount = 0;
    // A piece of text to look for in the entry's path; empty means the walk is never stopped.
    std::string stopAt;
};

// Shared callback of the walk tests. The entry is recorded before stopAt is examined, so the entry
// that stops the walk is itself in the list. The path is stored as a string of its own and does
// not depend on the pointer after the callback returns.
bool recordEntry(const char* path, int type, const struct stat* st, void* user) {
    WalkRecord* rec = static_cast<WalkRecord*>(user);
    rec->entries.emplace_back(path, type);
    if (st) ++rec->statCount;
    return rec->stopAt.empty() || rec->entries.back().first.find(rec->stopAt) == std::string::npos;
}

TEST(FileUtilWalkTest, RecursesBeforeTheDirectoryCallbackAndReportsTypes) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("sub/deeper").c_str(), 0755);
    writeFile(dir.file("top.txt"), "1");
    writeFile(dir.file("sub/inner.txt"), "2");
    writeFile(dir.file("sub/deeper/x"), "3");
    symlink("top.txt", dir.file("link").c_str());

    WalkRecord rec;
    std::string work = dir.path();
    ASSERT_TRUE(FileUtil::walkDirectory(work, &recordEntry, &rec, FileUtil::kWalkRecurse | FileUtil::kWalkStat));
    EXPECT_EQ(work, dir.path() + "/") << "the buffer comes back as the folder";
    // The six are top.txt, link, sub/, sub/inner.txt, sub/deeper/ and sub/deeper/x. With kWalkStat
    // each of them arrives with stat data, the link included.
    EXPECT_EQ(rec.statCount, 6);

    // Returns -1 for a path that was not reported, which makes it smaller than any real index.
    auto position = [&](const std::string& p) {
        for (size_t i = 0; i < rec.entries.size(); ++i)
            if (rec.entries[i].first == p) return static_cast<int>(i);
        return -1;
    };
    ASSERT_EQ(rec.entries.size(), 6u);
    // Contents come before their folder, the order a removal needs, since a folder must be empty
    // before it can go. When recursing, a folder is reported with a slash at its end.
    EXPECT_LT(position(dir.file("sub/inner.txt")), position(dir.file("sub/")));
    EXPECT_LT(position(dir.file("sub/deeper/x")), position(dir.file("sub/deeper/")));
    EXPECT_LT(position(dir.file("sub/deeper/")), position(dir.file("sub/")));
    for (const auto& e : rec.entries) {
        // 4 and 8 are the dirent values DT_DIR and DT_REG. With kWalkStat a link is reported as 0,
        // whereas the plain listing in the next test passes DT_LNK on as 10.
        int expected = e.first.back() == '/' ? 4 : e.first == dir.file("link") ? 0 : 8;
        EXPECT_EQ(e.second, expected) << e.first;
    }
}

TEST(FileUtilWalkTest, WithoutFlagsListsOneLevelWithReaddirTypes) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    writeFile(dir.file("sub/inner.txt"), "2");
    symlink("sub", dir.file("link").c_str());
    WalkRecord rec;
    std::string work = dir.path();
    ASSERT_TRUE(FileUtil::walkDirectory(work, &recordEntry, &rec, 0));
    // Pairs sort by path first, so link comes before sub whatever order readdir gave.
    std::sort(rec.entries.begin(), rec.entries.end());
    ASSERT_EQ(rec.entries.size(), 2u);
    EXPECT_EQ(rec.entries[0], std::make_pair(dir.file("link"), 10)) << "DT_LNK passes through";
    // Without kWalkRecurse the folder is an ordinary entry: no slash at its end, and inner.txt is
    // not visited.
    EXPECT_EQ(rec.entries[1], std::make_pair(dir.file("sub"), 4));
    EXPECT_EQ(rec.statCount, 0);
}

TEST(FileUtilWalkTest, FalseStopsOnlyTheCurrentDirectory) {
    TempDir dir;
    mkdir(dir.file("a").c_str(), 0755);
    for (const char* n : {"a/1", "a/2", "a/3"}) writeFile(dir.file(n), "x");
    writeFile(dir.file("b"), "x");
    WalkRecord rec;
    rec.stopAt = "/a/";  // the first entry inside "a" stops the walk of "a"
    std::string work = dir.path();
    ASSERT_TRUE(FileUtil::walkDirectory(work, &recordEntry, &rec, FileUtil::kWalkRecurse));
    int inside = 0;
    bool sawB = false, sawA = false;
    for (const auto& e : rec.entries) {
        // The callback for a/ itself also contains "/a/", so it is left out of the count. Which of
        // the three files comes first is up to readdir, hence a count and not a name: one is
        // recorded, then the walk of a ends.
        if (e.first.find("/a/") != std::string::npos && e.first != dir.file("a/")) ++inside;
        sawB |= e.first == dir.file("b");
        sawA |= e.first == dir.file("a/");
    }
    EXPECT_EQ(inside, 1);
    EXPECT_TRUE(sawB);
    EXPECT_TRUE(sawA);
}

TEST(FileUtilWalkTest, MissingFolder) {
    std::string work = "/nonexistent-kvx-folder";
    WalkRecord rec;
    // The false result separates a folder that cannot be opened from an empty one, as neither
    // produces any callback.
    EXPECT_FALSE(FileUtil::walkDirectory(work, &recordEntry, &rec, 1));
    EXPECT_TRUE(rec.entries.empty());
}

TEST(FileUtilRemoveTest, RemovesTreeWithoutFollowingLinks) {
    // The second folder lies outside the tree to be removed and is reached only through a link
    // inside it. If removal descended through that link, keep.txt would be lost.
    TempDir dir, outside;
    writeFile(outside.file("keep.txt"), "precious");
    std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/x").c_str(), 0755);
    mkdir((tree + "/x/y").c_str(), 0755);
    writeFile(tree + "/x/y/f", "1");
    writeFile(tree + "/g", "2");
    symlink(outside.path().c_str(), (tree + "/x/outside").c_str());
    ASSERT_TRUE(FileUtil::removeDirectory(tree.c_str()));
    EXPECT_FALSE(kvx::test::exists(tree));
    EXPECT_EQ(readAll(outside.file("keep.txt")), "precious");
    // The tree is already gone, and removing a missing folder counts as a failure.
    EXPECT_FALSE(FileUtil::removeDirectory(tree.c_str()));
}

TEST(FileUtilRandomizeTest, SuffixGoesBeforeTheExtension) {
    TempDir dir;
    // A dot in the folder's name must not be taken for the start of an extension: a.b/name has
    // none, so the random part goes at the very end.
    mkdir(dir.file("a.b").c_str(), 0755);
    struct Case {
        std::string path;
        std::string prefix;
        std::string suffix;
    };
    const std::vector<Case> cases = {
        {dir.file("report.pdf"), dir.file("report-XX"), ".pdf"},
        {dir.file("a.b/name"), dir.file("a.b/name-XX"), ""},
        {dir.file("archive.tar.gz"), dir.file("archive.tar-XX"), ".gz"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        ASSERT_EQ(FileUtil::randomizeFileName(path), 0) << c.path;
        EXPECT_EQ(path.rfind(c.prefix, 0), 0u) << path;
        // The 6 is the random part after the literal XX: report.pdf becomes report-XX, six
        // characters, then .pdf. Only the last dot counts, so archive.tar.gz keeps .gz behind the
        // random part.
        EXPECT_EQ(path.size(), c.prefix.size() + 6 + c.suffix.size()) << path;
        EXPECT_EQ(path.substr(path.size() - c.suffix.size()), c.suffix) << path;
        EXPECT_FALSE(kvx::test::exists(path)) << "the placeholder is removed";
    }
    // A name without any slash is refused and left as it was.
    std::string bare = "name";
    EXPECT_EQ(FileUtil::randomizeFileName(bare), -1);
    EXPECT_EQ(bare, "name");
    std::string missing = dir.file("none/x.txt");
    EXPECT_EQ(FileUtil::randomizeFileName(missing), -1);
}

TEST(FileUtilMoveTest, OverwriteLeavesExactlyTheSourceBytes) {
    TempDir dir;
    std::string src = dir.file("src"), dst = dir.file("dst");
    writeFile(src, "short");
    // Longer than the source on purpose: if the destination were not truncated, its tail would
    // remain after "short".
    writeFile(dst, "a much longer existing destination");
    ASSERT_EQ(FileUtil::moveFile(src.c_str(), dst, true, false, false), 0);
    EXPECT_EQ(dst, dir.file("dst"));
    EXPECT_EQ(readAll(dst), "short");
    EXPECT_FALSE(kvx::test::exists(src));
}

TEST(FileUtilMoveTest, KeepsAnExistingDestinationWithoutOverwrite) {
    TempDir dir;
    std::string src = dir.file("new.pdf"), dst = dir.file("report.pdf");
    writeFile(src, "new content");
    writeFile(dst, "old content");
    ASSERT_EQ(FileUtil::moveFile(src.c_str(), dst, false, false, false), 0);
    // The destination string is both input and output. When the name is taken and overwrite is
    // off, the file goes to a randomized name, so a caller must use the string as it stands after
    // the call.
    EXPECT_NE(dst, dir.file("report.pdf"));
    EXPECT_EQ(dst.rfind(dir.file("report-XX"), 0), 0u) << dst;
    EXPECT_EQ(dst.substr(dst.size() - 4), ".pdf");
    EXPECT_EQ(readAll(dst), "new content");
    EXPECT_EQ(readAll(dir.file("report.pdf")), "old content");
}

TEST(FileUtilMoveTest, EmptySourceIsMovedLikeAnyOther) {
    TempDir dir;
    std::string src = dir.file("empty"), dst = dir.file("out");
    writeFile(src, "");
    // A source of zero bytes must count as a completed copy, not as a failed read, and still
    // produce a file.
    ASSERT_EQ(FileUtil::moveFile(src.c_str(), dst, true, false, false), 0);
    EXPECT_TRUE(FileUtil::isRegularFile(dst.c_str()));
    EXPECT_EQ(FileUtil::getFileSize(dst.c_str()), 0);
    EXPECT_FALSE(kvx::test::exists(src));
}

TEST(FileUtilMoveTest, LargeFileWipeAndTouch) {
    TempDir dir;
    std::string src = dir.file("big"), dst = dir.file("copy");
    std::string content;
    // The period 23 does not divide a power of two, so chunks of such a size start at different
    // letters: 4096 leaves a remainder of 2. A chunk that was repeated, dropped or swapped would
    // change the content.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 23);
    writeFile(src, content);
    struct timespec old = {1000000000, 0};
    // An extra hard link shows that wipe empties the source's data.
    ASSERT_EQ(link(src.c_str(), dir.file("other-name").c_str()), 0);
    writeFile(dst, "x");
    // Set after writeFile, because the write itself moves the modification time. The old value
    // lets the last check see that the move has renewed it.
    FileUtil::updateFileTime(dst.c_str(), old);
    ASSERT_EQ(FileUtil::moveFile(src.c_str(), dst, true, true, true), 0);
    EXPECT_EQ(readAll(dst), content);
    EXPECT_EQ(readAll(dir.file("other-name")), "");
    EXPECT_GT(FileUtil::getPathMtime(dst.c_str()).tv_sec, old.tv_sec);
}

TEST(FileUtilMoveTest, FailuresKeepTheSource) {
    TempDir dir;
    std::string src = dir.file("src");
    writeFile(src, "data");
    std::string dst = dir.file("missing-folder/out");
    // Failures come back as the errno value itself, not as -1 as in randomizeFileName.
    EXPECT_EQ(FileUtil::moveFile(src.c_str(), dst, true, false, false), ENOENT);
    EXPECT_EQ(readAll(src), "data");

    std::string none = dir.file("out");
    // The destination must not be created before the source has been opened, or a failed move
    // would leave an empty file behind.
    EXPECT_EQ(FileUtil::moveFile(dir.file("nosrc").c_str(), none, true, false, false), ENOENT);
    EXPECT_FALSE(kvx::test::exists(none));

    // Moving a file onto itself must not truncate it.
    std::string same = src;
    EXPECT_NE(FileUtil::moveFile(src.c_str(), same, true, false, false), 0);
    EXPECT_EQ(readAll(src), "data");
}

// The safe mode for files in users' folders: links are never followed, a
// hard-linked source is refused, and the copy is a new private file.
TEST(FileUtilMoveTest, SafeModeFollowsNoPlantedLink) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    writeFile(victim, "victim");
    struct Case {
        const char* what;
        std::string source;
        std::string destination;
        bool overwrite;
        // 0 or the errno value moveFile returns. The last two rows differ only in overwrite: with
        // it the planted link is an error, without it the file goes to a fresh name and the link
        // stays unused.
        int result;
    } cases[] = {
        {"source is a link", dir.file("s1"), dir.file("d1"), false, ELOOP},
        {"source has two links", dir.file("s2"), dir.file("d2"), false, EMLINK},
        {"destination is a link, overwrite", dir.file("s3"), dir.file("d3"), true, EEXIST},
        {"destination is a link, kept", dir.file("s4"), dir.file("d4"), false, 0},
    };
    ASSERT_EQ(symlink(victim.c_str(), cases[0].source.c_str()), 0);
    // The source is the victim's own inode under a second name, so wiping it after the copy would
    // empty the victim. Safe mode refuses such a source with EMLINK, while the ordinary move above
    // accepts one.
    ASSERT_EQ(link(victim.c_str(), cases[1].source.c_str()), 0);
    // Only the last two rows get a real source; the first two sources were just made as links to
    // the victim.
    for (int i = 2; i < 4; ++i) {
        writeFile(cases[i].source, "moved");
        ASSERT_EQ(symlink(victim.c_str(), cases[i].destination.c_str()), 0);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string destination = c.destination;
        EXPECT_EQ(FileUtil::moveFile(c.source.c_str(), destination, c.overwrite, true, true, true), c.result);
        EXPECT_EQ(readAll(victim), "victim");
        if (c.result == 0) {
            EXPECT_NE(destination, c.destination);
            EXPECT_EQ(readAll(destination), "moved");
            struct stat st;
            ASSERT_EQ(lstat(destination.c_str(), &st), 0);
            // The copy has mode 0600 whatever the source's mode was, because it is created anew.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_FALSE(kvx::test::exists(c.source));
        }
    }
}

// In the safe mode a link higher up either path is not followed, and the
// caller's check can refuse the opened source.
TEST(FileUtilMoveTest, SafeModeFollowsNoLinkHigherUpAndAsksFirst) {
    TempDir dir;
    for (const char* folder : {"user", "user/docs", "root", "root/docs", "out", "root/out"})
        mkdir(dir.file(folder).c_str(), 0755);
    writeFile(dir.file("user/docs/a"), "user");
    writeFile(dir.file("root/docs/a"), "root");
    ASSERT_EQ(symlink("root", dir.file("swapped").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("root").c_str(), dir.file("user/up").c_str()), 0);
    // A user's links: root's own in root's folders would be followed.
    if (geteuid() == 0) {
        for (const char* link : {"swapped", "user/up"}) ASSERT_EQ(lchown(dir.file(link).c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* what;
        std::string source;
        std::string destination;
        bool accept;
        int result;
    } cases[] = {
        {"source under a link", dir.file("swapped/docs/a"), dir.file("out/a"), true, ELOOP},
        {"destination under a link", dir.file("user/docs/a"), dir.file("user/up/out/a"), true, ELOOP},
        {"refused by the check", dir.file("user/docs/a"), dir.file("out/a"), false, ESTALE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string destination = c.destination;
        int seen = 0;
        // Receives the descriptor of the source already opened, so it judges the very file that
        // would be moved and not whatever its name leads to at that moment.
        auto accept = [&](int fd) {
            ++seen;
            EXPECT_GE(fd, 0);
            return c.accept;
        };
        // A refusal by the callback is returned as ESTALE. In all three rows both files must keep
        // their content and both out folders stay empty.
        EXPECT_EQ(FileUtil::moveFile(c.source.c_str(), destination, false, true, true, true, accept), c.result);
        EXPECT_EQ(readAll(dir.file("root/docs/a")), "root");
        EXPECT_EQ(readAll(dir.file("user/docs/a")), "user");
        EXPECT_TRUE(listDir(dir.file("out")).empty());
        EXPECT_TRUE(listDir(dir.file("root/out")).empty());
        // Shows the order inside the move: a source under a link fails before the callback is
        // asked, so the count is 0. With a link in the destination path the source has already
        // been opened and checked, so the count is 1.
        EXPECT_EQ(seen, c.result == ELOOP && c.source != dir.file("user/docs/a") ? 0 : 1);
    }
    std::string destination = dir.file("out/a");
    // The same call with an accepting check and no link in the way succeeds, so the failures above
    // are due to the links and the refusal and not to the other arguments.
    EXPECT_EQ(FileUtil::moveFile(dir.file("user/docs/a").c_str(), destination, false, true, true, true,
                                 [](int) { return true; }),
              0);
    EXPECT_EQ(readAll(destination), "user");
    EXPECT_FALSE(kvx::test::exists(dir.file("user/docs/a")));
}

// ---- FileHash ----

TEST(FileHashTest, KnownDigests) {
    TempDir dir;
    struct Case {
        std::string content;
        const char* md5;
    };
    std::string big(100000, 'a');  // spans several read chunks
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {big, "1af6d6f2f682f76f80e606aeaaee1680"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("f");
        writeFile(path, c.content);
        std::string hex, raw;
        ASSERT_TRUE(FileHash::getFileMd5Hash(path.c_str(), hex, true));
        EXPECT_EQ(hex, c.md5) << c.content.size();
        ASSERT_TRUE(FileHash::getFileMd5Hash(path.c_str(), raw, false));
        ASSERT_EQ(raw.size(), 16u);
        // The digits are parsed as a hex number and compared with the first raw byte: "90" gives
        // 144. The cast is needed because char may be signed, and 0x90 would then turn negative.
        EXPECT_EQ(static_cast<unsigned char>(raw[0]), std::stoul(std::string(c.md5, 2), nullptr, 16));
    }
    std::string out = "old";
    EXPECT_FALSE(FileHash::getFileMd5Hash(dir.file("none").c_str(), out, true));
    // A failure clears the output, unlike md5OfFile, which leaves it alone.
    EXPECT_EQ(out, "");
}

TEST(FileHashTest, StreamHashStartsAtTheCurrentPosition) {
    FILE* f = tmpfile();
    fputs("xxabc", f);
    // Skips the two x's, so the digest must be that of "abc". The seek also allows reading after
    // writing on the same stream.
    fseek(f, 2, SEEK_SET);
    std::string out;
    FileHash::getStreamMd5(f, out, true);
    fclose(f);
    EXPECT_EQ(out, "900150983cd24fb0d6963f7d28e17f72");
}

// Rewrites a file with same-size content and puts back the given mtime, so
// of its metadata only the change time moves.
void rewriteKeepingStat(const std::string& path, const std::string& content, const struct timespec& mtime) {
    writeFile(path, content);
    // Must follow the write, which would otherwise set a new modification time.
    FileUtil::updateFileTime(path.c_str(), mtime);
}

// The cache holds for the same path and the same file unchanged: a rewrite
// that keeps size and modification time, or another file with that size
// and time renamed over the path, is hashed again.
TEST(FileHashTest, CacheHoldsOnlyForTheSameFileUnchanged) {
    TempDir dir;
    std::string path = dir.file("cached.txt");
    const std::string md5Abc = "900150983cd24fb0d6963f7d28e17f72";
    const std::string md5Abd = "4911e516e5aa21d327512e0c8b197616";
    const std::string md5Abcd = "e2fc714c4727ee9395f324cd2e7f331f";
    struct timespec t = {1600000000, 100};
    rewriteKeepingStat(path, "abc", t);
    std::string out;
    // The first call leaves an entry for this path in the cache; the later steps then vary one
    // property at a time against what was stored last.
    FileHash::md5OfFile(path.c_str(), out);
    ASSERT_EQ(out, md5Abc);

    // Same path, size and time, other content: hashed again.
    rewriteKeepingStat(path, "abd", t);
    // "abc" and "abd" have equal length and the modification time was put back, so only the change
    // time can reveal the rewrite.
    FileHash::md5OfFile(path.c_str(), out);
    EXPECT_EQ(out, md5Abd);

    // Another file of that size and those times renamed over the path.
    ASSERT_TRUE(kvx::test::renameOverKeepingTimes(path, "abc"));
    FileHash::md5OfFile(path.c_str(), out);
    EXPECT_EQ(out, md5Abc);

    // Same time, other size: hashed again.
    rewriteKeepingStat(path, "abcd", t);
    FileHash::md5OfFile(path.c_str(), out);
    EXPECT_EQ(out, md5Abcd);

    // Another file with the same time and size is not served from the cache.
    std::string other = dir.file("other.txt");
    rewriteKeepingStat(other, "abc", t);
    rewriteKeepingStat(path, "abc", t);
    FileHash::md5OfFile(other.c_str(), out);
    EXPECT_EQ(out, md5Abc);
}

TEST(FileHashTest, DescriptorHashReadsTheWholeFileFromItsStart) {
    TempDir dir;
    const std::string path = dir.file("a.txt");
    writeFile(path, std::string(40000, 'x') + "abc");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The offset is moved off the start on purpose: a hash from the current position, as
    // getStreamMd5 makes, would miss the first seven bytes.
    ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
    std::string out = "stale";
    EXPECT_TRUE(FileHash::getDescriptorMd5(fd, out));
    close(fd);
    // md5sum prints 32 hex digits followed by the file name, so the first 32 characters are the
    // digest.
    EXPECT_EQ(out, kvx::test::toolOutput({"md5sum", path}).substr(0, 32));
    out = "stale";
    EXPECT_FALSE(FileHash::getDescriptorMd5(-1, out));
    EXPECT_EQ(out, "");
}

// A descriptor's hash is of its own file, whatever its name holds now and
// whatever the cache holds for that name.
TEST(FileHashTest, DescriptorHashIsOfTheDescriptorsFile) {
    TempDir dir;
    const std::string path = dir.file("a.txt");
    const struct timespec t = {1600000000, 100};
    rewriteKeepingStat(path, "abc", t);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string out;
    FileHash::md5OfDescriptor(fd, path, out);
    EXPECT_EQ(out, "900150983cd24fb0d6963f7d28e17f72");
    // Another file of that size and those times renamed over the name, and cached.
    ASSERT_TRUE(kvx::test::renameOverKeepingTimes(path, "abd"));
    FileHash::md5OfFile(path.c_str(), out);
    EXPECT_EQ(out, "4911e516e5aa21d327512e0c8b197616");
    // The cache now holds the digest of "abd" for this path, while the descriptor still refers to
    // the replaced file, which lives on as long as it is open. The result must come from the
    // descriptor and not from the entry under the name.
    FileHash::md5OfDescriptor(fd, path, out);
    EXPECT_EQ(out, "900150983cd24fb0d6963f7d28e17f72");
    close(fd);
}

// With a limit the hash covers that many bytes at most: a file grown since
// its size was taken is hashed as it was, and an endless one ends.
TEST(FileHashTest, DescriptorHashReadsNoFurtherThanItsLimit) {
    TempDir dir;
    const std::string path = dir.file("a.txt");
    const std::string before = std::string(40000, 'x') + "abc";
    writeFile(path, before + "grown since");
    writeFile(dir.file("before.txt"), before);
    const std::string md5Before = kvx::test::toolOutput({"md5sum", dir.file("before.txt")}).substr(0, 32);
    const std::string md5Empty = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string md5OneMiBZeros = kvx::test::commandOutput("head -c 1M /dev/zero | md5sum").substr(0, 32);
    const struct {
        const char* path;
        // Zero is a real limit and not a way to ask for none: it gives the digest of no data. The
        // first row stops at 40003 of the file's 40014 bytes, and /dev/zero, which has no end, is
        // cut at 1 << 20 bytes.
        uint64_t limit;
        std::string md5;
    } cases[] = {
        {path.c_str(), before.size(), md5Before},
        {path.c_str(), 0, md5Empty},
        {"/dev/zero", 1u << 20, md5OneMiBZeros},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
        const int fd = open(c.path, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string out;
        EXPECT_TRUE(FileHash::getDescriptorMd5(fd, out, c.limit));
        close(fd);
        EXPECT_EQ(out, c.md5);
    }
}

// Two identities are equal only for the same file unchanged; the text
// tells exactly the same apart.
TEST(FileIdentityTest, SameFileUnchangedOnly) {
    TempDir dir;
    const std::string path = dir.file("a.txt");
    writeFile(path, "notes");
    const FileUtil::FileIdentity first = FileUtil::FileIdentity::ofPath(path);
    ASSERT_TRUE(first.known);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The expected text is device, inode, size, modification time and change time. The 5 is the
    // length of "notes", and nanoseconds are padded to nine digits: 100 ns is written as
    // .000000100.
    char expected[160];
    snprintf(expected, sizeof(expected), "%llu:%llu:5:%lld.%09ld:%lld.%09ld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
             st.st_ctim.tv_nsec);
    EXPECT_EQ(first.text(), expected);
    // Kept open across the changes below, so that it still refers to the first file after another
    // has been renamed over the path.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(FileUtil::FileIdentity::ofDescriptor(fd).sameFile(first));
    EXPECT_TRUE(first.sameFile(first));

    struct Case {
        const char* name;
        // Each change leaves size and modification time alone. Renaming a file away and back, or
        // adding a hard link, alters neither content nor inode, and only the change time gives it
        // away.
        std::function<bool()> change;
    };
    const Case cases[] = {
        {"rewritten keeping size and times", [&] { return kvx::test::rewriteKeepingTimes(path, "other"); }},
        {"another file renamed over it", [&] { return kvx::test::renameOverKeepingTimes(path, "other"); }},
        {"renamed away and back",
         [&] {
             return rename(path.c_str(), (path + ".away").c_str()) == 0 &&
                    rename((path + ".away").c_str(), path.c_str()) == 0;
         }},
        {"linked", [&] { return link(path.c_str(), (path + ".link").c_str()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for every row because the changes build on one another at the same path.
        const FileUtil::FileIdentity before = FileUtil::FileIdentity::ofPath(path);
        ASSERT_TRUE(c.change());
        const FileUtil::FileIdentity after = FileUtil::FileIdentity::ofPath(path);
        EXPECT_FALSE(after.sameFile(before));
        EXPECT_NE(after.text(), before.text());
        // Seconds and nanoseconds are joined into one number; present times come to about 1.7e18,
        // which fits a signed 64-bit integer. Equal values show that the modification time alone
        // would have missed the change.
        EXPECT_EQ(after.mtime.tv_sec * 1000000000 + after.mtime.tv_nsec,
                  before.mtime.tv_sec * 1000000000 + before.mtime.tv_nsec);
    }
    EXPECT_FALSE(FileUtil::FileIdentity::ofDescriptor(fd).sameFile(FileUtil::FileIdentity::ofPath(path)));
    close(fd);

    const FileUtil::FileIdentity unknown = FileUtil::FileIdentity::ofPath(dir.file("missing"));
    EXPECT_FALSE(unknown.known);
    // An unknown identity does not even match itself, so two failed lookups can never pass for an
    // unchanged file.
    EXPECT_FALSE(unknown.sameFile(unknown));
    EXPECT_EQ(unknown.text(), "");
    EXPECT_FALSE(FileUtil::FileIdentity::ofDescriptor(-1).known);
}

TEST(FileHashTest, DecoratedPaths) {
    TempDir dir;
    std::string zip = dir.file("x.zip");
    writeFile(zip, "abc");
    const std::string md5Abc = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        std::string path;
        // True where the part before the decoration is an existing file, whose own content is
        // hashed and not that of an inner entry. In "*[a -> b]" the arrow belongs to the bracket;
        // cutting at it would leave a path that does not exist.
        bool hashed;
    };
    const std::vector<Case> cases = {
        {zip + "*[inner.txt]", true},      {zip + " -> /mnt/usb/x.zip", true},        {zip + "*[a -> b]", true},
        {dir.file("nothing-here"), false}, {dir.file("gone.zip*[inner.txt]"), false},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        FileHash::md5OfFile(c.path.c_str(), out);
        // When nothing can be hashed, md5OfFile leaves the output untouched, so a caller must set
        // it beforehand to recognise that.
        EXPECT_EQ(out, c.hashed ? md5Abc : "unchanged") << c.path;
    }
}

}  // namespace

// The cases are plain text and need no files. A shared prefix is not enough: "/home/us/x" begins
// with "/home/u", but the next character is neither a slash nor the end. A folder counts as under
// itself, slashes at its end make no difference, and an empty folder contains nothing.
TEST(FileUtilPathTest, PathUnderFolderComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool under;
    } cases[] = {
        {"/home/u/x", "/home/u", true},
        {"/home/u", "/home/u", true},
        {"/home/u", "/home/u/", true},
        {"/home/u/x", "/home/u/", true},
        {"/home/us/x", "/home/u", false},
        {"/home/us", "/home/u/", false},
        {"/home", "/home/u", false},
        {"/etc/passwd", "/", true},
        {"/etc/passwd", "//", true},
        {"relative/x", "/", false},
        {"/x", "", false},
        {"", "/home", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtil::isPathUnderFolder(c.path, c.folder), c.under) << c.path << " under " << c.folder;
}
