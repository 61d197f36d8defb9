/*
 * Checks how a picture is made ready for OCR in three parts: the scale factor taken from size and
 * resolution, the filter over the boxes found on a page, and the one-bit image with black text on
 * white. The first two work on plain numbers and boxes without a picture. The last draws text with
 * ImageMagick, loads it with Leptonica and measures what comes back. Images the tests hold are
 * released by them through pixDestroy.
 */
#include "dlp/cap/scanner/OcrImagePrep.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "OcrTestSupport.h"
#include "TestUtil.h"

namespace {

// The factor is compared even where scale is false. The rows without a resolution that are kept
// still carry 2.0, so a caller has to test scale and must not act on the factor alone.
struct ScaleCase {
    const char* name;
    int w, h, xres, yres;
    float factor;
    bool scale;
};

TEST(OcrScaleTest, FactorTowardThreeHundredDpi) {
    // The basic factor is 300 over the dpi: 300/200 = 1.5, 300/280 = 1.07 becomes 1, 300/160 =
    // 1.875 becomes 2. The pixel limit row fits a cut by 100,000,000 over the scaled size: 8000 x
    // 5000 doubled has 160,000,000 pixels, and 2 x 100/160 = 1.25.
    const ScaleCase cases[] = {
        {"72 dpi doubles", 800, 600, 72, 72, 2.0f, true},
        {"200 dpi", 800, 600, 200, 200, 1.5f, true},
        {"280 dpi snaps to 1", 800, 600, 280, 280, 1.0f, false},
        {"160 dpi snaps to 2", 800, 600, 160, 160, 2.0f, true},
        {"600 dpi small stays", 800, 600, 600, 600, 1.0f, false},
        {"600 dpi large halves", 6000, 5000, 600, 600, 0.5f, true},
        {"one resolution known takes the larger factor", 800, 600, 600, 150, 2.0f, true},
        {"no resolution, small: doubled", 2000, 2000, 0, 0, 2.0f, true},
        {"no resolution, 5,100,000 pixels: doubled", 2550, 2000, 0, 0, 2.0f, true},
        {"no resolution, above 5,100,000: kept", 2551, 2000, 0, 0, 2.0f, false},
        {"no resolution, 25,000,000: kept", 5000, 5000, 0, 0, 2.0f, false},
        {"no resolution, 40,000,000: pixel limit", 8000, 5000, 0, 0, 1.25f, true},
        {"300 dpi past the pixel limit", 12000, 10000, 300, 300, 100.0f / 120.0f, true},
        // A whole factor below 1 is never snapped to: 0.125 stays.
        {"2400 dpi large scan", 8000, 6000, 2400, 2400, 0.125f, true},
        {"0.9 snaps up to 1", 9000, 6000, 333, 333, 1.0f, false},
    };
    for (const ScaleCase& c : cases) {
        const cf::OcrScale s = cf::ocrScaleFor(c.w, c.h, c.xres, c.yres);
        // The float comparison tolerates a few rounding steps, which a factor such as 100/120
        // needs.
        EXPECT_FLOAT_EQ(s.factor, c.factor) << c.name;
        EXPECT_EQ(s.scale, c.scale) << c.name;
    }
}

std::vector<cf::OcrBox> boxesOf(std::initializer_list<cf::OcrBox> boxes) {
    return std::vector<cf::OcrBox>(boxes);
}

// Looks for an exact match of position and size, wherever the filter put the box in its result.
bool hasBox(const std::vector<cf::OcrBox>& boxes, const cf::OcrBox& b) {
    for (const cf::OcrBox& o : boxes)
        if (o.x == b.x && o.y == b.y && o.w == b.w && o.h == b.h) return true;
    return false;
}

TEST(OcrBoxFilterTest, ContainmentDropsTheOuterBoxOnlyAboveFour) {
    const cf::OcrBox outer{0, 0, 200, 100};
    std::vector<cf::OcrBox> inner;
    // The boxes start at x = 10, 45, 80, 115 and 150 and are 20 wide, so they lie inside the outer
    // box without touching each other.
    for (int i = 0; i < 5; ++i) inner.push_back({10 + 35 * i, 10, 20, 20});
    for (size_t count : {4u, 5u}) {
        std::vector<cf::OcrBox> boxes{outer};
        boxes.insert(boxes.end(), inner.begin(), inner.begin() + static_cast<long>(count));
        const std::vector<cf::OcrBox> kept = cf::filterOcrBoxes(boxes, 2000, 2000);
        if (count == 5) {
            EXPECT_FALSE(hasBox(kept, outer));
            EXPECT_EQ(kept.size(), 5u);
        } else {
            EXPECT_TRUE(hasBox(kept, outer));
            // The one box left is the outer one, so at four the contained boxes are the ones
            // dropped.
            EXPECT_EQ(kept.size(), 1u);
        }
    }
    // Two identical boxes drop each other.
    EXPECT_TRUE(cf::filterOcrBoxes(boxesOf({{5, 5, 30, 10}, {5, 5, 30, 10}}), 2000, 2000).empty());
}

TEST(OcrBoxFilterTest, AreaLimitsAndAspectTrim) {
    // Area 15 and 8 % of the page (100 x 100: 800) are both left out.
    const auto bySize =
        cf::filterOcrBoxes(boxesOf({{0, 0, 5, 3}, {10, 10, 4, 4}, {20, 20, 40, 20}, {0, 50, 40, 19}}), 100, 100);
    // The two boxes kept sit just inside the limits: 4 x 4 = 16 and 40 x 19 = 760.
    EXPECT_EQ(bySize.size(), 2u);
    EXPECT_TRUE(hasBox(bySize, {10, 10, 4, 4}));
    EXPECT_TRUE(hasBox(bySize, {0, 50, 40, 19}));

    // Their areas of 40, 400 and 12,000 are far from the limits of a 2000 x 2000 page, so their
    // shape alone decides here.
    const cf::OcrBox thin{0, 0, 1, 40}, word{100, 100, 40, 10}, line{0, 300, 600, 20};
    // A thin box first and a wide one later: both ends go.
    const auto trimmed = cf::filterOcrBoxes(boxesOf({line, word, thin}), 2000, 2000);
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_TRUE(hasBox(trimmed, word));
    // Without a thin box the wide one stays.
    EXPECT_EQ(cf::filterOcrBoxes(boxesOf({line, word}), 2000, 2000).size(), 2u);
}

// Needs a one-bit image, where a set pixel is black.
double blackShare(Pix* pix) {
    l_int32 black = 0;
    pixCountPixels(pix, &black, nullptr);
    return static_cast<double>(black) / (pixGetWidth(pix) * pixGetHeight(pix));
}

TEST(OcrImagePrepTest, TextComesOutBlackOnWhite) {
    kvx::test::TempDir dir;
    for (bool inverted : {false, true}) {
        const std::string path = dir.file(inverted ? "banner.png" : "plain.png");
        kvx::test::makeTextImage(path, {"Invoice total 1234", 32, 0, inverted});
        Pix* source = pixRead(path.c_str());
        ASSERT_NE(source, nullptr);
        cf::PreparedOcrImage prepared = cf::prepareOcrImage(source);
        ASSERT_NE(prepared.image, nullptr) << path;
        EXPECT_FALSE(prepared.useSourceImage);
        EXPECT_EQ(pixGetDepth(prepared.image), 1);
        // Doubled (no resolution given), and text is a small black share.
        EXPECT_EQ(pixGetWidth(prepared.image), 2 * pixGetWidth(source));
        // The lower bound catches a page that lost its text, the upper one a banner left inverted,
        // whose background would be the black part.
        EXPECT_GT(blackShare(prepared.image), 0.01) << path;
        EXPECT_LT(blackShare(prepared.image), 0.3) << path;
        pixDestroy(&prepared.image);
        pixDestroy(&source);
    }
}

TEST(OcrImagePrepTest, BlankPageIsReadAsItIs) {
    Pix* blank = pixCreate(300, 200, 8);
    // A new 8-bit image is zeroed, which is black, so white has to be set.
    pixSetAllArbitrary(blank, 255);
    cf::PreparedOcrImage prepared = cf::prepareOcrImage(blank);
    EXPECT_TRUE(prepared.useSourceImage);
    EXPECT_EQ(prepared.image, nullptr);
    pixDestroy(&blank);
    // Without a source there is nothing to fall back on, so the flag stays false.
    EXPECT_FALSE(cf::prepareOcrImage(nullptr).useSourceImage);
}

}  // namespace
