#include "dlp/cap/scanner/EdgeDetector.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

// Owns a Leptonica image.
struct PixPtr {
    Pix* pix = nullptr;
    explicit PixPtr(Pix* p = nullptr) : pix(p) {}
    ~PixPtr() {
        if (pix) pixDestroy(&pix);
    }
    PixPtr(PixPtr&& other) noexcept : pix(other.pix) { other.pix = nullptr; }
    PixPtr(const PixPtr&) = delete;
    PixPtr& operator=(const PixPtr&) = delete;
};

PixPtr gray(int w, int h, const std::vector<int>& values) {
    PixPtr p(pixCreate(w, h, 8));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixSetPixel(p.pix, x, y, static_cast<l_uint32>(values[y * w + x]));
    return p;
}

std::vector<int> bits(Pix* edges) {
    std::vector<int> out;
    for (int y = 0; y < static_cast<int>(pixGetHeight(edges)); ++y)
        for (int x = 0; x < static_cast<int>(pixGetWidth(edges)); ++x) {
            l_uint32 v = 0;
            pixGetPixel(edges, x, y, &v);
            out.push_back(static_cast<int>(v));
        }
    return out;
}

// The detector's steps as first written down: a bordered copy, full-image
// gradient, magnitude, direction, value and mark arrays, and a queue.
std::vector<int> referenceEdges(Pix* source) {
    const int w = static_cast<int>(pixGetWidth(source));
    const int h = static_cast<int>(pixGetHeight(source));
    L_KERNEL* g = makeGaussianKernel(2, 2, 1.15f, 1.0f);
    L_KERNEL* inv = kernelInvert(g);
    L_KERNEL* k = kernelNormalize(inv, 1.0f);
    Pix* bordered = pixAddMirroredBorder(source, 2, 3, 2, 3);
    std::vector<int> I(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int i = 0; i < 5; ++i) {
                for (int j = 0; j < 5; ++j) {
                    float kv = 0;
                    l_uint32 v = 0;
                    kernelGetElement(k, i, j, &kv);
                    pixGetPixel(bordered, x + j, y + i, &v);
                    sum += kv * static_cast<float>(v);
                }
            }
            I[y * w + x] = static_cast<int>(sum + 0.5f);
        }
    }
    pixDestroy(&bordered);
    kernelDestroy(&g);
    kernelDestroy(&inv);
    kernelDestroy(&k);
    auto at = [&](int x, int y) { return I[y * w + x]; };

    std::vector<int32_t> gx(I.size()), gy(I.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool left = x == 0, right = x == w - 1, top = y == 0, bottom = y == h - 1;
            const int xp = left ? 1 : (right ? w - 1 : x + 1), xm = left ? 0 : (right ? w - 2 : x - 1);
            const int ym = top ? 0 : (bottom ? h - 2 : y - 1), yp = top ? 1 : (bottom ? h - 1 : y + 1);
            int sx = 0, sy = 0;
            const bool corner = (left || right) && (top || bottom);
            for (int r = y - 1; r <= y + 1; ++r) {
                if (r < 0 || r >= h || (corner && r != y)) continue;
                sx += (r == y ? 2 : 1) * (at(xp, r) - at(xm, r));
            }
            for (int c = x - 1; c <= x + 1; ++c) {
                if (c < 0 || c >= w) continue;
                sy += (c == x ? 2 : 1) * (at(c, ym) - at(c, yp));
            }
            gx[y * w + x] = sx;
            gy[y * w + x] = sy;
        }
    }
    std::vector<double> mag(I.size());
    std::vector<uint8_t> dir(I.size());
    double maxMag = 0;
    for (size_t i = 0; i < I.size(); ++i) {
        mag[i] = std::sqrt(static_cast<double>(gx[i]) * gx[i] + static_cast<double>(gy[i]) * gy[i]);
        maxMag = std::max(maxMag, mag[i]);
        const double r = std::fabs(static_cast<double>(gy[i])) / std::fabs(static_cast<double>(gx[i]));
        if (r < 0.41421356237309503) {
            dir[i] = 0;
        } else if (r >= 2.414213562373095) {
            dir[i] = 2;
        } else {
            dir[i] = (gx[i] >= 0) == (gy[i] >= 0) ? 1 : 3;
        }
    }
    std::vector<int> value(I.size(), 0);
    for (int y = 1; y <= h - 2 && maxMag > 0; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            const int i = y * w + x;
            static const int n[4][4] = {{-1, 0, 1, 0}, {1, -1, -1, 1}, {0, -1, 0, 1}, {-1, -1, 1, 1}};
            const int* d = n[dir[i]];
            const double a = mag[(y + d[1]) * w + x + d[0]], b = mag[(y + d[3]) * w + x + d[2]];
            if (mag[i] >= a && mag[i] >= b) value[i] = static_cast<int>(mag[i] * 255 / maxMag + 0.5);
        }
    }
    double count[256] = {};
    for (int v : value) count[v] += 1;
    const double N = static_cast<double>(I.size());
    double S = 0, q1 = 0, m1 = 0, best = 0;
    for (int i = 0; i < 256; ++i) S += i * count[i];
    int T = 0;
    for (int t = 0; t < 256; ++t) {
        q1 += count[t];
        m1 += t * count[t];
        if (q1 == 0) continue;
        const double q2 = N - q1;
        if (q2 == 0) break;
        const double sigma = q1 * q2 * std::pow(m1 / q1 - (S - m1) / q2, 2);
        if (sigma > best) {
            best = sigma;
            T = t;
        }
    }
    std::vector<int> mark(I.size());
    for (size_t i = 0; i < I.size(); ++i) mark[i] = value[i] > T ? 1 : (value[i] > T / 2 ? 2 : 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (mark[y * w + x] != 1) continue;
            std::deque<std::pair<int, int>> queue{{x, y}};
            while (!queue.empty()) {
                auto [px, py] = queue.front();
                queue.pop_front();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h || mark[qy * w + qx] != 2) continue;
                        mark[qy * w + qx] = 1;
                        queue.push_back({qx, qy});
                    }
            }
        }
    }
    for (int& m : mark) m = m == 1 ? 1 : 0;
    return mark;
}

