#pragma once
// Reading the common name of a certificate file.

#include <string>

class CertUtil {
public:
    // Common name of the subject of the certificate in `path`: PEM first
    // (trusted-certificate form accepted), else PKCS#12 (DER) opened with
    // `password`. `out` is emptied first; true when it ends non-empty. Failures
    // log one ERROR line and return false.
    static bool GetCNFromPEMCertificate(const std::string& path, const std::string& password, std::string& out);
};
