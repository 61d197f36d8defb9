#include "dlp/cap/scanner/EdgeDetector.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace cf {

namespace {

constexpr int kKernelSize = 5;
constexpr int kKernelCentre = 2;
constexpr double kTan22 = 0.41421356237309503;
constexpr double kTan67 = 2.414213562373095;

bool makeKernel(float kernel[kKernelSize][kKernelSize]) {
    L_KERNEL* gauss = makeGaussianKernel(kKernelCentre, kKernelCentre, 1.15f, 1.0f);
    if (!gauss) return false;
    L_KERNEL* inverted = kernelInvert(gauss);
    kernelDestroy(&gauss);
    if (!inverted) return false;
    L_KERNEL* normal = kernelNormalize(inverted, 1.0f);
    kernelDestroy(&inverted);
    if (!normal) return false;
    bool ok = true;
    for (int i = 0; i < kKernelSize; ++i) {
        for (int j = 0; j < kKernelSize; ++j) ok = ok && kernelGetElement(normal, i, j, &kernel[i][j]) == 0;
    }
    kernelDestroy(&normal);
    return ok;
}

// The pixel a mirrored border shows at index i of a side of n pixels.
inline int mirrored(int i, int n) {
    return i < 0 ? -1 - i : (i >= n ? 2 * n - 1 - i : i);
}

// Smooths the 8-bit image into `out` (w x h bytes) as if over a mirrored
// border of 2 pixels left and top and 3 right and bottom.
void smooth(Pix* gray, const float kernel[kKernelSize][kKernelSize], std::vector<uint8_t>& out) {
    const int w = static_cast<int>(pixGetWidth(gray));
    const int h = static_cast<int>(pixGetHeight(gray));
    const l_uint32* data = pixGetData(gray);
    const int wpl = pixGetWpl(gray);
    std::vector<int> columns(static_cast<size_t>(w) + kKernelSize);
    for (int x = 0; x < w + kKernelSize; ++x) columns[x] = mirrored(x - kKernelCentre, w);
    const l_uint32* rows[kKernelSize];
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < kKernelSize; ++i)
            rows[i] = data + static_cast<size_t>(mirrored(y + i - kKernelCentre, h)) * wpl;
        uint8_t* line = out.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int* cols = columns.data() + x;
            float sum = 0.0f;
            for (int i = 0; i < kKernelSize; ++i) {
                for (int j = 0; j < kKernelSize; ++j) sum += kernel[i][j] * GET_DATA_BYTE(rows[i], cols[j]);
            }
            const float rounded = sum < 0.0f ? 0.5f - sum : sum + 0.5f;
            line[x] = rounded >= 255.0f ? 255 : static_cast<uint8_t>(rounded);
        }
    }
}

struct Gradients {
    const uint8_t* image;
    int w;
    int h;

    int at(int x, int y) const { return image[static_cast<size_t>(y) * w + x]; }

    // Sobel derivatives with one-sided differences on the borders.
    void get(int x, int y, int& gx, int& gy) const {
        const bool innerX = x > 0 && x < w - 1;
        const bool innerY = y > 0 && y < h - 1;
        if (innerX && innerY) {
            gx = (at(x + 1, y - 1) - at(x - 1, y - 1)) + 2 * (at(x + 1, y) - at(x - 1, y)) +
                 (at(x + 1, y + 1) - at(x - 1, y + 1));
            gy = (at(x - 1, y - 1) - at(x - 1, y + 1)) + 2 * (at(x, y - 1) - at(x, y + 1)) +
                 (at(x + 1, y - 1) - at(x + 1, y + 1));
            return;
        }
        const int right = x == 0 ? 1 : (x == w - 1 ? w - 1 : x + 1);
        const int left = x == 0 ? 0 : (x == w - 1 ? w - 2 : x - 1);
        const int above = y == 0 ? 0 : (y == h - 1 ? h - 2 : y - 1);
        const int below = y == 0 ? 1 : (y == h - 1 ? h - 1 : y + 1);
        gx = 2 * (at(right, y) - at(left, y));
        if (innerX || innerY) {  // corners use their own row only
            if (y > 0) gx += at(right, y - 1) - at(left, y - 1);
            if (y < h - 1) gx += at(right, y + 1) - at(left, y + 1);
        }
        gy = 2 * (at(x, above) - at(x, below));
        if (x > 0) gy += at(x - 1, above) - at(x - 1, below);
        if (x < w - 1) gy += at(x + 1, above) - at(x + 1, below);
    }
};

inline uint8_t direction(int gx, int gy) {
    const double r = std::fabs(static_cast<double>(gy)) / std::fabs(static_cast<double>(gx));
    if (r < kTan22) return 0;
    if (r >= kTan67) return 2;
    return (gx >= 0) == (gy >= 0) ? 1 : 3;
}

// Magnitudes and directions of one row.
void gradientRow(const Gradients& g, int y, double* magnitudes, uint8_t* directions) {
    for (int x = 0; x < g.w; ++x) {
        int gx = 0, gy = 0;
        g.get(x, y, gx, gy);
        magnitudes[x] = std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
        directions[x] = direction(gx, gy);
    }
}

