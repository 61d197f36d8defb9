#pragma once
// The daemon's built-in cipher secrets as settings.
//
// Every value has a compiled-in default, so files written by earlier builds
// stay readable. loadCryptKeyFile() may replace some of them from a key file
// that must be a regular file owned by the effective user (root for the
// daemon) with no group or other permission bits. Lines are "name=hex" with
// '#' comments and blank lines allowed:
//   stream_key        16 bytes  AES-128 key of DefaultKvxEncryptedStream
//   stream_iv         16 bytes  its IV
//   string_password    6 bytes  password of EncryptStoredString
//   string_salt        8 bytes  salt of EncryptStoredString
//   stored_value_seed 48 bytes  seed of DeriveStoredValueKey (six u64, little-endian)
//   stored_value_iv   16 bytes  IV of the enciphered options
// Values are never logged. Load once at start-up, before other threads use
// the ciphers; reads after that are safe from any thread.

#include <cstdint>
#include <string>

namespace kvx {

struct CryptSettings {
    std::string streamKey;        // 16 bytes
    std::string streamIv;         // 16 bytes
    std::string stringPassword;   // 6 bytes
    std::string stringSalt;       // 8 bytes
    uint64_t storedValueSeed[6];  // five recurrence terms, then the generator state
    std::string storedValueIv;    // 16 bytes

    static CryptSettings defaults();
};

// A copy of the values in force.
CryptSettings cryptSettings();
void setCryptSettings(const CryptSettings& settings);
void resetCryptSettings();  // back to the built-in defaults

// Applies the values named in the key file on top of the current ones.
// Returns false, changes nothing and logs one ERROR line (without values)
// when the file is missing, not private, or holds an unknown name, bad hex or
// a value of the wrong size.
bool loadCryptKeyFile(const std::string& path);

}  // namespace kvx
