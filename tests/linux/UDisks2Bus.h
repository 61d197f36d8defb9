#pragma once
// For end-to-end tests: a private system bus at the system path with the
// UDisks2 mock (one Qt application per test process), and the calls that
// describe disks on it.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "LoopImage.h"
#include "SystemBus.h"
#include "tools/UDisks2Mock.h"

namespace kvx::test {

class UDisks2Bus {
public:
    // The mock logs its calls to `logFile`.
    explicit UDisks2Bus(const std::string& logFile) {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "kvx_e2e_tests";
            static char* argv[] = {name, nullptr};
            // Never deleted: Qt's globals may be gone by the time it would be.
            static QCoreApplication* app = new QCoreApplication(argc, argv);
            (void)app;
        }
        m_bus.reset(new PrivateSystemBus());
        if (m_bus->ok()) m_udisks.reset(new UDisks2Mock(*m_bus, logFile));
    }
    ~UDisks2Bus() {
        m_udisks.reset();
        m_bus.reset();
    }
    UDisks2Bus(const UDisks2Bus&) = delete;
    UDisks2Bus& operator=(const UDisks2Bus&) = delete;

    bool ok() const { return m_udisks && m_udisks->ok(); }
    UDisks2Mock& mock() { return *m_udisks; }

    // The system disk mounted at "/" (UDisks2 always lists one).
    void addSystemDisk() {
        m_udisks->addBlock("sda1", m_udisks->addDrive("root", {{"ConnectionBus", "sata"}}), "/dev/sda1",
                           {{"HintSystem", true}, {"MountPoints", QStringList{"/"}}});
    }
    // An ext4 image on a loop device as a USB stick: drive `name` (serial
    // `name` in capitals, vendor "Test"), mounted or not; with `realMount`
    // its Unmount really unmounts it. `drive`, when given, gets the drive.
    QString describe(const LoopImage& image, const QString& name, bool mounted, bool realMount = false,
                     QString* drive = nullptr) {
        const QString made = m_udisks->addDrive(name, {{"Serial", name.toUpper()}, {"Vendor", "Test"}});
        if (drive) *drive = made;
        QStringList points;
        if (mounted) points << QString::fromStdString(image.mountPoint());
        const QString device = QString::fromStdString(image.device());
        return m_udisks->addBlock(device.mid(5), made, device, {{"MountPoints", points}, {"RealMount", realMount}});
    }

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<UDisks2Mock> m_udisks;
};

}  // namespace kvx::test
