#pragma once
// Opens of discovered files that a lease refused, each one waiting for the
// lease on a thread of its own (kvx::openDiscoveredFile with waitForLease).
// The kernel ends a lease that its holder does not give back within its
// break time (/proc/sys/fs/lease-break-time, 45 s by default), and while an
// open waits the holder cannot take a new one, so every open ends within
// that time. The caller waits for them without holding up anything else and
// may give up at any time: an open that ends after that is closed by its
// own thread, which ends with it.

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvx {

class LeasedOpens {
public:
    // Starts one open per path at once.
    explicit LeasedOpens(const std::vector<std::string>& paths);
    // Gives up on the opens not yet ended; closes what was opened and not
    // taken.
    ~LeasedOpens();
    LeasedOpens(const LeasedOpens&) = delete;
    LeasedOpens& operator=(const LeasedOpens&) = delete;

    // Waits until every open has ended, or `giveUp` (asked at least every
    // 100 ms) says to stop waiting; true when every open has ended.
    bool wait(const std::function<bool()>& giveUp);
    // The descriptor of path `i` (the caller's from now on) and its fstat,
    // or -1 with errno set (EINTR while its open goes on).
    int take(size_t i, struct stat& st);

private:
    struct Result {
        bool ended = false;
        int fd = -1;
        int error = 0;
        struct stat st {};
    };
    struct Shared {
        std::mutex lock;
        std::condition_variable ended;
        size_t left = 0;
        bool givenUp = false;
        std::vector<Result> results;
    };
    std::shared_ptr<Shared> m_shared;
};

}  // namespace kvx
