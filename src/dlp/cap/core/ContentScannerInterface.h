#pragma once
// The part of the content scanner and its configuration that the filter
// chain's file scan provider calls: text and name scanning, the per-item file
// checks and the scan settings. The scanner implements it over its
// configuration; tests give their own.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cf {

class ScanContext;
class DlpAppServicesInterface;

// Check selection of checkFileProperties: four one-byte switches.
enum FileCheck : uint32_t {
    kCheckBlockedFile = 0x01000000,
    kCheckLocationRules = 0x00010000,
    kCheckFileSize = 0x00000100,
    kCheckDocumentTyping = 0x00000001,
    kChecksForFile = kCheckBlockedFile | kCheckLocationRules | kCheckFileSize | kCheckDocumentTyping,
    kChecksForNestedItem = kCheckBlockedFile | kCheckLocationRules | kCheckFileSize,
};

class ContentScannerInterface {
public:
    virtual ~ContentScannerInterface() = default;

    // Runs the detectors over `size` bytes of text. The buffer is preceded by
    // four blanks and followed by four blanks and four zero bytes, outside the
    // counted size. 1 when the context holds a found threat afterwards.
    virtual int scanTextBuffer(const char* text, size_t size, ScanContext& context) = 0;
    // Scans the last path component of `name` (its last '.' read as a blank).
    virtual int scanFileName(const std::string& name, ScanContext& context) = 0;
    // Types the first bytes of a file or item into the context's current MIME
    // type, applies the selected checks; true when a threat was recorded.
    virtual bool checkFileProperties(const uint8_t* data, size_t size, ScanContext& context, uint32_t checks) = 0;
    // File-type policies for the context's current item; non-zero on a threat.
    virtual int checkFileTypePolicies(ScanContext& context) = 0;
    // False when the type is on the ignored-MIME-types list.
    virtual bool shouldScanMimeType(const std::string& mimeType) = 0;
    // Option "scan.metadata" as loaded.
    virtual bool isMetadataScanEnabled() = 0;
    // Option "cap.text_extractor_max_recursion_level" as loaded.
    virtual int getMaxRecursionLevel() = 0;
    // The agent's services, or null.
    virtual DlpAppServicesInterface* services() = 0;
};

}  // namespace cf