TEST(EdgeDetectorTest, SameEdgesAsFullArraysOnRandomImages) {
    std::mt19937 random(20261214);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{3, 3}, {3, 9}, {9, 3}, {4, 4}, {7, 5}, {16, 16}, {31, 17}, {64, 40}};
    for (const Size& size : sizes) {
        for (int round = 0; round < 6; ++round) {
            std::vector<int> values(static_cast<size_t>(size.w) * size.h);
            // Noise, flat patches and sharp blocks, so all four directions,
            // ties and weak chains occur.
            std::uniform_int_distribution<int> pick(0, 255);
            const int style = round % 3;
            for (int y = 0; y < size.h; ++y)
                for (int x = 0; x < size.w; ++x) {
                    int v = pick(random);
                    if (style == 1) v = ((x / 3 + y / 4) % 2) ? 200 : 40 + v % 8;
                    if (style == 2) v = (x * x + y * y < size.w * size.h / 3) ? 30 : 220;
                    values[y * size.w + x] = v;
                }
            PixPtr image = gray(size.w, size.h, values);
            PixPtr edges(cf::detectEdges(image.pix));
            ASSERT_NE(edges.pix, nullptr);
            EXPECT_EQ(pixGetDepth(edges.pix), 1);
            EXPECT_EQ(bits(edges.pix), referenceEdges(image.pix)) << size.w << "x" << size.h << " round " << round;
        }
    }
}

TEST(EdgeDetectorTest, AnyDepthIsTakenToEightBits) {
    std::vector<int> values(20 * 20, 255);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) values[y * 20 + x] = 0;
    PixPtr image = gray(20, 20, values);
    PixPtr rgb(pixConvertTo32(image.pix));
    PixPtr mono(pixConvertTo1(image.pix, 128));
    PixPtr fromGray(cf::detectEdges(image.pix));
    ASSERT_NE(fromGray.pix, nullptr);
    for (Pix* other : {rgb.pix, mono.pix}) {
        PixPtr edges(cf::detectEdges(other));
        ASSERT_NE(edges.pix, nullptr);
        EXPECT_EQ(bits(edges.pix), bits(fromGray.pix));
    }
}

TEST(EdgeDetectorTest, SizesOutsideTheLimitsGiveNone) {
    struct Case {
        int w, h;
        bool edges;
    };
    const Case cases[] = {{2, 2, false}, {2, 50, false},    {50, 2, false},
                          {3, 3, true},  {46001, 3, false}, {3, 46001, false}};
    for (const Case& c : cases) {
        PixPtr image(pixCreate(c.w, c.h, 8));
        PixPtr edges(cf::detectEdges(image.pix));
        EXPECT_EQ(edges.pix != nullptr, c.edges) << c.w << "x" << c.h;
    }
    EXPECT_EQ(cf::detectEdges(nullptr), nullptr);
}

TEST(EdgeDetectorTest, UniformImageHasNoEdges) {
    PixPtr image(pixCreate(40, 30, 8));
    pixSetAllArbitrary(image.pix, 130);
    PixPtr edges(cf::detectEdges(image.pix));
    ASSERT_NE(edges.pix, nullptr);
    l_int32 count = -1;
    pixCountPixels(edges.pix, &count, nullptr);
    EXPECT_EQ(count, 0);
}

// A strong step and two faint ones: the faint segment is kept only where
// it touches the strong edge.
struct FaintImage {
    int w = 80, h = 120;
    std::vector<int> values;
    explicit FaintImage(int faint) : values(w * h, 100) {
        for (int y = 0; y < h; ++y)
            for (int x = 40; x < w; ++x) values[y * w + x] = (x - 40) / 8 % 2 ? 0 : 250;  // strong steps
        for (int x = 25; x < 40; ++x)
            for (int y = 50; y < h; ++y) values[y * w + x] = faint;  // faint step meeting it
        for (int x = 3; x < 12; ++x)
            for (int y = 10; y < h; ++y) values[y * w + x] = faint;  // faint step alone
    }
};

TEST(EdgeDetectorTest, FaintSegmentNeedsAStrongNeighbour) {
    FaintImage f(190);
    PixPtr image = gray(f.w, f.h, f.values);
    PixPtr edges(cf::detectEdges(image.pix));
    ASSERT_NE(edges.pix, nullptr);
    EXPECT_EQ(bits(edges.pix), referenceEdges(image.pix));
    auto edgeNear = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                l_uint32 v = 0;
                pixGetPixel(edges.pix, x, y, &v);
                if (v) return true;
            }
        return false;
    };
    EXPECT_TRUE(edgeNear(38, 41, 2, 117)) << "strong step";
    EXPECT_TRUE(edgeNear(27, 37, 48, 51)) << "faint segment touching the strong steps";
    EXPECT_FALSE(edgeNear(4, 10, 8, 11)) << "the same faint segment alone";
}

}  // namespace
