#include "base/EventsLog.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "EventsLogTestSupport.h"
#include "LogCapture.h"
#include "base/FsEvent.h"
#include "base/LogEvent.h"
#include "linux/TestDevices.h"
#include "util/OtpUtils.h"

using kvx::test::EventsLogRig;

namespace {

const char kHelloMd5[] = "5d41402abc4b2a76b9719d911017c592";
const char kColumns[] =
    "select event_type, event_state, device_type, vendor_id, product_id, serial_number, device_right, vendor_name, "
    "product_name, computer_name, user_name, file_name, file_size, file_type, device_size, event_data, field_size, "
    "hide_notif, file_hash, sdr_log_hash_id from events_log where event_id = ";
// Computer and user columns of every row that does not override them.
const char kWho[] = "host1/AA-BB|alice/AA-BB-1000";

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// The rig with a USB stick mounted at <dir>/usb holding a.txt, and a file
// <dir>/home/a.txt; both hold "hello".
class EventsLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        usb = rig.dir.file("usb");
        home = rig.dir.file("home");
        mkdir(usb.c_str(), 0700);
        mkdir(home.c_str(), 0700);
        writeFile(usb + "/a.txt", "hello");
        writeFile(home + "/a.txt", "hello");
        mounts.add("/dev/sdz1", usb);
        stick = kvx::test::newDevice(1, 0x0781, 0x5567, "SN1", 3, "SanDisk", "Cruzer", "sdz1");
        stick->setConnected(true);
        rig.devices.addDevice(stick);
        // The size of the file system the stick's folder lies on, as df reads it.
        usbSize = kvx::test::commandOutput("df -B1 --output=size " + usb + " | tail -n 1 | tr -d ' \\n'");
    }
    std::string row(int64_t id) { return rig.query(kColumns + std::to_string(id)); }

    kvx::test::MountTable mounts;
    EventsLogRig rig;
    std::string usb, home, usbSize;
    KvxDevice* stick = nullptr;  // owned by the device list
};

}  // namespace

