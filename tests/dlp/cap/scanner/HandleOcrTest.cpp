// handleOCR against the process-wide persistent scan cache with the real
// Tesseract engine, over a private instance folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "OcrTestSupport.h"
#include "ScannerTestSupport.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"

namespace {

using namespace scantest;
using Clock = std::chrono::steady_clock;

reply::Node cardContent(const std::string& action) {
    return reply::map({{"credit-card", reply::map({{"visa", reply::text(action)}})}});
}

class HandleOcrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new kvx::test::TempDir();
        scan_persist::PersistentScanCache::setInstanceFolder(s_folder->path() + "/");
    }
    static void TearDownTestSuite() {
        scan_persist::PersistentScanCache::stopInstance();
        scan_persist::PersistentScanCache::destroyInstance();
        delete s_folder;
    }
    void SetUp() override {
        m_fixture.services.ints["ocr.enable"] = 1;
        scan_persist::CacheHooks hooks;
        hooks.notify = [this](const std::string& message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(message);
        };
        hooks.scanText = [](const std::string& text, cf::ScanContext& c) {
            return c.config ? cf::scanTextBuffer(text.data(), text.size(), *c.config, c) : 0u;
        };
        cache()->setHooks(hooks);
        ASSERT_TRUE(cache()->ocrAvailable());
    }
    void TearDown() override { cache()->setHooks(scan_persist::CacheHooks()); }

    static scan_persist::PersistentScanCache* cache() { return scan_persist::PersistentScanCache::instance(); }
    std::unique_ptr<cf::ScanContext> imageContext(const std::string& path, uint32_t op = cf::kOpOnAccess) {
        std::unique_ptr<cf::ScanContext> context = m_fixture.context(path, op);
        context->setMimeType("image/png");
        return context;
    }
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }

    static kvx::test::TempDir* s_folder;
    Fixture m_fixture;
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

kvx::test::TempDir* HandleOcrTest::s_folder = nullptr;

// handleOCR's clock while it lives: each sleep is recorded and moves the
// clock on at once, so a wait is counted, never timed.
class FakeOcrClock {
public:
    FakeOcrClock() {
        cf::setOcrWaitClock({[this] { return m_now; },
                             [this](std::chrono::milliseconds duration) {
                                 m_slept += duration;
                                 m_now += duration;
                             }});
    }
    ~FakeOcrClock() { cf::setOcrWaitClock({}); }
    FakeOcrClock(const FakeOcrClock&) = delete;
    FakeOcrClock& operator=(const FakeOcrClock&) = delete;

    std::chrono::milliseconds slept() const { return m_slept; }

private:
    Clock::time_point m_now = Clock::now();
    std::chrono::milliseconds m_slept{0};
};

TEST_F(HandleOcrTest, NoOcrOutsideImagesOrWhenSwitchedOffOrNotRunning) {
    ASSERT_TRUE(m_fixture.load(reply::map({{"Cards", policy("1", cardContent("1"))}})));
    const std::string image = m_fixture.dir.file("card.png");
    kvx::test::makeTextImage(image, {"Card 4111-1111-1111-1111", 28, 0, false});

    auto context = imageContext(image);
    EXPECT_EQ(cf::handleOCR(*context, m_fixture.config), 0) << "cache service not started";
    cache()->start();  // false once running
    ASSERT_TRUE(cache()->isStarted());
    context->setMimeType("image/webp");
    EXPECT_EQ(cf::handleOCR(*context, m_fixture.config), 0) << "not an OCR type";
    context->setMimeType("image/png");
    m_fixture.services.ints["ocr.enable"] = 0;
    EXPECT_EQ(cf::handleOCR(*context, m_fixture.config), 0) << "OCR switched off";
}

// Text the cache holds for the file as it is now is scanned at once.
TEST_F(HandleOcrTest, CachedTextOfTheUnchangedFileIsScannedAtOnce) {
    ASSERT_TRUE(m_fixture.load(reply::map({{"Cards", policy("1", cardContent("1"))}})));
    cache()->start();  // false once running
    ASSERT_TRUE(cache()->isStarted());
    struct Case {
        const char* file;
        const char* text;
        int expected;
    };
    const Case cases[] = {{"card.png", "Card 4111-1111-1111-1111\n", 1}, {"menu.png", "Lunch menu for Friday\n", 2}};
    for (const Case& c : cases) {
        const std::string path = m_fixture.dir.file(c.file);
        std::ofstream(path) << "stored image";
        kvx::DbFile record(0);
        record.setPath(path);
        scan_persist::FileInfo info(record);
        info.setProperty(scan_persist::kPropOcrText, c.text);
        cache()->setInfo(info);

        kvx::test::LogCapture log;
        FakeOcrClock clock;
        EXPECT_EQ(cf::handleOCR(*imageContext(path), m_fixture.config), c.expected) << c.file;
        EXPECT_EQ(clock.slept().count(), 0) << "waited for the OCR";
        EXPECT_TRUE(log.has("OCR text[" + std::to_string(strlen(c.text)) + "] was found in the cache for: " + path))
            << log.text();
    }
    ASSERT_FALSE(m_fixture.threats.empty());
    EXPECT_EQ(m_fixture.threats.back().type, "credit-card/visa");
}

