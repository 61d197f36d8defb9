#include "util/Download.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>

#include "util/Logger.h"

namespace {

const long kConnectTimeoutSeconds = 30;
const long kMaxRedirects = 4;

// Adds the extra CA bundle to the trust store curl built from the system's.
CURLcode addCaFile(CURL*, void* sslContext, void* userData) {
    const std::string* caFile = static_cast<const std::string*>(userData);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_file(store, caFile->c_str()) != 1) {
        KVX_LOG_ERROR("Failed to load CA file: %s", caFile->c_str());
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

struct DownloadSink {
    std::ostream* out;
    uint64_t maxBytes;
    uint64_t written = 0;
    bool overLimit = false;
};

size_t writeToStream(char* data, size_t size, size_t count, void* userData) {
    DownloadSink* sink = static_cast<DownloadSink*>(userData);
    size_t length = size * count;
    if (length == 0) return 0;
    // A short count makes curl end the transfer with CURLE_WRITE_ERROR, so a
    // body past the limit, a full disk or a failed cipher fails the download
    // at that chunk.
    if (length > sink->maxBytes - sink->written) {
        sink->overLimit = true;
        return 0;
    }
    if (!sink->out->write(data, static_cast<std::streamsize>(length))) return 0;
    sink->written += length;
    return length;
}

bool isHttpsLink(const std::string& url) {
    return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

long transferTimeout(int seconds) {
    if (seconds < 0) return 60;
    if (seconds > 600) return 600;
    return seconds;
}

}  // namespace

bool configureCurlTls(CURL* handle, const std::string& caFile) {
    bool ok = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    if (ok && !caFile.empty()) {
        ok = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &addCaFile) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &caFile) == CURLE_OK;
    }
    return ok;
}

bool HttpFileMac::downloadFile(const std::string& url, std::ostream& out, int timeoutSeconds, uint64_t maxBytes,
                               const std::string& caFile) {
    if (!isHttpsLink(url)) {
        KVX_LOG_ERROR("Download refused: not an https link: %s", url.c_str());
        return false;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        KVX_LOG_ERROR("Failed to initialize cURL request.");
        return false;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    DownloadSink sink{&out, maxBytes};
    bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeToStream) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
              // A body announced larger than the limit is refused before it comes.
              curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(std::min<uint64_t>(maxBytes, INT64_MAX))) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT, transferTimeout(timeoutSeconds)) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK && configureCurlTls(h, caFile);
    if (!ok) {
        KVX_LOG_ERROR("Failed to initialize cURL request.");
        return false;
    }
    KVX_LOG_INFO("Attempting to download file from: %s", url.c_str());
    CURLcode rc = curl_easy_perform(h);
    if (sink.overLimit || rc == CURLE_FILESIZE_EXCEEDED) {
        KVX_LOG_ERROR("Download from %s refused: larger than %llu bytes", url.c_str(),
                      static_cast<unsigned long long>(maxBytes));
        return false;
    }
    if (rc != CURLE_OK) {
        KVX_LOG_ERROR("download package CURL error: %d,%s", static_cast<int>(rc),
                      errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        KVX_LOG_ERROR("download package HTTP code: %ld", status);
        return false;
    }
    if (!out.flush()) {
        KVX_LOG_ERROR("download package CURL error: %d,%s", static_cast<int>(CURLE_WRITE_ERROR),
                      curl_easy_strerror(CURLE_WRITE_ERROR));
        return false;
    }
    KVX_LOG_DEBUG("Successfully downloaded file");
    return true;
}
