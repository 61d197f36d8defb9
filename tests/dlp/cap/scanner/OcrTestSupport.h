#pragma once
// Text images made by ImageMagick for the OCR tests.

#include <string>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

constexpr const char* kOcrFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TextImage {
    std::string text;
    int pointSize = 32;
    int density = 0;        // dpi written into the file; 0: none given
    bool inverted = false;  // white text on a black banner
};

// Writes `image` to `path`; the file name's extension picks the format.
inline void makeTextImage(const std::string& path, const TextImage& image) {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    if (image.density > 0) {
        argv.push_back("-density");
        argv.push_back(std::to_string(image.density));
        argv.push_back("-units");
        argv.push_back("PixelsPerInch");
    }
    argv.insert(argv.end(),
                {"-font", kOcrFont, "-pointsize", std::to_string(image.pointSize), "-background",
                 image.inverted ? "black" : "white", "-fill", image.inverted ? "white" : "black", "label:" + image.text,
                 "-bordercolor", image.inverted ? "black" : "white", "-border", "20", "-depth", "8", "-strip"});
    // Leptonica reads only uncompressed Windows 3 bitmaps.
    const bool bmp = path.size() > 4 && path.compare(path.size() - 4, 4, ".bmp") == 0;
    if (bmp) argv.insert(argv.end(), {"-type", "TrueColor"});
    argv.push_back(bmp ? "BMP3:" + path : path);
    toolOutput(argv);
}

// Letters and digits only, blanks folded, for comparing recognised text.
inline std::string ocrWords(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace kvx::test
