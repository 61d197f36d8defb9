#include "util/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "util/Logger.h"

namespace {

bool isHeader(const std::string& trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

std::string sectionName(std::string trimmed) {
    trimChars(trimmed, "[]");
    return trimmed;
}

bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, keeping the mode and owner of an existing file. A symbolic link is
// followed so the link itself stays in place.
bool replaceFile(const std::string& path, const std::string& content) {
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat st;
    bool existed = false;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (!realpath(path.c_str(), resolved)) return false;
            target = resolved;
        }
        if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        existed = true;
    }
    std::string tmpl = target + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return false;
    mode_t mode;
    if (existed) {
        mode = st.st_mode & 07777;
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; an owner rewriting its own file needs nothing.
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmpl.c_str(), target.c_str()) == 0) return true;
    unlink(tmpl.c_str());
    return false;
}

}  // namespace

void trimChars(std::string& text, const char* set) {
    if (!set) return;
    trimIf(text, [set](char c) { return c != '\0' && strchr(set, c) != nullptr; });
}

bool IniFile::readSetting(const std::string& prefix, std::string& out, const std::string& filePath) {
    out.clear();
    std::ifstream in(filePath, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        trimSpace(line);
        if (line.size() < prefix.size() + 1) continue;
        if (line.compare(0, prefix.size(), prefix) == 0) {
            out = line.substr(prefix.size());
            return true;
        }
    }
    return false;
}

bool IniFile::findSettingInPlistFile(const std::string& key, const std::string& filePath, std::string& out) {
    std::ifstream in(filePath, std::ios::binary);
    KVX_LOG_DEBUG("Looking for setting: \"%s\", filePath is: %s", key.c_str(), filePath.c_str());
    std::string line;
    bool seen = false;
    while (in && std::getline(in, line)) {
        bool hasKey = line.find(key) != std::string::npos;
        if (!seen) {
            seen = hasKey;
            continue;
        }
        if (hasKey) continue;
        size_t gt = line.find('>');
        if (gt == std::string::npos) return false;
        size_t lt = line.find('<', gt + 1);
        if (lt != std::string::npos) out = line.substr(gt + 1, lt - gt - 1);
        KVX_LOG_DEBUG("Setting \"%s\" found, value is: %s", key.c_str(), out.c_str());
        return true;
    }
    return false;
}

void IniFile::getSectionValue(const std::string& section, const std::string& name, const std::string& defaultValue,
                              std::string& out, const std::string& filePath) {
    out = defaultValue;
    std::ifstream in(filePath, std::ios::binary);
    std::string line;
    std::string current;
    while (in && std::getline(in, line)) {
        trimSpace(line);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (isHeader(line)) current = sectionName(line);
            continue;
        }
        if (current == section && line.compare(0, eq, name) == 0 && eq == name.size()) {
            out = line.substr(eq + 1);
            return;
        }
    }
}

bool IniFile::setSectionValue(const std::string& section, const std::string& name, const std::string& value,
                              const std::string& filePath) {
    std::vector<std::string> lines;
    {
        std::ifstream in(filePath, std::ios::binary);
        std::string line;
        while (in && std::getline(in, line)) lines.push_back(line);
        if (in.bad()) return false;
    }
    std::string current;
    bool sectionSeen = section.empty();  // lines before the first header
    bool replaced = false;
    long lastInSection = -1;
    const std::string setting = name + "=" + value;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = lines[i];
        trimSpace(t);
        if (t.empty()) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos && isHeader(t)) {
            current = sectionName(t);
            if (current == section) sectionSeen = true;
        }
        if (current != section) continue;
        lastInSection = static_cast<long>(i);
        if (eq != std::string::npos && eq == name.size() && t.compare(0, eq, name) == 0) {
            lines[i] = setting;
            replaced = true;
        }
    }
    if (!replaced) {
        if (sectionSeen && lastInSection >= 0) {
            lines.insert(lines.begin() + lastInSection + 1, setting);
        } else if (sectionSeen) {
            lines.insert(lines.begin(), setting);
        } else {
            lines.push_back("\n");
            lines.push_back("[" + section + "]");
            lines.push_back(setting);
        }
    }
    std::string content;
    for (const std::string& l : lines) {
        content += l;
        content += '\n';
    }
    if (!replaceFile(filePath, content)) {
        KVX_LOG_WARN("cannot write settings file %s", filePath.c_str());
        return false;
    }
    return true;
}
