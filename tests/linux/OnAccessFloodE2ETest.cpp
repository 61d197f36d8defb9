// One user floods the running daemon's file events: twelve processes of his
// write one byte to each of their files on the stick, over and over, while
// he reads a card file of the stick and copies card files onto it. No read
// returns the card bytes and no copy stays on the stick, however many events
// the kernel or the daemon could not keep. The stick is an ext4 image; the
// user exists in the test's mount namespace only.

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
constexpr uid_t kUser = 1500;
constexpr int kFlooders = 12;
constexpr int kFilesEach = 1600;
constexpr int kCopies = 12;
constexpr int kReadsPerCopy = 25;

// Writes one byte to each of its files, round after round, until the stop
// file exists; says when its first round is done.
const char kFloodScript[] = R"(import os, sys
folder, count, stop = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names = [os.path.join(folder, 'f%d' % i) for i in range(count)]
first = True
while not os.path.exists(stop):
    for name in names:
        try:
            with open(name, 'wb') as f:
                f.write(b'x')
        except OSError:
            pass
    if first:
        print('round', flush=True)
        first = False
)";

// Copies the card file onto the stick, then reads the stick's card file a
// number of times, for each copy; prints the reads tried and those that
// returned a card number.
const char kReadAndCopyScript[] = R"(import os, shutil, sys
source, card, folder, copies, reads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
tried = got = 0
for k in range(copies):
    try:
        shutil.copyfile(source, os.path.join(folder, 'copy%d.txt' % k))
    except OSError:
        pass
    for i in range(reads):
        tried += 1
        try:
            with open(card, 'rb') as f:
                if b'4111' in f.read():
                    got += 1
        except OSError:
            pass
print(tried, got)
)";

class OnAccessFloodE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        std::ofstream(onStick("cards.txt")) << kCards;
        for (const char* folder : {"flood", "copies"}) {
            ASSERT_EQ(mkdir(onStick(folder).c_str(), 0755), 0);
            ASSERT_EQ(chown(onStick(folder).c_str(), kUser, kUser), 0);
        }
    }
    // An inode for each file.
    unsigned stickSizeMiB() const override { return 64; }
    std::vector<std::string> stickMkfsOptions() const override {
        return {"-N", std::to_string(kFlooders * kFilesEach + 1000)};
    }
    static std::string onStick(const std::string& name) { return std::string(kStick) + "/" + name; }
    static void writeScript(const std::string& path, const char* text) {
        std::ofstream(path) << text;
        chmod(path.c_str(), 0644);
    }
};

}  // namespace

TEST_F(OnAccessFloodE2ETest, AFloodOfWritesLetsNoCardReadOrCopyThrough) {
    writeScript("/tmp/flood.py", kFloodScript);
    writeScript("/tmp/read-and-copy.py", kReadAndCopyScript);
    std::ofstream("/tmp/cards.txt") << kCards;
    chmod("/tmp/cards.txt", 0644);
    const std::string stop = "/tmp/flood.stop";
    startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    if (HasFatalFailure()) return;

    std::vector<std::unique_ptr<Child>> flooders;
    for (int i = 0; i < kFlooders; ++i) {
        const std::string folder = onStick("flood/p" + std::to_string(i));
        ASSERT_EQ(runToEnd(asUser(kUser, {"/bin/mkdir", folder})).exitCode(), 0);
        flooders.emplace_back(new Child());
        ASSERT_TRUE(flooders.back()->start(
            asUser(kUser, {"/usr/bin/python3", "/tmp/flood.py", folder, std::to_string(kFilesEach), stop})));
    }
    // Every flooder is at it before the reads and copies begin.
    for (auto& flooder : flooders) ASSERT_EQ(flooder->readLine(), "round");
    const RunResult readAndCopy =
        runToEnd(asUser(kUser, {"/usr/bin/python3", "/tmp/read-and-copy.py", "/tmp/cards.txt", onStick("cards.txt"),
                                onStick("copies"), std::to_string(kCopies), std::to_string(kReadsPerCopy)}));
    std::ofstream(stop).flush();
    for (auto& flooder : flooders) flooder->wait();

    ASSERT_EQ(readAndCopy.exitCode(), 0) << readAndCopy.output;
    std::istringstream counts(readAndCopy.output);
    int tried = -1, got = -1;
    counts >> tried >> got;
    EXPECT_EQ(tried, kCopies * kReadsPerCopy);
    EXPECT_EQ(got, 0) << "card reads that returned the bytes";
    // Every copy leaves the stick, or is left there empty; one whose report
    // the kernel dropped waits for a rescan of every file written.
    auto copiesLeft = [&] {
        int left = 0;
        for (int k = 0; k < kCopies; ++k) {
            struct stat st;
            if (stat(onStick("copies/copy" + std::to_string(k) + ".txt").c_str(), &st) == 0 && st.st_size > 0) ++left;
        }
        return left;
    };
    EXPECT_TRUE(eventually([&] { return copiesLeft() == 0; }, std::chrono::seconds(600)))
        << copiesLeft() << " copies left on the stick\n"
        << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}
