#pragma once
// Low-level reachability tests: a TCP connect with a time-out, and an HTTP(S)
// probe over libcurl that tries a proxy first and then the direct road.
// They report on standard error, not in the daemon's log. All functions are
// reentrant; a ByteBuffer belongs to one caller.

#include <cstddef>
#include <string>

// Clears O_NONBLOCK (blocking true) or sets it, keeping the other status
// flags. -1 for a negative descriptor, 0 on success, else the errno.
int setSocketBlocking(int fd, bool blocking);

// Connects a TCP socket to the first address getaddrinfo gives for `host`
// and `service` (a port number as text), waiting at most 15 s. On success
// returns 0 and a blocking socket with 15 s receive and send time-outs in
// *socketOut (the caller closes it). Otherwise *socketOut is -1 and the
// result is the getaddrinfo code or the errno (EINPROGRESS on a time-out).
int connectWithTimeout(const char* host, const char* service, int* socketOut);

// A growable byte buffer owning malloc'd storage; not NUL-terminated unless
// a caller appends a NUL. A plain record: init() before use, free() after.
// An allocation failure ends the process.
struct ByteBuffer {
    char* data;
    size_t length;
    size_t capacity;

    void init();  // capacity 36, length 0
    void free();  // releases the storage; all fields zero
    void append(const void* bytes, size_t count);
    void appendText(const char* text);  // without its NUL
    // libcurl write callback: appends everything to *(ByteBuffer*)buffer.
    static size_t appendCurlData(char* ptr, size_t size, size_t count, void* buffer);
    // Offset of the first occurrence of `text`, -1 when absent (an empty
    // buffer gives -1, an empty text 0).
    long find(const char* text) const;
    // Byte-wise comparison with `text`; on equal prefixes the shorter is smaller.
    int compare(const char* text) const;
    // Removes min(count, length - offset) bytes at offset; nothing when the
    // offset is at or past the length.
    void erase(size_t offset, size_t count);
};

// The proxy for httpProbe: NUL-terminated host and port texts.
struct ProbeProxy {
    char host[128];
    char port[32];
};

// One GET of `url` into *answer, verifying the server (system
// CA store plus `caFile` when not empty), following at most 4 redirects
// (https only), 25 s time-outs. With `proxy` it tries through the proxy first
// and, when that fails, directly. 0 with the HTTP status in *status (200 when
// libcurl reports none); -1 when libcurl cannot be initialised; otherwise the
// libcurl code of the last attempt. *answer gets the body of every attempt.
int httpProbe(const char* url, ByteBuffer* answer, const ProbeProxy* proxy, long* status,
              const std::string& caFile = std::string());
