#pragma once
// The daemon's own view of the monitored file systems: the mounts through
// which the monitored paths are seen, and the path a file reached through
// any mount of those file systems has in them. A user's mount namespace or
// overlay shows the same file under a path of the user's choosing; its own
// descriptor names it as the user sees it.
//
// Nothing here resolves a path that a user can change. A mount's root is
// reached by its mount point only when every folder above the point is
// root's and writable by no one else (or sticky), without following links,
// and is used only when what the point shows is still that mount (looked
// at without asking its file system: a user's FUSE mount stacked on the
// point is never entered). Folders below it are walked from there, without
// links and without leaving the mount.
//
// Thread-safe; the list is replaced as a whole and never held while a file
// system is asked.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kvx {

// One line of a mountinfo file, its fields' escapes ("\040") decoded.
struct MountInfoLine {
    int id = -1;
    std::string device;  // "major:minor"
    std::string root;
    std::string point;
};
// The lines of a mountinfo file in its order; empty when it cannot be read.
std::vector<MountInfoLine> ReadMountInfo(const std::string& path);
// The same by mount id.
std::map<int, MountInfoLine> ReadMountTable(const std::string& path);

class MountView {
public:
    struct Mount {
        uint64_t uniqueId = 0;   // never reused; 0 when the kernel has none
        int id = -1;             // as /proc/self/mountinfo lists it
        dev_t device = 0;        // of the files it shows
        std::string point;       // its mount point
        bool wholeFs = false;    // its root is the file system's
        bool reachable = false;  // the point may be opened by name
    };

    // The mounts through which `paths` are seen, each once. Resolves the
    // paths: call it outside any lock the reader takes.
    static std::vector<Mount> Read(const std::vector<std::string>& paths,
                                   const std::string& mountInfo = "/proc/self/mountinfo");
    // The same with a mount table already read.
    static std::vector<Mount> Read(const std::vector<std::string>& paths, const std::map<int, MountInfoLine>& table);
    void Set(std::vector<Mount> mounts);
    std::vector<Mount> Mounts() const;

    // True, and the mount, when `fd` was reached through one of the mounts.
    // Never true without unique mount ids: a short id is reused at once.
    bool Find(int fd, Mount* mount) const;
    // The path of `fd`'s file as one of the mounts of its file system shows
    // it, and that mount; "" when none does (no file handles, no such mount,
    // the file outside every mount's root, deleted). Mounts whose root is
    // the file system's come first; the first path `preferred` accepts
    // wins, else the first one found.
    std::string Resolve(int fd, const std::function<bool(const std::string&)>& preferred, Mount* used) const;
    // The same with only `mount`; "" when it does not show the file.
    static std::string ResolveOn(int fd, const Mount& mount);

    // The root of `mount` (O_PATH unless `readable`); -1 when it cannot be
    // reached as described above.
    static int OpenRoot(const Mount& mount, bool readable);
    // `folder`, a path under the mount point, walked from the mount's root;
    // -1 (errno) when it cannot be.
    static int OpenFolder(const Mount& mount, const std::string& folder);

    // The unique id of the mount `fd` was reached through, 0 without.
    static uint64_t UniqueMountId(int fd);

private:
    mutable std::mutex mutex_;
    std::vector<Mount> mounts_;
};

}  // namespace kvx
