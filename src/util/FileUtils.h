#pragma once
// File functions of the daemon: temporary files and folders, modes, sizes and
// times, directory walks and removal, collision-free names, moves across file
// systems (FileUtil), and MD5 of files with a cache for the last file hashed
// (FileHash).
//
// Failures are reported by the result and one log line; nothing throws. All
// functions are reentrant; FileHash::md5OfFile shares its cache under one
// process-wide mutex that is never held while a file is read.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace FileUtil {

// Entry types handed to a walk callback (those of readdir; others pass through).
enum : int { kTypeUnknown = 0, kTypeDirectory = 4, kTypeRegular = 8 };
// Flags of walkDirectory.
enum : int { kWalkRecurse = 1, kWalkStat = 2 };

// (entry path, entry type, lstat record with kWalkStat or nullptr, user data)
// -> true to go on with the directory, false to stop walking it.
typedef bool (*WalkCallback)(const char* path, int type, const struct stat* status, void* userData);

// "$TMPDIR" when set and present, else "/tmp/", else "/var/tmp/"; always
// with a trailing '/'. Always true.
bool getTempFolder(std::string& out);

// Creates "<folder>kvx-XXXXXXXX" (mode 0600) in `folder` (the temporary
// folder when null; a '/' is added when missing), opened "w+b". Returns the
// stream and its name, or nullptr with `name` emptied.
FILE* getTempFileAndName(const char* folder, std::string& name);

// Creates a private (0700) folder from the same template; `path` gets its
// name with a trailing '/', or is emptied on failure.
bool makeTempDir(const char* folder, std::string& path);

// Anonymous scratch file in the temporary folder, already unlinked, opened
// "w+b"; falls back to tmpfile(). nullptr only when both fail.
FILE* createTempFile();

bool changeMode(const char* path, mode_t mode);
// lstat size, -1 on failure.
int64_t getFileSize(const char* path);
bool isDirectory(const char* path);
bool isRegularFile(const char* path);  // false for nullptr

// True when `path` is `folder` or lies below it, compared by whole
// components: "/home/us/x" is not under "/home/u". A trailing '/' of
// `folder` is ignored ("/" holds every absolute path). No file is examined.
bool isPathUnderFolder(const std::string& path, const std::string& folder);

// Creates every missing directory of the absolute `path` after the first
// `skipLevels` components, with `mode`. Existing directories are fine.
bool createDirectory(const char* path, int skipLevels, mode_t mode);

// Creates the missing parent folders of the absolute `path` (not `path`
// itself) with exactly `mode`, owned by root when the process runs as root.
// Every component is opened without following links: a link or a file on
// the way fails the call (errno ELOOP or ENOTDIR) and nothing under it is
// made; ".." fails it too (EINVAL). Existing folders are left as they are.
bool createParentFolders(const std::string& path, mode_t mode);

// Opens `path` by walking from "/" (from the working folder when relative)
// one component at a time with openat and O_NOFOLLOW, so that no symbolic
// link anywhere on the way is followed (ELOOP). Empty and "." components are
// skipped, ".." is refused (EINVAL); every component before the last must be
// a folder. The last one is opened with `flags` and `mode` (O_NOFOLLOW and
// O_CLOEXEC added). A descriptor, or -1 with errno set.
int openNoLinks(const std::string& path, int flags, mode_t mode = 0);

// The folder holding the last component of `path`, opened as openNoLinks
// does, and that component in `name`. -1 with errno EINVAL when the last
// component is empty, "." or "..".
int openParentNoLinks(const std::string& path, std::string& name);

// As openParentNoLinks, except that a link among the folders on the way is
// followed when no user but root could have placed or changed it: the link
// is root's and lies in a folder of root's that no one else may write (a
// sticky folder writable by all does not do), on a mount not marked nosuid.
// Every mount made for a user (removable media and loop images by udisks,
// FUSE, fstab's "user") is nosuid, and there the owners and modes are
// whatever the user wrote into the medium. Its target is walked by the
// same rule, ".." in it included; at most 40 links per walk (ELOOP). Any
// other link fails the call with ELOOP. The last component is left to the
// caller. No folder on a mount a user serves (FUSE run for a user other than
// root) is entered, nor anything asked of it: EREMOTE.
int openParentTrustedLinks(const std::string& path, std::string& name);

// The folder `path` (O_RDONLY | O_DIRECTORY), every link on the way
// followed as the kernel would (at most 40, ELOOP), ".." in them included,
// but never into a mount a user serves (EREMOTE) as openParentTrustedLinks.
int openFolderFollowingLinks(const std::string& path);

// The folder `path`, opened as openNoLinks does (O_DIRECTORY), after making
// its missing components as createParentFolders does, in the same walk.
int openFoldersNoLinks(const std::string& path, mode_t mode);

// Sets the modification time, keeps the access time. False for nullptr.
bool updateFileTime(const char* path, const struct timespec& mtime);

// Modification time (st_mtim); {0, 0} when the file cannot be examined.
struct timespec getPathMtime(const char* path);  // lstat
struct timespec getFileMtime(int fd);            // fstat

