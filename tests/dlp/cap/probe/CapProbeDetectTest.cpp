#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CapProbeTestSupport.h"
#include "TestUtil.h"

namespace {

using kvx::test::capProbe;
using kvx::test::ProbeResult;

// The tool runs both passes with a real policy record that has the named
// types set and prints every report.
TEST(CapProbeDetect, PrintsEveryReport) {
    kvx::test::TempDir dir;
    const std::string file = dir.file("memo.txt");
    std::ofstream(file) << "Employee 015-29-6379, card 4111 1111 1111 1111; NI AB 76 54 32 C\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"detect", "--enable", "ssn/us,credit-card/visa,ssn/gb", file},
         0,
         "ssn/us\t1\t9\t11\ncredit-card/visa\t0\t27\t19\nssn/gb\t5\t51\t13\n"},
        {{"detect", "--enable", "ssn/us", "--enable", "passport/hk,driving-license/us-ks", "no. K12345678"},
         0,
         "driving-license/us-ks\t150\t4\t9\npassport/hk\t114\t4\t9\n"},
        {{"detect", "--enable", "isbn", "ISBN 0-306-40615-2 (paper)"}, 0, "isbn\t77\t5\t13\n"},
        {{"detect", "--enable", "tax-id/intl", "cusip 8285F6000"}, 0, "tax-id/us\t24\t6\t9\ntax-id/intl\t24\t6\t9\n"},
        {{"detect", "--enable", "bank-account/gb", "acct 08-99-99 66374958 and 08-99-99 66374959"},
         0,
         "bank-account/gb\t86\t5\t17\n"},
        {{"detect", "--enable", "ssn/pl", file}, 1, ""},
        {{"detect", "--enable", "ssn/xx", "015-29-6379"}, 2, ""},
        {{"detect", "015-29-6379"}, 2, ""},
        {{"detect", "--enable", "ssn/us"}, 2, ""},
    };
    for (const Case& c : cases) {
        const ProbeResult r = capProbe(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

}  // namespace
