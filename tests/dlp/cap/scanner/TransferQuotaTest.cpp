// The transfer quota over a real "transfers.db" in a temporary folder, read
// back with the sqlite3 tool, and a real options store; the clock is fixed.

#include "dlp/cap/scanner/TransferQuota.h"

#include <gtest/gtest.h>

#include <memory>

#include "LogCapture.h"
#include "TestUtil.h"
#include "db/SqliteCli.h"
#include "util/OptionsStore.h"

namespace {

using kvx::test::LogCapture;
using kvx::test::TempDir;

constexpr int64_t kNow = 1700000000;
constexpr unsigned kBytes = TransferQuota::kBytes;
constexpr unsigned kFiles = TransferQuota::kFiles;

// Members are built in the order declared, so the folder and the options exist before the
// constructor body opens the quota, and they are destroyed in reverse, so the quota's last save
// still finds both. Keep quota as the last member.
class TransferQuotaTest : public ::testing::Test {
protected:
    TransferQuotaTest() : options(dir.path(), dir.path()) { open(); }

    // The clock is a lambda that reads now at each call, so a test moves time by assigning now and
    // needs no new quota. It is set after construction, so the constructor itself cannot use it.
    void open() {
        quota = std::make_unique<TransferQuota>(&options, dir.path().c_str());
        quota->setClock([this] { return now; });
    }
    // Saves (destructor), then opens the database again.
    void reopen() {
        // The old object must be gone before open() runs: assigning over it would build the new
        // quota first, and that one would read the rows before the old one had saved them.
        quota.reset();
        open();
    }
    // Reads the file itself, so it shows what was saved, while counters() shows what is held in
    // memory; the two can differ until a save.
    std::string sql(const std::string& statement) { return kvx::test::sqliteCli(db(), statement); }
    std::string db() const { return dir.file("transfers.db"); }
    void set(const std::string& key, const std::string& value) { options.setOptionString(key, value, false); }
    std::string volatileOption(const std::string& key) {
        std::string value;
        options.getVolatileOption(key, value, "<absent>");
        return value;
    }
    TransferCounters counters() {
        TransferCounters c;
        quota->getTransferredData(c);
        return c;
    }

