// kvx_ipc_probe: a small client and listener for the daemon's end-to-end
// tests. Copied under the notifier's and the proxy's names, it shows the
// daemon a peer of the executable path it is started from.
//
//   send PATH TEXT [--uid N] [--size N] [--fill F] [--on-line] [--elapsed]
//                                         send TEXT (\n, \r, \t escapes) plus
//                                         N bytes of 'A' (or of F repeated),
//                                         half-close, print the reply; exit
//                                         code 0 or errno. --on-line: connect
//                                         only once a line came on stdin.
//                                         --elapsed: then print "\nelapsed_ms
//                                         N", from connect to the reply's end
//   silent PATH                           connect, print "connected", wait for
//                                         stdin to close, print "open" or
//                                         "closed" for the connection
//   listen PATH COUNT [--uid N]           serve PATH, print "ready", then each
//                                         message on one line (TAB as \t)
//   trickle PATH                          serve PATH, print "ready"; send each
//                                         connection one byte at once and one
//                                         every 5 s after, never reading or
//                                         closing it; print "accepted" for each
//   race PATH TEXT PROGRAM                connect, send TEXT (escapes as for
//                                         send) without half-closing, wait
//                                         until the server has read it, then
//                                         exec PROGRAM "finish" FD with the
//                                         connection open
//   finish FD                             half-close FD, print the reply
//   hold PATH COUNT                       open COUNT connections without
//                                         sending, print "connected N"; then
//                                         for each line on stdin print how many
//                                         of them the server has closed
//   spam PATH COUNT TEXT [--size N] [--fill F]
//                                         COUNT times: connect, send TEXT (plus
//                                         padding as for send), half-close,
//                                         read to the end; print "done"
//   -d|-D ...                             the interception proxy's command
//                                         line: write the arguments, one a
//                                         line, to "<own path>.argv", wait
//                                         for SIGHUP, then append "HUP" to
//                                         "<own path>.signals" and exit

#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
            out += *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

sockaddr_un address(const char* path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path, sizeof(a.sun_path) - 1);
    return a;
}

void becomeUser(const char* uidText) {
    uid_t uid = static_cast<uid_t>(strtoul(uidText, nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
        perror("setuid");
        exit(100);
    }
}

int connectTo(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        int error = errno;
        perror("connect");
        exit(error);
    }
    timeval timeout = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

int sendRequest(const char* path, const std::string& request, bool elapsed) {
    const auto start = std::chrono::steady_clock::now();
    int fd = connectTo(path);
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            int error = errno;
            fprintf(stderr, "send: %s\n", strerror(error));
            return error;
        }
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[1024];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            reply.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0) {
            int error = errno;
            fprintf(stderr, "recv: %s\n", strerror(error));
            return error;
        }
        break;
    }
    printf("%s", reply.c_str());
    if (elapsed) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        printf("\nelapsed_ms %lld", static_cast<long long>(ms));
    }
    return 0;
}

int silent(const char* path) {
    int fd = connectTo(path);
    printf("connected\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    printf(n < 0 && errno == EAGAIN ? "open\n" : "closed\n");
    return 0;
}

// A socket listening at `path` (open to anyone), announced with "ready";
// -1 when it cannot listen.
int listenAt(const char* path) {
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 10) != 0) {
        perror("listen");
        return -1;
    }
    chmod(path, 0777);
    printf("ready\n");
    fflush(stdout);
    return fd;
}

// Prints each message it takes. The first one that begins with `late` (when
// not empty) is answered (its connection closed) only after its sender gave
// up waiting and hung up.
int listenOn(const char* path, int count, const std::string& late) {
    const int fd = listenAt(path);
    if (fd < 0) return 1;
    bool answeredLate = late.empty();
    for (int i = 0; i < count; ++i) {
        int client = accept(fd, nullptr, nullptr);
        if (client < 0) return 1;
        std::string message;
        char buffer[1024];
        ssize_t n;
        while ((n = recv(client, buffer, sizeof(buffer), 0)) > 0) message.append(buffer, static_cast<size_t>(n));
        if (!answeredLate && message.compare(0, late.size(), late) == 0) {
            answeredLate = true;
            pollfd peer = {client, 0, 0};
            while (poll(&peer, 1, -1) == 0 || !(peer.revents & POLLHUP)) {
            }
        }
        close(client);
        printf("%s\n", escape(message).c_str());
        fflush(stdout);
    }
    return 0;
}

