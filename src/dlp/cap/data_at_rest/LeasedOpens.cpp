#include "dlp/cap/data_at_rest/LeasedOpens.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "dlp/cap/data_at_rest/DirIterator.h"

namespace kvx {

LeasedOpens::LeasedOpens(const std::vector<std::string>& paths) : m_shared(std::make_shared<Shared>()) {
    m_shared->results.resize(paths.size());
    m_shared->left = paths.size();
    for (size_t i = 0; i < paths.size(); ++i) {
        std::shared_ptr<Shared> shared = m_shared;
        try {
            // Detached: it ends with its open, at the latest at the lease's
            // break time, whether or not anyone still waits.
            std::thread([shared, i, path = paths[i]] {
                struct stat st {};
                const int fd = openDiscoveredFile(path, st, true);
                const int error = errno;
                std::lock_guard<std::mutex> lock(shared->lock);
                if (shared->givenUp) {
                    if (fd >= 0) close(fd);
                    return;
                }
                Result& result = shared->results[i];
                result.ended = true;
                result.fd = fd;
                result.error = fd < 0 ? error : 0;
                result.st = st;
                --shared->left;
                shared->ended.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            Result& result = m_shared->results[i];
            result.ended = true;
            result.error = EAGAIN;
            --m_shared->left;
        }
    }
}

LeasedOpens::~LeasedOpens() {
    std::lock_guard<std::mutex> lock(m_shared->lock);
    m_shared->givenUp = true;
    for (Result& result : m_shared->results) {
        if (result.fd >= 0) close(result.fd);
        result.fd = -1;
    }
}

bool LeasedOpens::wait(const std::function<bool()>& giveUp) {
    std::unique_lock<std::mutex> lock(m_shared->lock);
    while (m_shared->left != 0) {
        if (giveUp && giveUp()) return false;
        m_shared->ended.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

int LeasedOpens::take(size_t i, struct stat& st) {
    std::lock_guard<std::mutex> lock(m_shared->lock);
    Result& result = m_shared->results.at(i);
    if (!result.ended) {
        errno = EINTR;
        return -1;
    }
    const int fd = result.fd;
    result.fd = -1;
    if (fd < 0) {
        errno = result.error;
        return -1;
    }
    st = result.st;
    return fd;
}

}  // namespace kvx
