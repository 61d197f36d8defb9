// The memory of 7-Zip decoders: the process-wide budget that all scans share
// and the ceiling of one decoder, whatever the archive's size.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "FilterScratchTestSupport.h"
#include "SevenZipTestArchives.h"
#include "dlp/cap/filters/Lib7zArchive.h"
#include "dlp/cap/filters/Lib7zMemoryBudget.h"
#include "dlp/cap/filters/Lib7zProxy.h"
#include "dlp/cap/filters/SevenZipFilter.h"

using cf::New7ZipFilter;
using kvx::test::TempDir;
using lib7z::DecoderMemoryBudget;

namespace {

const std::chrono::seconds kHangGuard(30);
// Longer than the hang guard: a wait that should not be is caught by the
// guard, and the test still ends.
const std::chrono::seconds kLongWait(60);

bool haveSevenZip() {
    return kvx::test::exists(kvx::test::kSevenZipTool) && lib7z::Lib7ZProxy::instance().loaded();
}

// Runs `body` on a thread of its own; the test waits at most kHangGuard.
template <class T>
std::future<T> onThread(std::function<T()> body) {
    return std::async(std::launch::async, std::move(body));
}

long vmHwmKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    return -1;
}

// ---- the budget ----

// Two owners that no thread of the test can be taken for: the test's own
// thread, which only waits, and the id of no thread.
struct Owners {
    std::thread::id a = std::this_thread::get_id();
    std::thread::id b;
};

TEST(DecoderMemoryBudgetTest, RefusedAtOnceWhereNoReleaseCouldHelp) {
    const Owners owners;
    const auto later = DecoderMemoryBudget::Clock::now() + kLongWait;
    const std::atomic<bool> noStop{false};
    const struct {
        const char* what;
        uint64_t heldByA, heldByB;  // before the request of a
        uint64_t request;
        DecoderMemoryBudget::Clock::time_point deadline;
        bool reserved;
        uint64_t available;  // reported on refusal
    } cases[] = {
        {"fits", 0, 4, 6, later, true, 0},
        {"more than the whole budget", 0, 0, 11, later, false, 10},
        {"its own scan holds what is in the way", 4, 0, 7, later, false, 6},
        {"deadline passed", 0, 4, 7, DecoderMemoryBudget::Clock::now(), false, 6},
        {"nothing", 10, 0, 0, later, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderMemoryBudget budget(10, kLongWait);
        ASSERT_TRUE(budget.reserve(c.heldByA, owners.a, later, noStop));
        ASSERT_TRUE(budget.reserve(c.heldByB, owners.b, later, noStop));
        uint64_t available = 0;
        auto request =
            onThread<bool>([&] { return budget.reserve(c.request, owners.a, c.deadline, noStop, &available); });
        ASSERT_EQ(request.wait_for(kHangGuard), std::future_status::ready) << "still waiting";
        EXPECT_EQ(request.get(), c.reserved);
        if (!c.reserved) {
            EXPECT_EQ(available, c.available);
        }
        EXPECT_EQ(budget.used(), c.heldByA + c.heldByB + (c.reserved ? c.request : 0));
        budget.release(c.heldByA + (c.reserved ? c.request : 0), owners.a);
        budget.release(c.heldByB, owners.b);
        EXPECT_EQ(budget.used(), 0u);
    }
}

// A reservation that does not fit waits for another scan's release, or
// until it is stopped.
TEST(DecoderMemoryBudgetTest, WaitEndsAtAReleaseOrAStop) {
    const Owners owners;
    const auto later = DecoderMemoryBudget::Clock::now() + kLongWait;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "released");
        DecoderMemoryBudget budget(10, kLongWait);
        std::atomic<bool> stop{false};
        ASSERT_TRUE(budget.reserve(8, owners.b, later, stop));
        auto request = onThread<bool>([&] { return budget.reserve(5, owners.a, later, stop); });
        ASSERT_TRUE(kvx::test::eventually([&] { return budget.waiting() == 1; }));
        if (stopped) {
            stop = true;
            budget.wake();
        } else {
            budget.release(8, owners.b);
        }
        ASSERT_EQ(request.wait_for(kHangGuard), std::future_status::ready) << "still waiting";
        EXPECT_EQ(request.get(), !stopped);
        EXPECT_EQ(budget.used(), stopped ? 8u : 5u);
        EXPECT_EQ(budget.waiting(), 0u);
    }
}

