#pragma once
// A umockdev testbed for one test and the calls that describe devices on it.
// The test binary runs under umockdev-wrapper; without its preload the test
// is skipped.

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DaemonProcess.h"

namespace kvx::test {

class UdevTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        // umockdev_in_mock_environment() of 0.17 misses the wrapper's form.
        const char* preload = getenv("LD_PRELOAD");
        if (!preload || !strstr(preload, "libumockdev-preload")) GTEST_SKIP() << "not run under umockdev-wrapper";
        // umockdev sets UMOCKDEV_DIR while its worker thread may already read
        // the environment (gettext, as its first task's class is set up).
        // Adding a variable may move the environment under that getenv();
        // replacing one does not.
        if (!getenv("UMOCKDEV_DIR")) setenv("UMOCKDEV_DIR", "/nonexistent", 0);
        m_bed = umockdev_testbed_new();
    }
    void TearDown() override {
        if (m_bed) g_object_unref(m_bed);
    }

    // A USB device "name" on bus 1 with a `remove` and an `authorized` file.
    std::string usbDevice(const char* name, std::vector<const char*> props) {
        return add("usb", name, nullptr, {"remove", "0", "authorized", "1", "idVendor", "04e8"},
                   withDefaults({"DEVTYPE", "usb_device"}, props));
    }
    std::string add(const char* subsystem, const char* name, const char* parent, std::vector<const char*> attrs,
                    std::vector<const char*> props) {
        std::vector<const char*> argv;
        GStrvBuilder* a = g_strv_builder_new();
        for (const char* s : attrs) g_strv_builder_add(a, s);
        GStrvBuilder* p = g_strv_builder_new();
        for (const char* s : props) g_strv_builder_add(p, s);
        gchar** attrv = g_strv_builder_end(a);
        gchar** propv = g_strv_builder_end(p);
        gchar* path = umockdev_testbed_add_devicev(m_bed, subsystem, name, parent, attrv, propv);
        g_strv_builder_unref(a);
        g_strv_builder_unref(p);
        g_strfreev(attrv);
        g_strfreev(propv);
        std::string out = path ? path : "";
        g_free(path);
        return out;
    }
    static std::vector<const char*> withDefaults(std::vector<const char*> base, const std::vector<const char*>& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    }
    void uevent(const std::string& path, const char* action) { umockdev_testbed_uevent(m_bed, path.c_str(), action); }
    // What a sysfs attribute file of the testbed holds.
    std::string attribute(const std::string& sysPath, const char* name) {
        gchar* root = umockdev_testbed_get_root_dir(m_bed);
        const std::string text = readFile(std::string(root) + sysPath + "/" + name);
        g_free(root);
        return text;
    }

    UMockdevTestbed* m_bed = nullptr;
};

}  // namespace kvx::test
