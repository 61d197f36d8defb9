#pragma once
// A user's FUSE mount that never answers root: mounted with allow_other
// (root may enter it) and owned by `uid`; it answers the kernel's INIT and
// every request of other users (an empty folder), and keeps root's requests
// unanswered until the object goes. Without allow_other (as a user without
// it in fuse.conf mounts) the kernel refuses root itself at once (EACCES).
// Served by a thread of its own straight on /dev/fuse. With `answers` off
// it answers nothing at all, not even INIT: whoever asks anything of the
// mount waits until the connection is aborted. Root only; the mount goes
// with the object (or abort()), and a request still held fails then (the
// connection is aborted).

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

struct FuseStandInOptions {
    bool allowOther = true;
    bool answers = true;
    // The mount's root: a folder, or a regular file (mounted over a file).
    bool folder = true;
};

class FuseStandIn {
public:
    FuseStandIn(const std::string& mountPoint, uint32_t uid, bool allowOther = true)
        : FuseStandIn(mountPoint, uid, FuseStandInOptions{allowOther, true, true}) {}
    FuseStandIn(const std::string& mountPoint, uint32_t uid, const FuseStandInOptions& options)
        : m_point(mountPoint), m_uid(uid) {
        m_fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0 || pipe2(m_stop, O_CLOEXEC) != 0) return;
        const std::string mountOptions = "fd=" + std::to_string(m_fd) +
                                         (options.folder ? ",rootmode=40000" : ",rootmode=100000") +
                                         ",user_id=" + std::to_string(uid) + ",group_id=" + std::to_string(uid) +
                                         (options.allowOther ? ",allow_other" : "");
        if (mount("standin", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, mountOptions.c_str()) != 0) return;
        m_mounted = true;
        if (options.answers) m_thread = std::thread([this] { serve(); });
    }
    ~FuseStandIn() { abort(); }
    FuseStandIn(const FuseStandIn&) = delete;
    FuseStandIn& operator=(const FuseStandIn&) = delete;

    // Takes the mount away and aborts the connection: every request held
    // fails (ENOTCONN), and whoever waited goes on.
    void abort() {
        if (m_mounted) umount2(m_point.c_str(), MNT_DETACH);
        m_mounted = false;
        if (m_stop[1] >= 0 && write(m_stop[1], "x", 1) != 1) {
        }
        if (m_thread.joinable()) m_thread.join();
        // Closing the device aborts the connection: held requests fail.
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        for (int& end : m_stop) {
            if (end >= 0) close(end);
            end = -1;
        }
    }

    bool ok() const { return m_mounted; }
    // Requests of root received and left unanswered.
    int heldRequests() const { return m_held.load(); }

private:
    void reply(const fuse_in_header& in, int error, const void* body, size_t size) {
        fuse_out_header out{};
        out.len = static_cast<uint32_t>(sizeof(out) + (error == 0 ? size : 0));
        out.error = error;
        out.unique = in.unique;
        std::vector<char> bytes(reinterpret_cast<const char*>(&out), reinterpret_cast<const char*>(&out) + sizeof(out));
        if (error == 0 && size > 0)
            bytes.insert(bytes.end(), static_cast<const char*>(body), static_cast<const char*>(body) + size);
        if (write(m_fd, bytes.data(), bytes.size()) < 0) {
        }
    }
    void serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
                return;
            }
            fuse_in_header in;
            memcpy(&in, buffer.data(), sizeof(in));
            if (in.opcode == FUSE_INIT) {
                fuse_init_out init{};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_write = 4096;
                init.max_readahead = 4096;
                reply(in, 0, &init, sizeof(init));
            } else if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT) {
                // no reply
            } else if (in.uid == 0) {
                ++m_held;  // never answered
            } else if (in.opcode == FUSE_GETATTR && in.nodeid == FUSE_ROOT_ID) {
                fuse_attr_out attr{};
                attr.attr.ino = FUSE_ROOT_ID;
                attr.attr.mode = S_IFDIR | 0755;
                attr.attr.nlink = 2;
                attr.attr.uid = m_uid;
                attr.attr.gid = m_uid;
                reply(in, 0, &attr, sizeof(attr));
            } else {
                reply(in, in.opcode == FUSE_LOOKUP ? -ENOENT : -ENOSYS, nullptr, 0);
            }
        }
    }

    std::string m_point;
    uint32_t m_uid;
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    bool m_mounted = false;
    std::atomic<int> m_held{0};
    std::thread m_thread;
};

}  // namespace kvx::test
