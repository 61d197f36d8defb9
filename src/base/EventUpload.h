#pragma once
// Records of the upload of stored events to the management server (the
// EventsLog operations sendEventsBatch, uploadLog, processQuickLogEvents and
// their helpers, in EventUpload.cpp).
//
// A batch is read from events_log into memory first, so the database is not
// held while the batch travels. It goes as one JSON array to the service
// named by "alternativeLogUrl" when that is set, and as one SOAP "QuickLogs"
// request to the main server otherwise or when the JSON request failed. An
// accepted batch moves its rows to state 2 (deleted after the log upload); a
// failed one to state 4 (sent again by the log-upload thread). Nothing is
// deleted before the server accepted it.

#include <cstdint>
#include <string>

namespace kvx {

// One row of a batch; every column as its SQL text ("" for NULL), the ids
// also as numbers.
struct QuickLogRow {
    int64_t eventId = 0;
    uint32_t eventType = 0;
    std::string eventTime;
    std::string deviceType;
    uint64_t vendorId = 0;
    uint64_t productId = 0;
    std::string serialNumber;
    std::string vendorName;
    std::string productName;
    std::string computerName;
    std::string userName;
    std::string fileName;
    std::string fileSize;
    std::string fileType;
    std::string deviceSize;
    std::string eventData;
    std::string fileHash;
    std::string sdrLogHashId;
};

// One SOAP request of a batch.
struct QuickLogRequest {
    uint64_t lastEventId = 0;
    std::string text;
    bool sent = false;  // the server's reply held the return map
};

}  // namespace kvx
