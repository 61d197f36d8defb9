#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapProbeTestSupport.h"

namespace {

using kvx::test::capProbe;
using kvx::test::ProbeResult;

// The tool prints the named detector's seven-word match record.
TEST(CapProbeRun, PrintsTheMatchRecord) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"run", "SSN/USA", "ab 123-45-6789."}, 0, "0\t15\t3\t11\t-1\t-1\t-1\n"},
        {{"run", "Address/USA", "To: New York, NY 10001 ok"}, 0, "0\t25\t4\t18\t-1\t-1\t-1\n"},
        {{"run", "IBAN", "no IBAN here"}, 1, "null\tnull\tnull\t0\t-1\t-1\t-1\n"},
        {{"run", "ssn/usa", "ab 123-45-6789."}, 1, "null\tnull\tnull\t0\t-1\t-1\t-1\n"},
        {{"run", "SSN/USA"}, 2, ""},
    };
    for (const Case& c : cases) {
        const ProbeResult r = capProbe(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
}

}  // namespace
