#include "dlp/cap/scanner/Recovery.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "LogCapture.h"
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

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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

// Once the copy is whole the scanned file is emptied whatever its names: a
// second hard link of it is left empty, and when its name was taken away
// while it was scanned it is emptied where it now is, while another file put
// at the name is not touched. Each name left is logged.
TEST(Recovery, TheScannedFileIsEmptiedWhateverItsNames) {
    const std::string kCards = "cards 4111111111111111 4012888888881881\n";
    struct Case {
        const char* name;
        // Run on the scanned file's name once it is open for the scan.
        std::function<void(const std::string& dir, const std::string& blocked)> change;
        const char* atName;   // what the scanned name holds afterwards, null when gone
        const char* emptied;  // the scanned file's name left, empty, null when none
        // The line that names what is left (the scanned path between), none when empty.
        const char* logged;
        const char* loggedAfter;
    };
    const Case cases[] = {
        {"a plain file", [](const std::string&, const std::string&) {}, nullptr, nullptr, "", ""},
        {"a second hard link",
         [](const std::string& dir, const std::string& blocked) {
             ASSERT_EQ(link(blocked.c_str(), (dir + "/link.txt").c_str()), 0);
         },
         nullptr, "link.txt", "Blocked file emptied under other names, its copy kept: ", ", names left: 1 ["},
        {"renamed, another file at its name",
         [](const std::string& dir, const std::string& blocked) {
             ASSERT_EQ(rename(blocked.c_str(), (dir + "/moved.txt").c_str()), 0);
             std::ofstream(blocked) << "another file\n";
         },
         "another file\n", "moved.txt", "Blocked file emptied and left in place, its copy kept: ", ", errno: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string blocked = dir.file("report.txt");
        std::ofstream(blocked) << kCards;
        const int fd = open(blocked.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.change(dir.path(), blocked);
        if (HasFatalFailure()) {
            close(fd);
            return;
        }
        const std::string folder = dir.file("recovered");
        kvx::test::LogCapture log;
        const std::string result = cf::recoverFile(fd, blocked, folder);
        close(fd);
        EXPECT_EQ(result, folder + "/report.txt");
        EXPECT_EQ(contentOf(result), kCards);
        if (c.atName)
            EXPECT_EQ(contentOf(blocked), c.atName);
        else
            EXPECT_FALSE(exists(blocked));
        if (c.emptied) {
            EXPECT_TRUE(exists(dir.file(c.emptied)));
            EXPECT_EQ(contentOf(dir.file(c.emptied)), "");
        }
        const std::string text = log.text();
        const bool logged = *c.logged != '\0';
        if (logged) {
            EXPECT_NE(text.find(c.logged + blocked + c.loggedAfter), std::string::npos) << text;
        }
        EXPECT_EQ(kvx::test::countOf(text, "Blocked file"), logged ? 1u : 0u) << text;
    }
}

}  // namespace
