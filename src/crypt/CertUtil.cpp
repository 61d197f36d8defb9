#include "crypt/CertUtil.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>

#include "util/Logger.h"

bool CertUtil::GetCNFromPEMCertificate(const std::string& path, const std::string& password, std::string& out) {
    out.clear();
    BIO* bio = BIO_new(BIO_s_file());
    if (!bio) {
        KVX_LOG_ERROR("Failed to create BIO file.");
        return false;
    }
    if (BIO_read_filename(bio, path.c_str()) <= 0) {
        KVX_LOG_ERROR("Error opening certificate: %s", path.c_str());
        BIO_free(bio);
        return false;
    }

    X509* cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = nullptr;
    PKCS12* p12 = nullptr;
    bool failed = false;
    if (!cert) {
        BIO_reset(bio);
        p12 = d2i_PKCS12_bio(bio, nullptr);
        if (!p12) {
            KVX_LOG_ERROR("Failed to load certificate file");
            failed = true;
        } else if (!PKCS12_parse(p12, password.c_str(), &key, &cert, nullptr)) {
            KVX_LOG_ERROR("Failed to parse PKCS 12 file");
            failed = true;
        } else if (!cert) {
            KVX_LOG_ERROR("Unable to load certificate");
            failed = true;
        }
    }
    if (!failed) {
        char* subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
        if (subject) {
            const char* cn = strstr(subject, "/CN=");
            if (cn) {
                cn += 4;
                const char* end = strchr(cn, '/');
                out.assign(cn, end ? static_cast<size_t>(end - cn) : strlen(cn));
            }
            OPENSSL_free(subject);
        }
    }
    // Errors queued by the failed PEM attempt or the parse must not leak into
    // the next OpenSSL caller on this thread.
    ERR_clear_error();
    X509_free(cert);
    EVP_PKEY_free(key);
    PKCS12_free(p12);
    BIO_free(bio);
    return !out.empty();
}
