// One user keeps the running daemon's on-access decisions busy: more reads
// of PDFs on the stick than it has workers, each scan held in its converter
// until the test lets it go. No card file gets past the daemon undecided,
// neither his own nor another user's, and the other user's reads are still
// decided. The stick is an ext4 image; the users exist in the test's mount
// namespace only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "StickDaemonTest.h"
#include "SystemBus.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kCard[] = "order paid with 4111111111111111\n";
const char kClean[] = "quarterly meeting notes\n";
const char kPdf[] = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
constexpr uid_t kBusyUid = 1500;
constexpr uid_t kOtherUid = 1501;
constexpr int kPerUser = 5;     // decisions one user may have running, of the daemon's six
constexpr int kBusyFiles = 30;  // PDFs the busy user may read

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

class OnAccessBusyE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        for (int i = 0; i < kBusyFiles; ++i) std::ofstream(onStick("busy" + std::to_string(i) + ".pdf")) << kPdf;
        ownFile("busy-card.txt", kCard, kBusyUid);
        ownFile("other-card.txt", kCard, kOtherUid);
        ownFile("other-notes.txt", kClean, kOtherUid);
    }
    static void ownFile(const std::string& name, const std::string& content, uid_t uid) {
        const std::string path = onStick(name);
        std::ofstream(path) << content;
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
    // The decision fallbacks the stop logged, by their name in its line; -1
    // when the line or the name is missing.
    long fallbackCount(const std::string& log, const std::string& name) const {
        const size_t line = log.find("decision fallbacks: ");
        if (line == std::string::npos) return -1;
        const size_t end = log.find('\n', line);
        const size_t at = log.substr(line, end - line).find(" " + name);
        if (at == std::string::npos) return -1;
        const size_t number = log.rfind(' ', line + at - 1);
        return std::stol(log.substr(number + 1, line + at - number - 1));
    }
};

}  // namespace

TEST_F(OnAccessBusyE2ETest, OneUsersSlowScansLetNoCardFileThroughUndecided) {
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", kClean);
    ASSERT_TRUE(converter.ok());
    // The daemon types files with the magic database of its settings folder.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    TestConsoleUser busy(*m_paths, "kvxbusy", kBusyUid), other(*m_paths, "kvxother", kOtherUid);
    ASSERT_TRUE(busy.ok() && other.ok());
    startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;

    // The busy user reads PDFs until his scans hold as many workers as he
    // may have (a read that reached no worker before its deadline started
    // no scan), then two more. Each read is answered at its deadline, its
    // scan held or never begun: denied, a blocking policy applies.
    struct BusyRead {
        Child cat;
        bool ended = false;
        int status = -1;
    };
    std::vector<std::unique_ptr<BusyRead>> busyReads;
    auto readPdf = [&] {
        if (busyReads.size() == static_cast<size_t>(kBusyFiles)) return false;
        const std::string file = onStick("busy" + std::to_string(busyReads.size()) + ".pdf");
        busyReads.emplace_back(new BusyRead());
        return busyReads.back()->cat.start(asUser(kBusyUid, {"/bin/cat", file}));
    };
    auto allAnswered = [&] {
        bool all = true;
        for (auto& read : busyReads) {
            if (!read->ended) read->ended = read->cat.waitFor(std::chrono::milliseconds(0), &read->status);
            all = all && read->ended;
        }
        return all;
    };
    for (int i = 0; i < kPerUser; ++i) ASSERT_TRUE(readPdf());
    ASSERT_TRUE(eventually(
        [&] { return converter.started() >= static_cast<size_t>(kPerUser) || (allAnswered() && !readPdf()); }));
    ASSERT_EQ(converter.started(), static_cast<size_t>(kPerUser)) << logSinceStart();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(readPdf());
    ASSERT_TRUE(eventually(allAnswered)) << "a read still waits";
    for (auto& read : busyReads) {
        EXPECT_TRUE(WIFEXITED(read->status) && WEXITSTATUS(read->status) == 1) << read->status << "\n"
                                                                               << logSinceStart();
        EXPECT_EQ(read->cat.readAll(), "");
    }

    // His own card file waits for a worker of his and gets the fallback.
    const RunResult own = runToEnd(asUser(kBusyUid, {"/bin/cat", onStick("busy-card.txt")}));
    EXPECT_EQ(own.exitCode(), 1) << logSinceStart();
    EXPECT_EQ(own.output.find("4111"), std::string::npos);

    // The other user's reads are decided: the clean file read and its
    // verdict remembered (a decision slower than the deadline denies one
    // read, its verdict stays), the card file by its scan (the threat is
    // recorded).
    const std::string notes = onStick("other-notes.txt");
    EXPECT_TRUE(eventually([&] {
        const RunResult read = runToEnd(asUser(kOtherUid, {"/bin/cat", notes}));
        return read.exitCode() == 0 && read.output == kClean && readsRemembered(notes);
    })) << logSinceStart();
    const RunResult card = runToEnd(asUser(kOtherUid, {"/bin/cat", onStick("other-card.txt")}));
    EXPECT_EQ(card.exitCode(), 1) << logSinceStart();
    EXPECT_EQ(card.output.find("4111"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return recorded(29, "other-card.txt"); })) << logSinceStart();
    EXPECT_EQ(converter.started(), static_cast<size_t>(kPerUser)) << "the busy user took another worker";

    for (int i = 0; i < kPerUser; ++i) converter.release();
    EXPECT_EQ(stopDaemon(), 0);
    const std::string log = logSinceStart();
    EXPECT_EQ(fallbackCount(log, "timed out and allowed"), 0) << log;
    EXPECT_EQ(fallbackCount(log, "allowed with the queue full"), 0) << log;
    // The busy user's reads, the two queued ones among them, and his card.
    EXPECT_GE(fallbackCount(log, "timed out and denied"), kPerUser + 3) << log;
    EXPECT_EQ(log.find("answered allow for file '" + std::string(kStick)), std::string::npos) << log;
}

