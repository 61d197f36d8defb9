/*
 * Counts the bytes and files transferred per channel, compares the sums with limits from the
 * options, and starts the counts afresh when the configured period has run out. The counters live
 * in m_counters under a recursive lock and are kept across runs in two SQLite tables of one row
 * each. The constructor loads those rows; the destructor and a saving reset write them back.
 * Updates and checks read the options on each call, so a channel's switch decides both whether it
 * is counted and whether it enters the sum.
 */
#include "dlp/cap/scanner/TransferQuota.h"

#include <ctime>
#include <mutex>

#include "db/DbConnection.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

using Lock = std::lock_guard<boost::recursive_mutex>;

// Kept as SQLite stores them, so the schema check never drops the tables.
const DbSchemaObject kTransfersSchema[] = {
    {"transferred_data", "table",
     "create table transferred_data (\nid INTEGER NOT NULL,\napp_data INTEGER NOT NULL,\nns_data INTEGER NOT "
     "NULL,\nusb_data INTEGER NOT NULL,\ntime_interval INTEGER NOT NULL,\nstart_time INTEGER NOT NULL,\nPRIMARY "
     "KEY(id)\n)\n"},
    {"transferred_files", "table",
     "create table transferred_files (\nid INTEGER NOT NULL,\napp_files INTEGER NOT NULL,\nns_files INTEGER NOT "
     "NULL,\nusb_files INTEGER NOT NULL,\ntime_interval INTEGER NOT NULL,\nstart_time INTEGER NOT NULL,\nPRIMARY "
     "KEY(id)\n)\n"},
    {nullptr, nullptr, nullptr}};

// The option names that switch on counting for one channel, by bytes and by files. The table runs
// app, USB, network share, whereas the database columns run app, network share, USB, so an array
// built for one order must not be used with the other.
struct ChannelKeys {
    const char* data;
    const char* files;
};
// Indexed by channel - 1.
const ChannelKeys kChannelKeys[] = {
    {"app.data.transfers", "app.file.transfers"},
    {"usb.data.transfers", "usb.file.transfers"},
    {"ns.data.transfers", "ns.file.transfers"},
};

// An empty folder gives the relative path "transfers.db"; "/a" and "/a/" both give
// "/a/transfers.db".
std::string databasePath(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder + "transfers.db";
    return folder + "/transfers.db";
}

}  // namespace

// Both reads also set the interval and start time, so when both rows exist the values from the
// files table, read last, are the ones that stay.
TransferQuota::TransferQuota(OptionsStore* options, const char* folder)
    : m_options(options), m_folder(folder ? folder : "") {
    m_connection = std::make_unique<DbConnection>(databasePath(m_folder), kTransfersSchema);
    readTransferredData();
    readTransferredFiles();
}

TransferQuota::~TransferQuota() {
    writeTransfersToDb();
    writeFilesToDb();
    // The connection goes last because both writes above create their statements on it.
    m_connection.reset();
}

void TransferQuota::setClock(Clock clock) {
    Lock lock(m_lock);
    m_clock = std::move(clock);
}