// ---- the filter under a budget ----

class SevenZipBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveSevenZip()) GTEST_SKIP() << "no p7zip";
    }
    // `name` holding `mib` MiB of the digit `fill` as "<fill>.bin" and the
    // files `more` of the folder, in one folder (LZMA2 with a dictionary of
    // `dictionary`).
    std::string make(const std::string& name, int mib, char fill, const std::string& dictionary,
                     const std::vector<std::string>& more = {}) {
        const std::string member = std::string(1, fill) + ".bin";
        EXPECT_TRUE(kvx::test::writeFile(m_dir.file(member), std::string(size_t(mib) << 20, fill)));
        std::vector<std::string> files = {m_dir.file(member)};
        for (const std::string& f : more) files.push_back(m_dir.file(f));
        EXPECT_TRUE(kvx::test::addToSevenZip(m_dir.file(name), {"-mmt=1", "-m0=lzma2:d=" + dictionary}, files)) << name;
        return m_dir.file(name);
    }

    TempDir m_dir;
};

// A member whose decoder does not fit what another scan leaves of the budget
// waits for it, and is read once the other scan releases; when the wait ends
// first, it is left out and the filter has left content out undecided.
TEST_F(SevenZipBudgetTest, MemberWaitsForTheBudgetOrIsLeftOutUndecided) {
    const std::string data = kvx::test::readFile(make("two.7z", 2, '2', "2m"));
    const Owners owners;
    const std::atomic<bool> noStop{false};
    for (const bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "released while waiting" : "no time to wait");
        kvx::test::ScratchLogCapture log;
        DecoderMemoryBudget budget(3u << 20,
                                   waits ? std::chrono::milliseconds(kLongWait) : std::chrono::milliseconds(0));
        ASSERT_TRUE(budget.reserve(2u << 20, owners.b, DecoderMemoryBudget::Clock::now(), noStop));
        bool undecided = false;
        auto scan = onThread<kvx::test::DriveResult>([&] {
            uint32_t options = 3;
            New7ZipFilter filter(&options, lib7z::Lib7ZProxy::instance(), budget);
            kvx::test::DriveResult r = kvx::test::driveFilter(filter, data);
            undecided = filter.leftContentUndecided();
            return r;
        });
        if (waits) {
            ASSERT_TRUE(kvx::test::eventually([&] { return budget.waiting() == 1; })) << log.text();
            budget.release(2u << 20, owners.b);
        }
        ASSERT_EQ(scan.wait_for(kHangGuard), std::future_status::ready) << "still waiting";
        const kvx::test::DriveResult r = scan.get();
        EXPECT_EQ(undecided, !waits);
        if (waits) {
            ASSERT_EQ(r.items.size(), 1u);
            EXPECT_EQ(r.items[0].data, std::string(2u << 20, '2'));
            EXPECT_EQ(log.count("7-zip archive member needs"), 0u) << log.text();
            EXPECT_EQ(budget.used(), 0u);
        } else {
            EXPECT_TRUE(r.items.empty());
            EXPECT_EQ(log.count("7-zip archive member needs a decoder of 2097152 bytes, 1048576 bytes of the decoder "
                                "memory budget free, the scan is not decided: 2.bin"),
                      1u)
                << log.text();
            EXPECT_EQ(budget.used(), 2u << 20);
        }
    }
}

