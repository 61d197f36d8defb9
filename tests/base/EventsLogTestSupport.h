#pragma once
// An events log over a real main database in a private folder, with a
// console user and computer identity of the test's choosing, and the sqlite3
// command to look at the file from outside the process.

#include <memory>
#include <string>
#include <vector>

#include "IpcTestSupport.h"
#include "TestUtil.h"
#include "base/EventsLog.h"
#include "base/RightsList.h"
#include "base/StateMachine.h"
#include "db/DbConnection.h"
#include "db/SqliteCli.h"
#include "linux/DevicesList.h"
#include "linux/KvxDlpAppServices.h"
#include "util/OptionsStore.h"

namespace kvx::test {

// Every code the agent records.
const char kAllEvents[] = "1,2,3,4,5,6,10,22,23,28,29,31,32,37,43,45,46,48,50,52";

// Rights of the test's choosing for every device.
class FixedRights : public RightsList {
public:
    uint32_t rightForDevice(uint32_t, uint32_t, uint32_t, const std::string&) override { return right; }
    uint32_t policyIdForDevice(uint32_t, uint32_t, uint32_t, const std::string&) override { return policyId; }
    uint32_t right = 0;
    uint32_t policyId = 0;
};

// The events log and what it borrows. The computer is "host1" with the id
// "AA-BB"; the console user is "alice" (uid `uid`).
class EventsLogRig {
public:
    explicit EventsLogRig(const std::string& filter = kAllEvents, uint32_t uid = 1000)
        : user(true, uid, uid, "alice"),
          options(dir.path(), dir.path()),
          databasePath(dir.file("rights.s3db")),
          database(databasePath),
          devices(database),
          appServices(nullptr) {
        options.setVolatileOption("computer_name", "host1");
        options.setOptionString("computer_sid", "AA-BB", false);
        options.setVolatileOption("user_sid." + std::to_string(uid), "AA-BB-" + std::to_string(uid));
        options.setOptionString("filter_ql", filter, false);
        reopen();
    }
    // A new events log over the same database, as at a restart.
    void reopen() {
        eventsLog.reset();
        eventsLog.reset(new EventsLog(options, database, devices, stateMachine, rights, appServices));
    }
    std::string query(const std::string& sql) { return sqliteQuery(databasePath, sql); }

    TempDir dir;
    FakeConsoleUser user;
    OptionsStore options;
    std::string databasePath;
    DbConnection database;
    DevicesList devices;
    StateMachine stateMachine;
    FixedRights rights;
    KvxDlpAppServices appServices;
    std::unique_ptr<EventsLog> eventsLog;
};

}  // namespace kvx::test
