#include "base/EventLogUtil.h"

#include "db/DbConnection.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {
const int64_t kMebibyte = 1048576;
}

int64_t EventLogUtil::logSizeLimit(OptionsStore& options) {
    int64_t megabytes = options.getOptionInt("locallogsize", 1);
    if (megabytes < 1) megabytes = 1;
    return megabytes * kMebibyte;  // at most 2^31 x 2^20: no overflow in 64 bits
}

bool EventLogUtil::pruneLogsSize(DbConnection& database, OptionsStore& options) {
    const int64_t limit = logSizeLimit(options);
    int64_t size = 0;
    {
        DbStatement statement = database.createStatement("SELECT sum(field_size) FROM events_log");
        DbRow row = statement.firstRow();
        if (!row.isNull()) size = row.getInt64(0);
    }
    KVX_LOG_INFO("logs size is: %lld max size is: %lld", static_cast<long long>(size), static_cast<long long>(limit));
    const int64_t excess = size - limit;
    if (excess <= kRowSize) return true;
    const int64_t records = excess / kRowSize;
    KVX_LOG_INFO("deleting %lld bytes worth of logs, %lld records", static_cast<long long>(excess),
                 static_cast<long long>(records));
    return database.executeUpdate(
        "DELETE FROM events_log WHERE event_id IN (SELECT event_id FROM events_log ORDER BY event_id LIMIT " +
        std::to_string(records) + ");");
}
