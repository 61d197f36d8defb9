#pragma once
// Moving a blocked file off removable media into the recovery folder. The
// content is read through the access's descriptor (no fanotify event) and
// emptied through a reopen of it (the daemon's own events); the copy is made
// without following links, readable by root alone.

#include <string>

namespace cf {

constexpr const char* kRecoveryRoot = "/home/shared/KVX/RecoveredFiles";
constexpr const char* kRemovableDevicesFolder = "/RemovableDevices";

// Copies the file behind `fd` into `folder` (made root-only when missing)
// under the base name of `path`, "-<n>" before its extension when the name
// is taken, and keeps the times. Once the copy is whole, empties the file
// behind `fd` (whatever its names) and removes `path`, reached without
// following a link, when it still names that file; any name left is logged
// and the copy is kept. The recovered path, or empty when no copy was made
// (logged; the source then stays whole).
std::string recoverFile(int fd, const std::string& path, const std::string& folder);

// Writes the content behind `fd` (pread: its offset stays) to `destination`,
// created 0600 or truncated, never through a link. False on failure, errno set.
bool copyFromDescriptor(int fd, const std::string& destination);

}  // namespace cf
