#pragma once
// Network interfaces that gain their first address, from the kernel's
// routing messages (link, IPv4 and IPv6 address groups). Used on one thread.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

class InterfaceDetection {
public:
    // Opens the socket; a failure leaves an object that reports nothing.
    InterfaceDetection();
    ~InterfaceDetection();
    InterfaceDetection(const InterfaceDetection&) = delete;
    InterfaceDetection& operator=(const InterfaceDetection&) = delete;

    int openNetlink();
    // True when an interface gained its first address within about
    // `seconds`; an address removed from a known interface ends the wait with
    // false. Without a socket it waits the time (ended early by `stop`
    // becoming true) and answers false.
    bool waitForEvent(int seconds, const std::atomic<bool>* stop = nullptr) {
        return waitForEventMs(seconds * 1000, stop);
    }
    bool waitForEventMs(int milliseconds, const std::atomic<bool>* stop = nullptr);
    // One batch: 1 when some message of it reported a new interface, else
    // 2 (an interface lost its addresses), 0 (nothing of interest) or -1.
    int readMessages(int socket);
    // One message (the netlink header and its payload): 1, 2 or 0.
    int handler(const void* message, uint32_t length);

    int socket() const { return socket_; }

private:
    int socket_ = -1;
    std::set<std::string> known_;
};
