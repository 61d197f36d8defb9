#include "base/DeviceInfoCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

#include "CommandsTestSupport.h"
#include "linux/DevicesList.h"
#include "linux/TestDevices.h"
#include "util/OtpUtils.h"

using kvx::test::CommandsTest;

namespace {

// Every device gets the same right.
class FixedRights : public RightsList {
public:
    explicit FixedRights(uint32_t right) : m_right(right) {}
    uint32_t rightForDevice(uint32_t, uint32_t, uint32_t, const std::string&) override { return m_right; }

private:
    uint32_t m_right;
};

std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

class DeviceInfoCommandsTest : public CommandsTest {
protected:
    // One row of table "devices"; NULL for a null text.
    void addRow(int type, int vendorId, int productId, const std::string& serial, bool connected,
                const char* lastConnect, const char* otpCode = "CODE") {
        DbStatement statement = context->database.createStatement(
            "INSERT INTO devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
            "vendor_name, product_name, description, device_size, user_description, device_class, otp_code, "
            "last_connect_time) VALUES (?, ?, ?, ?, 1, ?, 'Vendor', 'Product', 'Desc', 4096, 'Mine', 'Disk', ?, ?)");
        statement.bindInt(1, type);
        statement.bindInt(2, vendorId);
        statement.bindInt(3, productId);
        statement.bindString(4, serial);
        statement.bindInt(5, connected ? 1 : 0);
        if (otpCode) statement.bindText(6, otpCode, -1);
        if (lastConnect) statement.bindText(7, lastConnect, -1);
        ASSERT_TRUE(statement.execute());
    }
};

TEST_F(DeviceInfoCommandsTest, ListsEveryFieldOfAStoredDevice) {
    addRow(1, 0x0781, 0x5567, "SN1", true, "2024-05-01 10:00:00");
    // No device code stored: it is made from the identity.
    addRow(20, 0x046d, 0x0825, "CAM", false, nullptr, nullptr);
    context->devicesList.load();
    FixedRights rights(10);
    EXPECT_EQ(
        DeviceInfoCommands::listAll(context->devicesList, rights),
        std::string(
            "1\tDisk\t\t\t\t\t\tDesc\tProduct\t1921\t21863\tSN1\tVendor\tProduct\t10\tMine\t1\t1\t4096\t\t0\tCODE\t"
            "2024-05-01 10:00:00\n") +
            "2\tDisk\t\t\t\t\t\tDesc\tProduct\t1133\t2085\tCAM\tVendor\tProduct\t10\tMine\t20\t0\t4096\t\t0\t" +
            OtpUtils::makeDeviceCode(20, 0x46d, 0x825, "CAM") + "\t\n");
}

TEST_F(DeviceInfoCommandsTest, ListsConnectedDevicesAndTheTenLatestOthers) {
    // Stored out of order: connected at hours 1..3, disconnected at 1..15.
    for (int i = 15; i >= 1; --i) {
        char time[32];
        snprintf(time, sizeof(time), "2024-05-%02d 08:00:00", i);
        addRow(1, 1, 1, "off" + std::to_string(i), false, time);
        if (i <= 3) {
            snprintf(time, sizeof(time), "2024-04-%02d 08:00:00", i);
            addRow(1, 1, 2, "on" + std::to_string(i), true, time);
        }
    }
    context->devicesList.load();
    ASSERT_TRUE(run("GET:LISTALL"));
    const std::vector<std::string> lines = splitText(reply, '\n');
    const std::vector<std::string> expected = {"on3",   "on2",   "on1",  "off15", "off14", "off13", "off12",
                                               "off11", "off10", "off9", "off8",  "off7",  "off6"};
    ASSERT_EQ(lines.size(), expected.size()) << reply;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitText(lines[i], '\t');
        ASSERT_EQ(fields.size(), 23u) << lines[i];
        EXPECT_EQ(fields[0], std::to_string(i + 1));
        EXPECT_EQ(fields[11], expected[i]);
    }
}

