// The running daemon enforces content-aware policies on a USB stick: an
// ext4 image at /media/u/STICK announced by the UDisks2 mock on a private
// system bus, a removable-storage policy from the mock management server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "StickDaemonTest.h"
#include "base/EventsLogTestSupport.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kRecovered[] = "/home/shared/KVX/RecoveredFiles/RemovableDevices";
const char kShadowDir[] = "/var/tmp/kvx-client/shadow";
const char kSensitive[] = "employee record, SSN 015-29-6379\n";
const char kClean[] = "quarterly meeting notes\n";

class OnAccessE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        std::ofstream(std::string(kStick) + "/secret.txt") << kSensitive;
        std::ofstream(std::string(kStick) + "/notes.txt") << kClean;
        std::ofstream("/tmp/secret-report.txt") << kSensitive;
        std::ofstream("/tmp/minutes.txt") << kClean;
        // Older than its rewrite: the scan cache tells versions apart by modification second.
        const std::string agenda = std::string(kStick) + "/agenda.txt";
        std::ofstream(agenda) << kClean;
        const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimes(agenda.c_str(), old), 0);
    }

    // One blocking policy for US social security numbers.
    void startWithStickPolicy(const std::string& extraOptions, const std::vector<std::string>& extraRules = {}) {
        StickDaemonTest::startWithStickPolicy("filter_ql=5,6,29\n" + extraOptions, "1",
                                              map({{"ssn", map({{"us", text("1")}})}}), extraRules);
    }
    using StickDaemonTest::startWithStickPolicy;
    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
};

}  // namespace

