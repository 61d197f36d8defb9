#pragma once
// An Xvfb display of its own for a test (no window manager): started on the
// first free display number, which Xvfb reports itself. It never resets: a
// reset when the last client leaves drops connections still in their
// handshake.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "DaemonProcess.h"
#include "SystemBus.h"

namespace kvx::test {

class XvfbDisplay {
public:
    // `output`: where Xvfb writes (its display number among it); `screen`:
    // width x height x depth.
    explicit XvfbDisplay(const std::string& output, const std::string& screen = "800x600x24") {
        m_output = output;
        if (!installed()) return;
        unlink(output.c_str());
        if (!m_server.start(
                {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}, {},
                output))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_name.empty() && std::chrono::steady_clock::now() < deadline) {
            std::istringstream lines(readFile(output));
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) m_name = ":" + line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static bool installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }
    bool ok() const { return !m_name.empty(); }
    // ":<n>", for DISPLAY.
    const std::string& name() const { return m_name; }
    // For failure messages: whether Xvfb still runs, and what it wrote.
    std::string state() {
        return std::string(m_server.running() ? "Xvfb runs" : "Xvfb has ended") + "; its output:\n" +
               readFile(m_output);
    }

private:
    BackgroundProcess m_server;
    std::string m_name;
    std::string m_output;
};

}  // namespace kvx::test
