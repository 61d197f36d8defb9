#pragma once
// The harness of the notifier's end-to-end tests: the built daemon as root in
// a private mount namespace (DaemonTest), a private system bus whose logind
// names a test user as the console user, that user in a private /etc/passwd
// with a home on a tmpfs over "/home", an Xvfb display, and kvx-client at its
// installed path run as that user with its own HOME and no TMPDIR.
// NotifierTest runs the daemon alone; NotifierServerTest gives it the mock
// management server of DaemonServerTest as well.

#include <grp.h>

#include <memory>
#include <string>
#include <vector>

#include "DaemonTest.h"
#include "SystemBus.h"
#include "base/PeerCheck.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/XvfbDisplay.h"

namespace kvx::test {

template <class Base>
class NotifierTestOn : public Base {
protected:
    static constexpr const char* kLeakSuppressions = "/var/tmp/kvx-client/qt-leaks.supp";
    // Where a client half (a NotifierClient test of the test binary) writes.
    static constexpr const char* kClientOutputPath = "/var/tmp/kvx-client/client.out";

    // The daemon's options ("filter_ql" empty: every event is dropped).
    virtual std::string daemonOptions() const { return "filter_ql=\n"; }
    // The display's screen (width x height x depth).
    virtual std::string screenSize() const { return "800x600x24"; }
    // False: the test starts the daemon itself (after serving its policy).
    virtual bool startsDaemonInSetUp() const { return true; }

    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        m_bus = std::make_unique<PrivateSystemBus>();
        if (!m_bus->ok()) GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
        m_user = std::make_unique<TestConsoleUser>(*this->m_paths);
        ASSERT_TRUE(m_user->ok());
        ASSERT_TRUE(m_bus->startLogind(m_user->uid(), m_user->name()));
        this->writeOptions(daemonOptions());
        ASSERT_TRUE(copyExecutable(KVX_NOTIFIER_BINARY, kNotifierPath));
        std::ofstream(kLeakSuppressions) << readFile(KVX_LSAN_SUPPRESSIONS);
        chmod(kLeakSuppressions, 0644);
        m_display = std::make_unique<XvfbDisplay>("/var/tmp/kvx-client/xvfb.out", screenSize());
        ASSERT_TRUE(m_display->ok());
        m_displayName = m_display->name();
        if (startsDaemonInSetUp()) this->startDaemon();
    }
    void TearDown() override {
        m_notifiers.clear();
        m_display.reset();
        this->m_daemon.reset();
        m_user.reset();
        m_bus.reset();
        Base::TearDown();
    }

    uid_t uid() const { return m_user->uid(); }
    std::string userHome() const { return m_user->home(); }
    // Where this user's notifier listens.
    std::string notifierSocket() const { return "/tmp/kvx_client_local_server_" + std::to_string(uid()); }

    // The environment of a program of the user's session.
    std::vector<std::string> sessionEnvironment() const {
        std::vector<std::string> env = {"HOME=" + m_user->home(), "USER=" + m_user->name(), "LOGNAME=" + m_user->name(),
                                        "PATH=/usr/bin:/bin", "DISPLAY=" + m_displayName};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        // Qt's own leaks, from a copy the user can read.
        env.push_back("LSAN_OPTIONS=suppressions=" + std::string(kLeakSuppressions));
        return env;
    }

    // `argv` as the user (its output to `output`); the process, not waited for.
    std::unique_ptr<BackgroundProcess> runAsUser(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& extraEnv = {},
                                                 const std::string& output = "/dev/null") {
        return runAs(uid(), argv, extraEnv, output);
    }
    // The same as another uid (one that is not the console user, say) in the
    // user's session environment.
    std::unique_ptr<BackgroundProcess> runAs(uid_t user, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extraEnv = {},
                                             const std::string& output = "/dev/null") {
        std::vector<std::string> env = sessionEnvironment();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        auto process = std::make_unique<BackgroundProcess>();
        EXPECT_TRUE(process->startAs(user, user, argv, env, output));
        return process;
    }

