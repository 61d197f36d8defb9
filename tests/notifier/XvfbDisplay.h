#pragma once
// An Xvfb display of its own for a test (no window manager): started on the
// first free display number, which Xvfb reports itself.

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
        if (!installed()) return;
        unlink(output.c_str());
        if (!m_server.start({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen}, {},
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

private:
    BackgroundProcess m_server;
    std::string m_name;
};

}  // namespace kvx::test