// A sensitive read from the stick fails with EPERM, a clean one works; a
// sensitive file copied onto the stick by a quick `cp` is moved into the
// root-only recovery folder and its finding reaches the server as event 29.
TEST_F(OnAccessE2ETest, SensitiveReadDeniedAndCopyMovedToRecovery) {
    startWithStickPolicy("use_outside_hours_policies=1,8:30-17|5,22-6\n");
    if (HasFatalFailure()) return;
    // The start builds the outside-hours schedule the device checker reads.
    EXPECT_TRUE(missingInOrder(logSinceStart(), {"adding weekday 1, hours 8:30(30600)---17(61200)",
                                                 "adding weekday 5, hours 22(79200)---6(108000)"})
                    .empty())
        << logSinceStart();

    EXPECT_EQ(readError(std::string(kStick) + "/secret.txt"), EPERM) << logSinceStart();
    EXPECT_EQ(readError(std::string(kStick) + "/notes.txt"), 0);
    const RunResult cat = runToEnd({"/bin/cat", std::string(kStick) + "/secret.txt"});
    EXPECT_EQ(cat.exitCode(), 1);

    const std::string copied = std::string(kStick) + "/copied-report.txt";
    const std::string recovered = std::string(kRecovered) + "/copied-report.txt";
    ASSERT_EQ(runToEnd({"/bin/cp", "/tmp/secret-report.txt", copied}).exitCode(), 0);
    ASSERT_TRUE(eventually([&] { return exists(recovered) && !exists(copied); })) << logSinceStart();
    EXPECT_EQ(readFile(recovered), kSensitive);
    struct stat st {};
    ASSERT_EQ(stat(recovered.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(stat(kRecovered, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A clean copy stays where it was written.
    ASSERT_EQ(runToEnd({"/bin/cp", "/tmp/minutes.txt", std::string(kStick) + "/minutes.txt"}).exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return uploaded(29, "copied-report.txt"); }))
        << requests("QuickLogs").size() << " batches; " << logSinceStart();
    EXPECT_EQ(readFile(std::string(kStick) + "/minutes.txt"), kClean);
    EXPECT_FALSE(exists(std::string(kRecovered) + "/minutes.txt"));
    EXPECT_EQ(stopDaemon(), 0);
}

// A file whose read is refused is refused at its open, so it cannot be
// mapped either (a mapping's page faults are never asked); a clean file is
// opened, mapped and read. The reader is an ordinary user.
TEST_F(OnAccessE2ETest, ARefusedFileCannotBeReadThroughAMapping) {
    startWithStickPolicy("");
    if (HasFatalFailure()) return;
    constexpr uid_t kUser = 1500;
    struct Case {
        const char* name;
        Access access;
        int error;
    } cases[] = {
        {"secret.txt", Access::Map, EPERM}, {"secret.txt", Access::Open, EPERM}, {"secret.txt", Access::Read, EPERM},
        {"notes.txt", Access::Map, 0},      {"notes.txt", Access::Read, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " access " + std::to_string(static_cast<int>(c.access)));
        EXPECT_EQ(accessAsStranger(std::string(kStick) + "/" + c.name, c.access, kUser), c.error) << logSinceStart();
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// With tracing on, a clean copy onto the stick becomes event 6, reaches the
// server and leaves a shadow copy named after its event id. The server puts
// shadow uploads off (408), so the copy stays in the folder; it is made
// after the event's row.
TEST_F(OnAccessE2ETest, TracedCleanCopyIsLoggedAndShadowed) {
    startWithStickPolicy("mode.tracing=1\nmode.shadowing=1\nshadowing.size.min=0\nshadowing.size.max=100\n",
                         {R"({"soap_method": "UploadLogStart", "reply": {"status": 408, "body": "later"}})"});
    if (HasFatalFailure()) return;
    const std::string written = std::string(kStick) + "/minutes.txt";
    ASSERT_EQ(runToEnd({"/bin/cp", "/tmp/minutes.txt", written}).exitCode(), 0);
    // The event's id, from the log or from the upload that took it.
    uint64_t id = 0;
    ASSERT_TRUE(eventually([&] { return (id = recordedId(6, written + "|")) != 0; }))
        << sqliteQuery(kDatabasePath, "select event_type, file_name from events_log") << logSinceStart();
    char name[32];
    snprintf(name, sizeof(name), "%llx", static_cast<unsigned long long>(id));
    const std::string shadow = std::string(kShadowDir) + "/" + name;
    EXPECT_TRUE(eventually([&] { return readFile(shadow) == kClean; })) << readFile(shadow) << logSinceStart();
    // Offered again after being put off: the first offer left it in place.
    EXPECT_TRUE(waitForRequests("UploadLogStart", 2)) << logSinceStart();
    EXPECT_EQ(readFile(shadow), kClean);
    EXPECT_TRUE(eventually([&] { return uploaded(6, "minutes.txt"); })) << requests("QuickLogs").size() << " batches";
    // A read of the stick is no file event of its own here.
    EXPECT_EQ(readError(written), 0);
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(sqliteQuery(kDatabasePath, "select count(*) from events_log where event_type = 5"), "0");
}

// Under a policy of action "policy incident" a card number read from the
// stick is denied and the notifier is told once the file's hash is known;
// after the user's justification the same program reads the same file, and
// the justified transfer is recorded and uploaded as event 48.
TEST_F(OnAccessE2ETest, JustifiedPolicyIncidentLetsTheNextReadPass) {
    const std::string card = std::string(kStick) + "/card.txt";
    const char kCard[] = "order paid with 4111111111111111\n";
    std::ofstream(card) << kCard;
    installProbe(kNotifierPath);
    NotifierListener notifier;
    ASSERT_TRUE(notifier.start());
    startWithStickPolicy("filter_ql=29,48\n", "4", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;
    auto send = [](const std::string& request) {
        return runToEnd({kNotifierPath, "send", kSocketPath, request}).output;
    };

    EXPECT_EQ(runToEnd({"/bin/cat", card}).exitCode(), 1);
    std::string announced;
    ASSERT_TRUE(eventually([&] { return !(announced = notifier.lastMessage("policyIncident\t")).empty(); }))
        << logSinceStart();
    const std::vector<std::string> message = splitFields(announced);
    ASSERT_EQ(message.size(), 10u) << announced;
    EXPECT_EQ(message[1], card);
    EXPECT_EQ(message[3], "0");
    // The MD5 of the content, of a copy off the stick (reading the stick is denied).
    std::ofstream("/tmp/card-copy.txt") << kCard;
    EXPECT_EQ(message[7], toolOutput({"md5sum", "/tmp/card-copy.txt"}).substr(0, 32));
    EXPECT_EQ(message[8], "Usb");

    const std::string list = send("GET:POLICYINCIDENTS:4242");
    ASSERT_EQ(list, announced.substr(15) + "\n");
    // The notifier's justification names the incident by date, application and file.
    EXPECT_EQ(send("PUT:BUSINESS_JUSTIFICATION:" + message[4] + '\t' + message[5] + '\t' + message[1] +
                   "\tcustomer receipt\n"),
              "OK\t" + message[4] + '\t' + message[5] + '\t' + message[1]);
    EXPECT_EQ(send("PUT:BUSINESS_JUSTIFICATION:" + message[4] + "\tother-app\t" + message[1] + "\twhy\n"), "FAILED");

    const RunResult again = runToEnd({"/bin/cat", card});
    EXPECT_EQ(again.exitCode(), 0) << logSinceStart();
    EXPECT_EQ(again.output, kCard);
    EXPECT_TRUE(eventually([&] { return recorded(48, "card.txt"); }))
        << sqliteQuery(kDatabasePath, "select event_type, file_name from events_log") << logSinceStart();
    EXPECT_TRUE(eventually([&] { return uploaded(48, "card.txt"); })) << requests("QuickLogs").size() << " batches";
    EXPECT_EQ(splitFields(send("GET:POLICYINCIDENTS:4242"))[2], "2");
    EXPECT_EQ(stopDaemon(), 0);
}

// A clean file read from the stick is left to the kernel; rewritten with a
// card number by a program that still holds it open, it is denied again.
TEST_F(OnAccessE2ETest, CleanFileReadOnceThenRewrittenWithCardNumbersIsDenied) {
    startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;
    const std::string agenda = std::string(kStick) + "/agenda.txt";
    // Read until remembered (a policy load still under way drops what is remembered).
    ASSERT_TRUE(eventually([&] { return readError(agenda) == 0 && readsRemembered(agenda); })) << logSinceStart();
    EXPECT_EQ(readError(agenda), 0);

    const int writer = open(agenda.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string card = "order paid with 4111111111111111\n";
    ASSERT_EQ(write(writer, card.data(), card.size()), static_cast<ssize_t>(card.size()));
    EXPECT_EQ(readError(agenda), EPERM) << logSinceStart();
    EXPECT_EQ(runToEnd({"/bin/cat", agenda}).exitCode(), 1);
    close(writer);
    EXPECT_EQ(stopDaemon(), 0);
}

// A blocked copy onto the stick leaves its content under no name there. Its
// owner links it before the write, renames it while it is scanned, or swaps
// its folder for a link to a folder of root's holding a file of the same
// name, or for a new folder with another file of that name: the daemon
// recovers what it scanned, empties that file wherever it is left, and
// touches neither the linked file nor the new one. Each scan is held in its
// PDF converter until the change is done.
TEST_F(OnAccessE2ETest, ABlockedCopyIsEmptiedWhateverItsNamesNow) {
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", kSensitive);
    ASSERT_TRUE(converter.ok());
    // The daemon types files with the magic database of its settings folder.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    const std::string kPdf = "%PDF-1.4\n%%EOF\n";
    std::ofstream("/tmp/doc.pdf") << kPdf;
    ASSERT_EQ(mkdir("/opt/target", 0755), 0);
    std::ofstream("/opt/target/linked.pdf") << "root's own file\n";
    const std::string kLeftInPlace = "Blocked file emptied and left in place, its copy kept: ";

    using Step = std::function<void(const std::string& folder, const std::string& path)>;
    const Step nothing = [](const std::string&, const std::string&) {};
    struct Case {
        const char* name;
        Step before;          // before the daemon starts
        Step during;          // while the scan is held
        const char* kept;     // what the scanned name holds afterwards, null when gone
        const char* emptied;  // where the scanned file is left, after the folder's path
        std::string logged;   // the line naming what is left, up to the scanned path
    } cases[] = {
        {"linked.pdf", nothing,
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
             ASSERT_EQ(symlink("/opt/target", folder.c_str()), 0);
         },
         "root's own file\n", ".old/linked.pdf", kLeftInPlace},
        {"replaced.pdf", nothing,
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
             ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
             std::ofstream(folder + "/replaced.pdf") << "another file\n";
         },
         "another file\n", ".old/replaced.pdf", kLeftInPlace},
        {"hardlinked.pdf",
         [](const std::string& folder, const std::string& path) {
             std::ofstream(path).flush();
             ASSERT_EQ(link(path.c_str(), (folder + "/link.pdf").c_str()), 0);
         },
         nothing, nullptr, "/link.pdf", "Blocked file emptied under other names, its copy kept: "},
        {"renamed.pdf", nothing,
         [](const std::string& folder, const std::string& path) {
             ASSERT_EQ(rename(path.c_str(), (folder + "/moved.pdf").c_str()), 0);
         },
         nullptr, "/moved.pdf", kLeftInPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string(kStick) + "/" + c.name + ".d";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        c.before(folder, folder + "/" + c.name);
        if (HasFatalFailure()) return;
    }

    startWithStickPolicy("");
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string(kStick) + "/" + c.name + ".d";
        const std::string path = folder + "/" + c.name;
        ASSERT_EQ(runToEnd({"/bin/cp", "/tmp/doc.pdf", path}).exitCode(), 0);
        // The scan is under way, its path taken.
        ASSERT_TRUE(converter.waitForStart()) << logSinceStart();
        c.during(folder, path);
        ASSERT_TRUE(converter.release());
        if (HasFatalFailure()) return;

        EXPECT_TRUE(eventually([&] { return uploaded(29, c.name); })) << logSinceStart();
        if (c.kept)
            EXPECT_EQ(readFile(path), c.kept);
        else
            EXPECT_FALSE(exists(path));
        EXPECT_EQ(readFile(std::string(kRecovered) + "/" + c.name), kPdf);
        // Its size, not a read: a read of what is left would be scanned (and denied).
        struct stat left {};
        EXPECT_EQ(stat((folder + c.emptied).c_str(), &left), 0) << "the scanned file stays under a name of its own";
        EXPECT_EQ(left.st_size, 0) << "with no content left";
        EXPECT_NE(logSinceStart().find(c.logged + path), std::string::npos) << logSinceStart();
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// The same rewrite through a shared writable mapping, which raises no write
// report: the reader that held the file open since it was left to the
// kernel and a new reader are both denied.
TEST_F(OnAccessE2ETest, CleanFileReadOnceThenRewrittenThroughASharedMappingIsDenied) {
    const std::string schedule = std::string(kStick) + "/schedule.txt";
    const std::string clean = std::string(kClean) + std::string(40, ' ') + "\n";
    std::ofstream(schedule) << clean;
    // Older than its rewrite (see fillStick).
    const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(schedule.c_str(), old), 0);
    startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return readError(schedule) == 0 && readsRemembered(schedule); })) << logSinceStart();
    const int reader = open(schedule.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char buffer[128];
    EXPECT_EQ(pread(reader, buffer, sizeof(buffer), 0), static_cast<ssize_t>(clean.size()));

    // Kept mapped and open to the end: its close would be decided as a write.
    const int writer = open(schedule.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    void* mapped = mmap(nullptr, clean.size(), PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::string cards = "paid with 4111111111111111 and 4012888888881881\n";
    ASSERT_LE(cards.size(), clean.size());
    memcpy(mapped, cards.data(), cards.size());
    ASSERT_EQ(msync(mapped, clean.size(), MS_SYNC), 0);

    errno = 0;
    EXPECT_EQ(pread(reader, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(errno, EPERM) << logSinceStart();
    EXPECT_EQ(readError(schedule), EPERM);
    EXPECT_EQ(runToEnd({"/bin/cat", schedule}).exitCode(), 1);
    close(reader);
    munmap(mapped, clean.size());
    close(writer);
    EXPECT_EQ(stopDaemon(), 0);
}