TEST_F(DeviceInfoCommandsTest, JoinsMountPointsWithColons) {
    struct Case {
        std::vector<std::string> mountPoints;
        std::string field;
    } cases[] = {
        {{}, ""},
        {{"/media/a"}, "/media/a"},
        {{"/media/a", "/run/media/b"}, "/media/a:/run/media/b"},
    };
    kvx::test::MountTable mounts;
    for (const Case& c : cases) {
        const std::string serial = "SN" + std::to_string(c.mountPoints.size());
        const std::string kernelName = "/dev/sd" + serial;
        for (const std::string& mountPoint : c.mountPoints) mounts.add(kernelName, mountPoint);
        KvxDevice* device = kvx::test::newDevice(1, 1, 1, serial, 1, "", "", kernelName);
        device->setConnected(true);
        context->devicesList.addDevice(device);
    }
    FixedRights rights(1);
    for (const DeviceInfoCommands::DeviceLine& line : DeviceInfoCommands::listedDevices(context->devicesList, rights)) {
        const std::vector<std::string> fields = splitText(DeviceInfoCommands::formatDeviceLines({line}), '\t');
        ASSERT_EQ(fields.size(), 23u);
        EXPECT_EQ(fields[19], cases[line.device.getSerialNumber()[2] - '0'].field);
    }
}

// The local time zone is UTC for the ctime text.
class SystemInfoTest : public DeviceInfoCommandsTest {
protected:
    void SetUp() override {
        const char* zone = getenv("TZ");
        m_hadZone = zone != nullptr;
        if (zone) m_zone = zone;
        setenv("TZ", "UTC0", 1);
        tzset();
        DeviceInfoCommandsTest::SetUp();
    }
    void TearDown() override {
        DeviceInfoCommandsTest::TearDown();
        if (m_hadZone) {
            setenv("TZ", m_zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(SystemInfoTest, AbsentOptionsGiveEmptyTextsAndDefaults) {
    // ws_port is read as a text: it is absent too.
    EXPECT_EQ(DeviceInfoCommands::systemInfo(context->optionsStore, context->scannerConfig),
              "last_connected\tNever\n"
              "admin_phone\t\nadmin_email\t\nadmin_name\t\nmachine_readableId\t\ndepartment_code\t\n"
              "machine_location\t\nuser_employeeId\t\nuser_phone\t\nuser_email\t\nuser_team\t\n"
              "client_editable\t\nmandatory_justification\t\nws_server\t\nws_port\t\n"
              "mode_tray\t1\nclipboardMonitoring\t0\nprintScreenMonitoring\t0\nshow_messagebox_notifications\t0\n"
              "active_cap_policies\t0\n"
              "show_request_otp_widget\t1\nshow_authorize_widget\t1\npolicy_incident_enforce_popup\t0\n"
              "policy_incident_popup\t0\n");
}

TEST_F(SystemInfoTest, ReportsTheStoredSettings) {
    OptionsStore& options = context->optionsStore;
    const char* const texts[][2] = {
        {"admin.phone", "+44 1"},         {"admin.email", "it@example.com"},
        {"admin.name", "IT Desk"},        {"machine.readableId", "PC-7"},
        {"department.code", "D9"},        {"machine.location", "Floor 2"},
        {"user.employeeId", "E1"},        {"user.phone", "555"},
        {"user.email", "u@example.com"},  {"user.team", "Blue"},
        {"client.editable", "1"},         {"mandatory.justification", "0"},
        {"ws_server", "dlp.example.com"}, {"ws_port", "8443"},
    };
    for (const auto& text : texts) options.setOptionString(text[0], text[1], false);
    const char* const numbers[][2] = {
        {"last_connected", "1700000000"},
        {"mode.tray", "0"},
        {"clipboardMonitoring", "2"},
        {"printScreenMonitoring", "1"},
        {"show.messagebox.notifications", "-3"},
        {"show.request.otp.widget", "0"},
        {"show.authorize.widget", "not a number"},
        {"policy_incident.enforce.popup", "1"},
        {"policy_incident.popup", "1"},
    };
    for (const auto& number : numbers) options.setOptionString(number[0], number[1], false);
    EXPECT_EQ(DeviceInfoCommands::systemInfo(options, context->scannerConfig),
              "last_connected\tTue Nov 14 22:13:20 2023\n"
              "admin_phone\t+44 1\nadmin_email\tit@example.com\nadmin_name\tIT Desk\nmachine_readableId\tPC-7\n"
              "department_code\tD9\nmachine_location\tFloor 2\nuser_employeeId\tE1\nuser_phone\t555\n"
              "user_email\tu@example.com\nuser_team\tBlue\nclient_editable\t1\nmandatory_justification\t0\n"
              "ws_server\tdlp.example.com\nws_port\t8443\n"
              "mode_tray\t0\nclipboardMonitoring\t2\nprintScreenMonitoring\t1\nshow_messagebox_notifications\t-3\n"
              "active_cap_policies\t0\n"
              "show_request_otp_widget\t0\nshow_authorize_widget\t0\npolicy_incident_enforce_popup\t1\n"
              "policy_incident_popup\t1\n");
}

}  // namespace