// Each producer's record lands in the columns of its row as the upload and
// the notifications read them.
TEST_F(EventsLogTest, ColumnsOfEachKindOfEvent) {
    const std::string who = kWho;
    const std::string stickColumns = "1|1921|21863|SN1|3|SanDisk|Cruzer|" + who;
    const std::string stickCode = OtpUtils::makeDeviceCode(1, 0x0781, 0x5567, "SN1");
    struct Case {
        const char* name;
        std::function<int64_t()> add;
        std::string expected;
    } cases[] = {
        {"device connected", [&] { return rig.eventsLog->addEvent(LogEvent(1, stick, nullptr)); },
         "1|0|" + stickColumns + "||0||" + usbSize + "|" + stickCode + "|200|NULL||NULL"},
        {"console user changed, blank device",
         [&] {
             KvxDevice blank;
             return rig.eventsLog->addEvent(LogEvent(23, &blank, nullptr));
         },
         "23|0|0|0|0||1|||" + who + "||0||0|" + OtpUtils::makeDeviceCode(0, 0, 0, "") + "|200|NULL||NULL"},
        {"offline password",
         [&] {
             Json::Value data = parse(R"({"otp":"123-456","justification":"travel"})");
             return rig.eventsLog->addEvent(LogEvent(22, &data));
         },
         "22|0|0|0|0||0|||" + who + "|123-456|NULL|travel|0||200|NULL|NULL|NULL"},
        {"offline password of a device",
         [&] {
             Json::Value data = parse(R"({"otp":"123-456","justification":"travel"})");
             return rig.eventsLog->addEvent(LogEvent(22, stick, &data));
         },
         "22|0|" + stickColumns + "|123-456|NULL|travel|" + usbSize + "|" + stickCode + "|200|NULL|NULL|NULL"},
        {"file read, device found by path",
         [&] {
             FsEvent file;
             file.setType(5);
             file.setPath(usb + "/a.txt");
             return rig.eventsLog->addEvent(LogEvent(&file, nullptr));
         },
         "5|0|" + stickColumns + "|" + usb + "/a.txt|5|txt|" + usbSize + "|" + stickCode + "|200|NULL|" + kHelloMd5 +
             "|NULL"},
        {"threat copied to a device",
         [&] {
             CapEventDetails cap;
             cap.threatName = "ssn/us";
             cap.match = "XXXXXXX6789";
             cap.application = "cp";
             cap.policyName = "P1";
             cap.hideNotification = true;
             FsEvent file;
             file.setType(28);
             file.setPath(home + "/a.txt -> " + usb + "/a.txt");
             file.setFileSize(42);
             return rig.eventsLog->addEvent(LogEvent(28, &cap, &file, nullptr));
         },
         "28|0|" + stickColumns + "|" + home + "/a.txt -> " + usb + "/a.txt|42|ssn/us|XXXXXXX6789|cp|P1||" + usbSize +
             "|" + stickCode + "|200|1|" + kHelloMd5 + "|NULL"},
        {"clipboard finding is not hashed",
         [&] {
             CapEventDetails cap;
             cap.threatName = "ssn/us";
             cap.notAFile = true;
             FsEvent file;
             file.setType(28);
             file.setPath(home + "/a.txt");
             file.setFileSize(11);
             return rig.eventsLog->addEvent(LogEvent(28, &cap, &file, nullptr));
         },
         "28|0|0|0|0||0|||" + who + "|" + home + "/a.txt|11|ssn/us|||||0||200|0||NULL"},
        {"hash given by the scan",
         [&] {
             CapEventDetails cap;
             FsEvent file;
             file.setType(29);
             file.setPath(home + "/a.txt");
             file.setFileSize(5);
             Json::Value data = parse(R"({"hash":"given"})");
             return rig.eventsLog->addEvent(LogEvent(29, &cap, &file, &data));
         },
         "29|0|0|0|0||0|||" + who + "|" + home + "/a.txt|5||||||0||200|0|given|NULL"},
        {"data-at-rest finding (no hash through its path)",
         [&] {
             CapEventDetails cap;
             cap.threatName = "tax-id/us";
             cap.match = "m";
             cap.application = "app";
             cap.policyName = "P2";
             cap.detail = "abc|42";
             cap.objectId = 9001;
             FsEvent file;
             file.setType(31);
             file.setPath(home + "/a.txt");
             file.setFileSize(5);
             return rig.eventsLog->addEvent(LogEvent(31, &cap, &file, nullptr));
         },
         "31|0|0|0|0|9001|0|||" + who + "|" + home + "/a.txt|5|tax-id/us|m|app|P2|abc|0|42|200|0||NULL"},
        {"data-at-rest action",
         [&] {
             CapEventDetails cap;
             cap.threatName = "encrypt";
             cap.match = "done";
             cap.policyName = "hash-77";
             cap.detail = "no error";
             cap.objectId = UINT64_MAX;
             FsEvent file;
             file.setType(32);
             file.setPath(home + "/a.txt");
             file.setFileSize(5);
             return rig.eventsLog->addEvent(LogEvent(32, &cap, &file, nullptr));
         },
         "32|0|0|0|0|18446744073709551615|0|encrypt|done|" + who + "|" + home +
             "/a.txt|5|encrypt|done||hash-77|no error|0|no error|200|0||hash-77"},
        {"threat reported by the notifier",
         [&] {
             Json::Value data = parse(R"({"threat.displayName":"Paste","threat.hideNotification":true,"hash":"h0",
                 "threat.threatName":"n","threat.threatMatch":"m","threat.appName":"a","threat.policyName":"p"})");
             return rig.eventsLog->addEvent(LogEvent(29, &data));
         },
         "29|0|0|0|0||0|||" + who + "|Paste|0|n|m|a|p||0||200|1||NULL"},
        {"threat text needs all four keys",
         [&] {
             Json::Value data = parse(R"({"threat.displayName":"x","threat.hideNotification":"yes",
                 "threat.threatName":"n","threat.threatMatch":"m","threat.appName":"a"})");
             return rig.eventsLog->addEvent(LogEvent(28, &data));
         },
         "28|0|0|0|0||0|||" + who + "|x|0||0||200|NULL||NULL"},
        {"justified transfer",
         [&] {
             Json::Value data = parse(R"({"threat.displayName":"r.docx","threat.fileName":"/h/r.docx",
                 "threat.fileSize":1234,"hash":"h1","threat.businessJustification":"ok","threat.threatName":"n",
                 "threat.threatMatch":"m","threat.appName":"a","threat.policyName":"p"})");
             return rig.eventsLog->addEvent(LogEvent(48, &data));
         },
         "48|0|0|0|0||0|||" + who + "|/h/r.docx|1234|n|m|a|p||0|ok|200|NULL|h1|NULL"},
        {"user contact information",
         [&] {
             Json::Value data =
                 parse(R"({"user.employeeId":"E1","user.phone":"555","user.email":"a@b","user.team":"T"})");
             return rig.eventsLog->addEvent(LogEvent(43, &data));
         },
         "43|0|0|0|0|E1|0|555|a@b|" + who + "||0||0|T|200|NULL||NULL"},
        {"shadow copy exported",
         [&] {
             Json::Value data =
                 parse(R"({"fileName":"f.bin","result":"ok","originalLogId":"77","originalEventType":"6"})");
             return rig.eventsLog->addEvent(LogEvent(45, &data));
         },
         "45|0|0|0|0||0|||" + who + "|f.bin|0|6|0|ok|200|NULL|77|NULL"},
        {"computer and user given by the producer",
         [&] {
             Json::Value data = parse(R"({"computer_name":"pc9","logged_user":"bob"})");
             return rig.eventsLog->addEvent(LogEvent(37, &data));
         },
         "37|0|0|0|0||0|||pc9|bob||0||0||200|NULL||NULL"},
        {"event data that is no object is ignored",
         [&] {
             Json::Value data = parse(R"(["computer_name","pc9"])");
             return rig.eventsLog->addEvent(LogEvent(52, &data));
         },
         "52|0|0|0|0||0|||" + who + "||0||0||200|NULL||NULL"},
        {"file hashing switched off",
         [&] {
             rig.options.setOptionString("send.file.hash", "0", false);
             FsEvent file;
             file.setType(6);
             file.setPath(home + "/a.txt");
             const int64_t id = rig.eventsLog->addEvent(LogEvent(&file, nullptr));
             rig.options.removeOption("send.file.hash", false);
             return id;
         },
         "6|0|0|0|0||0|||" + who + "|" + home + "/a.txt|5|txt|0||200|NULL||NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = c.add();
        ASSERT_GT(id, 0);
        EXPECT_EQ(row(id), c.expected);
    }
}

