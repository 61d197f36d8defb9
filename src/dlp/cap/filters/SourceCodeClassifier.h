#pragma once
// Refines "text/..." types: comma-separated tables by their structure,
// programming languages by character n-grams (libexttextcat).
//
// The fingerprint folder holds "fpdb.conf" (one line per fingerprint: file
// name, then category; the category is a MIME type, "text/plain" meaning
// "no source code") and the fingerprint files it names, resolved inside the
// folder. The classifier keeps per-call state: callers serialise every call
// (FileMagic holds its mutex around it).

#include <cstddef>
#include <string>

#include <libexttextcat/textcat.h>

class SourceCodeClassifier {
public:
    static constexpr size_t kMinimumInput = 86;
    static constexpr size_t kSampleSize = 14000;
    static constexpr int kMinimumDocumentSize = 62;
    static constexpr int kCsvLines = 4;

    // Loads "<directory>/fpdb.conf". Never changes the working directory.
    // Afterwards isLoaded() tells whether the classifier is usable.
    explicit SourceCodeClassifier(const char* directory);
    ~SourceCodeClassifier();
    SourceCodeClassifier(const SourceCodeClassifier&) = delete;
    SourceCodeClassifier& operator=(const SourceCodeClassifier&) = delete;

    bool isLoaded() const { return m_categoriser != nullptr; }

    // Looks at the first kSampleSize bytes. True: `type` was replaced by an
    // n-gram category and is final. False: `type` is unchanged or became
    // "text/csv"; the caller goes on with it. `fileName` (may be null) is
    // used in log lines only.
    bool classifyText(const char* data, size_t size, const char* fileName, std::string& type);

    // The table test over a sample: up to kCsvLines lines with the same
    // non-zero count of commas outside quoted fields.
    static bool looksLikeTable(const char* data, size_t size);

    // The sample with comments, strings and non-directive '#', '%', '!'
    // lines collapsed to short markers; ends at the first zero byte.
    static std::string normalize(const char* data, size_t size);

    // Index of the candidate to use: the best one, or, when `current` is not
    // "text/plain", the first lower-ranked candidate named like `current`.
    static int chooseCandidate(const candidate_t* candidates, int count, const std::string& current);

private:
    void* m_categoriser = nullptr;
    candidate_t* m_candidates = nullptr;
};