// A member left out for want of the budget leaves the scan undecided: the
// chain tells its provider once and reads on, and so it does when the scan
// reaches its extraction cap afterwards. A member past the per-decoder limit
// is a cap: left out with its WARN line, the scan decided as far as it read.
// two.7z holds 2.bin in a folder whose decoder needs 2 MiB, and c.txt (13
// bytes), stored, in a folder of its own.
TEST_F(SevenZipBudgetTest, BudgetRefusalIsUndecidedAndTheDecoderLimitACap) {
    ASSERT_TRUE(kvx::test::writeFile(m_dir.file("c.txt"), "gamma member\n"));
    const std::string archive = make("two.7z", 2, '2', "2m");
    ASSERT_TRUE(kvx::test::addToSevenZip(archive, {"-m0=copy"}, {m_dir.file("c.txt")}));
    const std::string data = kvx::test::readFile(archive);
    const Owners owners;
    const std::atomic<bool> noStop{false};
    const struct {
        const char* what;
        uint64_t heldByAnother;  // of a 3 MiB budget
        uint64_t dictionaryLimit;
        uint64_t extractionCap;  // 0: the chain's default
        std::vector<std::string> read;
        const char* warning;
        bool undecided;
    } cases[] = {
        {"room for both", 0, 0, 0, {"2.bin", "c.txt"}, nullptr, false},
        {"no room in the budget in time",
         2u << 20,
         0,
         0,
         {"c.txt"},
         "7-zip archive member needs a decoder of 2097152 bytes, 1048576 bytes of the decoder memory budget free, "
         "the scan is not decided: 2.bin",
         true},
        {"no room in the budget, then the extraction cap",
         2u << 20,
         0,
         8,
         {},
         "7-zip archive member needs a decoder of 2097152 bytes, 1048576 bytes of the decoder memory budget free, "
         "the scan is not decided: 2.bin",
         true},
        {"over the per-decoder limit",
         0,
         1u << 20,
         0,
         {"c.txt"},
         "7-zip archive member needs a decoder of 2097152 bytes, over the limit of 1048576, not scanned: 2.bin",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::ScratchLogCapture log;
        DecoderMemoryBudget budget(3u << 20, std::chrono::milliseconds(0));
        ASSERT_TRUE(budget.reserve(c.heldByAnother, owners.b, DecoderMemoryBudget::Clock::now(), noStop));
        lib7z::setDictionaryLimit(c.dictionaryLimit);
        kvx::test::ItemCollector collector;
        auto scan = onThread<int32_t>([&] {
            FilterChain chain([&](const uint8_t*, size_t, const std::string&, const std::string&,
                                  cf::DataFilter* parent, const uint32_t* options, ItemInfo*) -> cf::DataFilter* {
                return parent ? nullptr : new New7ZipFilter(options, lib7z::Lib7ZProxy::instance(), budget);
            });
            if (c.extractionCap) chain.setExtractionLimits(c.extractionCap, 0);
            return kvx::test::scanThroughChain(nullptr, data, collector, 256u << 10, &chain);
        });
        ASSERT_EQ(scan.wait_for(kHangGuard), std::future_status::ready) << "still waiting";
        EXPECT_EQ(scan.get(), 0);
        lib7z::setDictionaryLimit(0);
        EXPECT_EQ(collector.paths(), c.read);
        EXPECT_EQ(collector.undecidedCalls, c.undecided ? 1 : 0);
        EXPECT_EQ(log.count("7-zip archive member needs"), c.warning ? 1u : 0u) << log.text();
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u) << log.text();
        }
        budget.release(c.heldByAnother, owners.b);
        EXPECT_EQ(budget.used(), 0u);
    }
}

