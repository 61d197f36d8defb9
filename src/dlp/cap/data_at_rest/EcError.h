#pragma once
// Exceptions of the encrypted-file layer. Each carries a code: an errno value
// for EcIOError (74 for a failed integrity check), 22 for EcCryptError.

#include <stdexcept>
#include <string>

namespace ec_crypt {

class EcError : public std::runtime_error {
public:
    EcError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    ~EcError() override = default;
    virtual int code() const { return m_code; }

private:
    int m_code;
};

// Opening, reading, writing and syncing files.
class EcIOError : public EcError {
public:
    using EcError::EcError;
};

// Provider, key and header failures (always 22).
class EcCryptError : public EcError {
public:
    using EcError::EcError;
};

}  // namespace ec_crypt
