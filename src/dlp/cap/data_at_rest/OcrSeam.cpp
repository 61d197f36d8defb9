#include "dlp/cap/data_at_rest/OcrSeam.h"

#include "dlp/cap/scanner/OcrScan.h"

namespace scan_persist {

namespace {

// The Tesseract engine; used on the cache's service thread only.
class TesseractOcrEngine : public OcrEngine {
public:
    explicit TesseractOcrEngine(tesseract::TessBaseAPI* engine) : m_engine(engine) {}
    ~TesseractOcrEngine() override { cf::destroyOcrEngine(m_engine); }
    TesseractOcrEngine(const TesseractOcrEngine&) = delete;
    TesseractOcrEngine& operator=(const TesseractOcrEngine&) = delete;

    std::string imageText(const std::string& path, int fd) override { return cf::getImageText(m_engine, path, fd); }

private:
    tesseract::TessBaseAPI* m_engine;
};

}  // namespace

OcrEngineFactory defaultOcrEngineFactory() {
    return []() -> std::unique_ptr<OcrEngine> {
        tesseract::TessBaseAPI* engine = cf::makeOcrEngine();
        if (!engine) return nullptr;
        return std::make_unique<TesseractOcrEngine>(engine);
    };
}

bool isOcrImageMimeType(const std::string& mimeType) {
    return cf::isOcrImageMimeType(mimeType);
}

}  // namespace scan_persist