int otsuThreshold(const uint64_t histogram[256], uint64_t total) {
    double sum = 0.0;
    for (int i = 0; i < 256; ++i) sum += static_cast<double>(i) * static_cast<double>(histogram[i]);
    double q1 = 0.0, m1 = 0.0, best = 0.0;
    int threshold = 0;
    for (int t = 0; t < 256; ++t) {
        q1 += static_cast<double>(histogram[t]);
        m1 += static_cast<double>(t) * static_cast<double>(histogram[t]);
        if (q1 == 0.0) continue;
        const double q2 = static_cast<double>(total) - q1;
        if (q2 == 0.0) break;
        const double diff = m1 / q1 - (sum - m1) / q2;
        const double sigma = q1 * q2 * diff * diff;
        if (sigma > best) {
            best = sigma;
            threshold = t;
        }
    }
    return threshold;
}

Pix* edgesOf(Pix* gray) {
    const int w = static_cast<int>(pixGetWidth(gray));
    const int h = static_cast<int>(pixGetHeight(gray));
    if (w > kEdgeMaxSide || h > kEdgeMaxSide || w <= 2 || h <= 2) return nullptr;
    float kernel[kKernelSize][kKernelSize];
    if (!makeKernel(kernel)) return nullptr;
    const size_t n = static_cast<size_t>(w) * h;

    std::vector<uint8_t> smoothed(n);
    smooth(gray, kernel, smoothed);
    const Gradients g{smoothed.data(), w, h};

    int64_t maxSquare = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int gx = 0, gy = 0;
            g.get(x, y, gx, gy);
            const int64_t square = static_cast<int64_t>(gx) * gx + static_cast<int64_t>(gy) * gy;
            if (square > maxSquare) maxSquare = square;
        }
    }
    const double maxMagnitude = std::sqrt(static_cast<double>(maxSquare));

    // Suppression over a window of three magnitude rows.
    std::vector<uint8_t> values(n, 0);
    if (maxMagnitude > 0.0) {
        std::vector<double> magnitudes(static_cast<size_t>(w) * 3);
        std::vector<uint8_t> directions(static_cast<size_t>(w) * 3);
        auto magRow = [&](int y) { return magnitudes.data() + static_cast<size_t>(y % 3) * w; };
        auto dirRow = [&](int y) { return directions.data() + static_cast<size_t>(y % 3) * w; };
        gradientRow(g, 0, magRow(0), dirRow(0));
        gradientRow(g, 1, magRow(1), dirRow(1));
        for (int y = 1; y < h - 1; ++y) {
            gradientRow(g, y + 1, magRow(y + 1), dirRow(y + 1));
            const double* up = magRow(y - 1);
            const double* mid = magRow(y);
            const double* down = magRow(y + 1);
            const uint8_t* dirs = dirRow(y);
            uint8_t* out = values.data() + static_cast<size_t>(y) * w;
            for (int x = 1; x < w - 1; ++x) {
                double a = 0.0, b = 0.0;
                switch (dirs[x]) {
                    case 0:
                        a = mid[x - 1];
                        b = mid[x + 1];
                        break;
                    case 1:
                        a = up[x + 1];
                        b = down[x - 1];
                        break;
                    case 2:
                        a = up[x];
                        b = down[x];
                        break;
                    default:
                        a = up[x - 1];
                        b = down[x + 1];
                        break;
                }
                const double m = mid[x];
                if (m >= a && m >= b) out[x] = static_cast<uint8_t>(static_cast<int>(m * 255.0 / maxMagnitude + 0.5));
            }
        }
    }

    uint64_t histogram[256] = {};
    for (uint8_t v : values) ++histogram[v];
    const int high = otsuThreshold(histogram, n);
    const int low = high / 2;
    for (uint8_t& v : values) v = v > high ? 1 : (v > low ? 2 : 0);

    std::vector<uint32_t> pending;
    for (size_t start = 0; start < n; ++start) {
        if (values[start] != 1) continue;
        pending.push_back(static_cast<uint32_t>(start));
        while (!pending.empty()) {
            const size_t p = pending.back();
            pending.pop_back();
            const int px = static_cast<int>(p % w);
            const int py = static_cast<int>(p / w);
            for (int dy = -1; dy <= 1; ++dy) {
                const int qy = py + dy;
                if (qy < 0 || qy >= h) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = px + dx;
                    if (qx < 0 || qx >= w) continue;
                    const size_t q = static_cast<size_t>(qy) * w + qx;
                    if (values[q] != 2) continue;
                    values[q] = 1;
                    pending.push_back(static_cast<uint32_t>(q));
                }
            }
        }
    }

    Pix* edges = pixCreate(w, h, 1);
    if (!edges) return nullptr;
    l_uint32* data = pixGetData(edges);
    const int wpl = pixGetWpl(edges);
    for (int y = 0; y < h; ++y) {
        l_uint32* line = data + static_cast<size_t>(y) * wpl;
        const uint8_t* marks = values.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            if (marks[x] == 1) SET_DATA_BIT(line, x);
        }
    }
    return edges;
}

}  // namespace

Pix* detectEdges(Pix* image) {
    if (!image) return nullptr;
    // An 8-bit image without colour map is read as it is, not copied.
    const bool direct = pixGetDepth(image) == 8 && !pixGetColormap(image);
    Pix* gray = direct ? image : pixConvertTo8(image, 0);
    if (!gray) return nullptr;
    Pix* edges = nullptr;
    if (pixGetDepth(gray) == 8 && !pixGetColormap(gray)) {
        try {
            edges = edgesOf(gray);
        } catch (const std::bad_alloc&) {
            edges = nullptr;
        }
    }
    if (!direct) pixDestroy(&gray);
    return edges;
}

}  // namespace cf
