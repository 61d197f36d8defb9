#pragma once
// A user's medium: an ext4 image made and edited as any user can (mkfs.ext4,
// debugfs: no privilege needed, any owner and mode can be written into it),
// loop-mounted nosuid,nodev as udisks mounts a user's stick or loop image.
// Mounting needs root; use it inside inPrivateMounts so that the mount goes
// with the test.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

// debugfs commands that put into an ext4 image a folder `folder` (a name in
// its root) of root's, mode 0755, holding `link`, a link of root's to
// `target`.
inline std::vector<std::string> forgedRootLink(const std::string& folder, const std::string& link,
                                               const std::string& target) {
    const std::string path = folder + "/" + link;
    return {"mkdir " + folder,
            "set_inode_field " + folder + " uid 0",
            "set_inode_field " + folder + " gid 0",
            "set_inode_field " + folder + " mode 040755",
            "symlink " + path + " " + target,
            "set_inode_field " + path + " uid 0",
            "set_inode_field " + path + " gid 0"};
}

// Runs `body` in a forked child in a mount namespace of its own: what it
// mounts lives and dies with it. The child's gtest failures are printed
// there (GTEST_SKIP does not reach the caller); 0 when it had none, 1 when it
// had, 77 when no such namespace can be made (not root).
inline int inPrivateMounts(const std::function<void()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return 99;
    if (child == 0) {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 99;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

class UserMedium {
public:
    // Why no medium can be made here; empty when one can.
    static std::string unsupported() {
        if (geteuid() != 0) return "needs root to mount an image";
        for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/sbin/debugfs"})
            if (access(tool, X_OK) != 0) return std::string("no ") + tool;
        std::ifstream in("/proc/filesystems");
        std::string line;
        while (std::getline(in, line))
            if (line.size() >= 4 && line.compare(line.size() - 4, 4, "ext4") == 0) return "";
        return "the kernel has no ext4";
    }

    // An image of 16 MiB at `image`, edited with the debugfs `commands`,
    // mounted at `mountPoint` (made with its parents when missing).
    UserMedium(const std::string& image, const std::string& mountPoint, const std::vector<std::string>& commands)
        : m_image(image), m_mountPoint(mountPoint) {
        try {
            if (truncate(image.c_str(), 0) != 0) std::ofstream(image).flush();
            if (truncate(image.c_str(), 16 << 20) != 0) throw std::runtime_error("cannot size " + image);
            toolOutput({"/usr/sbin/mkfs.ext4", "-q", "-F", image});
            edit(commands);
            std::filesystem::create_directories(mountPoint);
            attach();
        } catch (const std::exception& e) {
            m_error = e.what();
        }
    }
    ~UserMedium() {
        if (m_mounted) umount2(m_mountPoint.c_str(), MNT_DETACH);
        unlink(m_image.c_str());
    }
    UserMedium(const UserMedium&) = delete;
    UserMedium& operator=(const UserMedium&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const std::string& mountPoint() const { return m_mountPoint; }

    // As the user may at any time: unmounts it, runs the debugfs `commands`
    // on the image and mounts it again. False (error() says why) when a step
    // fails.
    bool rewrite(const std::vector<std::string>& commands) {
        if (!m_mounted) return false;
        if (umount2(m_mountPoint.c_str(), 0) != 0) {
            m_error = "cannot unmount " + m_mountPoint;
            return false;
        }
        m_mounted = false;
        try {
            edit(commands);
            attach();
        } catch (const std::exception& e) {
            m_error = e.what();
        }
        return m_mounted;
    }

private:
    void edit(const std::vector<std::string>& commands) {
        const std::string script = m_image + ".debugfs";
        {
            std::ofstream out(script);
            for (const std::string& command : commands) out << command << "\n";
        }
        toolOutput({"/usr/sbin/debugfs", "-w", "-f", script, m_image});
        unlink(script.c_str());
    }
    void attach() {
        toolOutput({"/usr/bin/mount", "-t", "ext4", "-o", "loop,nosuid,nodev", m_image, m_mountPoint});
        m_mounted = true;
    }

    std::string m_image;
    std::string m_mountPoint;
    std::string m_error;
    bool m_mounted = false;
};

}  // namespace kvx::test
