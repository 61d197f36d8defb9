#include "util/UserServedMounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace FileUtil {

namespace {

// The field after `key=` in a comma-separated option list, if any.
bool optionValue(const std::string& options, const std::string& key, std::string& value) {
    size_t begin = 0;
    while (begin <= options.size()) {
        size_t end = options.find(',', begin);
        if (end == std::string::npos) end = options.size();
        if (options.compare(begin, key.size() + 1, key + "=") == 0) {
            value = options.substr(begin + key.size() + 1, end - begin - key.size() - 1);
            return true;
        }
        begin = end + 1;
    }
    return false;
}

bool isFuseType(const std::string& type) {
    return type == "fuse" || type == "fuseblk" || type.compare(0, 5, "fuse.") == 0;
}

}  // namespace

bool mountIdAt(int dir, const char* name, uint64_t& id) {
    struct statx sx;
    // No attribute asked for and none synced: FUSE answers from what it
    // holds without a request (also to a user its mount does not allow).
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(dir, name, flags, 0, &sx) != 0) return false;
    if ((sx.stx_mask & STATX_MNT_ID) == 0) {
        errno = ENOSYS;
        return false;
    }
    id = sx.stx_mnt_id;
    return true;
}

bool servedByUserIn(const std::string& table, uint64_t id) {
    std::istringstream lines(table);
    const std::string wanted = std::to_string(id);
    for (std::string line; std::getline(lines, line);) {
        // "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER"
        if (line.compare(0, wanted.size() + 1, wanted + " ") != 0) continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) return true;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, super;
        rest >> type >> source >> super;
        if (!isFuseType(type)) return false;
        std::string user;
        if (!optionValue(super, "user_id", user) || user.empty()) return true;
        char* end = nullptr;
        const unsigned long uid = strtoul(user.c_str(), &end, 10);
        return *end != '\0' || uid != 0;
    }
    return true;
}

bool isServedByUser(uint64_t id) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return true;
    std::stringstream table;
    table << in.rdbuf();
    return servedByUserIn(table.str(), id);
}

int openPathNotServed(int dir, const char* name) {
    uint64_t dirMount = 0, mount = 0;
    if (!mountIdAt(dir, "", dirMount)) return -1;
    const int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int error = 0;
    if (!mountIdAt(fd, "", mount)) {
        error = errno;
    } else if (mount != dirMount && isServedByUser(mount)) {
        error = EREMOTE;
    }
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

int openFolderAt(int dir, const char* name) {
    const int path = openPathNotServed(dir, name);
    if (path < 0) return -1;
    // "." of the very folder looked up: a mount put over it since is not
    // entered.
    const int fd = openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    close(path);
    errno = error;
    return fd;
}

}  // namespace FileUtil