// A record with a file is stamped with the access time, any other with the
// time of the call; both in UTC.
TEST_F(EventsLogTest, EventTime) {
    FsEvent file;
    file.setType(5);
    file.setPath(usb + "/a.txt");
    Timestamp accessed;
    accessed.tvSec = 1700000000;
    file.setTime(accessed);
    const int64_t traced = rig.eventsLog->addEvent(LogEvent(&file, nullptr));
    EXPECT_EQ(rig.query("select event_time from events_log where event_id = " + std::to_string(traced)),
              "2023-11-14 22:13:20");

    const time_t before = time(nullptr);
    const int64_t now = rig.eventsLog->addEvent(LogEvent(37, nullptr));
    const time_t after = time(nullptr);
    Timestamp stored;
    stored.parse(rig.query("select event_time from events_log where event_id = " + std::to_string(now)).c_str());
    EXPECT_GE(stored.seconds(), before);
    EXPECT_LE(stored.seconds(), after);
}

// The state machine is woken with one pending event, and with a flag for
// the events that need the server at once.
TEST(EventsLogWakeTest, CountAndFlags) {
    struct Case {
        uint32_t type;
        const char* displayName;
        uint32_t flags;
    } cases[] = {
        {23, nullptr, StateMachine::WAKE_FORCE_REPROVISION},
        {37, nullptr, StateMachine::WAKE_CHECK_CERT},
        {28, "Clipboard", StateMachine::WAKE_CHECK_CERT},
        {29, "Paste", StateMachine::WAKE_CHECK_CERT},
        {28, "clipboard", 0},
        {48, "Paste", 0},
        {52, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EventsLogRig rig;
        const int pending = rig.stateMachine.pendingEventCount();
        Json::Value data(Json::objectValue);
        if (c.displayName) data["threat.displayName"] = c.displayName;
        KvxDevice blank;
        EXPECT_GT(rig.eventsLog->addEvent(c.type == 23 ? LogEvent(23, &blank, nullptr) : LogEvent(c.type, &data)), 0);
        EXPECT_EQ(rig.stateMachine.pendingEventCount(), pending + 1);
        EXPECT_EQ(rig.stateMachine.wakeFlags(), c.flags);
    }
}

// Only the types of "filter_ql" are stored; the text is read as decimal
// pieces between commas.
TEST(EventsLogFilterTest, MonitoredList) {
    struct Case {
        const char* filter;
        std::set<uint32_t> stored;
    } cases[] = {
        {"1,2, 28", {1, 2, 28}},
        {"1,,2", {0, 1, 2}},
        {"", {0}},
        {"37,x,52", {0, 37, 52}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EventsLogRig rig(c.filter);
        for (uint32_t type : {0u, 1u, 2u, 3u, 28u, 37u, 52u}) {
            const int pending = rig.stateMachine.pendingEventCount();
            const int64_t id = rig.eventsLog->addEvent(LogEvent(type, nullptr));
            if (c.stored.count(type)) {
                EXPECT_GT(id, 0) << type;
                EXPECT_EQ(rig.stateMachine.pendingEventCount(), pending + 1);
            } else {
                EXPECT_EQ(id, 0) << type;
                EXPECT_EQ(rig.stateMachine.pendingEventCount(), pending);
            }
        }
        EXPECT_EQ(rig.query("select count(*) from events_log"), std::to_string(c.stored.size()));
    }
    // A new list from the server replaces the old one at once.
    EventsLogRig rig("1");
    rig.eventsLog->setEventLogFilters("2");
    EXPECT_EQ(rig.eventsLog->addEvent(LogEvent(1, nullptr)), 0);
    EXPECT_GT(rig.eventsLog->addEvent(LogEvent(2, nullptr)), 0);
}

// Rows a previous run left new or shown go to the log-upload thread.
TEST(EventsLogLifecycleTest, RestartRequeuesUnsentRows) {
    EventsLogRig rig;
    for (int state : {0, 1, 2, 4}) {
        const int64_t id = rig.eventsLog->addEvent(LogEvent(37, nullptr));
        rig.query("update events_log set event_state = " + std::to_string(state) +
                  " where event_id = " + std::to_string(id));
    }
    rig.reopen();
    EXPECT_EQ(rig.query("select group_concat(event_state, ',') from (select event_state from events_log order by "
                        "event_id)"),
              "4,4,2,4");
}

// Sent rows are removed; shadowed types stay while their copies wait.
TEST(EventsLogLifecycleTest, RemoveProcessedEvents) {
    struct Case {
        bool keepShadowing;
        int maxIdIndex;  // index of the largest id to remove, -1 for 0 (all)
        const char* left;
        int afterIndex = -1;  // index of the id the removed ones follow, -1 for none
    } cases[] = {
        {true, -1, "1:0,5:2,6:2,7:2,24:2,25:2,28:2,29:2"},
        {false, -1, "1:0"},
        {false, 4, "1:0,28:2,29:2,2:2"},
        {true, 4, "1:0,5:2,6:2,7:2,24:2,25:2,28:2,29:2,2:2"},
        {false, 4, "1:0,5:2,6:2,28:2,29:2,2:2", 1},
        {false, -1, "1:0,5:2,6:2,7:2,24:2,25:2,28:2", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        EventsLogRig rig;
        rig.eventsLog->setEventLogFilters("1,2,5,6,7,24,25,28,29");
        std::vector<int64_t> ids;
        rig.eventsLog->addEvent(LogEvent(1, nullptr));  // new, not sent
        for (uint32_t type : {5u, 6u, 7u, 24u, 25u, 28u, 29u, 2u})
            ids.push_back(rig.eventsLog->addEvent(LogEvent(type, nullptr)));
        rig.query("update events_log set event_state = 2 where event_type <> 1");
        EXPECT_TRUE(kvx::EventsLog::removeProcessedEvents(rig.database, c.keepShadowing,
                                                          c.maxIdIndex < 0 ? 0 : ids[c.maxIdIndex],
                                                          c.afterIndex < 0 ? 0 : ids[c.afterIndex]));
        EXPECT_EQ(rig.query("select group_concat(event_type || ':' || event_state, ',') from (select * from "
                            "events_log order by event_id)"),
                  c.left);
    }
}

TEST(EventsLogLifecycleTest, CountAndDeleteByClause) {
    EventsLogRig rig;
    for (uint32_t type : {31u, 32u, 31u, 28u}) rig.eventsLog->addEvent(LogEvent(type, nullptr));
    rig.query("update events_log set event_state = 2 where event_id = 1");
    EXPECT_EQ(rig.eventsLog->countEvents(""), 3);
    EXPECT_EQ(rig.eventsLog->countEvents("WHERE event_type in (31,32)"), 2);
    EXPECT_EQ(rig.eventsLog->countEvents("WHERE no_such_column = 1"), 0);
    EXPECT_TRUE(rig.eventsLog->deleteEvents(" WHERE event_type in (31,32)"));
    EXPECT_EQ(rig.query("select group_concat(event_type) from events_log"), "28");
}

// A row is in the file, for any other process, as soon as addEvent returns:
// the log is synced at every commit.
TEST(EventsLogDurabilityTest, CommittedWhenAddEventReturns) {
    EventsLogRig rig;
    EXPECT_EQ(rig.query("pragma journal_mode"), "wal");
    const int64_t id = rig.eventsLog->addEvent(LogEvent(37, nullptr));
    EXPECT_EQ(rig.query("select event_type from events_log where event_id = " + std::to_string(id)), "37");
}

TEST(EventsLogDurabilityTest, ManyThreadsGetDistinctRows) {
    EventsLogRig rig;
    const int kThreads = 4, kPerThread = 40;
    std::vector<std::thread> threads;
    std::mutex idsLock;
    std::set<int64_t> ids;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                const int64_t id = rig.eventsLog->addEvent(LogEvent(52, nullptr));
                std::lock_guard<std::mutex> lock(idsLock);
                ids.insert(id);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ids.size(), size_t(kThreads * kPerThread));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(rig.query("select count(*) from events_log"), std::to_string(kThreads * kPerThread));
    EXPECT_EQ(rig.stateMachine.pendingEventCount(), 1 + kThreads * kPerThread);
}

// Without a usable database the producer gets -1 and goes on.
TEST(EventsLogDurabilityTest, DatabaseFailureGivesMinusOne) {
    EventsLogRig rig;
    ASSERT_TRUE(rig.database.dissconnect());
    const int pending = rig.stateMachine.pendingEventCount();
    EXPECT_EQ(rig.eventsLog->addEvent(LogEvent(37, nullptr)), -1);
    EXPECT_EQ(rig.stateMachine.pendingEventCount(), pending);

    // A statement that fails after it was prepared still wakes with one event.
    EventsLogRig other;
    other.query("create trigger refuse before insert on events_log begin select raise(abort, 'refused'); end");
    const int before = other.stateMachine.pendingEventCount();
    EXPECT_EQ(other.eventsLog->addEvent(LogEvent(37, nullptr)), -1);
    EXPECT_EQ(other.stateMachine.pendingEventCount(), before + 1);
}

namespace {

// A database that refuses every new row of events_log, as a full disk does.
const char kRefuseRows[] =
    "create trigger refuse before insert on events_log begin select raise(abort, 'database or disk is full'); end";
const char kAcceptRows[] = "drop trigger refuse";

// Event 43 naming employee `employee` (stored in serial_number), the
// daemon's own or, with `userMade`, a user's command's.
int64_t addContact(kvx::EventsLog& eventsLog, const std::string& employee, bool userMade = false) {
    Json::Value data(Json::objectValue);
    data["user.employeeId"] = employee;
    LogEvent event(43, &data);
    if (userMade) event.setUserMade();
    return eventsLog.addEvent(event);
}

// The employees of the stored events 43, in row order; "NULL" for none.
std::string storedContacts(EventsLogRig& rig) {
    return rig.query(
        "select group_concat(serial_number, ' ') from "
        "(select serial_number from events_log where event_type = 43 order by event_id)");
}

}  // namespace

// Events whose rows cannot be written wait in memory and go in first, in
// their order, once rows can be written again; the server is told of them.
TEST(EventsLogPendingTest, EventsWaitInMemoryAndKeepTheirOrder) {
    EventsLogRig rig;
    rig.query(kRefuseRows);
    for (const char* employee : {"E1", "E2", "E3"}) EXPECT_EQ(addContact(*rig.eventsLog, employee), -1);
    EXPECT_EQ(rig.eventsLog->pendingEventCount(), 3u);
    EXPECT_EQ(storedContacts(rig), "NULL");
    rig.query(kAcceptRows);
    const int wakes = rig.stateMachine.pendingEventCount();
    EXPECT_GT(addContact(*rig.eventsLog, "E4"), 0);
    EXPECT_EQ(storedContacts(rig), "E1 E2 E3 E4");
    EXPECT_EQ(rig.eventsLog->pendingEventCount(), 0u);
    EXPECT_EQ(rig.stateMachine.pendingEventCount(), wakes + 4);
}

// Without a new event, the retry thread writes them as soon as it can.
TEST(EventsLogPendingTest, RetryWritesThemWithoutANewEvent) {
    EventsLogRig rig;
    rig.options.setOptionInt("time_unit_ms", 1, false);
    rig.query(kRefuseRows);
    EXPECT_EQ(addContact(*rig.eventsLog, "E1"), -1);
    EXPECT_EQ(addContact(*rig.eventsLog, "E2"), -1);
    rig.query(kAcceptRows);
    EXPECT_TRUE(kvx::test::eventually([&] { return storedContacts(rig) == "E1 E2"; })) << storedContacts(rig);
    EXPECT_EQ(rig.eventsLog->pendingEventCount(), 0u);
}

// A log capture may end while other threads write lines, the events log's
// retry among them: the lines go whole to the capture or to the files after
// it, and no thread writes to a logger that is gone. The other threads write
// from the moment their first lines are awaited until the capture has ended,
// so that the capture, never rotated, stays small whatever the machine's
// speed.
TEST(EventsLogPendingTest, CapturesEndWhileTheRetryAndOtherThreadsWriteLines) {
    EventsLogRig rig;
    rig.options.setOptionInt("time_unit_ms", 1, false);
    constexpr int kWriters = 3;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> writing{-1};        // the round the writers write in; -1: none
    int wrote[kWriters] = {-1, -1, -1};  // the last round each writer wrote a line in
    bool stop = false;
    const auto setWriting = [&](int round) {
        std::lock_guard<std::mutex> lock(mutex);
        writing = round;
        changed.notify_all();
    };
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &mutex, &changed, &writing, &wrote, &stop] {
            int last = -1;
            for (unsigned n = 0;; ++n) {
                const int round = writing.load();
                if (round < 0) {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return writing.load() >= 0 || stop; });
                    if (stop) return;
                    continue;
                }
                KVX_LOG_INFO("writer %d line %u", w, n);
                if (round != last) {
                    last = round;
                    std::lock_guard<std::mutex> lock(mutex);
                    wrote[w] = round;
                    changed.notify_all();
                }
                std::this_thread::yield();
            }
        });
    }
    const std::regex whole(R"(\d\d:\d\d:\d\d\.\d{3} [0-9a-f]{5} (DEBUG|INFO |WARN |ERROR) .* \[.*\])");
    for (int round = 0; round < 20; ++round) {
        {
            kvx::test::LogCapture log;
            // The retry thread, in the last rounds, and every writer have
            // written into this capture before it ends.
            if (round >= 17) {
                rig.query(kRefuseRows);
                EXPECT_EQ(addContact(*rig.eventsLog, "R" + std::to_string(round)), -1);
                rig.query(kAcceptRows);
                EXPECT_TRUE(kvx::test::eventually([&] { return log.has("Added event of type: 43"); })) << round;
            }
            setWriting(round);
            {
                std::unique_lock<std::mutex> lock(mutex);
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
                    return std::all_of(std::begin(wrote), std::end(wrote), [&](int r) { return r == round; });
                })) << round;
            }
            // The lines written by now; one may be under way.
            std::string text = log.text();
            for (int w = 0; w < kWriters; ++w)
                EXPECT_NE(text.find("writer " + std::to_string(w) + " line"), std::string::npos) << round;
            std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
            std::string line;
            while (std::getline(lines, line) && std::regex_match(line, whole)) {
            }
            EXPECT_TRUE(lines.eof()) << "round " << round << ", not a whole line: " << line;
        }
        setWriting(-1);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(storedContacts(rig), "R17 R18 R19");
}

