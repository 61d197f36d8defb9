#pragma once
// A private system bus for tests: a dbus-daemon of our own (any user may
// connect and own names) with python3-dbusmock services on it. Inside the
// private mount namespace of DaemonProcess.h it listens at the system path,
// so programs under test reach it without any variable.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DaemonProcess.h"
#include "TestUtil.h"
#include "notifier/LocalSocketTestSupport.h"

namespace kvx::test {

const char kSystemBusSocket[] = "/var/run/dbus/system_bus_socket";

// True when dbus-daemon, dbus-send and python3-dbusmock are installed.
inline bool haveDbusMock() {
    static const bool found = access("/usr/bin/dbus-daemon", X_OK) == 0 && access("/usr/bin/dbus-send", X_OK) == 0 &&
                              access("/usr/bin/python3", X_OK) == 0 &&
                              system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0;
    return found;
}

// A process started with an argument vector and its output sent to a file
// (or /dev/null); killed with SIGTERM, then SIGKILL, when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& output = "/dev/null") {
        return launch(argv, env, output, nullptr);
    }
    // As `uid` and group `gid` (no other groups), with only `env` for its
    // environment.
    bool startAs(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& output = "/dev/null") {
        const std::pair<uid_t, gid_t> user(uid, gid);
        return launch(argv, env, output, &user);
    }
    pid_t pid() const { return m_pid; }
    // False once the process has ended.
    bool running() {
        if (m_pid <= 0) return false;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = -1;
        return m_pid > 0;
    }
    // Waits for the end; the wait status, -1 when not running.
    int wait() {
        int status = -1;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) != m_pid) status = -1;
        m_pid = -1;
        return status;
    }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    bool launch(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output,
                const std::pair<uid_t, gid_t>* user) {
        const ExecStrings args(argv);
        const ExecStrings environment(user ? env : environmentWith(env));
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (user && (setgroups(0, nullptr) != 0 || setgid(user->second) != 0 || setuid(user->first) != 0)) {
                _exit(126);
            }
            execve(args.get()[0], args.get(), environment.get());
            _exit(127);
        }
        return m_pid > 0;
    }

    pid_t m_pid = -1;
};

// A dbus-daemon of the "system" type listening at `socketPath`, open to every
// user. DBUS_SYSTEM_BUS_ADDRESS is set for this process while it lives, so
// Qt and dbus-send of the test reach it wherever it listens.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const std::string& socketPath = kSystemBusSocket) : m_socket(socketPath) {
        makeFolders(socketPath.substr(0, socketPath.rfind('/')));
        unlink(socketPath.c_str());
        m_config = socketPath + ".conf";
        std::ofstream(m_config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                   "<busconfig><type>system</type><listen>unix:path="
                                << socketPath
                                << "</listen><auth>EXTERNAL</auth>"
                                   "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                   "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        if (!haveDbusMock()) return;
        if (!m_daemon.start({"/usr/bin/dbus-daemon", "--config-file=" + m_config, "--nofork", "--nopidfile"})) return;
        // The limit only guards against a hang.
        eventually([&] { return (m_ok = listening(socketPath)) || !m_daemon.running(); }, std::chrono::seconds(60));
        if (!m_ok) return;
        chmod(socketPath.c_str(), 0666);
        const char* previous = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_hadAddress = previous != nullptr;
        if (previous) m_previousAddress = previous;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
    }
    ~PrivateSystemBus() {
        m_mocks.clear();
        m_daemon.stop();
        if (m_ok) {
            if (m_hadAddress) {
                setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress.c_str(), 1);
            } else {
                unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            }
        }
        unlink(m_socket.c_str());
        unlink(m_config.c_str());
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool ok() const { return m_ok; }
    std::string address() const { return "unix:path=" + m_socket; }

    // True once a connection to `socketPath` is accepted: dbus-daemon makes
    // the socket's file before it listens on it, and a client that connects
    // in between is refused for good.
    static bool listening(const std::string& socketPath) {
        const int fd = connectUnix(socketPath);
        if (fd < 0) return false;
        close(fd);
        return true;
    }

    // `dbus-send --print-reply ARGS...` on this bus; its exit code is 0 on a
    // reply, and `reply` gets what it printed.
    int send(const std::vector<std::string>& args, std::string* reply = nullptr) const {
        std::vector<std::string> argv = {"/usr/bin/dbus-send", "--bus=" + address(), "--print-reply"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult result = runToEnd(argv);
        if (reply) *reply = result.output;
        return result.exitCode();
    }
    // True once `name` has an owner; false when `owner` (its process, when
    // given) ends first. The limit only guards against a hang.
    bool waitForName(const std::string& name, BackgroundProcess* owner = nullptr) const {
        bool owned = false;
        eventually(
            [&] {
                std::string reply;
                owned = send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                             &reply) == 0 &&
                        reply.find("boolean true") != std::string::npos;
                return owned || (owner && !owner->running());
            },
            std::chrono::seconds(60));
        return owned;
    }

    // python3 -m dbusmock --system ARGS... (a template: {"--template", NAME
    // or FILE, ...}; a plain object: {NAME, PATH, INTERFACE}), once `busName`
    // is owned. Its calls are logged to `logFile` when given.
    bool startMock(const std::string& busName, const std::vector<std::string>& args,
                   const std::string& logFile = "/dev/null") {
        if (!m_ok) return false;
        std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock", "--system"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto mock = std::make_unique<BackgroundProcess>();
        if (!mock->start(argv, {"DBUS_SYSTEM_BUS_ADDRESS=" + address()}, logFile)) return false;
        BackgroundProcess* started = mock.get();
        m_mocks.push_back(std::move(mock));
        return waitForName(busName, started);
    }

    // logind of python3-dbusmock's template with one active session of the
    // user on seat0: that user is the console user.
    bool startLogind(uint32_t uid, const std::string& userName) {
        if (!startMock("org.freedesktop.login1", {"--template", "logind"})) return false;
        return send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                     "string:c1", "string:seat0", "uint32:" + std::to_string(uid), "string:" + userName,
                     "boolean:true"}) == 0;
    }

