#pragma once
// Runs tests/tools/https_test_server.py (or another script with the same
// command line and port file) as a child process for the lifetime of the
// object. The server listens on 127.0.0.1 only and trusts nothing outside;
// clients verify it against caFile().

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

class HttpsTestServer {
public:
    // `stateDir` receives the CA, the certificates and the port file;
    // `docRoot` is served under /files/. Extra arguments go to the script.
    HttpsTestServer(const std::string& stateDir, const std::string& docRoot,
                    const std::string& script = std::string(KVX_SOURCE_DIR) + "/tests/tools/https_test_server.py",
                    const std::vector<std::string>& extraArgs = {})
        : m_stateDir(stateDir) {
        std::vector<std::string> args = {"/usr/bin/python3", script, "--state", stateDir, "--root", docRoot};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const ExecStrings argv(std::move(args));
        unlink(portFile().c_str());
        m_pid = fork();
        if (m_pid < 0) throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execv(argv.get()[0], argv.get());
            _exit(127);
        }
        // Certificate generation and start-up take well under a second; the
        // generous limit only guards against a hung start.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_port == 0) {
            std::ifstream in(portFile());
            if (!(in >> m_port)) m_port = 0;
            int status;
            if (m_port == 0 &&
                (waitpid(m_pid, &status, WNOHANG) == m_pid || std::chrono::steady_clock::now() > deadline)) {
                stop();
                throw std::runtime_error("https test server did not start");
            }
            if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~HttpsTestServer() { stop(); }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return m_port; }
    std::string caFile() const { return m_stateDir + "/ca.pem"; }
    // "https://127.0.0.1:<port>" followed by `path` (which starts with '/').
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    std::string portFile() const { return m_stateDir + "/port"; }
    // SIGTERM, and SIGKILL when the server has not ended 5 s later (a
    // Python server can miss a SIGTERM taken while it starts a handler).
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

    std::string m_stateDir;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace kvx::test
