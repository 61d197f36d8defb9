#include "util/UserServedMounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// A table as /proc/self/mountinfo gives it: optional fields, escaped blanks
// in a mount point and a source of the user's choosing.
const char kTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:36 / /home rw,nosuid,nodev shared:20 - tmpfs tmpfs rw,mode=755\n"
    "61 40 0:50 / /home/u1500/docs rw,nosuid,nodev,relatime shared:30 - fuse standin "
    "rw,user_id=1500,group_id=1500,allow_other\n"
    "62 40 0:51 / /home/u1500/my\\040files rw,nosuid,nodev,relatime shared:31 - fuse.sshfs host:/x "
    "rw,user_id=1500,group_id=1500\n"
    "63 40 0:52 / /home/u1501/n rw,nosuid,nodev - fuseblk /dev/sdb1 rw,user_id=1501,group_id=1501,blksize=4096\n"
    "64 22 0:53 / /srv/share rw,relatime - fuse.sshfs admin@host:/ rw,user_id=0,group_id=0,allow_other\n"
    "65 22 0:54 / /media/stick rw,nosuid - fuseblk /dev/sdc1 rw,user_id=0,group_id=0,default_permissions\n"
    "66 40 0:55 / /home/u1500/fake rw - fuse user_id=0 rw,user_id=1500,group_id=1500\n"
    "67 40 0:56 / /home/u1500/odd rw - fuse odd rw,group_id=1500\n"
    "68 22 0:57 / /var/lib/x rw - fusectl fusectl rw\n";

}  // namespace

TEST(UserServedMountsTest, AMountIsAUsersWhenFuseServesItForAnyoneButRoot) {
    const struct {
        uint64_t id;
        bool served;
        const char* why;
    } cases[] = {
        {22, false, "ext4"},
        {40, false, "tmpfs"},
        {61, true, "fuse of uid 1500"},
        {62, true, "fuse.sshfs of uid 1500, blank in the mount point"},
        {63, true, "fuseblk of uid 1501"},
        {64, false, "fuse.sshfs of root"},
        {65, false, "fuseblk of root"},
        {66, true, "a source that names root is not the owner"},
        {67, true, "no user_id"},
        {68, false, "fusectl is the kernel's"},
        {69, true, "not listed: gone meanwhile"},
        {6, true, "a prefix of listed ids is not listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(FileUtil::servedByUserIn(kTable, c.id), c.served);
    }
    EXPECT_TRUE(FileUtil::servedByUserIn("", 22));
    EXPECT_TRUE(FileUtil::servedByUserIn("22 1 8:1 / / rw\n", 22)) << "no separator: nothing known";
}

// The process's own root is read from /proc/self/mountinfo and asked nothing.
TEST(UserServedMountsTest, TheRootMountIsNotAUsers) {
    uint64_t id = 0;
    ASSERT_TRUE(FileUtil::mountIdAt(AT_FDCWD, "/", id));
    EXPECT_FALSE(FileUtil::isServedByUser(id));
}
