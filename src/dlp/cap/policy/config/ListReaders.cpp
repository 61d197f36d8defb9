#include "dlp/cap/policy/config/ListReaders.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>

#include "dlp/cap/detectors/RegexList.h"
#include "dlp/cap/detectors/RegexMatcher.h"
#include "util/Logger.h"

namespace cf {
namespace lists {

bool elementText(const TiXmlElement* element, std::string& out) {
    out.clear();
    const char* text = element ? element->GetText() : nullptr;
    if (!text) return false;
    out = text;
    return true;
}

void forEachListItem(const TiXmlElement* value, const std::function<void(const TiXmlElement*)>& visit) {
    if (!value) return;
    for (const TiXmlElement* item = value->FirstChildElement("item"); item; item = item->NextSiblingElement()) {
        visit(item);
    }
}

void forEachItemText(const TiXmlElement* value, const std::function<void(const std::string&)>& visit) {
    forEachListItem(value, [&](const TiXmlElement* item) {
        std::string text;
        if (elementText(item, text) || elementText(item->FirstChildElement("value"), text)) visit(text);
    });
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {
std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}
}  // namespace

void readItemStrings(const TiXmlElement* value, std::vector<std::string>& out) {
    forEachItemText(value, [&](const std::string& text) {
        if (!text.empty()) out.push_back(text);
    });
}

void readLowercaseItems(const TiXmlElement* value, std::vector<std::string>& out) {
    forEachItemText(value, [&](const std::string& text) {
        if (!text.empty()) out.push_back(lowerAscii(text));
    });
}

void readLocationItems(const TiXmlElement* value, std::vector<std::string>& out) {
    forEachItemText(value, [&](const std::string& text) {
        if (!text.empty()) out.push_back(slashes(lowerAscii(text)));
    });
}

void readSdrScanLocations(const TiXmlElement* value, std::vector<std::pair<std::string, std::string>>& out) {
    forEachItemText(value, [&](const std::string& text) {
        if (text.empty()) return;
        KVX_LOG_DEBUG("SDR scan location added: '%s'", text.c_str());
        out.emplace_back(slashes(lowerAscii(text)), slashes(text));
    });
}

void readJoinedItems(const TiXmlElement* value, std::string& out, char separator) {
    forEachItemText(value, [&](const std::string& text) {
        if (text.empty()) return;
        out += text;
        out += separator;
    });
}

void readRegexItems(const TiXmlElement* value, std::vector<std::pair<std::string, std::string>>& out) {
    forEachItemText(value, [&](const std::string& text) {
        if (text.empty()) return;
        RegexRecord record = splitRegexListItem(text);
        if (!RegexMatcher::isValidRegex(record.pattern)) {
            KVX_LOG_DEBUG("The regex: '%s' is invalid", record.pattern.c_str());
            return;
        }
        out.emplace_back(record.pattern, record.name);
    });
}

void readPipePairs(const TiXmlElement* value, std::vector<std::pair<std::string, std::string>>& out) {
    forEachItemText(value, [&](const std::string& text) {
        size_t bar = text.find('|');
        if (text.empty() || bar == std::string::npos) return;
        out.emplace_back(text.substr(0, bar), text.substr(bar + 1));
    });
}

}  // namespace lists
}  // namespace cf
