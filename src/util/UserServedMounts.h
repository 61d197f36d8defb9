#pragma once
// Mounts whose file system a user serves: FUSE run for a user other than
// root. A process of his answers each request to such a mount, late or never
// (not even the first, INIT), and whoever asks waits for him: a stat, an
// open, a lookup of a name in it. Root walking users' folders must never
// ask: an entry is opened O_PATH (a lookup in the folder that holds it, not
// in the mount over it), its mount read with statx without syncing its
// attributes, and that mount looked up in /proc/self/mountinfo. None of this
// sends the mount a request.

#include <cstdint>
#include <string>

namespace FileUtil {

// The mount id of `name` in the folder open as `dir` (any descriptor,
// O_PATH included; an empty `name` for `dir` itself), the link itself when
// it is one. Nothing is asked of the file system. False with errno set.
bool mountIdAt(int dir, const char* name, uint64_t& id);

// Whether mount `id`, as the mountinfo text `table` lists it, is served by
// a user: a FUSE file system (type "fuse", "fuseblk" or "fuse.*") whose
// "user_id" is not 0. A mount the table does not list counts as served by a
// user: it has gone meanwhile, and nothing about it is known.
bool servedByUserIn(const std::string& table, uint64_t id);
// The same against /proc/self/mountinfo (read anew at each call; an
// unreadable table counts as served by a user).
bool isServedByUser(uint64_t id);

// Opens the entry `name` of the folder open as `dir` with O_PATH, without
// following a link. A descriptor, or -1 with errno set: EREMOTE when it is
// the root of another mount than `dir`'s that a user serves (nothing was
// asked of it).
int openPathNotServed(int dir, const char* name);

// The folder `name` of the folder open as `dir`, opened O_RDONLY |
// O_DIRECTORY without following a link, unless it lies on a mount a user
// serves (EREMOTE): a server that never answers holds up no one. A link or
// other file in its place gives ENOTDIR. ".." is allowed.
int openFolderAt(int dir, const char* name);

}  // namespace FileUtil
