#pragma once
// A file-system image made by the test (mkfs) and mounted through a loop
// device, for fanotify and removable-media tests, and an overlay mount.
// Root only; the mounts and the image go with the objects.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonProcess.h"

namespace kvx::test {

// True when the running kernel knows the file system ("ext4", "vfat").
inline bool kernelHasFilesystem(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
            (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
            return true;
    }
    return false;
}

class LoopImage {
public:
    // An image of `sizeMiB` at `imagePath`, formatted as `type` ("ext4",
    // "vfat", with `mkfsOptions`) and mounted at `mountPoint` (made when
    // missing) with `options`.
    LoopImage(const std::string& imagePath, const std::string& mountPoint, unsigned sizeMiB = 16,
              const std::string& type = "ext4", const std::string& options = "",
              const std::vector<std::string>& mkfsOptions = {})
        : m_image(imagePath), m_mountPoint(mountPoint) {
        if (geteuid() != 0) {
            m_error = "needs root";
            return;
        }
        if (!kernelHasFilesystem(type)) {
            m_error = "the kernel has no " + type + " (unknown filesystem type)";
            return;
        }
        if (truncate(imagePath.c_str(), 0) != 0) std::ofstream(imagePath).flush();
        if (truncate(imagePath.c_str(), static_cast<off_t>(sizeMiB) << 20) != 0) {
            m_error = "cannot size " + imagePath;
            return;
        }
        std::vector<std::string> mkfs = {"/usr/sbin/mkfs." + type};
        if (type != "vfat") mkfs.insert(mkfs.end(), {"-q", "-F"});
        mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
        mkfs.push_back(imagePath);
        RunResult made = runToEnd(mkfs);
        if (made.exitCode() != 0) {
            m_error = "mkfs." + type + " failed: " + made.output;
            return;
        }
        makeFolders(mountPoint);
        std::vector<std::string> mountArgs = {
            "/usr/bin/mount", "-o", options.empty() ? "loop" : "loop," + options, "-t", type, imagePath, mountPoint};
        RunResult mounted = runToEnd(mountArgs);
        if (mounted.exitCode() != 0) {
            m_error = "mount failed: " + mounted.output;
            return;
        }
        m_device = sourceOf(mountPoint);
        m_mounted = true;
    }
    ~LoopImage() {
        unmount();
        unlink(m_image.c_str());
    }
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    bool ok() const { return m_mounted; }
    // Why the image could not be made or mounted.
    const std::string& error() const { return m_error; }
    const std::string& mountPoint() const { return m_mountPoint; }
    const std::string& image() const { return m_image; }
    // The loop device ("/dev/loop3").
    const std::string& device() const { return m_device; }

    // Unmounts it (the loop device is freed with the last mount).
    void unmount() {
        if (!m_mounted) return;
        if (umount2(m_mountPoint.c_str(), 0) != 0) umount2(m_mountPoint.c_str(), MNT_DETACH);
        m_mounted = false;
    }

    // The source of the mount at `mountPoint` in /proc/self/mountinfo.
    static std::string sourceOf(const std::string& mountPoint) {
        std::ifstream in("/proc/self/mountinfo");
        std::string line, found;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, parent, devno, root, point;
            fields >> id >> parent >> devno >> root >> point;
            if (point != mountPoint) continue;
            const size_t dash = line.find(" - ");
            if (dash == std::string::npos) continue;
            std::istringstream tail(line.substr(dash + 3));
            std::string type, source;
            tail >> type >> source;
            found = source;  // the last one is on top
        }
        return found;
    }

private:
    std::string m_image;
    std::string m_mountPoint;
    std::string m_device;
    std::string m_error;
    bool m_mounted = false;
};

// An overlay of the folder `lower` under `upper` (with `work`, an empty
// folder of the same file system as `upper`) mounted at `mountPoint` (made
// when missing); unmounted with the object.
class OverlayMount {
public:
    OverlayMount(const std::string& lower, const std::string& upper, const std::string& work,
                 const std::string& mountPoint)
        : m_mountPoint(mountPoint) {
        for (const std::string& folder : {lower, upper, work, mountPoint}) makeFolders(folder);
        const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
        if (mount("overlay", mountPoint.c_str(), "overlay", 0, options.c_str()) != 0)
            m_error = std::string("overlay mount failed: ") + strerror(errno);
        else
            m_mounted = true;
    }
    ~OverlayMount() {
        if (m_mounted && umount2(m_mountPoint.c_str(), 0) != 0) umount2(m_mountPoint.c_str(), MNT_DETACH);
    }
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::string m_mountPoint;
    std::string m_error;
    bool m_mounted = false;
};

}  // namespace kvx::test
