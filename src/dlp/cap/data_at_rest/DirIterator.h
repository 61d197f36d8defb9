#pragma once
// Depth-first walk of a folder tree producing one kvx::DbFile per regular
// file, in listing order, at any depth. Symbolic links are never followed;
// FIFOs, sockets and device nodes are passed over. A folder whose (device,
// inode) is already on the current descent (a bind-mount loop) is not
// entered. At most `maxOpen` folders of the descent are held open: the start
// folder and the deepest ones. A folder above them is closed at its place and
// opened again when the walk comes back to it, through ".." of the folder
// below or else by name from the start folder, never through a link, and
// only while it is still the folder the walk saw (device and inode). A
// folder listed but not walked (it would not open, is no longer the folder
// seen, lies on a mount a user serves, or lies deeper than `maxDepth`, which
// bounds the walk's memory) is logged and counted as left out, and so is a
// file under a mount a user serves. With recursion off only the files
// directly in the start folder are reported.
//
// The walk never waits on a file system a user serves (FUSE run for a user
// other than root, whose server may never answer): such a mount is not
// entered, and nothing is asked of it (util/UserServedMounts.h); the start
// folder is reached the same way, following links.
//
// A reported file is read only through openDiscoveredFileAt (from the folder
// the walk holds) or openDiscoveredFile (by its path): its user may have
// swapped it for a link, a FIFO or a device since it was listed.

#include <sys/types.h>

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/DbFile.h"

struct stat;

namespace kvx {

// Opens the file `name` of the folder open as `folder` for reading: without
// following a link, only when it is a regular file on the folder's mount
// (nothing is opened otherwise, nor anything asked of a mount over the
// name), and without waiting on a lease unless `waitForLease`. The
// descriptor, with the file's fstat in `st`; -1 otherwise, with errno set
// (ELOOP for a link, EINVAL for a file that is not regular, EXDEV for one on
// another mount, EWOULDBLOCK for one a lease keeps). A lease is waited for
// at most its break time (/proc/sys/fs/lease-break-time): then the kernel
// ends it, and while the open waits its holder cannot take a new one.
int openDiscoveredFileAt(int folder, const std::string& name, struct stat& st, bool waitForLease = false);
// The same for `path`, whose folders are walked as
// FileUtil::openParentTrustedLinks walks them: no link on the way is
// followed unless only root could have made it, no mount a user serves is
// entered (EREMOTE).
int openDiscoveredFile(const std::string& path, struct stat& st, bool waitForLease = false);

}  // namespace kvx

class DirIterator {
public:
    // True to skip the entry (a skipped folder is not entered).
    using SkipFilter = bool (*)(const std::string& path, void* context);

    // Open folder handles of one walk (at least 2).
    static constexpr size_t kMaxOpen = 64;
    // Folders of one descent, the start folder included.
    static constexpr size_t kMaxDepth = 4096;

    // A start folder that cannot be opened is logged and yields no files.
    DirIterator(const std::string& folder, SkipFilter filter, void* filterContext, bool recursive,
                size_t maxOpen = kMaxOpen, size_t maxDepth = kMaxDepth);
    ~DirIterator();
    DirIterator(const DirIterator&) = delete;
    DirIterator& operator=(const DirIterator&) = delete;

    bool hasNext() const { return !m_pending.file_name.empty(); }
    // The pending file; valid until the next call or destruction.
    const kvx::DbFile& next();
    // The folder of the file next() returned last, as the walk opened it
    // (dirfd() gives its descriptor); it stays open while a handle is held,
    // also after the walk has left it. Null before the first next().
    std::shared_ptr<DIR> folder() const { return m_outputFolder; }
    // Folders found but not walked so far (a vanished one is not counted),
    // files under a mount a user serves included. Named: every one left out
    // for another reason than depth, up to kLeftOutKept, and the first
    // kLeftOutNamed too deep, in the order met. A folder's path ends in '/'.
    struct LeftOut {
        std::string path;
        bool tooDeep;
    };
    static constexpr size_t kLeftOutNamed = 32;
    static constexpr size_t kLeftOutKept = 1024;
    size_t foldersLeftOut() const { return m_leftOut; }
    const std::vector<LeftOut>& leftOutNamed() const { return m_leftOutNamed; }
    // The paths of leftOutNamed().
    std::vector<std::string> leftOutFolders() const;

private:
    struct Level {
        std::shared_ptr<DIR> dir;  // none while closed above the open ones
        size_t pathLength;         // length of the folder path with its '/'
        dev_t device;
        ino_t inode;
        uint64_t mount;  // its mount id
        long position;   // telldir() where it was closed
    };

    // Opens the folder at m_path (its '/' appended); `parent` is the handle
    // to open it relative to (-1 for the start folder).
    bool openLevel(int parentFd, const char* name);
    // Leaves the innermost folder; the one it was in is opened again when
    // it was closed, or left out with those it cannot be reached through.
    void leaveLevel();
    // The closed folder of level `index` opened by name from the start
    // folder, each step checked against the level it passes; short of it,
    // `reached` is the deepest level opened (whose descriptor is returned;
    // -1 for the start folder itself).
    int reopenByName(size_t index, size_t& reached);
    void popLevel();
    void leftOut(const std::string& path, bool tooDeep = false);
    void findNext();
    void closeAll();

    SkipFilter m_filter;
    void* m_filterContext;
    bool m_recursive;
    size_t m_maxOpen;
    size_t m_maxDepth;
    size_t m_firstOpen = 1;  // the levels from here on are open (and the start folder)
    size_t m_leftOut = 0;
    size_t m_tooDeepNamed = 0;
    std::vector<LeftOut> m_leftOutNamed;
    std::set<std::pair<dev_t, ino_t>> m_onDescent;
    std::string m_path;
    std::vector<Level> m_levels;
    kvx::DbFile m_pending;
    std::shared_ptr<DIR> m_pendingFolder;
    kvx::DbFile m_output;
    std::shared_ptr<DIR> m_outputFolder;
};
