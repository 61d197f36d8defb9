#pragma once
// For tests on the run's Xvfb (XvfbTestMain.cpp): xclip run while the event
// loop turns (the clipboard's owner may be this very process), and a scripted
// daemon that answers clipboard scans from a list of verdicts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "notifier/LocalSocketTestSupport.h"

namespace kvx::test {

inline bool haveX11() {
    return qEnvironmentVariableIsSet("KVX_TEST_X_DISPLAY");
}
inline bool haveXclip() {
    return access("/usr/bin/xclip", X_OK) == 0;
}

struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// `argv` with `input` on its standard input, the event loop turning meanwhile.
inline ToolResult runTool(const QStringList& argv, const QByteArray& input = QByteArray(), bool readOutput = true) {
    QProcess process;
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    // xclip -i leaves a child behind that owns the selection: it must not
    // hold our pipe.
    if (!readOutput) process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    ToolResult result;
    if (!process.waitForStarted(10000)) return result;
    process.write(input);
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (readOutput) result.output = process.readAllStandardOutput();
    return result;
}

// Puts `data` on `selection` ("clipboard" or "primary") as `target`.
inline bool xclipCopy(const QByteArray& data, const QString& selection = QStringLiteral("clipboard"),
                      const QString& target = QString()) {
    QStringList argv = {QStringLiteral("/usr/bin/xclip"), QStringLiteral("-selection"), selection};
    if (!target.isEmpty()) argv << QStringLiteral("-t") << target;
    argv << QStringLiteral("-i");
    return runTool(argv, data, false).exitCode == 0;
}

// What `selection` holds as `target` (default UTF8_STRING); empty when
// nothing is offered.
inline QByteArray xclipPaste(const QString& selection = QStringLiteral("clipboard"),
                             const QString& target = QString()) {
    QStringList argv = {QStringLiteral("/usr/bin/xclip"), QStringLiteral("-selection"), selection,
                        QStringLiteral("-o")};
    if (!target.isEmpty()) argv << QStringLiteral("-t") << target;
    const ToolResult result = runTool(argv);
    return result.exitCode == 0 ? result.output : QByteArray();
}

// A small PNG image, as an image viewer would copy it.
inline QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One clipboard scan request taken apart.
struct ScanRequest {
    std::string format;
    size_t overlap = 0;  // leading bytes of the piece that repeat the previous one
    std::string size;
    std::string piece;
    bool wellFormed = false;
};

inline ScanRequest parseScanRequest(const std::string& request) {
    ScanRequest r;
    const std::string head = "\nappName: KVXCbAgent\nformat: ";
    if (request.compare(0, head.size(), head) != 0) return r;
    size_t formatEnd = request.find('\n', head.size());
    if (formatEnd == std::string::npos) return r;
    r.format = request.substr(head.size(), formatEnd - head.size());
    if (request.compare(formatEnd, 10, "\noverlap: ") == 0) {
        const size_t overlapEnd = request.find('\n', formatEnd + 10);
        if (overlapEnd == std::string::npos) return r;
        r.overlap = std::stoul(request.substr(formatEnd + 10, overlapEnd - formatEnd - 10));
        formatEnd = overlapEnd;
    }
    if (request.compare(formatEnd, 7, "\nsize: ") != 0) return r;
    const size_t sizeEnd = request.find('\n', formatEnd + 7);
    if (sizeEnd == std::string::npos) return r;
    r.size = request.substr(formatEnd + 7, sizeEnd - formatEnd - 7);
    r.piece = request.substr(sizeEnd + 1);
    r.wellFormed = r.size == std::to_string(r.piece.size()) && r.overlap <= r.piece.size();
    return r;
}

// A daemon socket that answers each clipboard scan with the next scripted
// verdict ("allow" once the script is used up), "GET:MONITORED_APP:" with
// a table, anything else with nothing.
class VerdictDaemon {
public:
    explicit VerdictDaemon(const std::string& path)
        : m_daemon(path, [this](int fd, const std::string& request) { answer(fd, request); }) {}
    bool ok() const { return m_daemon.ok(); }

    void script(std::vector<std::string> verdicts, int delayMs = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verdicts.assign(verdicts.begin(), verdicts.end());
        m_delayMs = delayMs;
    }
    void monitoredApps(const std::string& table) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_monitoredApps = table;
    }
    // The clipboard scans received so far.
    std::vector<ScanRequest> scans() {
        std::vector<ScanRequest> out;
        for (const std::string& request : m_daemon.requests()) {
            if (request.compare(0, 20, "\nappName: KVXCbAgent") == 0) out.push_back(parseScanRequest(request));
        }
        return out;
    }
    std::vector<std::string> requests() { return m_daemon.requests(); }
    // Waits (event loop turning) for `n` scans.
    bool waitForScans(size_t n, int timeoutMs = 30000) {
        return QTest::qWaitFor([&] { return scans().size() >= n; }, timeoutMs);
    }

private:
    void answer(int fd, const std::string& request) {
        std::string reply;
        int delayMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (request == "GET:MONITORED_APP:") {
                reply = m_monitoredApps;
            } else if (request.compare(0, 20, "\nappName: KVXCbAgent") == 0) {
                if (m_verdicts.empty()) {
                    reply = "allow";
                } else {
                    reply = m_verdicts.front();
                    m_verdicts.pop_front();
                }
                delayMs = m_delayMs;
            }
        }
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        sendAll(fd, reply);
    }

    std::mutex m_mutex;
    std::deque<std::string> m_verdicts;
    std::string m_monitoredApps = "monitored_app\n";
    int m_delayMs = 0;
    ScriptedDaemon m_daemon;  // last: its thread calls answer()
};

}  // namespace kvx::test