// The uids of a user's own user namespaces (his subordinate uids) are his:
// reads of his from six of them hold no more workers than his own may, and
// another user's read is decided at once, not answered at its deadline.
TEST_F(OnAccessBusyE2ETest, AUsersSubordinateUidsShareHisWorkers) {
    constexpr uid_t kFirstSubordinate = 100000;
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", kClean);
    ASSERT_TRUE(converter.ok());
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    TestConsoleUser busy(*m_paths, "kvxbusy", kBusyUid), other(*m_paths, "kvxother", kOtherUid);
    ASSERT_TRUE(busy.ok() && other.ok());
    ASSERT_TRUE(busy.addSubordinateUids(*m_paths, kFirstSubordinate, 65536));
    startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;

    // His uid and five subordinate ones each read a PDF; five scans start
    // and are held, the sixth read waits in the kernel for its answer.
    std::vector<std::unique_ptr<Child>> reads;
    for (int i = 0; i <= kPerUser; ++i) {
        const uid_t uid = i == 0 ? kBusyUid : kFirstSubordinate + i - 1;
        reads.emplace_back(new Child());
        ASSERT_TRUE(reads.back()->start(asUser(uid, {"/bin/cat", onStick("busy" + std::to_string(i) + ".pdf")})));
    }
    // (Or already answered, at its deadline.)
    std::vector<bool> ended(reads.size(), false);
    ASSERT_TRUE(eventually([&] {
        bool asked = true;
        for (size_t i = 0; i < reads.size(); ++i) {
            if (!ended[i] && !waitsForFanotify(reads[i]->pid()))
                ended[i] = reads[i]->waitFor(std::chrono::milliseconds(0));
            asked = asked && (ended[i] || waitsForFanotify(reads[i]->pid()));
        }
        return asked && converter.started() >= static_cast<size_t>(kPerUser);
    })) << converter.started()
        << " scans started\n"
        << logSinceStart();

    // Asked after all six: a sixth worker of his would have taken it first.
    const RunResult notes = runToEnd(asUser(kOtherUid, {"/bin/cat", onStick("other-notes.txt")}));
    EXPECT_EQ(notes.exitCode(), 0) << logSinceStart();
    EXPECT_EQ(notes.output, kClean);
    EXPECT_EQ(converter.started(), static_cast<size_t>(kPerUser)) << "his subordinate uids took another worker";

    // Let go every scan, those of the reads that follow the opens too.
    EXPECT_TRUE(eventually([&] {
        converter.release();
        bool all = true;
        for (size_t i = 0; i < reads.size(); ++i)
            all = all && (ended[i] || (ended[i] = reads[i]->waitFor(std::chrono::milliseconds(0))));
        return all;
    }));
    EXPECT_EQ(stopDaemon(), 0);
}