int trickle(const char* path) {
    const int fd = listenAt(path);
    if (fd < 0) return 1;
    const auto period = std::chrono::seconds(5);
    auto next = std::chrono::steady_clock::now() + period;
    std::vector<int> clients;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        pollfd listening = {fd, POLLIN, 0};
        if (poll(&listening, 1, static_cast<int>(std::max<long long>(0, left.count()))) == 1) {
            int client = accept(fd, nullptr, nullptr);
            if (client >= 0) {
                send(client, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                clients.push_back(client);
                printf("accepted\n");
                fflush(stdout);
            }
        }
        if (std::chrono::steady_clock::now() < next) continue;
        next += period;
        for (int& client : clients) {
            if (client >= 0 && send(client, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                close(client);
                client = -1;
            }
        }
    }
}

bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string readToEnd(int fd) {
    std::string reply;
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    return reply;
}

// The request stays open across the exec; the program exec'd finishes it.
int race(const char* path, const std::string& request, const char* program) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // no close-on-exec
    sockaddr_un a = address(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return errno;
    sendAll(fd, request);
    // Sent bytes the server has not read yet; 0 once it read them (or
    // closed the connection). 20 s at most.
    for (int i = 0; i < 2000; ++i) {
        int unread = 0;
        if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0) break;
        usleep(10000);
    }
    const std::string fdText = std::to_string(fd);
    execl(program, program, "finish", fdText.c_str(), static_cast<char*>(nullptr));
    return 127;
}

int finish(int fd) {
    timeval timeout = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    shutdown(fd, SHUT_WR);
    printf("%s", readToEnd(fd).c_str());
    return 0;
}

int hold(const char* path, int count) {
    std::vector<int> fds;
    // A full backlog is waited out for 5 s at most.
    for (int i = 0, waits = 0; i < count && waits < 500;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un a = address(path);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            if (errno != EAGAIN) break;
            ++waits;
            usleep(10000);
            continue;
        }
        fds.push_back(fd);
        ++i;
    }
    printf("connected %zu\n", fds.size());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) == 1) {
        if (c != '\n') continue;
        int closed = 0;
        for (int fd : fds) {
            char byte;
            ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) ++closed;
        }
        printf("%d\n", closed);
        fflush(stdout);
    }
    return 0;
}

int spam(const char* path, int count, const std::string& request) {
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = address(path);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            timeval timeout = {20, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            sendAll(fd, request);
            shutdown(fd, SHUT_WR);
            readToEnd(fd);
        }
        close(fd);
    }
    printf("done\n");
    return 0;
}

volatile sig_atomic_t g_hangUp = 0;

void onHangUp(int) {
    g_hangUp = 1;
}

// Started detached, SIGHUP arrives ignored: the handler is installed anew.
int actAsProxy(int argc, char** argv) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 1;
    const std::string path(self, static_cast<size_t>(length));
    struct sigaction action {};
    action.sa_handler = onHangUp;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigset_t hangUp, previous;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangUp, &previous);
    {
        std::ofstream out(path + ".argv.part");
        for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    }
    rename((path + ".argv.part").c_str(), (path + ".argv").c_str());
    printf("proxy up\n");
    fflush(stdout);
    while (!g_hangUp) sigsuspend(&previous);
    std::ofstream(path + ".signals", std::ios::app) << "HUP\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && (strcmp(argv[1], "-d") == 0 || strcmp(argv[1], "-D") == 0)) return actAsProxy(argc, argv);
    if (argc < 3) return 2;
    const std::string command = argv[1];
    const char* uid = nullptr;
    size_t size = 0;
    std::string fill = "A";
    std::string late;
    for (int i = 3; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--uid") == 0) uid = argv[i + 1];
        if (strcmp(argv[i], "--size") == 0) size = strtoul(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--fill") == 0 && *argv[i + 1]) fill = unescape(argv[i + 1]);
        if (strcmp(argv[i], "--late") == 0) late = unescape(argv[i + 1]);
    }
    bool onLine = false, elapsed = false;
    for (int i = 3; i < argc; ++i) onLine = onLine || strcmp(argv[i], "--on-line") == 0;
    for (int i = 3; i < argc; ++i) elapsed = elapsed || strcmp(argv[i], "--elapsed") == 0;
    if (uid) becomeUser(uid);
    std::string padding;
    padding.reserve(size + fill.size());
    while (padding.size() < size) padding += fill;
    padding.resize(size);
    if (command == "send" && argc >= 4) {
        if (onLine) {
            char c;
            while (read(0, &c, 1) == 1 && c != '\n') {
            }
        }
        return sendRequest(argv[2], unescape(argv[3]) + padding, elapsed);
    }
    if (command == "silent") return silent(argv[2]);
    if (command == "race" && argc >= 5) return race(argv[2], unescape(argv[3]), argv[4]);
    if (command == "finish") return finish(atoi(argv[2]));
    if (command == "hold" && argc >= 4) return hold(argv[2], atoi(argv[3]));
    if (command == "spam" && argc >= 5) return spam(argv[2], atoi(argv[3]), unescape(argv[4]) + padding);
    if (command == "listen" && argc >= 4) return listenOn(argv[2], atoi(argv[3]), late);
    if (command == "trickle") return trickle(argv[2]);
    return 2;
}
