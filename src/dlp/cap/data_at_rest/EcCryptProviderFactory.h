#pragma once
// Picks the crypto provider for encrypting and for a given file header.

#include <memory>

#include "dlp/cap/data_at_rest/EcCryptProvider.h"

namespace ec_crypt {

std::unique_ptr<EcCryptProvider> makeEncryptionProvider();
// The OpenSSL provider for version 2 or 3 with algorithm id 2 or 3; none
// (logged) for any other header.
std::unique_ptr<EcCryptProvider> makeDecryptionProvider(const uint8_t* header);

}  // namespace ec_crypt
