// What the monitor's reader may open of its own mounts, and how: a
// monitored mount's root only while it is that mount and no user can change
// the way to it, and folders below it without links or other mounts. As
// root in a private mount namespace (skipped otherwise).

#include "linux/MountView.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "DaemonProcess.h"
#include "FuseStandIn.h"
#include "TestUtil.h"

namespace kvx {
namespace {

// tmpfs over "/media"; "/media/v" a mount of its own with a/b, a link
// l -> a, and another mount at a/m; "/media/w" writable by everyone.
class MountViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::enterPrivateMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
        ASSERT_EQ(mount("tmpfs", "/media", "tmpfs", 0, "mode=0755"), 0);
        for (const char* folder : {"/media/v", "/media/w"}) mkdir(folder, 0755);
        chmod("/media/w", 0777);
        ASSERT_EQ(mount("tmpfs", "/media/v", "tmpfs", 0, "mode=0755"), 0);
        test::makeFolders("/media/v/a/b");
        test::makeFolders("/media/v/a/m");
        ASSERT_EQ(symlink("a", "/media/v/l"), 0);
        ASSERT_EQ(mount("tmpfs", "/media/v/a/m", "tmpfs", 0, "mode=0755"), 0);
        mkdir("/media/v/a/m/c", 0755);
        const std::vector<MountView::Mount> mounts = MountView::Read({"/media/v/a"});
        ASSERT_EQ(mounts.size(), 1u);
        mount_ = mounts[0];
    }
    void TearDown() override { umount2("/media", MNT_DETACH); }

    // 0 when `folder` opens, else the errno.
    int openError(const std::string& folder) {
        const int fd = MountView::OpenFolder(mount_, folder);
        if (fd < 0) return errno;
        close(fd);
        return 0;
    }

    MountView::Mount mount_;
};

TEST_F(MountViewTest, FoldersAreWalkedFromTheRootWithoutLinksOrOtherMounts) {
    EXPECT_EQ(mount_.point, "/media/v");
    EXPECT_TRUE(mount_.wholeFs);
    EXPECT_TRUE(mount_.reachable);
    struct Case {
        const char* folder;
        int error;
    } cases[] = {
        {"/media/v", 0},           {"/media/v/a/b", 0}, {"/media/v/l/b", ELOOP},
        {"/media/v/a/m/c", EXDEV}, {"/media/w", EXDEV}, {"/media/vv", EXDEV},
    };
    for (const Case& c : cases) EXPECT_EQ(openError(c.folder), c.error) << c.folder;
}

// Something stacked on the mount point since (a user's FUSE mount that
// never answers root among them) is not the mount: it is not opened, and
// not entered.
TEST_F(MountViewTest, TheRootIsOpenedOnlyWhileItIsThatMount) {
    const int root = MountView::OpenRoot(mount_, true);
    ASSERT_GE(root, 0);
    close(root);

    ASSERT_EQ(mount("tmpfs", "/media/v", "tmpfs", 0, "mode=0755"), 0);
    EXPECT_LT(MountView::OpenRoot(mount_, true), 0);
    EXPECT_EQ(errno, ESTALE);
    umount2("/media/v", MNT_DETACH);

    auto fuse = std::make_unique<test::FuseStandIn>("/media/v", 1500);
    ASSERT_TRUE(fuse->ok());
    std::atomic<bool> done{false};
    int fd = -2;
    std::thread opener([&] {
        fd = MountView::OpenRoot(mount_, true);
        done = true;
    });
    EXPECT_TRUE(test::eventually([&] { return done.load(); })) << "entered the FUSE mount";
    EXPECT_EQ(fuse->heldRequests(), 0);
    fuse.reset();  // lets a held request fail
    opener.join();
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);

    // The way to a mount point through a folder others may write is theirs.
    mkdir("/media/w/x", 0755);
    ASSERT_EQ(mount("tmpfs", "/media/w/x", "tmpfs", 0, "mode=0755"), 0);
    const std::vector<MountView::Mount> mounts = MountView::Read({"/media/w/x"});
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_FALSE(mounts[0].reachable);
    EXPECT_LT(MountView::OpenRoot(mounts[0], false), 0);
}

}  // namespace
}  // namespace kvx