// One version of one file: device and inode, size, and modification and
// change times to the nanosecond. No user sets a change time, and a write,
// rename, link or time change of the file moves it, so two equal identities
// name the same unchanged file. An unknown identity (the stat failed) is
// equal to none, itself included.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    struct timespec mtime = {0, 0};
    struct timespec ctime = {0, 0};

    static FileIdentity of(const struct stat& st);
    // fstat; unknown (and logged) when it fails.
    static FileIdentity ofDescriptor(int fd);
    // stat, following links; unknown when it fails.
    static FileIdentity ofPath(const std::string& path);

    bool sameFile(const FileIdentity& other) const;
    // The same device and inode, whatever changed in the file since.
    bool sameInode(const FileIdentity& other) const;
    // "device:inode:size:mtime:ctime", times as seconds.nanoseconds; empty
    // when unknown. Equal texts are equal identities.
    std::string text() const;
};

// Writes back the dirty pages of the open regular file `fd`, then fstats it
// into `st`. A write through a shared mapping of the file made after that
// faults again, and the fault moves the file's times: an identity of `st`
// changes with every later write. False when it cannot: the file system
// moves no time for writes through a mapping (tmpfs, ramfs, hugetlbfs),
// the write-back failed, or the fstat did (`st` is then unchanged).
bool settleForIdentity(int fd, struct stat& st);

// Opens `path` for reading as openNoLinks does (no link anywhere on the
// way; O_NONBLOCK, so a FIFO or a leased file is never waited on) when it
// is still the regular file `file` was taken of (FileIdentity::sameInode).
// A descriptor, or -1 with errno set: ESTALE when it is another file or no
// regular file, EINVAL when `file` is unknown.
int openSameFile(const std::string& path, const FileIdentity& file);

// Calls `callback` for every entry below `path` (the string is used as a
// work buffer and is given back as it came). With kWalkRecurse a directory's
// content is walked before the callback for the directory itself, whose path
// then ends in '/'. A callback returning false stops the walk of the current
// directory only. False only when `path` cannot be opened. Symbolic links
// are never followed.
bool walkDirectory(std::string& path, WalkCallback callback, void* userData, int flags);
void walkDirectoryPath(const char* path, WalkCallback callback, void* userData, int flags);

// Walk callback of removeDirectory; `userData` points to a bool failure flag.
bool removeDirectoryCallback(const char* path, int type, const struct stat* status, void* userData);
// Removes a directory tree (links are removed, not followed).
bool removeDirectory(const char* path);

// Gives `path` a unique suffix before its extension ("a/report.pdf" ->
// "a/report-XXAbC123.pdf"); a dot inside a folder name is no extension.
// 0, or -1 for a name with neither '.' nor '/' or when mkstemp fails.
int randomizeFileName(std::string& path);

// Moves a file by copying it (sendfile) and removing the source.
// With `overwrite` false and an existing destination, `destination` is first
// given a unique name (the caller sees the new name). `wipe` truncates the
// source before it is unlinked; `touch` sets the destination's times to now.
// The destination is synced before the source goes. Returns 0, or the error
// number of the failing step; a failed copy removes the partial destination
// and keeps the source.
// `safe`, for files in folders other users control: the folders of source
// and destination are reached as openParentTrustedLinks reaches them (no
// link a user could have placed is followed), the names in them never
// through a link, the source must be a regular file of one link, and the
// destination is created new (O_EXCL) at 0600, never over an existing
// name; `accept`, when
// given, sees the opened source first and may refuse it (the result is then
// ESTALE and nothing is written or removed).
int moveFile(const char* source, std::string& destination, bool overwrite, bool touch, bool wipe, bool safe = false,
             const std::function<bool(int fd)>& accept = nullptr);

}  // namespace FileUtil

namespace FileHash {

// MD5 of the rest of the stream: 16 raw bytes, or 32 lower-case hex
// characters with `asHex`. A read error leaves `out` unchanged.
void getStreamMd5(FILE* stream, std::string& out, bool asHex);

// MD5 of a file; false with `out` emptied when it cannot be opened.
bool getFileMd5Hash(const char* path, std::string& out, bool asHex);

// MD5 text (lower-case hex) of the file open as `fd`, read from its start
// with pread up to its end or `limit` bytes, whichever comes first (a file
// that keeps growing is read no further); false with `out` emptied when a
// read fails.
bool getDescriptorMd5(int fd, std::string& out, uint64_t limit = UINT64_MAX);

// The MD5 text of a file, through the cache of the file last hashed (keyed on
// its path and FileUtil::FileIdentity). A missing path decorated as
// "archive*[member]" or "name -> target" is hashed as the part before the
// decoration. `out` is unchanged when nothing could be hashed.
void md5OfFile(const char* path, std::string& out);

// The MD5 text of the regular file open as `fd`, known as `path`, read from
// its start with pread up to its size at the call, through the same cache.
// `out` is unchanged when it cannot be read.
void md5OfDescriptor(int fd, const std::string& path, std::string& out);

}  // namespace FileHash
