#pragma once
// Moving a blocked file off removable media into the recovery folder. The
// content is read through the access's descriptor (no fanotify event); the
// copy is made without following links, readable by root alone.

#include <string>

namespace cf {

constexpr const char* kRecoveryRoot = "/home/shared/KVX/RecoveredFiles";
constexpr const char* kRemovableDevicesFolder = "/RemovableDevices";

// Copies the file behind `fd` into `folder` (made root-only when missing)
// under the base name of `path`, "-<n>" before its extension when the name
// is taken; keeps the times and removes `path`, reached without following a
// link, when it still names the file behind `fd` (else it stays, logged, and
// the copy is kept). The recovered path, or empty when no copy was made
// (logged; the source then stays).
std::string recoverFile(int fd, const std::string& path, const std::string& folder);

// Writes the content behind `fd` (pread: its offset stays) to `destination`,
// created 0600 or truncated, never through a link. False on failure, errno set.
bool copyFromDescriptor(int fd, const std::string& destination);

}  // namespace cf
