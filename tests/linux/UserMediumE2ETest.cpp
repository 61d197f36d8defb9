// The file actions the server orders on a scan location on a user's medium
// (an ext4 image mounted nosuid,nodev under /media, as udisks mounts a
// stick), whose owners and modes the user writes as he likes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ScanJobE2ETest.h"
#include "UserMedium.h"

using namespace kvx::test;

namespace {

class UserMediumE2ETest : public ScanJobE2ETest {};

}  // namespace

// After the scan the user rewrites his medium so that the scanned folder is a
// link of root's, in a folder of root's, to a folder of root's holding files
// of the same names and content. The wipe, quarantine and encryption the
// server then orders leave root's files alone, and the server hears that
// each failed on a link (ELOOP).
TEST_F(UserMediumE2ETest, ScannedFolderRewrittenAsRootsLinkLeavesRootsFilesAlone) {
    const std::string unsupported = UserMedium::unsupported();
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
    const std::string victim = "/opt/victim";
    const std::string content = "ssn 015-29-6379\n";
    // name -> action ordered for it
    const std::vector<std::pair<std::string, std::string>> files = {
        {"wipe.txt", "3"}, {"quarantine.txt", "4"}, {"encrypt.txt", "1"}};
    makeFolders(victim + "/reports", 0755);
    for (const auto& file : files) {
        const std::string path = victim + "/reports/" + file.first;
        std::ofstream(path) << content;
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
    UserMedium medium("/var/tmp/stick.img", "/media/u/STICK",
                      {"mkdir x", "set_inode_field x uid 0", "set_inode_field x gid 0", "set_inode_field x mode 040755",
                       "mkdir x/docs"});
    ASSERT_TRUE(medium.ok()) << medium.error();
    const std::string docs = medium.mountPoint() + "/x/docs";
    makeFolders(docs + "/reports", 0755);
    for (const auto& file : files) std::ofstream(docs + "/reports/" + file.first) << content;

    std::vector<std::string> ids;
    std::vector<reply::Node> objects;
    discover(docs, files, ids, objects);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(medium.rewrite(
        {"unlink x/docs", "symlink x/docs " + victim, "set_inode_field x/docs uid 0", "set_inode_field x/docs gid 0"}))
        << medium.error();
    struct stat link;
    ASSERT_EQ(lstat(docs.c_str(), &link), 0);
    ASSERT_TRUE(S_ISLNK(link.st_mode) && link.st_uid == 0);

    orderActions(objects, ids);
    if (HasFatalFailure()) return;

    expectLinksStoppedEveryAction(ids, victim, files, content);
    EXPECT_EQ(stopDaemon(), 0);
}
