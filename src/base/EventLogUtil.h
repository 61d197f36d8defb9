#pragma once
// Two small operations of the events log: keeping events_log within the
// configured size, and the mail part of an event's file name text.
// Stateless; the database connection serialises the statements.

#include <cstdint>
#include <string>

#include "dlp/cap/core/MailInfo.h"

class DbConnection;
class OptionsStore;

class EventLogUtil {
public:
    // Bytes counted per row (every row is written with field_size 200).
    static constexpr int64_t kRowSize = 200;

    // The size limit of "locallogsize" MiB (default 1); values below 1
    // count as 1, so no value empties the log.
    static int64_t logSizeLimit(OptionsStore& options);

    // Deletes the oldest rows, whatever their state, while the sum of
    // field_size exceeds the limit by more than one row. True when nothing
    // had to go, else whether the delete ran.
    static bool pruneLogsSize(DbConnection& database, OptionsStore& options);

    // appendMailInfoText (dlp/cap/core/MailInfo.h).
    static void appendEmailInfo(const MailInfo& mail, std::string& text) { appendMailInfoText(mail, text); }
};
