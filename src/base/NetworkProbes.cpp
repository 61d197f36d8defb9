#include "base/NetworkProbes.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/Download.h"

namespace {

constexpr int kConnectTimeoutSeconds = 15;
constexpr long kProbeTimeoutSeconds = 25;
constexpr long kProbeMaxRedirects = 4;

void* allocateOrDie(size_t size) {
    void* p = malloc(size ? size : 1);
    if (!p) {
        fprintf(stderr, "out of memory allocating %zu bytes\n", size);
        abort();
    }
    return p;
}

}  // namespace

int setSocketBlocking(int fd, bool blocking) {
    if (fd < 0) return -1;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags == -1) {
        int err = errno;
        fprintf(stderr, "Error fcntl(..., F_GETFL) (%s)\n", strerror(err));
        return err;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) == -1) {
        int err = errno;
        fprintf(stderr, "Error fcntl(..., F_SETFL) (%s)\n", strerror(err));
        return err;
    }
    return 0;
}

int connectWithTimeout(const char* host, const char* service, int* socketOut) {
    *socketOut = -1;
    struct addrinfo* results = nullptr;
    int rc = getaddrinfo(host, service, nullptr, &results);
    if (rc != 0) {
        fprintf(stderr, "getaddrinfo error: %d, %s for %s:%s\n", rc, gai_strerror(rc), host, service);
        return rc;
    }
    int err = 0;
    int fd = socket(results->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        fprintf(stderr, "socket failed, error is: %d, %s\n", err, strerror(err));
    } else if ((err = setSocketBlocking(fd, false)) == 0) {
        if (connect(fd, results->ai_addr, results->ai_addrlen) != 0) {
            err = errno;
            if (err != EINPROGRESS) {
                fprintf(stderr, "Error connecting %d - %s\n", err, strerror(err));
            } else {
                err = 0;
                fd_set writable;
                FD_ZERO(&writable);
                FD_SET(fd, &writable);
                struct timeval timeout = {kConnectTimeoutSeconds, 0};
                int n = select(fd + 1, nullptr, &writable, nullptr, &timeout);
                if (n == 0 || (n < 0 && errno == EINTR)) {
                    err = n == 0 ? EINPROGRESS : EINTR;
                    fprintf(stderr, "connect Timeout in select() errno: %d, %s\n", err, strerror(err));
                } else if (n < 0) {
                    err = errno;
                    fprintf(stderr, "Error connecting %d - %s\n", err, strerror(err));
                } else {
                    int soError = 0;
                    socklen_t len = sizeof(soError);
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
                        err = errno;
                        fprintf(stderr, "Error in getsockopt() %d - %s\n", err, strerror(err));
                    } else if (soError != 0) {
                        err = soError;
                        fprintf(stderr, "Error in delayed connection() %d - %s\n", err, strerror(err));
                    }
                }
            }
        }
        if (err == 0) err = setSocketBlocking(fd, true);
        if (err == 0) {
            struct timeval t = {kConnectTimeoutSeconds, 0};
            if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t)) != 0 ||
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t)) != 0) {
                err = errno;
            }
        }
    }
    freeaddrinfo(results);
    if (err != 0) {
        if (fd >= 0) close(fd);
        fprintf(stderr, "Open and connect failed! error: %d, %s\n", err, strerror(err));
        return err;
    }
    *socketOut = fd;
    return 0;
}

void ByteBuffer::init() {
    capacity = 36;
    length = 0;
    data = static_cast<char*>(allocateOrDie(capacity));
}

void ByteBuffer::free() {
    ::free(data);
    data = nullptr;
    length = 0;
    capacity = 0;
}

void ByteBuffer::append(const void* bytes, size_t count) {
    if (capacity - length < count) {
        size_t newCapacity = capacity + count + capacity / 4;
        char* grown = static_cast<char*>(allocateOrDie(newCapacity));
        if (length) memcpy(grown, data, length);
        ::free(data);
        data = grown;
        capacity = newCapacity;
    }
    if (count) memcpy(data + length, bytes, count);
    length += count;
}

void ByteBuffer::appendText(const char* text) {
    append(text, strlen(text));
}

size_t ByteBuffer::appendCurlData(char* ptr, size_t size, size_t count, void* buffer) {
    size_t total = size * count;
    static_cast<ByteBuffer*>(buffer)->append(ptr, total);
    return total;
}

long ByteBuffer::find(const char* text) const {
    if (length == 0) return -1;
    size_t n = strlen(text);
    if (n == 0) return 0;
    for (size_t i = 0; i + n <= length; ++i) {
        if (memcmp(data + i, text, n) == 0) return static_cast<long>(i);
    }
    return -1;
}

int ByteBuffer::compare(const char* text) const {
    size_t n = strlen(text);
    size_t common = length < n ? length : n;
    int c = common ? memcmp(data, text, common) : 0;
    if (c != 0) return c;
    if (length == n) return 0;
    return length < n ? -1 : 1;
}

void ByteBuffer::erase(size_t offset, size_t count) {
    if (offset >= length) return;
    size_t rest = length - offset;
    if (count > rest) count = rest;
    memmove(data + offset, data + offset + count, rest - count);
    length -= count;
}

int httpProbe(const char* url, ByteBuffer* answer, const ProbeProxy* proxy, long* status, const std::string& caFile) {
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ByteBuffer proxyText;
    proxyText.init();
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ByteBuffer::appendCurlData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kProbeTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kProbeTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kProbeMaxRedirects);
    configureCurlTls(curl, caFile);

    CURLcode rc = CURLE_OK;
    bool done = false;
    if (proxy) {
        proxyText.appendText(proxy->host);
        proxyText.appendText(":");
        proxyText.appendText(proxy->port);
        proxyText.append("", 1);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyText.data);
        rc = curl_easy_perform(curl);
        if (rc == CURLE_OK) {
            done = true;
        } else {
            fprintf(stderr, "probe of %s through proxy %s failed: %d, %s\n", url, proxyText.data, static_cast<int>(rc),
                    errorBuffer);
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
        }
    }
    if (!done) {
        rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) fprintf(stderr, "probe of %s failed: %d, %s\n", url, static_cast<int>(rc), errorBuffer);
    }
    int result = static_cast<int>(rc);
    if (rc == CURLE_OK) {
        long code = 0;
        result = static_cast<int>(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code));
        if (status) *status = code ? code : 200;
    }
    curl_easy_cleanup(curl);
    proxyText.free();
    return result;
}