    TempDir dir;
    OptionsStore options;
    int64_t now = kNow;
    std::unique_ptr<TransferQuota> quota;
};

TEST_F(TransferQuotaTest, TablesAreCreatedAsSqliteKeepsThemAndRowsSurviveRestarts) {
    reopen();  // a new database: both rows saved with zeros
    EXPECT_EQ(sql("SELECT * FROM transferred_data; SELECT * FROM transferred_files;"), "1|0|0|0|0|0\n1|0|0|0|0|0\n");
    const std::string schema = sql(".schema");
    // SQLite keeps the statement's text (only its first words upper-cased).
    EXPECT_NE(schema.find("CREATE TABLE transferred_data (\nid INTEGER NOT NULL,\napp_data INTEGER NOT NULL,"),
              std::string::npos)
        << schema;

    set("usb.data.transfers", "1");
    set("ns.file.transfers", "1");
    quota->clearTransferredData(true);  // period starts now
    // The amount is above 4294967295, so a counter or column cut to 32 bits would not give it
    // back.
    quota->updateTransferredData(kBytes, UsbChannel, 5000000000ull);
    quota->updateTransferredData(kFiles, ShareChannel, 0);
    quota->updateTransferredData(kFiles, ShareChannel, 0);
    reopen();
    // The stored statements match: the tables are not re-created, rows stay.
    reopen();
    EXPECT_EQ(sql("SELECT * FROM transferred_data; SELECT * FROM transferred_files;"),
              "1|0|0|5000000000|0|1700000000\n1|0|2|0|0|1700000000\n");
    const TransferCounters c = counters();
    EXPECT_EQ(c.usb_data, 5000000000ull);
    EXPECT_EQ(c.ns_files, 2u);
    EXPECT_EQ(c.start_time, static_cast<uint64_t>(kNow));

    // The files row is read last: its interval and period start win.
    quota.reset();
    // The rows are edited while no quota is open; a live one would write its own values over them
    // when destroyed.
    sql("UPDATE transferred_data SET time_interval = 7, start_time = 11; "
        "UPDATE transferred_files SET time_interval = 9, start_time = 13;");
    TransferQuota other(&options, (dir.path() + "/").c_str());
    TransferCounters read;
    other.getTransferredData(read);
    EXPECT_EQ(read.time_interval, 9u);
    EXPECT_EQ(read.start_time, 13u);
}

TEST_F(TransferQuotaTest, ByteLimitIsInMebibytesOverTheEnabledChannels) {
    set("usb.data.transfers", "1");
    set("app.data.transfers", "2");  // checked, not counted
    set("max.data.transferred", "10");
    // -1 is a marker: a check that ends within the limit must leave total as it was.
    int64_t total = -1;
    // 10 MiB is 10 * 1048576 = 10485760, exactly the limit, which still passes; the single byte
    // added later makes 10485761 and exceeds it. The 999 application bytes would already have
    // tipped it if they were summed.
    quota->updateTransferredData(kBytes, UsbChannel, 10485760);
    quota->updateTransferredData(kBytes, AppChannel, 999);
    EXPECT_EQ(quota->checkTransferredDataStatus(kBytes, &total), QuotaStatus::WithinLimit);
    EXPECT_EQ(total, -1);
    quota->updateTransferredData(kBytes, UsbChannel, 1);
    EXPECT_EQ(quota->checkTransferredDataStatus(kBytes, &total), QuotaStatus::DataExceeded);
    EXPECT_EQ(total, 10485761);
    // The network-share counter is left out while its option is 0.
    set("ns.data.transfers", "1");
    // These 100 bytes arrive while the option is 1, yet the total stays 10485761 and not 10485861,
    // so the option's value at the time of the check decides what is summed.
    quota->updateTransferredData(kBytes, ShareChannel, 100);
    set("ns.data.transfers", "0");
    EXPECT_EQ(quota->checkTransferredDataStatus(kBytes, &total), QuotaStatus::DataExceeded);
    EXPECT_EQ(total, 10485761);
}

TEST_F(TransferQuotaTest, FileLimitDefaultsToTheLargestInt) {
    set("app.file.transfers", "1");
    // Three files pass while no limit is set; with a limit of 2 the same count exceeds it and is
    // returned in total.
    for (int i = 0; i < 3; ++i) quota->updateTransferredData(kFiles, AppChannel, 0);
    int64_t total = 0;
    EXPECT_EQ(quota->checkTransferredDataStatus(kFiles, &total), QuotaStatus::WithinLimit);
    set("max.files.transferred", "2");
    EXPECT_EQ(quota->checkTransferredDataStatus(kFiles, &total), QuotaStatus::FilesExceeded);
    EXPECT_EQ(total, 3);
}

TEST_F(TransferQuotaTest, DisabledAndBadKindsNeedNoLock) {
    // The capture starts before the checks, since the absence of "Interval is" is what shows that
    // they returned early.
    LogCapture log;
    EXPECT_EQ(quota->checkTransferredDataStatus(kBytes, nullptr), QuotaStatus::Disabled);
    EXPECT_EQ(quota->checkTransferredDataStatus(kFiles, nullptr), QuotaStatus::Disabled);
    EXPECT_EQ(quota->checkTransferredDataStatus(2, nullptr), QuotaStatus::BadKind);
    EXPECT_FALSE(log.has("Interval is"));
    set("usb.data.transfers", "1");
    set("ns.data.transfers", "-1");  // the sum of the options decides
    // 1 + -1 = 0, so the check is disabled although the USB option alone is on.
    EXPECT_EQ(quota->checkTransferredDataStatus(kBytes, nullptr), QuotaStatus::Disabled);
}

TEST_F(TransferQuotaTest, PeriodEdgesDifferForBytesAndFiles) {
    set("usb.data.transfers", "1");
    set("usb.file.transfers", "1");
    set("transfers.interval", "1");
    set("max.data.transferred", "1");
    // An interval of 1 is one hour: bytes restart once 3600 seconds have passed, files only after
    // more than 3600. The 7 bytes stay far below the limit of 1 MiB, so DataExceeded cannot hide
    // the result.
    struct Case {
        unsigned kind;
        int64_t elapsed;
        QuotaStatus status;
    } cases[] = {
        {kBytes, 3599, QuotaStatus::WithinLimit},
        {kBytes, 3600, QuotaStatus::PeriodRestarted},
        {kFiles, 3600, QuotaStatus::WithinLimit},
        {kFiles, 3601, QuotaStatus::PeriodRestarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " after " + std::to_string(c.elapsed));
        // The clock goes back to kNow before the clear, so the period starts at the same moment in
        // each case and not at the time left by the case before.
        now = kNow;
        quota->clearTransferredData(false);
        quota->updateTransferredData(kBytes, UsbChannel, 7);
        quota->updateTransferredData(kFiles, UsbChannel, 0);
        options.setVolatileOption("is_block_transfers", "1");
        now = kNow + c.elapsed;
        EXPECT_EQ(quota->checkTransferredDataStatus(c.kind, nullptr), c.status);
        const TransferCounters after = counters();
        const bool restarted = c.status == QuotaStatus::PeriodRestarted;
        // A restart through either kind clears the byte counter: the kFiles case at 3601 expects
        // usb_data 0. The new period starts at the time of the check, 1700003601 there, not where
        // the old interval ended.
        EXPECT_EQ(after.usb_data, restarted ? 0u : 7u);
        EXPECT_EQ(after.start_time, static_cast<uint64_t>(restarted ? now : kNow));
        EXPECT_EQ(volatileOption("is_block_transfers"), restarted ? "0" : "1");
    }
    // A new database starts its period at 0: the first check restarts it.
    quota.reset();
    sql("DELETE FROM transferred_data; DELETE FROM transferred_files;");
    open();
    EXPECT_EQ(quota->checkTransferredDataStatus(kBytes, nullptr), QuotaStatus::PeriodRestarted);
}

TEST_F(TransferQuotaTest, ChannelsOutsideTheRangeChangeNothingAndResetsClear) {
    set("usb.data.transfers", "1");
    quota->updateTransferredData(kBytes, UsbChannel, 10);
    for (unsigned channel : {0u, 6u}) EXPECT_EQ(quota->updateTransferredData(kBytes, channel, 5), 0);
    EXPECT_EQ(quota->updateTransferredData(7, UsbChannel, 5), 1);  // another kind: nothing counted
    EXPECT_EQ(counters().usb_data, 10u);

    // Clearing without saving leaves the stored row until the next save.
    quota->writeTransfersToDb();
    options.setVolatileOption("is_block_transfers", "1");
    options.setVolatileOption("limit.reached.delivered", "1");
    // The second argument carries a command here instead of a channel. The counter and both
    // volatile flags go back to zero, while the stored row keeps 10 until ResetAndSave writes it.
    EXPECT_EQ(quota->updateTransferredData(kBytes, ResetCounters, 0), 1);
    EXPECT_EQ(counters().usb_data, 0u);
    EXPECT_EQ(volatileOption("is_block_transfers"), "0");
    EXPECT_EQ(volatileOption("limit.reached.delivered"), "0");
    EXPECT_EQ(sql("SELECT usb_data FROM transferred_data;"), "10\n");
    EXPECT_EQ(quota->updateTransferredData(kBytes, ResetAndSave, 0), 1);
    EXPECT_EQ(sql("SELECT usb_data, start_time FROM transferred_data;"), "0|1700000000\n");
}

TEST(TransferQuotaWithoutDatabase, CountsInMemoryAndLogsFailedWrites) {
    TempDir dir;
    OptionsStore options(dir.path(), dir.path());
    options.setOptionString("app.data.transfers", "1", false);
    LogCapture log;
    {
        // The folder is never created, so the database cannot be opened, yet counting goes on in
        // memory. The inner block ends the quota's life while log is still capturing, because the
        // destructor's save is what fails.
        TransferQuota quota(&options, dir.file("missing/folder").c_str());
        quota.updateTransferredData(TransferQuota::kBytes, AppChannel, 3);
        TransferCounters c;
        quota.getTransferredData(c);
        EXPECT_EQ(c.app_data, 3u);
    }
    EXPECT_TRUE(log.has("Failed to update 'transferred_data'"));
    EXPECT_TRUE(log.has("Failed to update 'transferred_files'"));
}

}  // namespace