// A 7-Zip archive inside a 7-Zip archive, read by one scan: the outer
// folder's decoder holds 4 MiB of a 6 MiB budget while the chain reads the
// inner archive, whose decoder needs 3 MiB. Waiting would wait for the scan
// itself: the inner members are left out at once, the scan goes on, and it
// is not decided.
TEST_F(SevenZipBudgetTest, NestedArchiveDoesNotWaitForItsOwnScan) {
    ASSERT_TRUE(kvx::test::writeFile(m_dir.file("card.txt"), "card 4111 1111 1111 1111\n"));
    make("0-inner.7z", 3, '3', "4m", {"card.txt"});
    const std::string outer = make("outer.7z", 4, '4', "4m", {"0-inner.7z"});
    const std::string listing = kvx::test::toolOutput({kvx::test::kSevenZipTool, "l", outer});
    ASSERT_LT(listing.find("0-inner.7z"), listing.find("4.bin")) << listing;  // read before the filler

    DecoderMemoryBudget budget(6u << 20, kLongWait);
    kvx::test::ScratchLogCapture log;
    kvx::test::ItemCollector collector;
    bool undecided = false;
    auto scan = onThread<int32_t>([&] {
        FilterChain chain([&](const uint8_t* bytes, size_t size, const std::string&, const std::string&,
                              cf::DataFilter*, const uint32_t* options, ItemInfo*) -> cf::DataFilter* {
            if (size < 6 || std::memcmp(bytes, "7z\xBC\xAF\x27\x1C", 6) != 0) return nullptr;
            return new New7ZipFilter(options, lib7z::Lib7ZProxy::instance(), budget);
        });
        const int32_t r =
            kvx::test::scanThroughChain(nullptr, kvx::test::readFile(outer), collector, 256u << 10, &chain);
        undecided = chain.undecided();
        return r;
    });
    ASSERT_EQ(scan.wait_for(kHangGuard), std::future_status::ready) << "the inner archive waits for its own scan";
    EXPECT_EQ(scan.get(), 0);
    EXPECT_EQ(collector.paths(), (std::vector<std::string>{"0-inner.7z", "4.bin"}));
    EXPECT_TRUE(undecided);
    EXPECT_EQ(collector.undecidedCalls, 1);
    EXPECT_EQ(log.count("2097152 bytes of the decoder memory budget free, the scan is not decided: card.txt"), 1u)
        << log.text();
    EXPECT_EQ(log.count("2097152 bytes of the decoder memory budget free, the scan is not decided: 3.bin"), 1u)
        << log.text();
    EXPECT_EQ(budget.used(), 0u);
}

// ---- peak memory, each in a process of its own ----

