/*
 * Runs the real Tesseract engine over text images drawn by ImageMagick and checks how an engine is
 * made, which image types are accepted and what text comes back. The reading tests share one
 * engine for the whole suite, while each has a temporary folder of its own. The tests of engine
 * creation build and destroy their own engines. Failures show as a null engine or empty text, with
 * a log line that the tests capture.
 */
#include "dlp/cap/scanner/OcrScan.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <zlib.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "OcrTestSupport.h"
#include "TestUtil.h"

namespace {

using kvx::test::makeTextImage;
using kvx::test::ocrWords;
using kvx::test::TextImage;

// The shared engine is null if it could not be made. getImageText then returns empty text, so a
// reading test fails on its comparison.
class OcrEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_engine = cf::makeOcrEngine(); }
    static void TearDownTestSuite() { cf::destroyOcrEngine(s_engine); }

    std::string file(const std::string& name) const { return m_dir.file(name); }

    static tesseract::TessBaseAPI* s_engine;
    kvx::test::TempDir m_dir;
};

tesseract::TessBaseAPI* OcrEngineTest::s_engine = nullptr;

TEST(OcrMimeTypeTest, OnlyTheSixImageTypes) {
    for (const char* type : {"image/jp2", "image/gif", "image/jpeg", "image/png", "image/x-ms-bmp", "image/tiff"})
        EXPECT_TRUE(cf::isOcrImageMimeType(type)) << type;
    // The match is exact: another letter case, a trailing space or the name image/bmp is refused,
    // though image/x-ms-bmp is accepted.
    for (const char* type : {"", "image/bmp", "image/PNG", "image/png ", "image/webp", "application/pdf", "text/plain"})
        EXPECT_FALSE(cf::isOcrImageMimeType(type)) << type;
}

TEST(OcrDataFolderTest, FirstExistingFolderElseEmpty) {
    kvx::test::TempDir dir;
    const std::string present = dir.file("present");
    const std::string later = dir.file("later");
    // Both folders exist, so the order of the list is what picks the first.
    mkdir(present.c_str(), 0700);
    mkdir(later.c_str(), 0700);
    EXPECT_EQ(cf::ocrDataFolder({dir.file("missing"), present, later}), present);
    EXPECT_EQ(cf::ocrDataFolder({dir.file("missing")}), "");
    EXPECT_EQ(cf::ocrDataFolder({}), "");
}

// Debian's libtesseract keeps "eng" in a folder none of the probed ones
// names: the empty folder lets the engine find it.
TEST(OcrEngineMakeTest, NoProbedFolderLeavesTheChoiceToTheEngine) {
    ASSERT_EQ(cf::ocrDataFolder(cf::ocrDataFolders()), "") << "a probed folder exists on this machine";
    kvx::test::TempDir dir;
    // The one folder offered does not exist, so the lookup yields the empty name and the engine
    // searches by itself.
    tesseract::TessBaseAPI* engine = cf::makeOcrEngine({dir.file("none")});
    ASSERT_NE(engine, nullptr);
    const std::string image = dir.file("text.png");
    makeTextImage(image, {"Engine found its data"});
    EXPECT_EQ(ocrWords(cf::getImageText(engine, image)), "Engine found its data");
    cf::destroyOcrEngine(engine);
    EXPECT_EQ(engine, nullptr);
    cf::destroyOcrEngine(engine);  // an empty holder is fine
}

TEST(OcrEngineMakeTest, FolderWithoutLanguageDataGivesNoEngine) {
    kvx::test::TempDir dir;
    kvx::test::LogCapture log;
    // This folder exists and is therefore chosen, but it is empty, so initialisation fails and the
    // caller gets null.
    tesseract::TessBaseAPI* engine = cf::makeOcrEngine({dir.path()});
    EXPECT_EQ(engine, nullptr);
    EXPECT_TRUE(log.has("Could not initialize OCR: lang=eng, dir=" + dir.path() + ")")) << log.text();
    EXPECT_EQ(cf::getImageText(nullptr, "/nonexistent.png"), "");
}

// The engine is built under "C" on the calling thread alone: the process
// locale and the thread's own setting are left as they were.
TEST(OcrEngineMakeTest, LocaleOfTheProcessAndThreadStays) {
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    tesseract::TessBaseAPI* engine = nullptr;
    // The process locale is shared by the threads, so a change made by this one would still show
    // after the join.
    std::thread maker([&] { engine = cf::makeOcrEngine(); });
    maker.join();
    EXPECT_NE(engine, nullptr);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    // Passing 0 asks without setting. LC_GLOBAL_LOCALE means that this thread follows the process
    // locale.
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    cf::destroyOcrEngine(engine);
    // Later tests run in the same process and would inherit the changed locale.
    std::setlocale(LC_ALL, before.c_str());
}

