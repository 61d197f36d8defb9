#include "dlp/cap/data_at_rest/EcCryptProviderFactory.h"

#include "dlp/cap/data_at_rest/EcCryptUtil.h"
#include "dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"
#include "util/Logger.h"

namespace ec_crypt {

std::unique_ptr<EcCryptProvider> makeEncryptionProvider() {
    return std::make_unique<EcOpenSslCryptProvider>();
}

std::unique_ptr<EcCryptProvider> makeDecryptionProvider(const uint8_t* header) {
    const uint16_t version = getU16(header + kOffVersion);
    if (version == 1) {
        KVX_LOG_ERROR("Encrypted file header version 1 support is not implemented.");
        return nullptr;
    }
    if (version != 2 && version != 3) {
        KVX_LOG_WARN("Unknown encrypted file version: %d", version);
        return nullptr;
    }
    const uint16_t algorithm = getU16(header + kOffAlgorithm);
    if (algorithm == kAlgAria256) {
        KVX_LOG_ERROR("Unexpected EC_ALG_MC_ARIA_256 algorithm, decryption support is not built in!");
        return nullptr;
    }
    if (algorithm != kAlgAes256CbcV2 && algorithm != kAlgAes256Cbc) {
        KVX_LOG_ERROR("Unexpected encryption algorithm ID: %d", algorithm);
        return nullptr;
    }
    return std::make_unique<EcOpenSslCryptProvider>();
}

}  // namespace ec_crypt
