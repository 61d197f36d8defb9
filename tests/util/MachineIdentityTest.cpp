#include "util/MachineIdentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

using kvx::test::TempDir;

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(MachineIdentityTest, MachineIdIsTheSystemIdInUpperCase) {
    // libdbus reads its own copy first, then the system-wide one.
    std::string expected = firstLine("/var/lib/dbus/machine-id");
    if (expected.empty()) expected = firstLine("/etc/machine-id");
    if (expected.empty()) GTEST_SKIP() << "no machine id on this system";
    for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string id = getMachineId();
    EXPECT_EQ(id, expected);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

TEST(MachineIdentityTest, SerialFromAStandIn) {
    TempDir dir;
    std::string longSerial(400, 'S');
    struct Case {
        const char* name;
        std::string script;  // body run by the stand-in after its argument check
        std::string serial;
    };
    const std::vector<Case> cases = {
        {"plain", "echo ABC123", "ABC123"},
        {"trailing blanks removed, leading kept", "printf '  XY 12 \\t \\n'", "  XY 12"},
        {"None", "echo None", ""},
        {"None with trailing blank", "echo 'None '", ""},
        {"zero", "echo 0", ""},
        {"case matters", "echo none", "none"},
        {"placeholder passed on", "echo 'To Be Filled By O.E.M.'", "To Be Filled By O.E.M."},
        {"first line only", "printf 'first\\nsecond\\n'", "first"},
        {"no line feed", "printf 'SN-1'", "SN-1"},
        {"nothing printed", "true", ""},
        {"failure after printing", "echo ABC123; exit 1", ""},
        {"long line cut to 254 bytes", "echo " + longSerial, longSerial.substr(0, 254)},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("dmidecode");
        {
            std::ofstream out(path, std::ios::trunc);
            out << "#!/bin/sh\n"
                << "[ \"$#\" = 2 ] && [ \"$1\" = -s ] && [ \"$2\" = system-serial-number ] || exit 2\n"
                << c.script << "\n";
        }
        chmod(path.c_str(), 0755);
        EXPECT_EQ(getSystemSerial(path), c.serial) << c.name;
    }
    EXPECT_EQ(getSystemSerial(dir.file("no-such-dmidecode")), "");
}

}  // namespace
