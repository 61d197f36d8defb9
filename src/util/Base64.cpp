#include "util/Base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>

namespace {
constexpr int kPiece = 512;
}

void base64Encode(const void* data, size_t length, std::string& out, bool lineBreaks) {
    out.clear();
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return;
    }
    if (!lineBreaks) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64, mem);
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (length > 0 && ok) {
        int n = length > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(length);
        int w = BIO_write(b64, p, n);
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        length -= static_cast<size_t>(w);
    }
    if (ok && BIO_flush(b64) == 1) {
        char buf[kPiece];
        int n;
        while ((n = BIO_read(mem, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    }
    BIO_free_all(b64);
}

void base64Decode(const char* text, size_t length, std::string& out, bool lineBreaks) {
    out.clear();
    if (!text || length == 0 || length > INT_MAX) return;
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(text, static_cast<int>(length));
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return;
    }
    if (!lineBreaks) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64, mem);
    char buf[kPiece];
    int n;
    while ((n = BIO_read(b64, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    BIO_free_all(b64);
}
