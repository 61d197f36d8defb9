#pragma once
// One Qt application, one private system bus (with the UDisks2 mock unless
// told otherwise) and one log file for a whole test binary of the device
// monitors: Qt keeps its system-bus connection for the life of the process,
// so the bus must too.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "TestUtil.h"
#include "tools/UDisks2Mock.h"
#include "util/Logger.h"

namespace kvx::test {

class DeviceMonitorEnv : public ::testing::Environment {
public:
    // `parent`: where the log and the bus socket live (the temporary folder
    // when empty).
    explicit DeviceMonitorEnv(bool udisks = true, std::string parent = std::string())
        : m_withUdisks(udisks), m_parent(std::move(parent)) {}

    void SetUp() override {
        static int argc = 1;
        static char name[] = "device_monitor_tests";
        static char* argv[] = {name, nullptr};
        // Never deleted: Qt's globals may be gone by the time it would be.
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        (void)app;
        m_dir.reset(new TempDir(m_parent));
        { std::ofstream(m_dir->file("append.log")).flush(); }
        Logger::reopenInstance(m_dir->file("append.log"), m_dir->file("unused.log"));
        m_bus.reset(new PrivateSystemBus(m_dir->file("system_bus_socket")));
        if (m_bus->ok() && m_withUdisks) m_udisks.reset(new UDisks2Mock(*m_bus, m_dir->file("udisks2.log")));
    }
    void TearDown() override {
        m_udisks.reset();
        m_bus.reset();
    }

    static DeviceMonitorEnv* instance() { return s_instance; }
    UDisks2Mock* udisks() { return m_udisks && m_udisks->ok() ? m_udisks.get() : nullptr; }
    PrivateSystemBus* bus() { return m_bus && m_bus->ok() ? m_bus.get() : nullptr; }
    std::string file(const std::string& name) const { return m_dir->file(name); }
    std::string logFile() const { return m_dir->file("append.log"); }
    std::string log() const { return readFile(logFile()); }

    static DeviceMonitorEnv* s_instance;

private:
    bool m_withUdisks;
    std::string m_parent;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<UDisks2Mock> m_udisks;
};

// Runs the event loop until `done` holds (30 s at most, a safety net).
inline bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Runs the event loop for `ms` milliseconds (to show that nothing arrives).
inline void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace kvx::test

// In exactly one source file of the binary; the arguments are those of the
// constructor.
#define KVX_DEVICE_MONITOR_ENV(...)                                                                                   \
    kvx::test::DeviceMonitorEnv* kvx::test::DeviceMonitorEnv::s_instance = static_cast<kvx::test::DeviceMonitorEnv*>( \
        ::testing::AddGlobalTestEnvironment(new kvx::test::DeviceMonitorEnv(__VA_ARGS__)))
