#pragma once
// Counts the bytes and files that leave the computer through applications,
// USB storage and network shares, keeps the counters in "transfers.db" (one
// row per table) and compares them with the limits the server sets as
// options. A period of "transfers.interval" hours starts again from zero.
//
// Every counter access takes one recursive lock; the options store and the
// database connection take their own locks below it. The destructor saves
// both rows, so counters and the period start survive a restart.

#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class OptionsStore;
class DbConnection;

enum TransferQuotaChannel : unsigned {
    AppChannel = 1,
    UsbChannel = 2,
    ShareChannel = 3,
    ResetCounters = 4,  // clear without saving
    ResetAndSave = 5,
};

enum class QuotaStatus {
    Disabled = 0,  // no channel counts this kind
    WithinLimit = 1,
    FilesExceeded = 2,
    DataExceeded = 3,
    PeriodRestarted = 4,  // the interval had passed: cleared without saving
    BadKind = 5,
};

struct TransferCounters {
    uint64_t app_data = 0;
    uint64_t ns_data = 0;
    uint64_t usb_data = 0;
    int32_t app_files = 0;
    uint32_t ns_files = 0;
    uint32_t usb_files = 0;
    uint32_t time_interval = 0;
    uint64_t start_time = 0;
};

class TransferQuota {
public:
    static constexpr unsigned kFiles = 0;  // counter kinds
    static constexpr unsigned kBytes = 1;
    // Seconds since 1970-01-01 UTC.
    using Clock = std::function<int64_t()>;

    // Opens "<folder>/transfers.db" (created when missing) and loads both
    // rows. A database that cannot be opened leaves the counters in memory.
    TransferQuota(OptionsStore* options, const char* folder);
    ~TransferQuota();
    TransferQuota(const TransferQuota&) = delete;
    TransferQuota& operator=(const TransferQuota&) = delete;

    const std::string& folder() const { return m_folder; }
    // Replaces the clock (tests); the default is time(nullptr).
    void setClock(Clock clock);

    bool writeTransfersToDb();
    bool writeFilesToDb();
    // False when the table has no row (the counters keep their values).
    bool readTransferredData();
    bool readTransferredFiles();

    // Zeroes the six counters, starts a new period now, saves both rows when
    // `save`, and sets "is_block_transfers" and "limit.reached.delivered"
    // to "0".
    void clearTransferredData(bool save);
    // `kind` kBytes adds `size` to the channel's byte counter, kFiles adds
    // one file, when the channel's option reads exactly 1. 0 for a channel
    // outside 1..5, else 1.
    int updateTransferredData(unsigned kind, unsigned channel, uint64_t size);
    // `total` receives the sum when a limit is exceeded.
    QuotaStatus checkTransferredDataStatus(unsigned kind, int64_t* total);
    void getTransferredData(TransferCounters& out);

private:
    int64_t now() const;
    // One row: three counters, then time_interval and start_time (under the lock).
    bool writeRow(const char* sql, const int64_t (&counters)[3], const char* table);
    bool readRow(const char* sql, int64_t (&counters)[3]);

    OptionsStore* m_options;
    std::string m_folder;
    std::unique_ptr<DbConnection> m_connection;
    mutable boost::recursive_mutex m_lock;
    TransferCounters m_counters;
    Clock m_clock;
};