// Cached text is used only when its record was made of the file the scan
// reads, as that file is now: not for another image renamed over the name
// with the same times, nor for a descriptor of another file than the name
// gives. The agent's own copy (a print job's) is looked up by its name.
// Discovery scans: they wait for the OCR without progress notices.
TEST_F(HandleOcrTest, CachedTextHoldsOnlyForTheFileItWasMadeOf) {
    ASSERT_TRUE(m_fixture.load(reply::map({{"Cards", policy("1", cardContent("1"))}})));
    cache()->start();  // false once running
    ASSERT_TRUE(cache()->isStarted());
    const std::string cardImage = m_fixture.dir.file("card-source.png");
    kvx::test::makeTextImage(cardImage, {"Card 4111-1111-1111-1111", 28, 0, false});
    std::ifstream in(cardImage, std::ios::binary);
    const std::string cardBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(cardBytes.empty());
    struct Case {
        const char* name;
        bool renamedOver;
        bool cardDescriptor;  // the scan reads the card image through its descriptor
        bool copy;
        bool fromCache;
    };
    const Case cases[] = {
        {"the file the record was made of", false, false, false, true},
        {"another image renamed over the name", true, false, false, false},
        {"a descriptor of another file", false, true, false, false},
        {"the agent's copy of what a descriptor reads", false, true, true, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_fixture.dir.file("image" + std::to_string(run++) + ".png");
        std::ofstream(path) << "stored image";
        kvx::DbFile record(0);
        record.setPath(path);
        scan_persist::FileInfo info(record);
        info.setProperty(scan_persist::kPropOcrText, "Lunch menu for Friday\n");
        cache()->setInfo(info);
        if (c.renamedOver) {
            ASSERT_TRUE(kvx::test::renameOverKeepingTimes(path, cardBytes));
        }

        std::unique_ptr<cf::ScanContext> context = imageContext(path, cf::kOpDataAtRest);
        const int fd = c.cardDescriptor ? open(cardImage.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        context->fd = fd;
        context->fileNameIsCopy = c.copy;
        kvx::test::LogCapture log;
        FakeOcrClock clock;
        const int result = cf::handleOCR(*context, m_fixture.config);
        if (fd >= 0) close(fd);
        // Else the scan waits for the OCR of the file the name now gives.
        EXPECT_EQ(log.has("OCR text[22] was found in the cache for: " + path), c.fromCache) << log.text();
        if (c.fromCache) {
            EXPECT_EQ(result, 2);
        }
    }
}

// Without a blocking policy the scan goes on at once; the OCR is queued.
TEST_F(HandleOcrTest, ReportingScanQueuesTheOcrAndGoesOn) {
    ASSERT_TRUE(m_fixture.load(reply::map({{"Cards", policy("2", cardContent("2"))}})));
    cache()->start();
    ASSERT_TRUE(cache()->isStarted());
    const std::string card = m_fixture.dir.file("later.png");
    kvx::test::makeTextImage(card, {"Card 4111-1111-1111-1111", 28, 0, false});
    FakeOcrClock clock;
    EXPECT_EQ(cf::handleOCR(*imageContext(card), m_fixture.config), 2);
    EXPECT_EQ(clock.slept().count(), 0) << "waited for the OCR";
}

// An OCR that never completes (the file is gone before the cache's thread
// reaches it): the scan gives up at the limit, not a pass later, with 3,
// after one notice.
TEST_F(HandleOcrTest, WaitEndsAtTheLimitWithOneProgressNotice) {
    ASSERT_TRUE(m_fixture.load(reply::map({{"Cards", policy("1", cardContent("1"))}})));
    cache()->start();  // false once running
    ASSERT_TRUE(cache()->isStarted());
    const std::string gone = m_fixture.dir.file("gone.png");
    FakeOcrClock clock;
    EXPECT_EQ(cf::handleOCR(*imageContext(gone), m_fixture.config), 3);
    EXPECT_EQ(clock.slept().count(), cf::kOcrWaitMs);
    EXPECT_EQ(notices(), std::vector<std::string>{"OCR_in_progress\t" + gone});
}

}  // namespace