// Past the bound the oldest go, counted in one ERROR line once the others
// are written.
TEST(EventsLogPendingTest, OldestDroppedPastTheBound) {
    EventsLogRig rig;
    rig.query(kRefuseRows);
    const size_t total = kvx::EventsLog::kMaxPendingEvents + 3;
    kvx::test::LogCapture log;
    for (size_t i = 0; i < total; ++i) addContact(*rig.eventsLog, "E" + std::to_string(i));
    EXPECT_EQ(rig.eventsLog->pendingEventCount(), kvx::EventsLog::kMaxPendingEvents);
    rig.query(kAcceptRows);
    EXPECT_EQ(rig.eventsLog->flushPendingEvents(), 0u);
    EXPECT_EQ(rig.query("select count(*), (select serial_number from events_log order by event_id limit 1), "
                        "(select serial_number from events_log order by event_id desc limit 1) from events_log"),
              std::to_string(kvx::EventsLog::kMaxPendingEvents) + "|E3|E" + std::to_string(total - 1));
    EXPECT_EQ(log.count("events were lost"), 1u) << log.text();
    EXPECT_TRUE(log.has("3 events were lost")) << log.text();
}

// Large events are bounded by their bytes long before their count: the
// newest that fit are kept, the oldest go and are counted.
TEST(EventsLogPendingTest, OldestDroppedPastTheByteBound) {
    EventsLogRig rig;
    rig.query(kRefuseRows);
    const size_t size = 256 * 1024;
    const size_t fit = kvx::EventsLog::kMaxPendingBytes / size;
    const size_t total = fit + 20;
    kvx::test::LogCapture log;
    for (size_t i = 0; i < total; ++i) addContact(*rig.eventsLog, "E" + std::to_string(i) + std::string(size, 'x'));
    const size_t kept = rig.eventsLog->pendingEventCount();
    EXPECT_LE(kept, fit);
    EXPECT_GE(kept, fit - 1);
    rig.query(kAcceptRows);
    EXPECT_EQ(rig.eventsLog->flushPendingEvents(), 0u);
    EXPECT_EQ(rig.query("select count(*), (select rtrim(serial_number, 'x') from events_log order by event_id desc "
                        "limit 1) from events_log"),
              std::to_string(kept) + "|E" + std::to_string(total - 1));
    EXPECT_TRUE(log.has(std::to_string(total - kept) + " events were lost")) << log.text();
}

