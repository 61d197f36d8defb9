#include "crypt/StoredValueCipher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypt/AesCrypt.h"
#include "crypt/CryptSettings.h"
#include "util/Base64.h"

namespace {

// Weights and divisor of the order-five recurrence, and the generator's
// multiplier and increment. Changing any of them makes stored options
// unreadable.
const uint64_t kWeights[5] = {7, 11, 13, 17, 19};
const uint64_t kDivisor = 3;
const uint64_t kMultiplier = 6364136223846793005ULL;
const uint64_t kIncrement = 1442695040888963407ULL;

uint64_t rotl64(uint64_t v, unsigned r) {
    return r == 0 ? v : (v << r) | (v >> (64 - r));
}

}  // namespace

void DeriveStoredValueKey(uint8_t* out, size_t outLength, const char* text, size_t textLength) {
    if (!out) return;
    memset(out, 0, outLength);
    const bool hasText = text != nullptr && textLength > 0;
    auto textByte = [&](size_t i) -> uint64_t { return hasText ? static_cast<uint8_t>(text[i % textLength]) : 0; };

    uint64_t seed[6];
    memcpy(seed, kvx::cryptSettings().storedValueSeed, sizeof(seed));
    uint64_t terms[5];
    for (size_t i = 0; i < 5; ++i) terms[i] = seed[i] + textByte(i);
    uint64_t state = seed[5] + textByte(5);

    const size_t words = outLength / 4;
    size_t nextText = 6;
    for (size_t round = 1; round <= words + 3; ++round) {
        uint64_t sum = 0;
        for (size_t i = 0; i < 5; ++i) sum += kWeights[i] * terms[i];
        uint64_t term = sum / kDivisor;
        memmove(terms, terms + 1, 4 * sizeof(uint64_t));
        terms[4] = term;
        state = state * kMultiplier + kIncrement;
        if (round <= 3) continue;

        uint64_t v = term + state;
        if (hasText) v += textByte(nextText++);
        uint32_t word = static_cast<uint32_t>(rotl64(v, static_cast<unsigned>(state & 7)));
        uint8_t* w = out + (round - 4) * 4;
        w[0] = static_cast<uint8_t>(word);
        w[1] = static_cast<uint8_t>(word >> 8);
        w[2] = static_cast<uint8_t>(word >> 16);
        w[3] = static_cast<uint8_t>(word >> 24);
    }
    OPENSSL_cleanse(terms, sizeof(terms));
    OPENSSL_cleanse(seed, sizeof(seed));
    OPENSSL_cleanse(&state, sizeof(state));
}

namespace {

std::unique_ptr<kvx::AesCrypt> stringCipher(uint32_t direction) {
    kvx::CryptSettings s = kvx::cryptSettings();
    uint8_t salt[kvx::AesCrypt::kSaltSize] = {};
    memcpy(salt, s.stringSalt.data(), std::min(s.stringSalt.size(), sizeof(salt)));
    return std::make_unique<kvx::AesCrypt>(direction, s.stringPassword.data(), s.stringPassword.size(), salt);
}

}  // namespace

std::string EncryptStoredString(const std::string& plain) {
    std::string encrypted;
    std::string text;
    if (stringCipher(kvx::AesCrypt::kEncrypt)->encrypt(plain, encrypted)) base64Encode(encrypted, text, false);
    return text;
}

std::string DecryptStoredString(const std::string& base64Text) {
    std::string encrypted;
    base64Decode(base64Text, encrypted, false);
    std::string plain;
    stringCipher(kvx::AesCrypt::kDecrypt)->decrypt(encrypted, plain);
    return plain;
}
