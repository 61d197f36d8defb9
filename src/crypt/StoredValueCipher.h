#pragma once
// Ciphers for values the daemon keeps in its own files.
//
// DeriveStoredValueKey: the key of the options store's encrypted options,
//   computed each time from the caller's text (may be absent) and the
//   stored-value seed (kvx::cryptSettings(), built-in default). Deterministic:
//   the same text and seed always give the same bytes. Cannot fail.
// EncryptStoredString / DecryptStoredString: the fixed-password string cipher
//   (AES-256-CBC through kvx::AesCrypt, key and IV from the string-cipher
//   password and salt of kvx::cryptSettings()), ciphertext as one-line Base64.
//   Decrypting text that is not valid Base64 or fails the padding check gives
//   an empty text.
// All functions are reentrant.

#include <cstddef>
#include <cstdint>
#include <string>

// Fills out[0..outLength) (little-endian u32 words; a trailing partial word
// stays zero). `text` may be null; a null text and a zero length are the same.
void DeriveStoredValueKey(uint8_t* out, size_t outLength, const char* text, size_t textLength);

std::string EncryptStoredString(const std::string& plain);
std::string DecryptStoredString(const std::string& base64Text);
