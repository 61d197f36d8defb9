#pragma once
// Depth-first walk of a folder tree producing one kvx::DbFile per regular
// file, in listing order. Symbolic links are never followed; FIFOs, sockets
// and device nodes are passed over. A folder whose (device, inode) is already
// open on the current descent (a bind-mount loop) is not entered, and
// folders deeper than the depth limit are not entered either, so the open
// folder handles stay bounded. With recursion off only the files directly in
// the start folder are reported.

#include <sys/types.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/DbFile.h"

class DirIterator {
public:
    // True to skip the entry (a skipped folder is not entered).
    using SkipFilter = bool (*)(const std::string& path, void* context);

    static constexpr size_t kMaxDepth = 128;

    // A start folder that cannot be opened is logged and yields no files.
    DirIterator(const std::string& folder, SkipFilter filter, void* filterContext, bool recursive,
                size_t maxDepth = kMaxDepth);
    ~DirIterator();
    DirIterator(const DirIterator&) = delete;
    DirIterator& operator=(const DirIterator&) = delete;

    bool hasNext() const { return !m_pending.file_name.empty(); }
    // The pending file; valid until the next call or destruction.
    const kvx::DbFile& next();

private:
    struct Level {
        DIR* dir;
        size_t pathLength;  // length of the folder path with its '/'
        dev_t device;
        ino_t inode;
    };

    // Opens the folder at m_path (its '/' appended); `parent` is the handle
    // to open it relative to (-1 for the start folder).
    bool openLevel(int parentFd, const char* name);
    void findNext();
    void closeAll();

    SkipFilter m_filter;
    void* m_filterContext;
    bool m_recursive;
    size_t m_maxDepth;
    std::string m_path;
    std::vector<Level> m_levels;
    kvx::DbFile m_pending;
    kvx::DbFile m_output;
};
