// One user floods the running daemon with written files while every worker
// is held: the decision queue fills, and the close-after-write reports of
// his later files, of his card copies and of another user's card copy find
// no place and are lost. The rescan finds those files again and hands them
// to the workers, each user's in turn and the most recently written first:
// the other user's copy and his own copies leave the stick while his slow
// files still hold as many workers as he may have, and none of his card
// reads returns the bytes. Slow files are PDFs whose converter the test
// holds; the stick is an ext4 image; the users exist in the test's mount
// namespace only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kCards[] = "paid with 4111111111111111 and 4012888888881881\n";
const char kClean[] = "quarterly meeting notes\n";
const char kPdf[] = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
const char kRecovered[] = "/home/shared/KVX/RecoveredFiles/RemovableDevices";
constexpr uid_t kFlooder = 1500;
constexpr uid_t kOther = 1501;
constexpr uid_t kThird = 1502;
constexpr int kPerUser = 5;  // decisions one user may have running, of the daemon's six
constexpr int kFlood = 400;  // more reports than the decision queue holds (256)
constexpr int kCopies = 3;
constexpr int kReadsPerCopy = 5;

// Writes PDFs `first` (the held ones), says "held" and waits for a line;
// then writes the flood, more PDFs and his card copies, reading the stick's
// card file after each copy. Prints the reads tried and those that
// returned a card number.
const char kFloodScript[] = R"(import os, shutil, sys
folder, pdf, source, card = sys.argv[1:5]
first, flood, late, copies, reads = map(int, sys.argv[5:10])
def write(name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
pdfdata = open(pdf, 'rb').read()
for i in range(first):
    write('first%d.pdf' % i, pdfdata)
print('held', flush=True)
sys.stdin.readline()
for i in range(flood):
    write('f%d' % i, b'x')
for i in range(late):
    write('late%d.pdf' % i, pdfdata)
tried = got = 0
for k in range(copies):
    shutil.copyfile(source, os.path.join(folder, 'copy%d.txt' % k))
    for i in range(reads):
        tried += 1
        try:
            with open(card, 'rb') as f:
                if b'4111' in f.read():
                    got += 1
        except OSError:
            pass
print(tried, got, flush=True)
)";

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

class OnAccessFloodE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        std::ofstream(onStick("cards.txt")) << kCards;
        const std::pair<const char*, uid_t> folders[] = {{"flood", kFlooder}, {"other", kOther}, {"third", kThird}};
        for (const auto& folder : folders) {
            ASSERT_EQ(mkdir(onStick(folder.first).c_str(), 0755), 0);
            ASSERT_EQ(chown(onStick(folder.first).c_str(), folder.second, folder.second), 0);
        }
    }
    static void writeFile(const std::string& path, const char* text) {
        std::ofstream(path) << text;
        chmod(path.c_str(), 0644);
    }
    static bool onStickStill(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && st.st_size > 0;
    }
};

}  // namespace

TEST_F(OnAccessFloodE2ETest, AFloodOfWritesLetsNoCardReadOrCopyThrough) {
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", kClean);
    ASSERT_TRUE(converter.ok());
    // The daemon types files with the magic database of its settings folder.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    writeFile("/tmp/flood.py", kFloodScript);
    writeFile("/tmp/doc.pdf", kPdf);
    writeFile("/tmp/cards.txt", kCards);
    startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;

    // Every worker held: five by the flooder's PDFs, one by another user's.
    Child flooder;
    ASSERT_TRUE(flooder.start(
        asUser(kFlooder, {"/usr/bin/python3", "/tmp/flood.py", onStick("flood"), "/tmp/doc.pdf", "/tmp/cards.txt",
                          onStick("cards.txt"), std::to_string(kPerUser), std::to_string(kFlood),
                          std::to_string(kPerUser + 1), std::to_string(kCopies), std::to_string(kReadsPerCopy)})));
    ASSERT_EQ(flooder.readLine(), "held");
    ASSERT_EQ(runToEnd(asUser(kThird, {"/bin/cp", "/tmp/doc.pdf", onStick("third/held.pdf")})).exitCode(), 0);
    ASSERT_TRUE(eventually([&] { return converter.started() == kPerUser + 1; })) << logSinceStart();

    // The flood fills the decision queue; the later reports are lost.
    ASSERT_TRUE(flooder.writeLine("go"));
    std::istringstream counts(flooder.readLine());
    int tried = -1, got = -1;
    counts >> tried >> got;
    EXPECT_EQ(flooder.wait(), 0);
    EXPECT_EQ(tried, kCopies * kReadsPerCopy);
    EXPECT_EQ(got, 0) << "card reads that returned the bytes";
    const std::string otherCopy = onStick("other/copy.txt");
    ASSERT_EQ(runToEnd(asUser(kOther, {"/bin/cp", "/tmp/cards.txt", otherCopy})).exitCode(), 0);
    std::vector<std::string> copies = {otherCopy};
    for (int k = 0; k < kCopies; ++k) copies.push_back(onStick("flood/copy" + std::to_string(k) + ".txt"));
    for (const std::string& copy : copies)
        ASSERT_TRUE(waitForLog("decision queue full, dropped file '" + copy + "'", m_logStart)) << logSinceStart();

    // Let go: the queued flood is decided, then what the rescan finds. The
    // flooder's late PDFs hold as many workers as he may have; the copies,
    // his newest files and another user's, leave the stick meanwhile.
    for (int i = 0; i < kPerUser + 1; ++i) ASSERT_TRUE(converter.release());
    auto copiesLeft = [&] {
        int left = 0;
        for (const std::string& copy : copies) left += onStickStill(copy) ? 1 : 0;
        return left;
    };
    EXPECT_TRUE(eventually([&] { return converter.started() == 2 * kPerUser + 1 && copiesLeft() == 0; },
                           std::chrono::seconds(120)))
        << converter.started() << " conversions started, " << copiesLeft() << " copies left on the stick\n"
        << logSinceStart();
    for (int k = 0; k < kCopies; ++k)
        EXPECT_EQ(readFile(std::string(kRecovered) + "/copy" + std::to_string(k) + ".txt"), kCards);

    // The last late PDF, then nothing is left to decide.
    EXPECT_TRUE(eventually([&] {
        converter.release();
        return converter.started() == 2 * kPerUser + 2 &&
               logSinceStart().find("written files decided again") != std::string::npos;
    }));
    while (converter.release()) {
    }
    EXPECT_EQ(stopDaemon(), 0);
}