// The scans of one process meet here: each waits until every scan has come
// (or has ended).
class Meeting {
public:
    explicit Meeting(int scans) : m_left(scans) {}
    void arrive(bool wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_left == 0) m_all.notify_all();
        if (wait) m_all.wait(lock, [this] { return m_left == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    int m_left;
};

// Scans `data` through a New7ZipFilter with `options`, counting what comes
// out; after `meetAfter` bytes (0: never) waits at `meeting` for the others.
uint64_t scanCounting(const std::string& data, uint32_t options, uint64_t meetAfter, Meeting* meeting) {
    uint64_t got = 0;
    bool met = false;
    {
        New7ZipFilter filter(&options);
        std::vector<uint8_t> out(FilterChain::kOutputSize);
        const uint8_t* pos = reinterpret_cast<const uint8_t*>(data.data());
        const uint8_t* end = pos + data.size();
        ItemInfo info;
        while (pos < end)
            if (filter.update(&pos, end, out.data(), out.size(), info) < 0) break;
        for (int n; (n = filter.finalUpdate(out.data(), out.size(), info)) > 0;) {
            got += static_cast<uint64_t>(n);
            if (meeting && !met && got > meetAfter) {
                meeting->arrive(true);
                met = true;
            }
        }
    }
    if (meeting && !met) meeting->arrive(false);
    return got;
}

// Ten scans at once, each of a 21 KB archive of 140 MiB of zeros whose
// decoder fills a 128 MiB dictionary (the most one decoder may have). Every
// scan that unpacks past its dictionary waits there until each of the
// others has done the same or has ended: ten full dictionaries at once,
// where the budget lets three have theirs and leaves the rest out.
// Returns the status the death test's child exits with, its files removed.
int scanManyAtOnce() {
    TempDir dir;
    if (!kvx::test::addZerosToSevenZip(dir.file("zeros.7z"), 140) ||
        !kvx::test::setLzma2Dictionary(dir.file("zeros.7z"), kvx::test::kLzma2Dictionary1MiB,
                                       kvx::test::kLzma2Dictionary128MiB)) {
        fprintf(stderr, "cannot make the archive\n");
        return 2;
    }
    const std::string data = kvx::test::readFile(dir.file("zeros.7z"));
    const int kScans = 10;
    Meeting meeting(kScans);
    std::vector<std::future<uint64_t>> scans;
    for (int i = 0; i < kScans; ++i)
        scans.push_back(std::async(std::launch::async, [&] { return scanCounting(data, 3, 129u << 20, &meeting); }));
    int whole = 0;
    for (auto& s : scans) whole += s.get() == (140u << 20) ? 1 : 0;
    const long peak = vmHwmKiB();
    fprintf(stderr, "peak %ld KiB, %d of %d scans read the member\n", peak, whole, kScans);
    return whole >= 1 && peak > 0 && peak < (1 << 20) ? 0 : 1;
}

TEST(SevenZipPeakMemory, ManyArchivesScannedAtOnceStayUnderOneGiB) {
    if (!haveSevenZip()) GTEST_SKIP() << "no p7zip";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kvx::test::ChildTmpDir tmp;
    EXPECT_EXIT(_exit(scanManyAtOnce()), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(tmp.empty()) << "the child left files behind";
}

// A data-at-rest scan (no unpacking limit) of a 14.9 MB archive: 1,600 MiB
// of zeros whose header asks for a 2 GiB dictionary, which the caps over the
// archive's size would let the decoder fill, and 14 MiB of random bytes
// stored in a folder of their own. The zeros are left out; the random bytes
// are read. Returns the child's status, as above.
int scanHugeDictionaryAtRest() {
    TempDir dir;
    const bool made = kvx::test::addZerosToSevenZip(dir.file("huge.7z"), 1600) &&
                      kvx::test::commandOutput("head -c 14M /dev/urandom > " + dir.file("random.bin") +
                                               " && echo made") == "made\n" &&
                      kvx::test::addToSevenZip(dir.file("huge.7z"), {"-m0=copy"}, {dir.file("random.bin")}) &&
                      kvx::test::setLzma2Dictionary(dir.file("huge.7z"), kvx::test::kLzma2Dictionary1MiB,
                                                    kvx::test::kLzma2Dictionary2GiB);
    if (!made) {
        fprintf(stderr, "cannot make the archive\n");
        return 2;
    }
    const std::string data = kvx::test::readFile(dir.file("huge.7z"));
    kvx::test::ScratchLogCapture log;
    const uint64_t got = scanCounting(data, 3 | cf::DataFilter::dataAtRest, 0, nullptr);
    const long peak = vmHwmKiB();
    const bool leftOut = log.count(
                             "7-zip archive member needs a decoder of 1677721600 bytes, over the limit of "
                             "134217728, not scanned: zeros.bin") == 1;
    fprintf(stderr, "archive %zu bytes, peak %ld KiB, %llu bytes read, zeros left out: %d\n", data.size(), peak,
            static_cast<unsigned long long>(got), leftOut ? 1 : 0);
    return leftOut && got == (14u << 20) && peak > 0 && peak < (512 << 10) ? 0 : 1;
}

TEST(SevenZipPeakMemory, DataAtRestScanOfAHugeDictionaryStaysUnderHalfAGiB) {
    if (!haveSevenZip()) GTEST_SKIP() << "no p7zip";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kvx::test::ChildTmpDir tmp;
    EXPECT_EXIT(_exit(scanHugeDictionaryAtRest()), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(tmp.empty()) << "the child left files behind";
}

}  // namespace
