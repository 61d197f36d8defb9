#include "dlp/cap/filters/MailHeaders.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cf {

namespace {

constexpr size_t kSniffSize = 8000;
constexpr size_t kMailSniffSize = 4000;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Walks the lines of [begin, end), ended by LF or CR LF; fn(lineBegin,
// lineEnd) gets each line without its line end and returns false to stop.
template <typename Fn>
void forEachLine(const char* begin, const char* end, Fn fn) {
    const char* p = begin;
    while (p < end) {
        const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = lf ? lf + 1 : end;
        const char* eol = lf ? lf : end;
        if (lf && eol > p && eol[-1] == '\r') --eol;
        if (!fn(p, eol)) return;
        p = next;
    }
}

std::string trim(const std::string& s, const char* chars) {
    const size_t first = s.find_first_not_of(chars);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

const char* sniffEnd(const uint8_t* data, size_t size, size_t limit) {
    return reinterpret_cast<const char*>(data) + std::min(size, limit);
}

}  // namespace

std::string getMailHeader(const char* begin, const char* end, const char* name) {
    const size_t nameLength = strlen(name);
    std::string value;
    bool found = false;
    forEachLine(begin, end, [&](const char* line, const char* eol) {
        const size_t length = static_cast<size_t>(eol - line);
        if (length == 0) return false;
        if (!found) {
            if (length > nameLength && strncasecmp(line, name, nameLength) == 0 &&
                (isBlank(line[nameLength]) || line[nameLength] == ':')) {
                const char* v = line + nameLength;
                while (v < eol && (*v == ':' || isBlank(*v))) ++v;
                value.assign(v, eol);
                found = true;
            }
            return true;
        }
        if (!isBlank(line[0])) return false;
        value.append(line, eol);
        return true;
    });
    return value;
}

void forEachMailHeader(const char* begin, const char* end, MailHeaderCallback callback, void* context) {
    std::string name;
    std::string value;
    bool pending = false;
    bool stopped = false;
    forEachLine(begin, end, [&](const char* line, const char* eol) {
        if (line == eol) return false;
        if (isBlank(line[0])) {
            const char* v = line;
            while (v < eol && isBlank(*v)) ++v;
            value.append(v, eol);
            return true;
        }
        if (pending && !callback(name, value, context)) {
            stopped = true;
            return false;
        }
        name.clear();
        value.clear();
        pending = false;
        const char* colon = static_cast<const char*>(memchr(line, ':', eol - line));
        if (colon) {
            name.assign(line, colon);
            const char* v = colon + 1;
            while (v < eol && isBlank(*v)) ++v;
            value.assign(v, eol);
            pending = true;
        }
        return true;
    });
    if (pending && !stopped) callback(name, value, context);
}

std::string getMailHeaderParameter(const std::string& value, const char* parameter) {
    const size_t n = strlen(parameter);
    size_t start = 0;
    while (start <= value.size()) {
        size_t semi = value.find(';', start);
        if (semi == std::string::npos) semi = value.size();
        const std::string piece = trim(value.substr(start, semi - start), " \t\r\n");
        if (piece.size() > n && piece[n] == '=' && strncasecmp(piece.data(), parameter, n) == 0) {
            return trim(piece.substr(n + 1), " \t\"");
        }
        start = semi + 1;
    }
    return "";
}

bool isTransferEncoding(const std::string& value, const char* encoding) {
    return strcasecmp(trim(value, " \t").c_str(), encoding) == 0;
}

bool isMultipartMessage(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const std::string type = getMailHeader(begin, sniffEnd(data, size, kSniffSize), "Content-Type");
    return type.size() > 10 && startsWithNoCase(type, "multipart/") &&
           !getMailHeaderParameter(type, "boundary").empty();
}

const char* findHeaderBlockEnd(const char* begin, const char* end) {
    for (const char* p = begin; p < end;) {
        const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf) return nullptr;
        const char* q = lf + 1;
        if (q < end && *q == '\r') ++q;
        if (q < end && *q == '\n') return q + 1;
        p = lf + 1;
    }
    return nullptr;
}

bool looksLikeMailMessage(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* blockEnd = findHeaderBlockEnd(begin, sniffEnd(data, size, kMailSniffSize));
    if (!blockEnd) return false;
    static const char* const kHeaders[] = {
        "Content-Type:", "Subject:", "From:", "To:", "Content-Transfer-Encoding:", "Message-Id:"};
    int present = 0;
    for (const char* header : kHeaders) {
        if (!getMailHeader(begin, blockEnd, header).empty() && ++present == 3) return true;
    }
    return false;
}

bool isInlineBase64Part(const uint8_t* data, size_t size, std::string& name) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = sniffEnd(data, size, kSniffSize);
    if (!isTransferEncoding(getMailHeader(begin, end, "Content-Transfer-Encoding"), "base64")) return false;
    const std::string disposition = getMailHeader(begin, end, "Content-Disposition");
    if (!startsWithNoCase(disposition, "inline")) return false;
    std::string lower = disposition;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("filename=");
    if (at != std::string::npos) {
        const size_t from = at + strlen("filename=");
        name = disposition.substr(from, disposition.find(';', from) - from);
    }
    return true;
}

}  // namespace cf