struct ImageCase {
    const char* file;
    TextImage image;
};

TEST_F(OcrEngineTest, ReadsTextOfEveryImageType) {
    ASSERT_NE(s_engine, nullptr);
    // The density also sets the size of the letters: 24 points at 300 dpi are 24 x 300 / 72 = 100
    // pixels, 32 points at 72 dpi are 32.
    const ImageCase cases[] = {
        {"plain.png", {"Quarterly report 2024", 32, 0, false}},
        {"dense.png", {"Quarterly report 2024", 24, 300, false}},
        {"low.png", {"Quarterly report 2024", 32, 72, false}},
        {"banner.png", {"Quarterly report 2024", 32, 0, true}},
        {"banner.jpg", {"Quarterly report 2024", 32, 150, true}},
        {"photo.jpg", {"Quarterly report 2024", 32, 0, false}},
        {"anim.gif", {"Quarterly report 2024", 32, 0, false}},
        {"paint.bmp", {"Quarterly report 2024", 32, 96, false}},
        {"scan.tiff", {"Quarterly report 2024", 24, 300, false}},
        {"wavelet.jp2", {"Quarterly report 2024", 32, 0, false}},
    };
    for (const ImageCase& c : cases) {
        makeTextImage(file(c.file), c.image);
        EXPECT_EQ(ocrWords(cf::getImageText(s_engine, file(c.file))), "Quarterly report 2024") << c.file;
    }
}

TEST_F(OcrEngineTest, ReadsCardNumberOfAScreenshotLine) {
    makeTextImage(file("card.png"), {"Card 4111-1111-1111-1111", 28, 0, false});
    // Compared without ocrWords, so the hyphens and the closing line break must come out too.
    EXPECT_EQ(cf::getImageText(s_engine, file("card.png")), "Card 4111-1111-1111-1111\n");
}

TEST_F(OcrEngineTest, UnreadableFileIsLoggedAndGivesNoText) {
    std::ofstream(file("broken.png")) << "not an image";
    kvx::test::LogCapture log;
    EXPECT_EQ(cf::getImageText(s_engine, file("broken.png")), "");
    EXPECT_EQ(cf::getImageText(s_engine, file("missing.png")), "");
    EXPECT_TRUE(log.has("OCR: failed to load image: '" + file("broken.png") + "', errno: ")) << log.text();
    EXPECT_TRUE(log.has("OCR: failed to load image: '" + file("missing.png") + "', errno: ")) << log.text();
}

// A PNG whose header announces w x h; its data is never decoded.
void writePngHeader(const std::string& path, uint32_t w, uint32_t h) {
    // Appends the number with its highest byte first, as PNG stores it: 13 becomes 00 00 00 0d.
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr = "IHDR";
    be32(ihdr, w);
    be32(ihdr, h);
    // The length is given because the literal holds zero bytes, which would otherwise end it
    // early.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit gray
    // 13 counts the data alone, two sizes of 4 bytes and the 5 bytes above, without the chunk's
    // name.
    be32(png, 13);
    png += ihdr;
    // The checksum covers the name and the data but not the length in front.
    be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size())));
    png += std::string(64, '\0');
    std::ofstream(path, std::ios::binary) << png;
}

TEST_F(OcrEngineTest, ImageAboveThePixelLimitIsSkippedByItsHeader) {
    const std::string huge = file("huge.png");
    // One column more than 10000 x 10000 puts the image just over the limit.
    writePngHeader(huge, 10001, 10000);  // 100,010,000 pixels
    kvx::test::LogCapture log;
    EXPECT_EQ(cf::getImageText(s_engine, huge), "");
    EXPECT_TRUE(log.has("skipping OCR on image: '" + huge + "'")) << log.text();
    // The file holds no picture data, so an attempt to decode it would have logged a load failure.
    EXPECT_FALSE(log.has("failed to load image")) << "the image was decoded";
}

TEST_F(OcrEngineTest, BlankPageIsReadAsItIs) {
    kvx::test::toolOutput({"/usr/bin/convert", "-size", "400x300", "xc:white", file("blank.png")});
    // ocrWords removes blanks and line breaks, so the test asks for no letters or digits, whatever
    // spacing the engine returns.
    EXPECT_EQ(ocrWords(cf::getImageText(s_engine, file("blank.png"))), "");
}

}  // namespace
