#include "dlp/cap/filters/SourceCodeClassifier.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/Logger.h"

namespace {

const char* orEmpty(const char* text) {
    return text ? text : "";
}

bool startsWith(const std::string& s, size_t pos, const char* prefix) {
    return s.compare(pos, strlen(prefix), prefix) == 0;
}

// A '#' line kept whole: shebang and preprocessor directives.
bool isKeptHashLine(const std::string& s, size_t hashPos) {
    static const char* const kDirectives[] = {"!",     "if",     "include", "else",  "elif",
                                              "endif", "define", "undef",   "pragma"};
    for (const char* d : kDirectives) {
        if (startsWith(s, hashPos + 1, d)) return true;
    }
    return false;
}

// Every fingerprint named in the list (lines of at least two fields; '#'
// starts a comment) can be read.
bool fingerprintsReadable(const std::string& conf, const std::string& dir) {
    std::ifstream in(conf);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string file;
        std::string category;
        if (!(fields >> file >> category)) continue;
        if (access((dir + file).c_str(), R_OK) != 0) return false;
    }
    return true;
}

}  // namespace

SourceCodeClassifier::SourceCodeClassifier(const char* directory) {
    std::string dir = orEmpty(directory);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string conf = dir + "fpdb.conf";
    // The fingerprint names in fpdb.conf are resolved with the folder as
    // prefix, so the process's working directory is left alone. A missing
    // fingerprint is caught first: libexttextcat leaks on that failure.
    if (fingerprintsReadable(conf, dir)) m_categoriser = special_textcat_Init(conf.c_str(), dir.c_str());
    if (!m_categoriser) {
        KVX_LOG_ERROR("failed to load fpdb.conf in directory: '%s'", orEmpty(directory));
        return;
    }
    textcat_SetProperty(m_categoriser, TCPROP_MINIMUM_DOCUMENT_SIZE, kMinimumDocumentSize);
    m_candidates = textcat_GetClassifyFullOutput(m_categoriser);
    if (!m_candidates) {
        KVX_LOG_ERROR("failed to allocate memory");
        textcat_Done(m_categoriser);
        m_categoriser = nullptr;
    }
}

SourceCodeClassifier::~SourceCodeClassifier() {
    if (!m_categoriser) return;
    if (m_candidates) textcat_ReleaseClassifyFullOutput(m_categoriser, m_candidates);
    textcat_Done(m_categoriser);
}

bool SourceCodeClassifier::looksLikeTable(const char* data, size_t size) {
    long reference = -1;
    long commas = 0;
    int lineFeeds = 0;
    bool quoted = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < size && data[i + 1] == '"') {
                    ++i;  // "" stands for one quote inside the field
                } else {
                    quoted = false;
                }
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            ++commas;
        } else if (c == '\n') {
            ++lineFeeds;
            if (lineFeeds == 1) {
                if (commas == 0) return false;
                reference = commas;
            } else if (lineFeeds < kCsvLines) {
                if (commas != reference) return false;
            } else {
                return commas == reference;
            }
            commas = 0;
        }
    }
    return lineFeeds >= kCsvLines - 1 && reference > 0;
}

std::string SourceCodeClassifier::normalize(const char* data, size_t size) {
    std::string s(data, std::find(data, data + size, '\0'));
    const size_t len = s.size();
    size_t r = 0;
    size_t w = 0;
    while (r < len) {
        const char c = s[r];
        const char next = r + 1 < len ? s[r + 1] : '\0';
        size_t skipTo = std::string::npos;  // read position after a skip
        const char* marker = nullptr;
        bool stop = false;

        if (c == '/' && next == '*') {
            size_t end = s.find("*/", r + 2);
            if (end == std::string::npos) {
                stop = true;
            } else {
                skipTo = end + 2;
                marker = "/* */";
            }
        } else if (c == '/' && next == '/') {
            size_t end = s.find('\n', r + 2);
            if (end == std::string::npos) {
                stop = true;
            } else {
                skipTo = end + 1;
                marker = "//\n";
            }
        } else if (c == '{' && next == '-') {
            size_t end = s.find("-}", r + 2);
            if (end != std::string::npos) {
                skipTo = end + 2;
                marker = "{- -}";
            }
        } else if (c == '-' && next == '-') {
            size_t end = s.find('\n', r + 2);
            if (end == std::string::npos) {
                stop = true;
            } else {
                skipTo = end + 1;
                marker = "--\n";
            }
        } else if (c == '\n' && (next == '#' || next == '%' || next == '!')) {
            if (next != '#' || !isKeptHashLine(s, r + 1)) {
                size_t end = s.find('\n', r + 2);
                if (end == std::string::npos) {
                    stop = true;
                } else {
                    skipTo = end;  // the closing line feed stays in the text
                    marker = next == '#' ? "\n#" : next == '%' ? "\n%" : "\n!";
                }
            }
        } else if (startsWith(s, r, "\"\"\"") || startsWith(s, r, "'''")) {
            const std::string triple(3, c);
            size_t end = s.find(triple, r + 3);
            if (end == std::string::npos) {
                stop = true;
            } else {
                skipTo = end + 3;
                marker = c == '"' ? "\"\"\"\"\"\"" : "''''''";
            }
        } else if (c == '"' || c == '\'') {
            const char stops[] = {c, '\n', '\0'};
            size_t end = s.find_first_of(stops, r + 1);
            if (end == std::string::npos) {
                stop = true;
            } else {
                skipTo = end + 1;
                marker = c == '"' ? "\"\"" : "''";
            }
        }

        if (stop) break;
        if (skipTo == std::string::npos) {
            s[w++] = s[r++];
            continue;
        }
        if (skipTo >= len) break;
        const size_t markerLength = strlen(marker);
        if (markerLength <= skipTo - w) {
            memcpy(&s[w], marker, markerLength);
            w += markerLength;
        }
        r = skipTo;
    }
    s.resize(w);
    return s;
}

int SourceCodeClassifier::chooseCandidate(const candidate_t* candidates, int count, const std::string& current) {
    if (current != "text/plain" && count >= 2) {
        for (int i = 1; i < count; ++i) {
            if (candidates[i].name && current == candidates[i].name) return i;
        }
    }
    return 0;
}

bool SourceCodeClassifier::classifyText(const char* data, size_t size, const char* fileName, std::string& type) {
    if (!m_categoriser) return false;
    if (!data || size < kMinimumInput || type == "text/rtf") return false;
    const size_t sampleSize = std::min(size, kSampleSize);

    if (looksLikeTable(data, sampleSize)) {
        type = "text/csv";
        return false;
    }

    const std::string text = normalize(data, sampleSize);
    const int count = textcat_ClassifyFull(m_categoriser, text.data(), text.size(), m_candidates);
    if (count < 1) {
        KVX_LOG_DEBUG("ngram NO candidates (code: %d), file = %s, magic: %s, size: %u", count, orEmpty(fileName),
                      type.c_str(), static_cast<unsigned>(sampleSize));
        return false;
    }

    const int chosen = chooseCandidate(m_candidates, count, type);
    const char* name = orEmpty(m_candidates[chosen].name);
    if (chosen != 0) {
        KVX_LOG_DEBUG("ngram candidate %d ('%s') is replacing best match: '%s'", chosen, name,
                      orEmpty(m_candidates[0].name));
    }
    KVX_LOG_DEBUG("ngramtype: %s, orig: %s, file: %s, candidates: %d, size: %u", name, type.c_str(), orEmpty(fileName),
                  count, static_cast<unsigned>(sampleSize));
    if (strcmp(name, "text/plain") == 0) return false;
    type = name;
    return true;
}
