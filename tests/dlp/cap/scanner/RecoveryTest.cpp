#include "dlp/cap/scanner/Recovery.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

off_t sizeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// This process's descriptors open on the removed file once at `path`.
size_t openOn(const std::string& path) {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path + " (deleted)") ++n;
    }
    closedir(dir);
    return n;
}

// A blocked file as the recovery gets it (its descriptor) and a descriptor
// of this process holding a read lease on it (the break's SIGIO ignored).
class LeasedFile {
public:
    LeasedFile(const std::string& path, const std::string& content) {
        std::ofstream(path) << content;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        leased = fd >= 0 && holder >= 0 && fcntl(holder, F_SETLEASE, F_RDLCK) == 0;
        error = leased ? 0 : errno;
        if (holder >= 0) fstat(holder, &file);
    }
    ~LeasedFile() {
        if (fd >= 0) close(fd);
        if (holder >= 0) close(holder);
    }
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;
    bool giveBack() const { return fcntl(holder, F_SETLEASE, F_UNLCK) == 0; }
    // The recovery's descriptor closed, as the monitor does after the decision.
    void closeScanned() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    int fd = -1;
    int holder = -1;
    bool leased = false;
    int error = 0;
    struct stat file {};
};

class SigioIgnored {
public:
    SigioIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGIO, &ignore, &m_old);
    }
    ~SigioIgnored() { sigaction(SIGIO, &m_old, nullptr); }

private:
    struct sigaction m_old {};
};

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

// A print job's scan copy that cannot be made whole leaves nothing at its
// name; one made whole holds the content.
TEST(Recovery, CopyFromDescriptorLeavesNoPartialCopy) {
    struct Case {
        const char* name;
        bool readable;
    };
    const Case cases[] = {{"a readable file", true}, {"a descriptor that cannot be read", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.file("d00042-001");
        std::ofstream(source) << "card 4111111111111111\n";
        const int fd = c.readable ? open(source.c_str(), O_RDONLY | O_CLOEXEC)
                                  : open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string copy = source + "_kvxScan_plan.pdf";
        EXPECT_EQ(cf::copyFromDescriptor(fd, copy), c.readable);
        close(fd);
        EXPECT_EQ(exists(copy), c.readable);
        if (c.readable) {
            EXPECT_EQ(contentOf(copy), "card 4111111111111111\n");
        }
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

// A user's lease on the blocked file keeps it from being emptied, never the
// recovery: the call returns while the lease is there (its break begun),
// with the copy made and the name removed; the file is emptied once the
// lease is given back.
TEST(Recovery, ALeasedFileIsEmptiedOnceItsLeaseIsGivenBackWithoutWaitingForIt) {
    const std::string kCards = "cards 4111111111111111 4012888888881881\n";
    SigioIgnored sigio;
    TempDir dir;
    const std::string blocked = dir.file("report.txt");
    LeasedFile leased(blocked, kCards);
    if (!leased.leased) GTEST_SKIP() << "no read lease here: " << strerror(leased.error);
    kvx::test::LogCapture log;
    cf::EmptyingRetries retries(std::chrono::milliseconds(10));
    const std::string folder = dir.file("recovered");

    EXPECT_EQ(cf::recoverFile(leased.fd, blocked, folder, &retries), folder + "/report.txt");
    EXPECT_TRUE(kvx::test::leaseListed(leased.file)) << "the recovery waited until the lease was gone";
    EXPECT_EQ(contentOf(folder + "/report.txt"), kCards);
    EXPECT_FALSE(exists(blocked));
    EXPECT_EQ(sizeOf(leased.holder), static_cast<off_t>(kCards.size())) << "emptied under the lease";
    EXPECT_TRUE(log.has("Blocked file held by a lease, its emptying retried: " + blocked)) << log.text();
    EXPECT_EQ(log.count("Blocked file could not be emptied"), 0u) << log.text();

    ASSERT_TRUE(leased.giveBack());
    EXPECT_TRUE(kvx::test::eventually([&] { return sizeOf(leased.holder) == 0; }));
    EXPECT_TRUE(kvx::test::eventually([&] {
        return log.has("Blocked file emptied once its lease was given back: " + blocked);
    })) << log.text();
}

// Every file waiting for its lease holds a descriptor: past the cap a
// leased file is logged and left unemptied (its name still removed), and
// at the stop, which waits for no period, the file a lease still keeps is
// logged and its descriptor closed.
TEST(Recovery, LeasedFilesPastTheCapOrLeftAtTheStopAreLoggedAndDropped) {
    const std::string kCards = "cards 4111111111111111 4012888888881881\n";
    SigioIgnored sigio;
    TempDir dir;
    const std::string first = dir.file("first.txt"), second = dir.file("second.txt");
    LeasedFile firstLeased(first, kCards), secondLeased(second, kCards);
    if (!firstLeased.leased || !secondLeased.leased) GTEST_SKIP() << "no read lease here";
    kvx::test::LogCapture log;
    cf::EmptyingRetries retries(std::chrono::hours(1), 1);
    const std::string folder = dir.file("recovered");

    EXPECT_EQ(cf::recoverFile(firstLeased.fd, first, folder, &retries), folder + "/first.txt");
    EXPECT_EQ(cf::recoverFile(secondLeased.fd, second, folder, &retries), folder + "/second.txt");
    firstLeased.closeScanned();
    secondLeased.closeScanned();
    EXPECT_TRUE(log.has("Blocked file held by a lease, 1 emptyings wait already: " + second)) << log.text();
    EXPECT_TRUE(log.has("Blocked file could not be emptied, its copy kept: " + second +
                        ", errno: " + std::to_string(EWOULDBLOCK)))
        << log.text();
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_EQ(openOn(first), 2u) << "the holder's and the one kept for the emptying";
    EXPECT_EQ(openOn(second), 1u) << "the holder's";

    retries.stop();
    EXPECT_TRUE(log.has("Blocked file could not be emptied, its copy kept: " + first +
                        ", errno: " + std::to_string(EWOULDBLOCK)))
        << log.text();
    EXPECT_EQ(openOn(first), 1u);
    EXPECT_EQ(sizeOf(firstLeased.holder), static_cast<off_t>(kCards.size()));
    EXPECT_EQ(sizeOf(secondLeased.holder), static_cast<off_t>(kCards.size()));
}

}  // namespace
