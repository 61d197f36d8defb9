#pragma once
// What the persistent scan cache needs of OCR: an engine that reads the text
// of an image file, made once by a factory. The default factory makes the
// Tesseract engine (cf::makeOcrEngine), or none when it cannot be initialised.

#include <functional>
#include <memory>
#include <string>

namespace scan_persist {

class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // The text found in the image read through `fd` (`path` names it in
    // the log); empty when none was found or the image cannot be read.
    virtual std::string imageText(const std::string& path, int fd) = 0;
};

using OcrEngineFactory = std::function<std::unique_ptr<OcrEngine>()>;

// The factory the process-wide cache uses.
OcrEngineFactory defaultOcrEngineFactory();

// True exactly for the image types OCR reads.
bool isOcrImageMimeType(const std::string& mimeType);

}  // namespace scan_persist
