#pragma once
// Offline-password constants other than the built-in defaults (with those the
// agent refuses every offline password): the options that set them, and the
// same constants made current in the test process so that the passwords it
// makes are the agent's.

#include <string>
#include <utility>
#include <vector>

#include "util/OtpUtils.h"

namespace kvx::test {

inline OtpUtils::Constants otpTestConstants() {
    OtpUtils::Constants c;
    c.modulus = 239;
    c.residue = 241;
    c.tag = "1B7E";
    return c;
}

inline std::vector<std::pair<std::string, std::string>> otpTestOptionValues() {
    return {{"otp.modulus", "239"}, {"otp.residue", "241"}, {"otp.tag", "1B7E"}};
}

// "key=value" lines of options.ini.
inline std::string otpTestOptionLines() {
    std::string lines;
    for (const auto& value : otpTestOptionValues()) lines += value.first + "=" + value.second + "\n";
    return lines;
}

// Makes `constants` current while it lives; the defaults again after.
class ScopedOtpConstants {
public:
    explicit ScopedOtpConstants(const OtpUtils::Constants& constants = otpTestConstants()) {
        OtpUtils::setConstants(constants);
    }
    ~ScopedOtpConstants() { OtpUtils::setConstants(OtpUtils::Constants()); }
    ScopedOtpConstants(const ScopedOtpConstants&) = delete;
    ScopedOtpConstants& operator=(const ScopedOtpConstants&) = delete;
};

}  // namespace kvx::test
