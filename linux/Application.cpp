#include "linux/Application.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "util/Logger.h"

namespace {

const char kDistribution[] = "Ubuntu 20.04";
const char kVersion[] = "1.8.1.5";

// End 0 is written by the C handler, end 1 read by the notifier.
int sigtermFd[2] = {-1, -1};
int sigintFd[2] = {-1, -1};
int sighupFd[2] = {-1, -1};
int sigusr2Fd[2] = {-1, -1};

void wakeNotifier(const int (&fds)[2]) {
    int saved = errno;
    char one = 1;
    ssize_t ignored = write(fds[0], &one, sizeof(one));
    (void)ignored;
    errno = saved;
}

bool installHandler(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, number);
    action.sa_flags = 0;
    return sigaction(number, &action, nullptr) == 0;
}

// A socket pair whose writing end never blocks the signal handler; made once.
bool makePair(int (&fds)[2]) {
    if (fds[0] >= 0) return true;
    int made[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, made) != 0) return false;
    fcntl(made[0], F_SETFL, fcntl(made[0], F_GETFL) | O_NONBLOCK);
    fds[1] = made[1];
    fds[0] = made[0];
    return true;
}

// The four pairs; a pair that cannot be made leaves its signal unhandled.
bool makePairs() {
    struct Pair {
        int (&fds)[2];
        const char* name;
    };
    const Pair pairs[] = {{sigtermFd, "TERM"}, {sigintFd, "INT"}, {sighupFd, "HUP"}, {sigusr2Fd, "USR2"}};
    bool all = true;
    for (const Pair& pair : pairs) {
        if (makePair(pair.fds)) continue;
        KVX_LOG_ERROR("Failed to create %s socketpair; SIG%s will not be handled", pair.name, pair.name);
        all = false;
    }
    return all;
}

// Reads the byte the handler wrote.
void drain(int fd) {
    char byte;
    ssize_t ignored = read(fd, &byte, sizeof(byte));
    (void)ignored;
}

}  // namespace

bool Application::RegisterCSignalHandlers() {
    // The pairs come first: a signal that arrives before the application
    // object exists waits in its pair for the notifier.
    bool all = makePairs();
    if (!installHandler(SIGTERM, CTermSignalHandler)) {
        KVX_LOG_ERROR("Failed to register SIGTERM handler, value of errno is: %d", errno);
        all = false;
    }
    if (!installHandler(SIGINT, CIntSignalHandler)) {
        KVX_LOG_ERROR("Failed to register SIGINT handler, value of errno is: %d", errno);
        all = false;
    }
    if (!installHandler(SIGHUP, CHupSignalHandler)) {
        KVX_LOG_ERROR("Failed to register SIGHUP handler, value of errno is: %d", errno);
        all = false;
    }
    if (!installHandler(SIGUSR2, CUsr2SignalHandler)) {
        KVX_LOG_ERROR("Failed to register SIGUSR2 handler, value of errno is: %d", errno);
        all = false;
    }
    return all;
}

void Application::CTermSignalHandler(int signal) {
    if (signal == SIGTERM) wakeNotifier(sigtermFd);
}

void Application::CIntSignalHandler(int signal) {
    if (signal == SIGINT) wakeNotifier(sigintFd);
}

void Application::CHupSignalHandler(int signal) {
    if (signal == SIGHUP) wakeNotifier(sighupFd);
}

void Application::CUsr2SignalHandler(int signal) {
    if (signal == SIGUSR2) wakeNotifier(sigusr2Fd);
}

Application::Application(int& argc, char** argv) : QCoreApplication(argc, argv) {
    KVX_LOG_DEBUG("kvx-client-daemon service start");
    KVX_LOG_DEBUG("  - linux distro: %s", kDistribution);
    KVX_LOG_DEBUG("  - kvx-client version: %s", kVersion);
    SetupSocketNotifiers();
}

Application::~Application() {
    KVX_LOG_DEBUG("kvx-client-daemon service stop");
}

void Application::SetupSocketNotifiers() {
    makePairs();
    if (sigtermFd[1] >= 0) {
        snTerm = new QSocketNotifier(sigtermFd[1], QSocketNotifier::Read, this);
        connect(snTerm, SIGNAL(activated(int)), this, SLOT(QtTermSignalHandler()));
    }
    if (sigintFd[1] >= 0) {
        snInt = new QSocketNotifier(sigintFd[1], QSocketNotifier::Read, this);
        connect(snInt, SIGNAL(activated(int)), this, SLOT(QtIntSignalHandler()));
    }
    if (sighupFd[1] >= 0) {
        snHup = new QSocketNotifier(sighupFd[1], QSocketNotifier::Read, this);
        connect(snHup, SIGNAL(activated(int)), this, SLOT(QtHupSignalHandler()));
    }
    if (sigusr2Fd[1] >= 0) {
        snUsr2 = new QSocketNotifier(sigusr2Fd[1], QSocketNotifier::Read, this);
        connect(snUsr2, SIGNAL(activated(int)), this, SLOT(QtUsr2SignalHandler()));
    }
}

void Application::QtTermSignalHandler() {
    snTerm->setEnabled(false);
    drain(sigtermFd[1]);
    KVX_LOG_INFO("got SIGTERM");
    emit QtSigTerm();
    snTerm->setEnabled(true);
}

void Application::QtIntSignalHandler() {
    snInt->setEnabled(false);
    drain(sigintFd[1]);
    KVX_LOG_INFO("got SIGTINT");
    emit QtSigInt();
    snInt->setEnabled(true);
}

void Application::QtHupSignalHandler() {
    snHup->setEnabled(false);
    drain(sighupFd[1]);
    KVX_LOG_INFO("got SIGHUP");
    emit QtSigHup();
    snHup->setEnabled(true);
}

void Application::QtUsr2SignalHandler() {
    snUsr2->setEnabled(false);
    drain(sigusr2Fd[1]);
    KVX_LOG_INFO("got SIGUSR2");
    emit QtSigUsr2();
    snUsr2->setEnabled(true);
}
