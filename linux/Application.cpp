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

// A socket pair whose writing end never blocks the signal handler.
bool makePair(int (&fds)[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads the byte the handler wrote.
void drain(int fd) {
    char byte;
    ssize_t ignored = read(fd, &byte, sizeof(byte));
    (void)ignored;
}

}  // namespace

bool Application::RegisterCSignalHandlers() {
    bool all = true;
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
    if (!makePair(sigtermFd)) {
        KVX_LOG_ERROR("Failed to create TERM socketpair; SIGTERM will not be handled");
    } else {
        snTerm = new QSocketNotifier(sigtermFd[1], QSocketNotifier::Read, this);
        connect(snTerm, SIGNAL(activated(int)), this, SLOT(QtTermSignalHandler()));
    }
    if (!makePair(sigintFd)) {
        KVX_LOG_ERROR("Failed to create INT socketpair; SIGINT will not be handled");
    } else {
        snInt = new QSocketNotifier(sigintFd[1], QSocketNotifier::Read, this);
        connect(snInt, SIGNAL(activated(int)), this, SLOT(QtIntSignalHandler()));
    }
    if (!makePair(sighupFd)) {
        KVX_LOG_ERROR("Failed to create HUP socketpair; SIGHUP will not be handled");
    } else {
        snHup = new QSocketNotifier(sighupFd[1], QSocketNotifier::Read, this);
        connect(snHup, SIGNAL(activated(int)), this, SLOT(QtHupSignalHandler()));
    }
    if (!makePair(sigusr2Fd)) {
        KVX_LOG_ERROR("Failed to create USR2 socketpair; SIGUSR2 will not be handled");
    } else {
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
