#include "linux/InterfaceDetection.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "util/Logger.h"

namespace {

const uint32_t kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
const size_t kBufferSize = 4096;
const int kStopCheckMs = 100;

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

InterfaceDetection::InterfaceDetection() {
    KVX_LOG_DEBUG("Entered InterfaceDetection constructor");
    openNetlink();
}

InterfaceDetection::~InterfaceDetection() {
    KVX_LOG_DEBUG("Entered InterfaceDetection destructor");
    if (socket_ >= 0) close(socket_);
}

int InterfaceDetection::openNetlink() {
    KVX_LOG_DEBUG("Entered openNetlink method");
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return fd;
    struct sockaddr_nl address;
    memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0;  // the kernel picks a free port id
    address.nl_groups = kGroups;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        KVX_LOG_WARN("Failed to bind the netlink socket: %d", errno);
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    socket_ = fd;
    return fd;
}

int InterfaceDetection::handler(const void* message, uint32_t length) {
    const struct nlmsghdr* header = static_cast<const struct nlmsghdr*>(message);
    KVX_LOG_DEBUG("Netlink event: %d occured", header->nlmsg_type);
    if (header->nlmsg_type != RTM_NEWADDR && header->nlmsg_type != RTM_DELADDR) return 0;
    if (length < NLMSG_LENGTH(sizeof(struct ifaddrmsg))) return 0;
    const struct ifaddrmsg* payload = static_cast<const struct ifaddrmsg*>(NLMSG_DATA(header));
    char name[IF_NAMESIZE + 1] = {0};
    if (!if_indextoname(payload->ifa_index, name)) name[0] = '\0';
    const std::string interface(name);
    if (header->nlmsg_type == RTM_NEWADDR) {
        if (known_.count(interface)) return 0;
        KVX_LOG_DEBUG("RTM_NEWADDR : %s", name);
        known_.insert(interface);
        return 1;
    }
    if (!known_.count(interface)) return 0;
    KVX_LOG_DEBUG("RTM_DELADDR : %s", name);
    known_.erase(interface);
    return 2;
}

int InterfaceDetection::readMessages(int socket) {
    alignas(struct nlmsghdr) char buffer[kBufferSize];
    struct sockaddr_nl source;
    socklen_t sourceLength = sizeof(source);
    const ssize_t got =
        recvfrom(socket, buffer, sizeof(buffer), 0, reinterpret_cast<struct sockaddr*>(&source), &sourceLength);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    size_t left = static_cast<size_t>(got);
    const char* at = buffer;
    int result = 0;
    bool added = false;
    while (left >= sizeof(struct nlmsghdr)) {
        const struct nlmsghdr* header = reinterpret_cast<const struct nlmsghdr*>(at);
        if (header->nlmsg_len < sizeof(struct nlmsghdr) || header->nlmsg_len > left) break;
        if (header->nlmsg_type == NLMSG_DONE) break;
        if (header->nlmsg_type == NLMSG_ERROR) {
            result = -1;
            break;
        }
        result = handler(header, header->nlmsg_len);
        if (result == 1) added = true;
        const size_t step = NLMSG_ALIGN(header->nlmsg_len);
        if (step >= left) break;
        at += step;
        left -= step;
    }
    // A new interface anywhere in the batch is reported.
    return added ? 1 : result;
}

bool InterfaceDetection::waitForEventMs(int milliseconds, const std::atomic<bool>* stop) {
    const int64_t deadline = nowMs() + milliseconds;
    while (true) {
        if (stop && stop->load()) return false;
        const int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        const int slice = static_cast<int>(left < kStopCheckMs ? left : kStopCheckMs);
        if (socket_ < 0) {
            poll(nullptr, 0, slice);
            continue;
        }
        struct pollfd wanted = {socket_, POLLIN, 0};
        const int ready = poll(&wanted, 1, slice);
        if (ready <= 0) continue;
        const int result = readMessages(socket_);
        if (result == 1) return true;
        if (result == 2 || result == -1) return false;
    }
}
