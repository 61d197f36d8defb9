#include "dlp/cap/scanner/Recovery.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TestUtil.h"

namespace {

using kvx::test::exists;
using kvx::test::TempDir;

std::string entries(const std::string& folder) {
    std::string names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return "(none)";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names += name + ";";
    }
    closedir(dir);
    return names;
}

// A copy that cannot be made whole (the descriptor cannot be read) leaves
// no partial copy in the recovery folder, and the blocked file stays; a
// copy made whole replaces it there.
TEST(Recovery, APartialCopyIsRemovedAndTheBlockedFileStays) {
    struct Case {
        const char* name;
        bool readable;
        const char* recovered;  // what the folder holds afterwards
    };
    const Case cases[] = {
        {"a readable file", true, "report.txt;"},
        {"a descriptor that cannot be read", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string blocked = dir.file("report.txt");
        std::ofstream(blocked) << "card 4111111111111111\n";
        const int fd = c.readable ? open(blocked.c_str(), O_RDONLY | O_CLOEXEC)
                                  : open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string folder = dir.file("recovered");
        const std::string result = cf::recoverFile(fd, blocked, folder);
        close(fd);
        EXPECT_EQ(result.empty(), !c.readable) << result;
        EXPECT_EQ(entries(folder), c.recovered);
        EXPECT_EQ(exists(blocked), !c.readable);
    }
}

}  // namespace
