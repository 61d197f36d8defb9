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

// The built-in word lists are searched with every handler; each hit is printed
// even after the policy was first satisfied, and a blocking predefined type
// does not end the word-list search early.
TEST(CapProbeDetect, PrintsEveryWordListReport) {
    const std::string mixed =
        "Pay GB82 WEST 1234 5698 7654 32 now. To: New York, NY 10001 ok, call +1 555-123-4567 now; "
        "mail jo.smith@example.com on March 3, 2024, BIC DEUTDEFF500, also GB82WEST12345698765432";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"detect", "--enable", "iban,address/us,phone-number,e-mail,swift,date", mixed},
         0,
         "iban\t78\t4\t27\naddress/us\t80\t41\t18\nphone-number\t95\t69\t15\ne-mail\t76\t95\t20\n"
         "date\t79\t119\t13\nswift\t82\t138\t11\niban\t78\t156\t22\n"},
        {{"detect", "--enable", "phone-number/hk,phone-number/mo", "tel (853) 2812 3456"},
         0,
         "phone-number/mo\t100\t4\t15\nphone-number/hk\t101\t4\t15\n"},
        {{"detect", "--enable", "date", "March 3, 2024"}, 0, "date\t79\t0\t13\n"},
        {{"detect", "--enable", "iban", "GB83 WEST 1234 5698 7654 32"}, 1, ""},
        {{"detect", "--enable", "ssn/us,address/us", "To: New York, NY 10001"}, 0, "address/us\t80\t4\t18\n"},
        {{"detect", "--enable", "address/xx", "New York, NY 10001"}, 2, ""},
    };
    for (const Case& c : cases) {
        const ProbeResult r = capProbe(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

}  // namespace