// While rows cannot be written, users' events make room for the daemon's
// own, never the reverse: by count and by bytes, the daemon's events all
// stay, users' events go oldest first, and a user's event finding only the
// daemon's own in a full queue is dropped itself.
TEST(EventsLogPendingTest, UsersEventsNeverPushOutTheDaemonsOwn) {
    const size_t kMax = kvx::EventsLog::kMaxPendingEvents;
    const std::string big(256 * 1024, 'x');  // 16 of them fill the bytes
    struct Step {
        size_t count;
        bool userMade;
        bool big;
        const char* prefix;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t daemonsKept;  // of the "D" events, all of them
        const char* newestUsersKept;
    } cases[] = {
        {"count: users' events after the daemon's", {{3, false, false, "D"}, {kMax + 5, true, false, "U"}}, 3, "U1004"},
        {"count: the daemon's after users'", {{kMax, true, false, "U"}, {3, false, false, "D"}}, 3, "U999"},
        {"bytes", {{2, false, true, "D"}, {20, true, true, "U"}, {1, false, true, "D"}}, 3, "U19"},
        {"only the daemon's", {{kMax, false, false, "D"}, {4, true, false, "U"}}, kMax, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventsLogRig rig;
        rig.query(kRefuseRows);
        size_t sent = 0, daemons = 0;
        for (const Step& step : c.steps) {
            for (size_t i = 0; i < step.count; ++i, ++sent) {
                addContact(*rig.eventsLog, step.prefix + std::to_string(i) + (step.big ? big : ""), step.userMade);
                daemons += !step.userMade;
            }
        }
        rig.query(kAcceptRows);
        EXPECT_EQ(rig.eventsLog->flushPendingEvents(), 0u);
        EXPECT_EQ(rig.query("select count(*) from events_log where serial_number like 'D%'"),
                  std::to_string(c.daemonsKept));
        EXPECT_EQ(c.daemonsKept, daemons);
        EXPECT_EQ(rig.query("select ifnull(max(rtrim(serial_number, 'x')), '') from (select serial_number from "
                            "events_log where serial_number like 'U%' order by event_id desc limit 1)"),
                  c.newestUsersKept);
    }
}

// A clean stop makes one last attempt; what it cannot write is counted.
TEST(EventsLogPendingTest, StopMakesALastAttempt) {
    for (const bool spaceReturns : {true, false}) {
        SCOPED_TRACE(spaceReturns ? "rows can be written at the stop" : "still refused at the stop");
        EventsLogRig rig;
        rig.query(kRefuseRows);
        EXPECT_EQ(addContact(*rig.eventsLog, "E1"), -1);
        EXPECT_EQ(addContact(*rig.eventsLog, "E2"), -1);
        if (spaceReturns) rig.query(kAcceptRows);
        kvx::test::LogCapture log;
        rig.eventsLog.reset();
        EXPECT_EQ(storedContacts(rig), spaceReturns ? "E1 E2" : "NULL");
        EXPECT_EQ(log.has("2 events could not be stored in the events log and are lost"), !spaceReturns) << log.text();
    }
}

namespace {

// A shadow export (event 45, no user's type) with a file name of `size` bytes.
int64_t addExport(kvx::EventsLog& eventsLog, size_t size) {
    Json::Value data(Json::objectValue);
    data["fileName"] = std::string(size, 'f');
    return eventsLog.addEvent(LogEvent(45, &data));
}

}  // namespace

// The rows of users' event types that the server has not taken have a bound
// in bytes (here 1 KiB): past it users' commands are refused. Rows of other
// types, and rows the server took (state 2), do not count; rows that leave,
// by this log's connection or by another, give the room back.
TEST(EventsLogUserBoundTest, RowsOfUsersTypesNotTakenCount) {
    EventsLogRig rig;
    rig.options.setOptionInt("user_events_max_kb", 1, false);
    EXPECT_TRUE(rig.eventsLog->admitsUserEvent());
    // Other types do not count, however large.
    ASSERT_GT(addExport(*rig.eventsLog, 8000), 0);
    EXPECT_TRUE(rig.eventsLog->admitsUserEvent());
    // A row of about 600 bytes, the daemon's own or a user's: under the bound.
    ASSERT_GT(addContact(*rig.eventsLog, std::string(500, 'a')), 0);
    EXPECT_TRUE(rig.eventsLog->admitsUserEvent());
    ASSERT_GT(addContact(*rig.eventsLog, std::string(500, 'b'), true), 0);
    EXPECT_FALSE(rig.eventsLog->admitsUserEvent());
    // The daemon's own are stored past the bound.
    EXPECT_GT(addContact(*rig.eventsLog, "daemon"), 0);
    EXPECT_FALSE(rig.eventsLog->admitsUserEvent());

    // Taken by the server, from another connection: 'b' and "daemon" hold
    // about 700 bytes.
    rig.query("update events_log set event_state = 2 where serial_number like 'a%'");
    EXPECT_TRUE(rig.eventsLog->admitsUserEvent());
    // Deleted through this log's connection.
    ASSERT_GT(addContact(*rig.eventsLog, std::string(500, 'c'), true), 0);
    EXPECT_FALSE(rig.eventsLog->admitsUserEvent());
    ASSERT_TRUE(rig.eventsLog->deleteEvents(" where serial_number like 'c%'"));
    EXPECT_TRUE(rig.eventsLog->admitsUserEvent());

    // Without a database to count in, nothing of users is taken.
    ASSERT_TRUE(rig.database.dissconnect());
    EXPECT_FALSE(rig.eventsLog->admitsUserEvent());
}

// The bound in KiB is the option's; out of 1 to 1048576 it is 16 MiB. Rows
// that leave less room than one more row are still under it.
TEST(EventsLogUserBoundTest, BoundOfTheOption) {
    struct Case {
        const char* option;
        int rows;
        int size;  // of the text of each row, and of the user's row after them
    } cases[] = {{"4", 3, 1000}, {"0", 1663, 10000}, {"-3", 1663, 10000}, {"2000000", 1663, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EventsLogRig rig;
        rig.options.setOptionString("user_events_max_kb", c.option, false);
        // Rows of event 29 the server has not taken, in one transaction.
        ASSERT_TRUE(rig.database.executeUpdate(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(c.rows) +
            ") insert into events_log (event_type, event_time, event_state, serial_number, field_size) "
            "select 29, '2024-01-01 00:00:00', 4, printf('%." +
            std::to_string(c.size) + "c', 'x'), 200 from n"));
        EXPECT_TRUE(rig.eventsLog->admitsUserEvent());
        ASSERT_GT(addContact(*rig.eventsLog, std::string(static_cast<size_t>(c.size), 'y'), true), 0);
        EXPECT_FALSE(rig.eventsLog->admitsUserEvent());
    }
}

// The daemon's slot gets the device-blocked signal on its own thread, queued,
// whichever thread emits it.
TEST(EventsLogSignalTest, DeviceBlockedIsDeliveredQueued) {
    int argc = 1;
    char name[] = "base_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EventsLogRig rig;
    QString vendor, product;
    std::thread::id receiver;
    QObject::connect(
        rig.eventsLog.get(), &kvx::EventsLog::DeviceBlocked, &app,
        [&](QString v, QString p) {
            vendor = v;
            product = p;
            receiver = std::this_thread::get_id();
            app.quit();
        },
        Qt::QueuedConnection);
    std::thread emitter([&] { emit rig.eventsLog->DeviceBlocked("SanDisk", "Cruzer"); });
    emitter.join();
    app.exec();
    EXPECT_EQ(vendor, "SanDisk");
    EXPECT_EQ(product, "Cruzer");
    EXPECT_EQ(receiver, std::this_thread::get_id());
}
