// The running daemon reads the text of images on a USB stick with OCR: an
// ext4 image at /media/u/STICK announced by the UDisks2 mock, a blocking
// removable-storage policy for card numbers from the mock management
// server, "ocr.enable" set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "StickDaemonTest.h"
#include "base/EventsLogTestSupport.h"
#include "dlp/cap/scanner/OcrTestSupport.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

class OcrE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        // The daemon types files with the magic database of its settings folder.
        ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
        makeTextImage(std::string(kStick) + "/card.png", {"Card 4111-1111-1111-1111", 28, 0, false});
        makeTextImage(std::string(kStick) + "/menu.png", {"Lunch menu for Friday", 28, 0, true});
    }

    void startWithCardPolicy() {
        // The access's deadline (10 s) lies past the 5 s the scan may wait
        // for the OCR.
        startWithStickPolicy("ocr.enable=1\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    }
};

}  // namespace

// The card number in a PNG is recognised on the cache's thread while the
// read waits, and the read is denied by that finding, not by its deadline;
// an image of harmless text is let through, its text then kept in the
// cache.
TEST_F(OcrE2ETest, ImageOfACardNumberIsDeniedWithinTheWait) {
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    EXPECT_EQ(readError(std::string(kStick) + "/card.png"), EPERM) << logSinceStart();
    EXPECT_TRUE(waitForLog("credit-card/visa", m_logStart)) << logSinceStart();
    EXPECT_EQ(logSinceStart().find("decision timed out"), std::string::npos) << logSinceStart();

    EXPECT_EQ(readError(std::string(kStick) + "/menu.png"), 0) << logSinceStart();
    // Both texts were stored per file in the persistent scan cache.
    const std::string stored =
        sqliteQuery(std::string(kSettingsFolder) + "/discovery.db", "select string_val from file_obj_value");
    EXPECT_NE(stored.find("Card 4111-1111-1111-1111"), std::string::npos) << stored << logSinceStart();
    EXPECT_NE(stored.find("Lunch menu for Friday"), std::string::npos) << stored;
    EXPECT_EQ(stopDaemon(), 0);
}
