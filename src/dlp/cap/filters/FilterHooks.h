#pragma once
// The filters and sniffers that the factory and the scan provider use from
// other filter units. Each unit fills its entries in FilterHooks.cpp (one line
// per entry); an entry left null means "not available": the factory step that
// needs it falls through to the next step, and a provider test that needs it
// does not hold.
//
// Makers return a new filter owned by the caller (or null); `options` is the
// option word for the new filter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"

// Document kinds of the OLE / RTF document filter.
enum OleDocKind : int { kOleDocWord = 0, kOleDocRtf = 1, kOleDocExcel = 2, kOleDocPowerPoint = 3, kOleDocVisio = 4 };

struct FilterHooks {
    // PDF (text converter).
    bool (*isPdfToTextAvailable)() = nullptr;
    cf::DataFilter* (*makePdfToTextFilter)(const uint32_t* options) = nullptr;

    // Zip packages. readSharedStrings fills the spreadsheet's shared strings
    // from the package bytes given.
    cf::DataFilter* (*makeZipFilter)(const uint32_t* options) = nullptr;
    void (*readSharedStrings)(const uint8_t* data, size_t size, std::vector<std::string>& strings) = nullptr;

    // RAR and 7-Zip archives.
    cf::DataFilter* (*makeRarFilter)(const uint32_t* options) = nullptr;
    cf::DataFilter* (*make7ZipFilter)(const uint32_t* options) = nullptr;

    // XML and HTML.
    bool (*looksLikeXml)(const uint8_t* data, size_t size, const std::string& mimeType) = nullptr;
    bool (*isExchangeMimeContent)(const uint8_t* data, size_t size) = nullptr;
    cf::DataFilter* (*makeEmailContentStringsFilter)(const uint32_t* options) = nullptr;
    cf::DataFilter* (*makeAutodetectOfficeXmlFilter)(const uint32_t* options, cf::DataFilter* parent) = nullptr;

    // OLE compound documents and RTF.
    cf::DataFilter* (*makeOleDocFilter)(OleDocKind kind, const uint32_t* options) = nullptr;

    // Mail. isInlineBase64Part fills the attachment name when it holds.
    bool (*isMultipartMessage)(const uint8_t* data, size_t size) = nullptr;
    cf::DataFilter* (*makeMultipartMessageFilter)(const uint32_t* options) = nullptr;
    bool (*looksLikeMailMessage)(const uint8_t* data, size_t size) = nullptr;
    bool (*isInlineBase64Part)(const uint8_t* data, size_t size, std::string& name) = nullptr;
    cf::DataFilter* (*makeEmailMessageFilter)(const uint32_t* options, const std::string& attachmentName) = nullptr;

    // Text in a known or detected character set: a filter or null.
    cf::DataFilter* (*createTextFilter)(const uint8_t* data, size_t size, const std::string& mimeType,
                                        const uint32_t* options) = nullptr;

    // Gzip and tar.
    cf::DataFilter* (*makeGzipFilter)(const uint32_t* options) = nullptr;
    cf::DataFilter* (*makeTarFilter)(const uint32_t* options) = nullptr;

    // Package-part tests of the provider: (item name, MIME type, document MIME type).
    bool (*isPowerPointEmbeddedObject)(const std::string& name, const std::string& mimeType,
                                       const std::string& documentMimeType) = nullptr;
    bool (*isOpenDocumentUnscannedPart)(const std::string& name, const std::string& mimeType,
                                        const std::string& documentMimeType) = nullptr;
    bool (*isOfficeOpenXmlPackagePart)(const std::string& name, const std::string& mimeType,
                                       const std::string& documentMimeType) = nullptr;
    bool (*isOpenDocumentPackagePart)(const std::string& name, const std::string& mimeType,
                                      const std::string& documentMimeType) = nullptr;
};

// The process-wide table, filled once (FilterHooks.cpp) and never changed.
const FilterHooks& filterHooks();
