#pragma once
// Offline temporary passwords: pure functions on password texts.
//
// A password is typed in base 36 and stored in base 16 (upper case, leading
// "0"s of the typed text kept). The stored form carries its version in its
// residue modulo M, a four-digit authenticity code (a CRC over the device
// code, the computer's and user's identities and the server token), a
// duration and a creation or start time. M, the three time epochs, the residue
// constant of made passwords and their tag are shared with the issuer of the
// passwords: they are set once at start (setConstants) from agent-owned
// options. Nothing here takes a lock or keeps state beyond those constants.

#include <cstdint>
#include <string>

namespace OtpUtils {

// The constants shared with the password issuer.
struct Constants {
    uint32_t modulus = 251;            // M: 3 < M < 256
    int64_t epochDay = 18262;          // E1: days from 1970 (2020-01-01)
    int64_t epochHalfHour = 876576;    // E2: half hours from 1970 (2020-01-01)
    int64_t epochMinute = 1577836800;  // E3: seconds from 1970 (2020-01-01)
    uint32_t residue = 253;            // C: M - 1 <= C <= 255, C = 2 (mod M)
    std::string tag = "5A3C";          // T: four hexadecimal digits
};

// Empty when `c` meets the constraints above; else what is wrong.
std::string checkConstants(const Constants& c);
// True when every constant of `c` equals its built-in default above.
bool holdsDefaults(const Constants& c);
// Makes `c` the constants in use when they pass checkConstants; false (and
// nothing changes) otherwise. Meant for start-up, before other threads use
// the functions below; later calls are safe but not atomic with running calls.
bool setConstants(const Constants& c);
// The constants in use (the defaults until setConstants).
const Constants& constants();

// Classification of a stored password.
struct OtpInfo {
    uint8_t version = 0;  // 1..3 usable; 0 invalid; a residue above 3 is kept
    uint8_t kind = 12;    // 0 one device, 4 all devices, 8 CAP, 12 universal
    uint8_t scope = 0;    // 0 computer, 1 user, 2 computer and user, 3 neither
    bool shortForm = false;
    uint8_t transferLimit = 0;  // version 3 only

    // version bits 0-7, kind 8-15, scope 16-23, short form bit 24, transfer
    // limit bits 28-31.
    uint32_t packed() const;
};

enum Kind : uint8_t { kDevicePassword = 0, kAllDevicesPassword = 4, kCapPassword = 8, kUniversalPassword = 12 };

// Results of otpHasExpired.
enum Window { kExpired = 0, kInForce = 1, kNotYetInForce = 2, kInForceRevoked = 3 };

// The text read as a hexadecimal number modulo M (non-hex characters count 0).
uint32_t checkCharacter(const std::string& text);
OtpInfo passwordInfo(const std::string& text);
// The four code characters, or false.
bool extractCode(const std::string& text, const OtpInfo& info, std::string& out);
// "%04X" of the CRC over upper-cased device code, machine, user, token (null
// user or token: left out). False when the device code is not all hex digits.
bool computeCode(const std::string& machine, const char* user, const std::string& deviceCode, const char* token,
                 std::string& out);
// "%04X" of the CRC over "%d%04X%04X%s" of the identity (cut to 255 characters).
std::string makeDeviceCode(int32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial);
// CRC-16/MODBUS whose input bytes are sign-extended to 16 bits.
uint16_t crc16(const void* data, size_t length);

// Without device code and token: a format check, plus the code of the
// identities when a user is given. Null pointers stand for "not given".
bool validate(const std::string& text, const char* machine, const char* user, const char* deviceCode,
              const char* token);
// Window of a password entered at `stored` (0: not entered yet) at `now`.
int otpHasExpired(const std::string& text, int64_t stored, int64_t now, bool revoked);
// Minutes of the duration index at 6; -1 below 14 characters, 0 for a bad index.
int32_t durationMinutes(const std::string& text);

bool matchDevicePassword(const std::string& text, int32_t deviceType, uint32_t vendorId, uint32_t productId,
                         const std::string& serial, const std::string& machine, const std::string& user);
bool matchIdentityPassword(const std::string& text, const std::string& machine, const std::string& user);

// Appends `text` (base `from`) written in base `to` (2..36), without leading
// zeros; zero appends nothing. False for a character that is no digit.
bool convertBase(const std::string& text, unsigned from, unsigned to, std::string& out);
// In place, keeping leading "0"s; a failed conversion leaves only them.
void hexToBase36(std::string& text);
void base36ToHex(std::string& text);

// A version-2 password (stored form) for `now`; false when the code cannot be
// computed or `now` lies too close to (or before) the half-hour epoch for a
// readable password.
bool makePassword(const std::string& deviceCode, const std::string& machine, const char* user, const char* token,
                  uint8_t kind, uint8_t scope, int32_t minutes, int64_t now, std::string& out);

}  // namespace OtpUtils