    // Starts kvx-client; it stays until the test ends. Its output goes to
    // notifierOutput().
    BackgroundProcess& startNotifier(const std::vector<std::string>& extraEnv = {}) {
        m_notifiers.push_back(runAsUser({kNotifierPath}, extraEnv, notifierOutput()));
        return *m_notifiers.back();
    }
    // A system tray on the display (trayer), as the user; false when trayer
    // is not installed.
    bool startTrayHost() {
        if (access("/usr/bin/trayer", X_OK) != 0) return false;
        m_notifiers.push_back(
            runAsUser({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--SetDockType", "false", "--transparent", "false", "--tint", "0xdddddd"},
                      {}, "/var/tmp/kvx-client/trayer.out"));
        return eventually([&] { return !xdotool({"search", "--class", "trayer"}).empty(); });
    }
    // For a failed startTrayHost(): the tray host's output, whether the
    // display's server still runs, and its output.
    std::string trayHostState() { return readFile("/var/tmp/kvx-client/trayer.out") + m_display->state(); }
    // xdotool as the user on the display; its output.
    std::string xdotool(const std::vector<std::string>& args) {
        const std::string out = "/var/tmp/kvx-client/xdotool.out";
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        unlink(out.c_str());
        if (runAsUser(argv, {}, out)->wait() != 0) return std::string();
        return readFile(out);
    }
    std::string notifierOutput() const { return "/var/tmp/kvx-client/kvx-client.out"; }

    // True once a notifier of the user listens at its socket.
    bool waitForListening() {
        return eventually([&] {
            if (!isSocketOwnedBy(notifierSocket(), uid())) return false;
            const int fd = connectUnix(notifierSocket());
            if (fd < 0) return false;
            close(fd);
            return true;
        });
    }

    // This test binary, copied to `path`, run as `user` (0: the console user)
    // with the NotifierClient test `test` and `env`; true when it passed.
    // `pid` receives its process id.
    bool runClient(const std::string& path, const std::string& test, const std::vector<std::string>& env,
                   uid_t user = 0, pid_t* pid = nullptr) {
        auto client = startClient(path, test, env, user);
        if (!client) return false;
        if (pid) *pid = client->pid();
        return finishClient(*client);
    }
    // The same in two halves, for work while the client runs.
    std::unique_ptr<BackgroundProcess> startClient(const std::string& path, const std::string& test,
                                                   const std::vector<std::string>& env, uid_t user = 0) {
        if (!copyExecutable(KVX_TEST_BINARY, path)) return nullptr;
        unlink(kClientOutputPath);
        return runAs(user ? user : uid(), {path, "--gtest_filter=NotifierClient." + test}, env, kClientOutputPath);
    }
    bool finishClient(BackgroundProcess& client) {
        const int status = client.wait();
        const std::string text = readFile(kClientOutputPath);
        const bool passed = text.find("[  PASSED  ] 1 test") != std::string::npos;
        EXPECT_TRUE(passed) << text;
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // A report at exit (a sanitizer's) comes after the test's own lines.
        if (passed && !clean) ADD_FAILURE() << "the client passed, yet its wait status was " << status << ":\n" << text;
        return clean;
    }

    // A message pushed as the daemon pushes it; true when delivered.
    bool push(const std::string& message) {
        const RunResult result = runToEnd({KVX_PUSH_TOOL, message});
        return result.exitCode() == 0;
    }

    // How often the daemon received `request` (its excerpt) since it started.
    size_t received(const std::string& excerpt) const {
        const std::string log = this->logSinceStart();
        const std::string line = "Received: '" + excerpt + "..'";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    }

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<TestConsoleUser> m_user;
    std::unique_ptr<XvfbDisplay> m_display;
    std::string m_displayName;
    std::vector<std::unique_ptr<BackgroundProcess>> m_notifiers;
};

using NotifierTest = NotifierTestOn<DaemonTest>;
using NotifierServerTest = NotifierTestOn<DaemonServerTest>;

}  // namespace kvx::test