private:
    std::string m_socket;
    std::string m_config;
    BackgroundProcess m_daemon;
    std::vector<std::unique_ptr<BackgroundProcess>> m_mocks;
    bool m_ok = false;
    bool m_hadAddress = false;
    std::string m_previousAddress;
};

// A user that exists only in this mount namespace: a copy of /etc/passwd
// and /etc/group with its lines is bound over the real files, and its home
// is made under the covered "/home".
class TestConsoleUser {
public:
    TestConsoleUser(PrivatePaths& paths, const std::string& name = "kvxtest", uint32_t uid = 1500)
        : m_name(name), m_uid(uid) {
        m_home = "/home/" + name;
        makeFolders(m_home, 0755);
        if (chown(m_home.c_str(), uid, uid) != 0) return;
        chmod(m_home.c_str(), 0700);
        const std::string id = std::to_string(uid);
        m_ok = addLine(paths, "/etc/passwd", name + ":x:" + id + ":" + id + ":Test User:" + m_home + ":/bin/sh") &&
               addLine(paths, "/etc/group", name + ":x:" + id + ":");
    }
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }
    uint32_t uid() const { return m_uid; }
    const std::string& home() const { return m_home; }
    // Gives the user the subordinate uids `first` to `first + count - 1`
    // (/etc/subuid), the uids of his own user namespaces.
    bool addSubordinateUids(PrivatePaths& paths, uint32_t first, uint32_t count) {
        return addLine(paths, "/etc/subuid", m_name + ":" + std::to_string(first) + ":" + std::to_string(count));
    }

private:
    // The copies live in a folder of the covered /var/tmp/kvx-client.
    static bool addLine(PrivatePaths& paths, const std::string& file, const std::string& line) {
        const std::string folder = "/var/tmp/kvx-client/test-etc";
        makeFolders(folder);
        const std::string copy = folder + file.substr(file.rfind('/'));
        std::string text = readFile(file);
        if (!text.empty() && text.back() != '\n') text += '\n';
        std::ofstream(copy) << text << line << '\n';
        chmod(copy.c_str(), 0644);
        return paths.bind(copy, file);
    }

    std::string m_name;
    uint32_t m_uid;
    std::string m_home;
    bool m_ok = false;
};

}  // namespace kvx::test