// Takes no lock itself; the callers here hold m_lock, which also guards m_clock. A replacement
// clock must count in seconds, since the period is computed in seconds.
int64_t TransferQuota::now() const {
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

// Expects m_lock to be held and the counters in the column order app, ns, usb. Parameters are
// numbered from 1, so the counters take 1 to 3 and the shared period fields 4 and 5. The
// statements fix the id at 1, so each write replaces the table's single row.
bool TransferQuota::writeRow(const char* sql, const int64_t (&counters)[3], const char* table) {
    DbStatement statement = m_connection->createStatement(sql);
    for (int i = 0; i < 3; ++i) statement.bindInt64(i + 1, counters[i]);
    statement.bindInt(4, static_cast<int32_t>(m_counters.time_interval));
    statement.bindInt64(5, static_cast<int64_t>(m_counters.start_time));
    if (!statement.execute()) {
        KVX_LOG_ERROR("Failed to update '%s'", table);
        return false;
    }
    return true;
}

bool TransferQuota::readRow(const char* sql, int64_t (&counters)[3]) {
    DbStatement statement = m_connection->createStatement(sql);
    DbRow row = statement.firstRow();
    // With no row, neither `counters` nor m_counters is touched. Callers must return on false,
    // because their array is uninitialised until this succeeds.
    if (row.isNull()) return false;
    for (int i = 0; i < 3; ++i) counters[i] = row.getInt64(i);
    m_counters.time_interval = static_cast<uint32_t>(row.getInt(3));
    m_counters.start_time = static_cast<uint64_t>(row.getInt64(4));
    return true;
}

bool TransferQuota::writeTransfersToDb() {
    Lock lock(m_lock);
    KVX_LOG_DEBUG("Commit to DB transferred data: CAP: %llu, NS: %llu USB: %llu ",
                  static_cast<unsigned long long>(m_counters.app_data),
                  static_cast<unsigned long long>(m_counters.ns_data),
                  static_cast<unsigned long long>(m_counters.usb_data));
    const int64_t counters[3] = {static_cast<int64_t>(m_counters.app_data), static_cast<int64_t>(m_counters.ns_data),
                                 static_cast<int64_t>(m_counters.usb_data)};
    return writeRow(
        "insert or replace into transferred_data (id, app_data, ns_data, usb_data, time_interval, start_time)  "
        "values (1,?,?,?,?,?)",
        counters, "transferred_data");
}

bool TransferQuota::writeFilesToDb() {
    Lock lock(m_lock);
    KVX_LOG_DEBUG("Commit to DB transferred files: APP: %d, NS: %d USB: %d", m_counters.app_files,
                  static_cast<int>(m_counters.ns_files), static_cast<int>(m_counters.usb_files));
    // Stored as the 64-bit values of their 32-bit signed forms.
    const int64_t counters[3] = {m_counters.app_files, static_cast<int32_t>(m_counters.ns_files),
                                 static_cast<int32_t>(m_counters.usb_files)};
    return writeRow(
        "insert or replace into transferred_files (id, app_files, ns_files, usb_files, time_interval, start_time)  "
        "values (1,?,?,?,?,?)",
        counters, "transferred_files");
}

bool TransferQuota::readTransferredData() {
    Lock lock(m_lock);
    int64_t counters[3];
    if (!readRow("SELECT app_data, ns_data, usb_data, time_interval, start_time FROM transferred_data", counters)) {
        return false;
    }
    m_counters.app_data = static_cast<uint64_t>(counters[0]);
    m_counters.ns_data = static_cast<uint64_t>(counters[1]);
    m_counters.usb_data = static_cast<uint64_t>(counters[2]);
    return true;
}

bool TransferQuota::readTransferredFiles() {
    Lock lock(m_lock);
    int64_t counters[3];
    if (!readRow("SELECT app_files, ns_files, usb_files, time_interval, start_time FROM transferred_files", counters)) {
        return false;
    }
    m_counters.app_files = static_cast<int32_t>(counters[0]);
    // The cast undoes the signed form used for storing: a count of 4294967295 is written as -1 and
    // comes back as 4294967295.
    m_counters.ns_files = static_cast<uint32_t>(counters[1]);
    m_counters.usb_files = static_cast<uint32_t>(counters[2]);
    return true;
}

// Starts a new period for bytes and files together. The lock must be recursive: the write methods
// take it again, and checkTransferredDataStatus calls this while holding it. Without `save` the
// rows keep the old counts until the next write.
void TransferQuota::clearTransferredData(bool save) {
    Lock lock(m_lock);
    m_counters.app_data = m_counters.ns_data = m_counters.usb_data = 0;
    m_counters.app_files = 0;
    m_counters.ns_files = m_counters.usb_files = 0;
    m_counters.start_time = static_cast<uint64_t>(now());
    if (save) {
        writeTransfersToDb();
        writeFilesToDb();
    }
    if (m_options) {
        m_options->setVolatileOption("is_block_transfers", "0");
        m_options->setVolatileOption("limit.reached.delivered", "0");
    }
    KVX_LOG_DEBUG("Transferred data&files were cleared");
}

// Returns 0 only for a channel out of range. A result of 1 does not mean something was counted: it
// is also returned for a reset, a switched-off option or an unknown kind. The reset channels
// ignore kind and size.
int TransferQuota::updateTransferredData(unsigned kind, unsigned channel, uint64_t size) {
    if (channel == 0 || channel > ResetAndSave) return 0;
    if (channel == ResetCounters || channel == ResetAndSave) {
        clearTransferredData(channel == ResetAndSave);
        return 1;
    }
    static const char* const kNames[] = {"APP", "USB", "NS"};
    // The range check and the reset branch have to come first, since the channel is used here as
    // an index into a table of three entries.
    const ChannelKeys& keys = kChannelKeys[channel - 1];
    if (kind == kBytes) {
        if (!m_options || m_options->getOptionInt(keys.data, 0) != 1) return 1;
        Lock lock(m_lock);
        uint64_t* counter = channel == AppChannel   ? &m_counters.app_data
                            : channel == UsbChannel ? &m_counters.usb_data
                                                    : &m_counters.ns_data;
        *counter += size;
        const uint64_t total = m_counters.app_data + m_counters.ns_data + m_counters.usb_data;
        KVX_LOG_DEBUG("Updating %s transferred data, size: %u, transferred data (total) is: %lld%s",
                      kNames[channel - 1], static_cast<unsigned>(size), static_cast<long long>(total),
                      channel == ShareChannel ? " " : "");
    } else if (kind == kFiles) {
        if (!m_options || m_options->getOptionInt(keys.files, 0) != 1) return 1;
        Lock lock(m_lock);
        if (channel == AppChannel) {
            ++m_counters.app_files;
        } else if (channel == UsbChannel) {
            ++m_counters.usb_files;
        } else {
            ++m_counters.ns_files;
        }
        const uint32_t total = static_cast<uint32_t>(m_counters.app_files) + m_counters.ns_files + m_counters.usb_files;
        KVX_LOG_DEBUG("Updating %s transferred files, total count is: %u", kNames[channel - 1], total);
    }
    return 1;
}

QuotaStatus TransferQuota::checkTransferredDataStatus(unsigned kind, int64_t* total) {
    if (kind != kFiles && kind != kBytes) return QuotaStatus::BadKind;
    int enabled[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (m_options)
            enabled[i] = m_options->getOptionInt(kind == kBytes ? kChannelKeys[i].data : kChannelKeys[i].files, 0);
    }
    // The sum wraps as a 32-bit signed number would.
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(enabled[0]) + static_cast<uint32_t>(enabled[1]) +
                                             static_cast<uint32_t>(enabled[2]));
    // Without options all three switches stay 0 and the method returns here, which is why
    // m_options is used below without a null test.
    if (sum < 1) return QuotaStatus::Disabled;

    Lock lock(m_lock);
    const int32_t period =
        static_cast<int32_t>(static_cast<uint32_t>(m_options->getOptionInt("transfers.interval", 0)) * 3600u);
    const int64_t elapsed = now() - static_cast<int64_t>(m_counters.start_time);
    KVX_LOG_DEBUG("Interval is %d, diff is: %lld", period, static_cast<long long>(elapsed));
    // A period of 0 never restarts the counts. An interval of 24 gives 86400 seconds: a byte check
    // restarts at exactly 86400, a file check from 86401. Either one clears both kinds of counter,
    // and the call returns without testing a limit.
    if (period != 0 && (kind == kBytes ? elapsed >= period : elapsed > period)) {
        clearTransferredData(false);
        return QuotaStatus::PeriodRestarted;
    }
    if (kind == kBytes) {
        // Ordered like kChannelKeys, so that enabled[i] and counters[i] refer to the same channel.
        // Counts of channels now switched off are left out of the sum.
        const uint64_t counters[3] = {m_counters.app_data, m_counters.usb_data, m_counters.ns_data};
        uint64_t sumBytes = 0;
        for (int i = 0; i < 3; ++i) {
            if (enabled[i] != 0) sumBytes += counters[i];
        }
        // The option is in MiB and is widened to 64 bits before multiplying, so large settings do
        // not overflow. With 10 the limit is 10485760 bytes, and 10485761 is the first sum to
        // exceed it. An unset option gives 0, which a single byte exceeds.
        const uint64_t limit =
            static_cast<uint64_t>(static_cast<uint32_t>(m_options->getOptionInt("max.data.transferred", 0))) * 1048576u;
        if (sumBytes > limit) {
            if (total) *total = static_cast<int64_t>(sumBytes);
            return QuotaStatus::DataExceeded;
        }
    } else {
        const uint32_t counters[3] = {static_cast<uint32_t>(m_counters.app_files), m_counters.usb_files,
                                      m_counters.ns_files};
        uint32_t sumFiles = 0;
        for (int i = 0; i < 3; ++i) {
            if (enabled[i] != 0) sumFiles += counters[i];
        }
        const int32_t files = static_cast<int32_t>(sumFiles);
        // The default is the largest 32-bit signed value, which no sum can exceed, so an unset
        // option means no file limit. `total` is written only when a limit is exceeded.
        if (files > m_options->getOptionInt("max.files.transferred", 2147483647)) {
            if (total) *total = files;
            return QuotaStatus::FilesExceeded;
        }
    }
    return QuotaStatus::WithinLimit;
}

void TransferQuota::getTransferredData(TransferCounters& out) {
    // Copying the whole struct under the lock gives the caller counters and start time from the
    // same moment.
    Lock lock(m_lock);
    out = m_counters;
}
