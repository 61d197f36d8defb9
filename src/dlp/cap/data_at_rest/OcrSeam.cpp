#include "dlp/cap/data_at_rest/OcrSeam.h"

#include "util/Logger.h"

namespace scan_persist {

OcrEngineFactory defaultOcrEngineFactory() {
    return []() -> std::unique_ptr<OcrEngine> {
        KVX_LOG_INFO("OCR engine not available");
        return nullptr;
    };
}

bool isOcrImageMimeType(const std::string& mimeType) {
    static const char* const kTypes[] = {"image/jp2", "image/gif",      "image/jpeg",
                                         "image/png", "image/x-ms-bmp", "image/tiff"};
    for (const char* type : kTypes) {
        if (mimeType == type) return true;
    }
    return false;
}

}  // namespace scan_persist
